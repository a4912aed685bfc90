// Script texts: load them into a host with small limits and call every kind
// of hook, inside and outside an event.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/log.hpp"
#include "debugger/script/script.hpp"

namespace {

// A machine whose reads answer from their arguments.
class EchoView : public debugger::DebugView {
public:
    std::uint16_t register_value(debugger::RegisterId id) const override { return static_cast<std::uint16_t>(id); }
    std::uint8_t peek(std::uint16_t address) const override { return static_cast<std::uint8_t>(address); }
    std::optional<std::uint8_t> read_ram_page(std::uint16_t page, std::uint16_t) const override {
        return static_cast<std::uint8_t>(page);
    }
    std::uint8_t read_physical(std::uint16_t, std::uint16_t) const override { return 0xFF; }
    std::uint32_t ram_size() const override { return 0x200000; }
    std::uint8_t nextreg(std::uint8_t reg) const override { return reg; }
    std::uint8_t nextreg_raw(std::uint8_t reg) const override { return reg; }
    bool flag(debugger::FlagIndex flag) const override { return flag == debugger::FlagIndex::Z; }
    std::uint16_t raster_position() const override { return 12; }
    std::uint64_t total_tstates() const override { return 0x123456789; }
    std::vector<debugger::PcHistoryEntry> pc_history() const override { return {{0x8000, 0xFF00}, {0x8003, 0xFEFE}}; }
    bool has_pc_history() const override { return true; }
    std::uint64_t divmmc_state() const override { return 0x0000'0103'0100'0101; }
    std::uint64_t paging_state() const override { return 0x0000'0001'0201'0101; }
    const debugger::SldIndex* sld() const override { return nullptr; }
    const debugger::SymbolTable* symbols() const override { return nullptr; }
    bool iff1() const override { return true; }
    bool iff2() const override { return false; }
    std::uint8_t interrupt_mode() const override { return 1; }
    bool halted() const override { return false; }
    std::optional<std::uint8_t> port_peek(std::uint16_t port) const override {
        if (port & 1) return std::nullopt;
        return static_cast<std::uint8_t>(port);
    }
    std::optional<std::uint16_t> port_read(std::uint16_t port) const override { return port_peek(port); }
    std::optional<std::uint8_t> port_latch(std::uint16_t port) const override {
        if (port != 0x7FFD) return std::nullopt;
        return 0x10;
    }
    std::uint64_t copper_state() const override { return 0x0000'0400'0001'0200; }
    std::array<std::uint64_t, 2> im2_counters_1() const override { return {1, 2}; }
    std::array<std::uint64_t, 2> im2_counters_2() const override { return {3, 4}; }
    std::array<std::uint64_t, 3> im2_counters_3() const override { return {5, 6, 7}; }
    debugger::Im2OpenSource im2_open_source() const override { return {2, 1}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = [] {
        common::log::set_level(spdlog::level::off);
        return true;
    }();
    (void)quiet;
    using namespace debugger::script;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto script = build_script_engine(ScriptLimits{20'000, std::size_t{4} << 20, 64});
    script->shared().log_state.sink.emplace(4);
    const auto receiver = script->shared().log_state.sink->subscribe();
    if (!load_script(*script, text).ok()) return 0;
    (void)script->function_names();

    const EchoView view;
    const std::int64_t one[] = {7};
    const std::int64_t two[] = {0xFE, 0x1F};
    const std::int64_t three[] = {0x4000, 0xAA, 0x8000};
    const HookField fields[] = {{"pc", 0x8000}, {"line", 3}, {"src", 0x4000}, {"vector", 0x38}};
    (void)script->call_function("on_frame", one, &view, 1, std::nullopt);
    (void)script->call_function("on_frame", one, nullptr, 1, std::nullopt);
    (void)script->call_function("on_breakpoint", two, &view, 1, std::nullopt);
    (void)script->call_function("on_io_write", two, &view, 1, std::uint16_t{5});
    (void)script->call_function("on_mem_write", three, &view, 1, std::uint16_t{5});
    (void)script->call_function("on_menu_idle", one, &view, 1, std::nullopt);
    (void)script->call_hook("on_interrupt", fields, &view, 1, 9);
    (void)script->call_rst_hook(0x38, fields, &view, 1, 9);
    (void)script->take_log_lines();
    script->requeue_breakpoints();
    // A second load over the first, as `script load` would do.
    (void)load_script(*script, text);
    return 0;
}
