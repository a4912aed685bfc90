// Condition and watch texts from debug clients: parse, lint and evaluate.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "debugger/condition.hpp"
#include "debugger/condition_check.hpp"

namespace {

// A machine whose every read answers from its inputs.
class ZeroView : public debugger::DebugView {
public:
    std::uint16_t register_value(debugger::RegisterId id) const override { return static_cast<std::uint16_t>(id); }
    std::uint8_t peek(std::uint16_t address) const override { return static_cast<std::uint8_t>(address); }
    std::optional<std::uint8_t> read_ram_page(std::uint16_t page, std::uint16_t) const override {
        return static_cast<std::uint8_t>(page);
    }
    std::uint8_t read_physical(std::uint16_t, std::uint16_t) const override { return 0; }
    std::uint32_t ram_size() const override { return 0x200000; }
    std::uint8_t nextreg(std::uint8_t reg) const override { return reg; }
    std::uint8_t nextreg_raw(std::uint8_t reg) const override { return reg; }
    bool flag(debugger::FlagIndex) const override { return true; }
    std::uint16_t raster_position() const override { return 0; }
    std::uint64_t total_tstates() const override { return 0; }
    std::vector<debugger::PcHistoryEntry> pc_history() const override { return {}; }
    bool has_pc_history() const override { return false; }
    std::uint64_t divmmc_state() const override { return 0; }
    std::uint64_t paging_state() const override { return 0; }
    const debugger::SldIndex* sld() const override { return nullptr; }
    const debugger::SymbolTable* symbols() const override { return nullptr; }
    bool iff1() const override { return false; }
    bool iff2() const override { return false; }
    std::uint8_t interrupt_mode() const override { return 0; }
    bool halted() const override { return false; }
    std::optional<std::uint8_t> port_peek(std::uint16_t port) const override {
        if (port & 1) return std::nullopt;
        return static_cast<std::uint8_t>(port);
    }
    std::optional<std::uint16_t> port_read(std::uint16_t port) const override { return port_peek(port); }
    std::optional<std::uint8_t> port_latch(std::uint16_t) const override { return std::nullopt; }
    std::uint64_t copper_state() const override { return 0; }
    std::array<std::uint64_t, 2> im2_counters_1() const override { return {}; }
    std::array<std::uint64_t, 2> im2_counters_2() const override { return {}; }
    std::array<std::uint64_t, 3> im2_counters_3() const override { return {}; }
    debugger::Im2OpenSource im2_open_source() const override { return {}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)debugger::parse_register_compare(text);
    (void)debugger::annotation::parse(text);
    (void)debugger::annotation::assert_text(text);
    auto expr = debugger::condition::parse_expression(text);
    if (expr) {
        std::vector<debugger::condition::check::Finding> findings;
        debugger::condition::check::lint(*expr.value(), nullptr, findings);
        (void)debugger::condition::eval::evaluate(*expr.value(), ZeroView{});
    }
    return 0;
}
