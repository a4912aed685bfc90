// The frame run around the instruction loop (machine.cpp), its breakpoint
// check and the esxDOS call trace.

#include <fmt/format.h>

#include "common/log.hpp"
#include "machines/spectrum_next/machine.hpp"

namespace machines::spectrum_next {

namespace {

const common::log::Logger& frame_log() {
    static const common::log::Logger logger = common::log::get("machines::spectrum_next::frame");
    return logger;
}

const common::log::Logger& hooks_log() {
    static const common::log::Logger logger = common::log::get("machines::spectrum_next::instruction_hooks");
    return logger;
}

constexpr std::uint8_t kRst8 = 0xCF;
constexpr std::uint8_t kFOpen = 0x9A;
constexpr std::uint8_t kP3dos = 0x94;

struct NamedCode {
    std::uint8_t code;
    std::string_view name;
};

constexpr NamedCode kCallNames[] = {
    {0x85, "DISK_FILEMAP"}, {0x86, "DISK_STRMSTART"}, {0x87, "DISK_STRMEND"}, {0x88, "M_DOSVERSION"},
    {0x89, "M_GETSETDRV"},  {0x8B, "M_TAPEIN"},       {0x8C, "M_TAPEOUT"},    {0x8D, "M_GETHANDLE"},
    {0x8E, "M_GETDATE"},    {0x8F, "M_EXECCMD"},      {0x90, "M_AUTOLOAD"},   {0x91, "M_SETCAPS"},
    {0x92, "M_DRVAPI"},     {0x93, "M_GETERR"},       {0x94, "M_P3DOS"},      {0x95, "M_ERRH"},
    {0x9A, "F_OPEN"},       {0x9B, "F_CLOSE"},        {0x9C, "F_SYNC"},       {0x9D, "F_READ"},
    {0x9E, "F_WRITE"},      {0x9F, "F_SEEK"},         {0xA0, "F_FGETPOS"},    {0xA1, "F_FSTAT"},
    {0xA2, "F_FTRUNCATE"},  {0xA3, "F_OPENDIR"},      {0xA4, "F_READDIR"},    {0xA5, "F_TELLDIR"},
    {0xA6, "F_SEEKDIR"},    {0xA7, "F_REWINDDIR"},    {0xA8, "F_GETCWD"},     {0xA9, "F_CHDIR"},
    {0xAA, "F_MKDIR"},      {0xAB, "F_RMDIR"},        {0xAC, "F_STAT"},       {0xAD, "F_UNLINK"},
    {0xAE, "F_TRUNCATE"},   {0xAF, "F_CHMOD"},        {0xB0, "F_RENAME"},     {0xB1, "F_GETFREE"},
};

// The bracket's file-name part: a space and the quoted name, or nothing.
std::string name_part(const std::string& name) { return name.empty() ? std::string() : fmt::format(" \"{}\"", name); }

}  // namespace

std::string_view esxdos_call_name(std::uint8_t code) {
    for (const NamedCode& entry : kCallNames) {
        if (entry.code == code) return entry.name;
    }
    return "esx?";
}

// Returns first (newest first, matching PC and SP), then a new call at PC.
void SpectrumNext::trace_esxdos() {
    const z80::Registers& r = cpu.registers;
    auto& pending = esxdos.pending;
    while (!pending.empty() && pending.back().return_address == r.pc && pending.back().sp == r.sp) {
        const EsxdosCall call = std::move(pending.back());
        pending.pop_back();
        const bool carry = (r.f() & z80::flag::C) != 0;
        const bool failed = call.code == kP3dos ? !carry : carry;
        hooks_log()->info(
            "[esxdos] f{:<5} {:02X}:{:<12} <- {} A={:02X} BC={:04X} DE={:04X} HL={:04X}   [in A={:02X} BC={:04X} "
            "DE={:04X} HL={:04X} IX={:04X}{}]",
            call.frame, call.code, esxdos_call_name(call.code), failed ? "ERR" : "ok ", r.a(), r.bc, r.de, r.hl,
            call.a, call.bc, call.de, call.hl, call.ix, name_part(call.file_name));
    }
    if (read_mapped_byte(r.pc) != kRst8) return;
    const std::uint8_t code = read_mapped_byte(static_cast<std::uint16_t>(r.pc + 1));
    if (code < 0x80) return;
    EsxdosCall call;
    if (code == kFOpen) {
        for (std::uint16_t i = 0; i < 40; ++i) {
            const std::uint8_t byte = read_mapped_byte(static_cast<std::uint16_t>(r.hl + i));
            if (byte == 0x00 || byte == 0xFF) break;
            call.file_name.push_back(byte >= 0x20 && byte <= 0x7E ? static_cast<char>(byte) : '.');
        }
    }
    call.frame = timing.frame;
    call.return_address = static_cast<std::uint16_t>(r.pc + 2);
    call.sp = r.sp;
    call.bc = r.bc;
    call.de = r.de;
    call.hl = r.hl;
    call.ix = r.ix;
    call.code = code;
    call.a = r.a();
    hooks_log()->info("[esxdos] f{:<5} {:02X}:{:<12} -> A={:02X} BC={:04X} DE={:04X} HL={:04X} IX={:04X}{}",
                      call.frame, code, esxdos_call_name(code), call.a, call.bc, call.de, call.hl, call.ix,
                      name_part(call.file_name));
    pending.push_back(std::move(call));
    if (pending.size() > EsxdosTrace::kMaxPending) pending.pop_front();
}

// Whether an execution breakpoint stops the run before the instruction at PC.
bool SpectrumNext::stops_at_breakpoint() {
    const std::uint16_t pc = cpu.registers.pc;
    const std::uint8_t page = memory.mmu.slots[pc >> 13];
    const auto offset = static_cast<std::uint16_t>(pc & 0x1FFF);
    auto hit = breakpoints.find_execution(pc);
    if (!hit) hit = breakpoints.find_paged_execution(page, offset);
    if (!hit) {
        breakpoints.note_unmatched(page, offset);
        return false;
    }
    pending_hit = hit;
    skip_once = true;
    frame_log()->debug("bp: FIRE at ${:04X} (page {}, off ${:04X})", pc, page, offset);
    return true;
}

void SpectrumNext::run_frame() {
    if (!frame_started) begin_frame();
    const std::uint32_t frame_length = timing.tstates_per_frame();
    std::uint32_t frame_t = carried_frame_ts;
    quiet_until = 0;
    overlay_stale = true;
    const bool completed = run_instructions(frame_t, true).frame_completed;
    if (!completed && (pending_hit || !events.pending().empty())) {
        carried_frame_ts = frame_t;
        catch_up_ay();
    } else {
        end_frame(frame_t, frame_length);
    }
}

}  // namespace machines::spectrum_next
