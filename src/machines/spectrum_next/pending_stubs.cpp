// PENDING STUBS — the lead deletes this file at merge. Each operation here
// is built on another branch (next-resets: resets, loading, dot commands;
// next-savestate: savestates); until then it does nothing or fails.

#include "machines/spectrum_next/machine.hpp"

namespace machines::spectrum_next {

namespace {

common::Error pending(const char* what) { return common::Error(std::string(what) + " is not built on this branch yet"); }

}  // namespace

void SpectrumNext::hard_reset() {}
void SpectrumNext::hotkey(HotkeyAction) {}
common::Result<void> SpectrumNext::load_file(const std::filesystem::path&) { return pending("load_file"); }
common::Result<void> SpectrumNext::load_snapshot(std::string_view, std::span<const std::uint8_t>) {
    return pending("load_snapshot");
}
common::Result<void> SpectrumNext::load_fxi(std::span<const std::uint8_t>, bool) { return pending("load_fxi"); }
common::Result<void> SpectrumNext::start_dot_command(const std::filesystem::path&, std::string_view) {
    return pending("start_dot_command");
}
std::pair<std::uint8_t, std::uint8_t> SpectrumNext::dot_command_result() const { return {255, 0}; }
common::Result<std::vector<std::uint8_t>> SpectrumNext::save_state(bool) { return pending("save_state"); }
common::Result<void> SpectrumNext::load_state(std::span<const std::uint8_t>) { return pending("load_state"); }

}  // namespace machines::spectrum_next
