/*
 * Copies the debugger's part of the shared state into a snapshot and formats it as the text the
 * views show. take_debugger_snapshot is the one function that touches the shared state and needs
 * the caller's lock; the others work from their arguments alone, so they can run after the lock is
 * released. The UTF-8 helpers let status_line measure and cut by characters instead of bytes.
 */
#include "desktop/debugger/snapshot.hpp"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

namespace desktop::debugger {

using frontend::session::BreakpointRow;
using frontend::session::SharedState;

namespace {

// The same value as in handlers.cpp: a marker must appear for just those breakpoints that the
// toggle there can find.
constexpr std::uint16_t execution_kind = 1;

// Bytes of the UTF-8 text that hold its first `count` scalar values.
std::size_t utf8_prefix(const std::string& text, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t seen = 0; at < text.size() && seen < count; ++seen) {
        // Steps over a lead byte and then its continuation bytes (10xxxxxx), so the cut never
        // splits a character: for "éa" and a count of 1 the result is 2.
        do {
            ++at;
        } while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80);
    }
    return at;
}

// Counts the bytes that are not continuation bytes, one for each character.
std::size_t utf8_length(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

DebuggerSnapshot take_debugger_snapshot(SharedState& shared) {
    DebuggerSnapshot snapshot;
    snapshot.disassembly = shared.disassembly;
    snapshot.breakpoints = shared.breakpoint_rows;
    snapshot.status = shared.debugger_status;
    // Unlike the copies around it, this empties the source, so each console line reaches one
    // snapshot and the caller must append it.
    snapshot.console_lines = frontend::session::take(shared.console_lines);
    snapshot.memory = shared.memory_view;
    snapshot.memory_base = shared.memory_view_address;
    snapshot.registers = shared.registers;
    return snapshot;
}

std::string flag_text(std::uint8_t flags) {
    static constexpr char names[] = "SZYHXPNC";
    std::string text(8, '-');
    // The text runs from bit 7 on the left to bit 0 on the right: 0x41 has bits 6 and 0 set and
    // gives "-Z-----C".
    for (int bit = 7; bit >= 0; --bit) {
        if ((flags >> bit) & 1) text[7 - bit] = names[7 - bit];
    }
    return text;
}

std::string registers_text(const ::debugger::RegisterSnapshot& r) {
    const auto high = [](std::uint16_t pair) { return static_cast<unsigned>(pair >> 8); };
    const auto low = [](std::uint16_t pair) { return static_cast<std::uint8_t>(pair); };
    return fmt::format(
        " A:{:02X}  F:{:02X} {}\nBC:{:04X}  DE:{:04X}  HL:{:04X}\nIX:{:04X}  IY:{:04X}\nSP:{:04X}  PC:{:04X}\n"
        "I:{:02X}   R:{:02X}\nIM:{}  IFF:{:d}{:d}\n\n── Shadow ──\nA:{:02X}  F:{:02X} {}\nBC:{:04X}  DE:{:04X}  HL:{:04X}",
        high(r.af), low(r.af), flag_text(low(r.af)), r.bc, r.de, r.hl, r.ix, r.iy, r.sp, r.pc, r.i, r.r, r.im,
        r.iff1 != 0, r.iff2 != 0, high(r.af2), low(r.af2), flag_text(low(r.af2)), r.bc2, r.de2, r.hl2);
}

std::string disassembly_text(const std::vector<::debugger::DisasmLine>& rows) {
    std::string text;
    for (const ::debugger::DisasmLine& row : rows) {
        // The field pads short byte strings so that the instructions line up; a string longer than
        // 12 is not cut and pushes its instruction to the right.
        fmt::format_to(std::back_inserter(text), "{:04X}  {:<12} {}\n", row.address, row.bytes, row.text);
    }
    return text;
}

std::string memory_text(const std::array<std::uint8_t, 256>& memory, std::uint16_t base) {
    std::string text;
    for (std::size_t row = 0; row < 16; ++row) {
        // The cast wraps the row address past 0xFFFF: with a base of 0xFFF8 the second row is
        // labelled 0008.
        fmt::format_to(std::back_inserter(text), "{:04X}  ", static_cast<std::uint16_t>(base + 16 * row));
        for (std::size_t i = 0; i < 16; ++i) {
            fmt::format_to(std::back_inserter(text), "{:02X} ", memory[row * 16 + i]);
            // A wider gap after the eighth byte splits the row into two halves.
            if (i == 7) text += ' ';
        }
        text += ' ';
        for (std::size_t i = 0; i < 16; ++i) {
            const std::uint8_t byte = memory[row * 16 + i];
            text += byte >= 32 && byte <= 126 ? static_cast<char>(byte) : '.';
        }
        text += '\n';
    }
    return text;
}

std::string status_line(const std::string& status) {
    std::string line;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = status.find('\n', start);
        // "a\nb" becomes "a · b". A line feed at the end leaves a separator with nothing after it.
        line.append(status, start, end == std::string::npos ? std::string::npos : end - start);
        if (end == std::string::npos) break;
        line += " · ";
        start = end + 1;
    }
    // 200 characters stay whole; 201 are cut to 199 plus the ellipsis, so the result never exceeds
    // 200.
    if (utf8_length(line) > 200) {
        line.resize(utf8_prefix(line, 199));
        line += "…";
    }
    return line;
}

// One entry for each disassembly row in the same order, so an index here is also the line number
// in disassembly_text.
std::vector<LineMarkers> disassembly_markers(const DebuggerSnapshot& snapshot) {
    std::vector<LineMarkers> markers;
    markers.reserve(snapshot.disassembly.size());
    for (const ::debugger::DisasmLine& row : snapshot.disassembly) {
        const bool breakpoint =
            std::any_of(snapshot.breakpoints.begin(), snapshot.breakpoints.end(), [&](const BreakpointRow& bp) {
                return bp.kind == execution_kind && bp.address == row.address;
            });
        markers.push_back({breakpoint, row.address == snapshot.registers.pc});
    }
    return markers;
}

}  // namespace desktop::debugger
