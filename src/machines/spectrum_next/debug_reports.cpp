// Text reports for the debugger: layer switches, memory overlays, the copper
// program, the zxnDMA's recent transfers, and the disassembly with SLD labels.

#include "machines/spectrum_next/debug_reports.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "machines/spectrum_next/machine.hpp"

namespace machines::spectrum_next {

namespace {

// Changes the flag in place and returns nothing, so the caller must pass a reference to the real
// switch, as match_layer_name does, and not a copy.
void apply(bool& flag, LayerAction action) {
    switch (action) {
    case LayerAction::Hide: flag = false; break;
    case LayerAction::Show: flag = true; break;
    case LayerAction::Toggle: flag = !flag; break;
    }
}

// Both results are three characters wide, so the fields of the layer line keep their columns
// whichever way the switches stand.
const char* on_off(bool on) { return on ? "on " : "off"; }

// Values above 3 give "?"; copper_text prints the raw number beside the name, so such a value can
// still be read there.
const char* copper_mode_name(std::uint8_t mode) {
    switch (mode) {
    case 0: return "stop";
    case 1: return "run-from-0";
    case 2: return "run-continue";
    case 3: return "restart-each-frame";
    default: return "?";
    }
}

// Whatever is neither decrement nor increment is reported as "fix", so a new mode value would fall
// under that name until it gets a test of its own.
const char* dma_mode_name(std::uint8_t mode) {
    if (mode == next::dma_mode::decrement) return "dec";
    if (mode == next::dma_mode::increment) return "inc";
    return "fix";
}

// The four results are padded to eight characters so that the addresses after them line up in
// dma_text.
const char* dma_direction(const next::DmaLogEntry& e) {
    if (e.src_io) return e.dest_io ? "IO->IO  " : "IO->mem ";
    return e.dest_io ? "mem->IO " : "mem->mem";
}

// The cast matters because std::isxdigit is undefined for negative values, which a plain char
// above 0x7F can be.
bool is_hex_digit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// The target of a JP, JR, RST, CALL or DJNZ line: the first "0x" of the text
// when exactly four hexadecimal digits follow it.
std::optional<std::uint16_t> branch_target(std::string_view text) {
    // A text without blanks gives npos here, and substr then takes all of it as the word. A text
    // that starts with a blank has no mnemonic in front and yields no target.
    const std::size_t word_end = text.find_first_of(" \t");
    if (word_end == 0 || text.empty()) return std::nullopt;
    std::string word(text.substr(0, word_end));
    std::transform(word.begin(), word.end(), word.begin(),
                   [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
    if (word != "JP" && word != "JR" && word != "RST" && word != "CALL" && word != "DJNZ") return std::nullopt;
    // The search covers the operands as a whole, so a condition before the address does not
    // matter: "JP NZ,0x8000" gives 0x8000.
    const std::size_t prefix = text.find("0x");
    if (prefix == std::string_view::npos) return std::nullopt;
    const std::size_t first = prefix + 2;
    std::size_t end = first;
    while (end < text.size() && is_hex_digit(text[end])) ++end;
    // Exactly four digits keeps the stoul below from throwing and its result within 16 bits. In
    // "CALL 0x1234" the prefix is at 5, the digits run from 7 to 11 and the target is 0x1234;
    // "0x12" is turned down.
    if (end - first != 4) return std::nullopt;
    return static_cast<std::uint16_t>(std::stoul(std::string(text.substr(first, 4)), nullptr, 16));
}

}  // namespace

bool match_layer_name(next::LayerSwitches& switches, std::string_view name, LayerAction action) {
    // The name only selects a switch; the change happens once at the end. An unknown name returns
    // before that, so the pointer is not null when it is dereferenced.
    bool* flag = nullptr;
    if (name == "ula") {
        flag = &switches.ula;
    } else if (name == "lores") {
        flag = &switches.lores;
    } else if (name == "tilemap" || name == "tm") {
        flag = &switches.tilemap;
    } else if (name == "layer2" || name == "l2") {
        flag = &switches.layer2;
    } else if (name == "sprites" || name == "spr") {
        flag = &switches.sprites;
    } else {
        return false;
    }
    apply(*flag, action);
    return true;
}

std::string SpectrumNext::set_layer_visibility(std::optional<std::string_view> layer, LayerAction action) {
    // Without a layer the action is ignored and the current switches are reported. With an unknown
    // name nothing has changed when the error text is returned.
    if (layer && !match_layer_name(layer_switches, *layer, action)) {
        return fmt::format("unknown layer '{}' (ula|lores|tilemap|layer2|sprites)", *layer);
    }
    const next::LayerSwitches& s = layer_switches;
    return fmt::format("ula={} lores={} tilemap={} layer2={} sprites={}", on_off(s.ula), on_off(s.lores),
                       on_off(s.tilemap), on_off(s.layer2), on_off(s.sprites));
}

std::string SpectrumNext::memory_overlays_text() const {
    // The altrom flag is bit 7 of register 0x8C, printed beside the whole register: 0x80 shows as
    // altrom=true(8c=80). The MMU slots come last, in slot order, each standing for 8 KiB of the
    // address space.
    return fmt::format(
        "overlays: bootrom={} config_mode={}(nr04={}) rom_bank={} altrom={}(8c={:02X}) divmmc={}(con={} amap={}) "
        "l2_rd={} l2_wr={} l2_seg={} regtl={} | MMU8k slots[{}]",
        bootrom_active, nextregs.nr_03_config_mode != 0, nextregs.nr_04_romram_bank, memory.rom_bank,
        (nextregs[0x8C] & 0x80) != 0, nextregs[0x8C], divmmc.mapped(), divmmc.conmem, divmmc.automap,
        layer2.map_rd_en, layer2.map_wr_en, layer2.segment, 0, fmt::join(memory.mmu.slots, ","));
}

std::string SpectrumNext::copper_text() const {
    constexpr std::size_t kWords = next::Copper::kBytes / 2;
    constexpr std::size_t kShown = 160;
    std::vector<std::string> entries;
    unsigned waits = 0;
    unsigned moves = 0;
    unsigned nops = 0;
    unsigned nop_run = 0;
    for (std::size_t j = 0; j < kWords; ++j) {
        // An instruction is two bytes with the high byte first, so word j starts at byte 2 * j;
        // that word index is also the number printed in front of the entry.
        const std::uint8_t h = copper.ram[2 * j];
        const std::uint8_t l = copper.ram[2 * j + 1];
        // A zero high byte counts as a NOP whatever the low byte holds. Runs are gathered into one
        // entry so that empty stretches do not use up the kShown limit.
        if (h == 0) {
            ++nops;
            ++nop_run;
            continue;
        }
        // The run is written only when a WAIT or MOVE follows it; one that reaches the end of the
        // list shows in the NOP total alone.
        if (nop_run != 0) entries.push_back(fmt::format("        (NOP x{})", nop_run));
        nop_run = 0;
        if (h & 0x80) {
            // Bits 1-6 of the high byte are the column and bit 0 is the ninth bit of the line. For
            // the bytes 0x8B 0x20 the column is 5, the line is 32 + 256 = 288, and the printed
            // threshold is 5 * 8 + 12 = 52.
            const unsigned hcol = (h >> 1) & 0x3F;
            entries.push_back(fmt::format("  {:04}: WAIT line={} hcol={} (hc>={})", j, l + 256 * (h & 1), hcol,
                                          hcol * 8 + 12));
            ++waits;
        } else {
            entries.push_back(fmt::format("  {:04}: MOVE ${:02X},${:02X}", j, h & 0x7F, l));
            ++moves;
        }
    }

    std::string out = fmt::format("copper: mode={} ({}) exec_addr={} write_addr={} dout_pending={}\n", copper.mode,
                                  copper_mode_name(copper.mode), copper.exec_addr, copper.write_addr,
                                  copper.dout_pending);
    out += fmt::format("list: WAITs={} MOVEs={} NOPs={} (of {} words)\n", waits, moves, nops, kWords);
    // The limit applies to entries, where a NOP run is one entry, while the totals above it cover
    // the full list.
    for (std::size_t i = 0; i < std::min(entries.size(), kShown); ++i) out += entries[i] + "\n";
    if (entries.size() > kShown) out += fmt::format("  \u2026 +{} more instructions\n", entries.size() - kShown);
    return out;
}

std::string SpectrumNext::dma_text() const {
    constexpr std::size_t kShown = 24;
    std::vector<std::uint8_t> ports;
    for (const next::DmaLogEntry& e : dma_log) {
        // Only the low byte identifies a port here, so the destinations 0x006B and 0xFF6B are
        // listed once, as $6B.
        const auto port = static_cast<std::uint8_t>(e.start_dest);
        // Ports are collected from the whole log in order of first appearance, including transfers
        // too old for the list below.
        if (e.dest_io && std::find(ports.begin(), ports.end(), port) == ports.end()) ports.push_back(port);
    }
    std::string out = "I/O-dest ports seen: ";
    for (std::size_t i = 0; i < ports.size(); ++i) out += fmt::format("{}${:02X}", i == 0 ? "" : " ", ports[i]);
    out += "\nrecent transfers (src[mode] dest[mode] count), newest last:\n";
    // Comparing before subtracting keeps the unsigned difference from wrapping on a short log.
    // With 30 entries the list starts at index 6.
    const std::size_t first = dma_log.size() > kShown ? dma_log.size() - kShown : 0;
    for (std::size_t i = first; i < dma_log.size(); ++i) {
        const next::DmaLogEntry& e = dma_log[i];
        out += fmt::format("  {} {:04X}[{}]->{:04X}[{}] count={}\n", dma_direction(e), e.start_src,
                           dma_mode_name(e.src_mode), e.start_dest, dma_mode_name(e.dest_mode), e.length);
    }
    return out;
}

std::vector<std::uint8_t> SpectrumNext::read_memory(std::uint16_t address, std::uint16_t length) {
    std::vector<std::uint8_t> bytes(length);
    // The cast wraps the address at 64 KiB: two bytes from 0xFFFF are those at 0xFFFF and 0x0000.
    // A length of zero gives an empty vector.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = debug_read_mapped_byte(static_cast<std::uint16_t>(address + i));
    return bytes;
}

std::vector<debugger::Breakpoints::PagedPoint> SpectrumNext::reached_annotations() const {
    return breakpoints.unmatched_points();
}

std::vector<debugger::DisasmLine> SpectrumNext::disassemble(std::uint16_t address, std::size_t count) const {
    auto lines = debugger::disassemble(
        address, count, [this](std::uint16_t a) { return peek_mapped_byte(a); }, true);
    // Labels need a loaded SLD; without one the plain disassembly is the result.
    if (!sld) return lines;
    for (debugger::DisasmLine& line : lines) {
        const auto target = branch_target(line.text);
        if (!target) continue;
        // The top three bits of the target select its 8 KiB slot, so 0x8000 falls in slot 4. The
        // page is the one mapped now, so the same branch can get another label, or none, after the
        // paging changes.
        const std::uint8_t page = memory.mmu.slots[*target >> 13];
        if (const debugger::SldLabel* label = debugger::SldIndex::find_by_page_address(sld->labels(), page, *target)) {
            line.text = fmt::format("{}  ; {}", line.text, label->name);
        }
    }
    return lines;
}

}  // namespace machines::spectrum_next
