/*
 * Drives the Next through the machine interface that front ends and debuggers use, and compares
 * the answers with the state of the machine inside it. The helpers turn results, optionals and
 * images into text or yes/no answers, so one table can call nearly every slot on a fresh machine.
 * The tests after it take the slots whose behaviour needs several steps: breakpoints, CPU speed,
 * serial faults, mouse, keyboard, memory writes, screenshots, symbols, logging, audio and traces.
 * Most load a tiny program at 0x8000 first, often a jump to itself, so that time can pass without
 * the CPU wandering off.
 */
#include "machines/spectrum_next/machine_interface.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "log_lines.hpp"
#include "next/loopback_endpoint.hpp"
#include "next_fixture.hpp"
#include "support/paths.hpp"

namespace spectrum_next_test {
namespace {

using machines::Bytes;
using machines::CpuSpeed;
using machines::LayerList;
using machines::RgbImage;
using machines::spectrum_next::SpectrumNextMachine;

// Builds a machine whose 8K boot ROM is 0xFF throughout and, through the false argument, not
// mapped. Slots 0 and 1 therefore show ordinary ROM, and next() gives access to the state beneath
// the interface.
std::unique_ptr<SpectrumNextMachine> blank_machine() {
    return std::make_unique<SpectrumNextMachine>(SpectrumNext(std::vector<std::uint8_t>(8192, 0xFF), false));
}

// Reduces a result to "ok" or its error text, so that a table row can check an exact message. The
// value of a successful result is dropped.
template <class T>
std::string outcome(const common::Result<T>& result) {
    return result ? "ok" : result.error().to_string();
}

// Writes an empty optional as "none", which keeps it distinct from a present value such as 0.
template <class T>
std::string optional_text(const std::optional<T>& value) {
    return value ? fmt::format("{}", *value) : "none";
}

// Joins with commas and no spaces; an empty list gives an empty string, as the disk extensions do.
std::string joined(std::span<const std::string_view> words) { return fmt::format("{}", fmt::join(words, ",")); }

// Compares every byte with the same channel of the first pixel, found with i % 3. An image with no
// pixel or a single one counts as uniform.
bool uniform(const RgbImage& image) {
    for (std::size_t i = 3; i < image.pixels.size(); ++i) {
        if (image.pixels[i] != image.pixels[i % 3]) return false;
    }
    return true;
}

bool contains_rgb(const RgbImage& image, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    // Adding 2 to i, not subtracting 2 from the size, keeps the unsigned test right for an empty
    // image, where the subtraction would wrap to a huge number.
    for (std::size_t i = 0; i + 2 < image.pixels.size(); i += 3) {
        if (image.pixels[i] == r && image.pixels[i + 1] == g && image.pixels[i + 2] == b) return true;
    }
    return false;
}

// Every slot of the machine interface on a fresh Next, with its answer or the
// effect it leaves. Resets, program loading, savestates, dot commands, the
// reports, views and the debug state are checked with their own code.
TEST(NextMachineInterface, EverySlot) {
    using Machine = SpectrumNextMachine;
    // Shared by the rows that write or look for files; the names called "missing" are never
    // created, so those calls have to fail.
    const auto dir = test_support::scratch_dir("next_machine_interface");
    // Each action returns text, so slots with quite different result types fit into one table and
    // a failure prints both sides readably. Actions that return nothing instead format the state
    // they changed.
    struct Row {
        int slot;
        std::function<std::string(Machine&)> run;
        std::string expected;
    };
    const Row rows[] = {
        {0, [](Machine& m) { return m.name(); }, "ZX Spectrum Next"},
        {1, [](Machine& m) { return fmt::format("{}", static_cast<int>(m.kind())); }, "5"},
        {2, [](Machine& m) { return joined(m.snapshot_extensions()); }, "nex,sna,snx,z80"},
        {3, [](Machine& m) { return joined(m.tape_extensions()); }, "tap,tzx"},
        {4, [](Machine& m) { return joined(m.disk_extensions()); }, ""},
        {5, [](Machine& m) { m.run_frame(); return fmt::format("{}", m.frame_count()); }, "1"},
        {6, [](Machine& m) { m.step_instruction(); return fmt::format("{:04X}", m.pc()); }, "8001"},
        {7, [](Machine& m) { return fmt::format("{}", m.last_wait_tstates()); }, "0"},
        {9, [](Machine& m) { return fmt::format("{}", m.framebuffer().size()); }, "491520"},
        {10, [](Machine& m) { return fmt::format("{}x{}", m.frame_size().first, m.frame_size().second); }, "640x256"},
        {11, [](Machine& m) { m.next().nextregs[0x09] = 0x06; return optional_text(m.scanline_mode()); }, "2"},
        {12, [](Machine& m) { return fmt::format("{}", m.frame_duration().count()); }, "19991541"},
        {13, [](Machine& m) { return fmt::format("{}", m.tstates_per_frame()); }, "70908"},
        {14, [](Machine& m) { return fmt::format("{}", m.frame_count()); }, "0"},
        {15, [](Machine& m) { m.run_frame(); return fmt::format("{}", m.border_changes().size()); }, "0"},
        {16, [](Machine& m) { (void)m.configure_audio(48000); return fmt::format("{}", m.next().audio_rate); }, "48000"},
        {17, [](Machine& m) { return fmt::format("{}", fmt::join(m.audio_sources(), ",")); }, "mixed,beeper,ay,dac"},
        {18, [&](Machine& m) { return outcome(m.start_audio_capture(dir / "x.wav", 9, 1)); },
         "audio source not supported by this machine"},
        {19, [](Machine& m) { return m.audio_capture_status() ? "some" : "none"; }, "none"},
        {20, [](Machine& m) { return fmt::format("{}", m.audio_capture_active()); }, "false"},
        {21, [](Machine& m) { return m.finish_audio_capture("stop") ? "some" : "none"; }, "none"},
        {22, [&](Machine& m) {
             if (!m.start_wav_sources(dir / "sources")) return std::string("failed");
             // The recording goes to a temporary beside dac.wav until it ends.
             bool writing = false;
             // Looks while the recording is still open, so it matches by prefix: both dac.wav and
             // a temporary name built on it count.
             for (const auto& entry : std::filesystem::directory_iterator(dir / "sources")) {
                 writing = writing || entry.path().filename().string().starts_with("dac.wav");
             }
             return fmt::format("{}", writing);
         }, "true"},
        {23, [](Machine& m) {
             // The levels are given in the order master, dac, ay, beeper. The four values differ
             // and are exact in binary, so a swapped pair or a rounding error would show in the
             // text.
             m.set_mix_levels({0.5f, 0.25f, 1.0f, 0.0f});
             const auto& l = m.next().mix_levels;
             return fmt::format("{},{},{},{}", l.master, l.dac, l.ay, l.beeper);
         }, "0.5,0.25,1,0"},
        {24, [](Machine& m) { m.set_keyboard({0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}); return fmt::format("{:02X}{:02X}", m.next().keys[0], m.next().keys[7]); }, "FE7F"},
        {25, [](Machine& m) { m.set_extended_key_matrix({0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}); return fmt::format("{:02X}", m.next().keys[0]); }, "FD"},
        {26, [](Machine& m) { m.set_joystick1({false, false, false, false, true}); return fmt::format("{}", m.next().joysticks[0]); }, "16"},
        {27, [](Machine& m) { m.set_joystick2({true}); return fmt::format("{}", m.next().joysticks[1]); }, "1"},
        {28, [](Machine& m) {
             // Three button bits are kept, so 0xFF becomes 7, while the motion and wheel wait as
             // pending counts until the mouse sends a packet.
             m.mouse_input(5, -3, 0xFF, 1);
             const auto& mouse = m.next().mouse;
             return fmt::format("{},{},{},{}", mouse.pending_dx, mouse.pending_dy, mouse.pending_buttons, mouse.pending_wheel);
         }, "5,-3,7,1"},
        {29, [](Machine& m) { m.set_mouse_enabled(false); return fmt::format("{}", m.next().mouse_enabled); }, "false"},
        {30, [](Machine& m) {
             // Starting from all ones shows which bits are replaced. Mode 5 (binary 101) puts 01
             // in bits 7-6 and 1 in bit 3; mode 2 (010) puts 10 in bits 5-4 and 0 in bit 1. Bits 2
             // and 0 stay set, which gives 0x6D.
             m.next().nextregs[0x05] = 0xFF;
             m.set_next_joysticks(5, 2);
             const auto& nr = m.next().nextregs;
             return fmt::format("{:02X},{},{}", nr[0x05], nr.nr_05_joy0, nr.nr_05_joy1);
         }, "6D,5,2"},
        {31, [](Machine& m) { const auto before = m.next().nextregs[0x05]; m.set_kempston_enabled(false); return fmt::format("{}", before == m.next().nextregs[0x05]); }, "true"},
        {32, [](Machine& m) { const auto before = m.next().nextregs[0x05]; m.set_joystick_interface(2); return fmt::format("{}", before == m.next().nextregs[0x05]); }, "true"},
        {33, [](Machine& m) { m.set_extended_keys(0x1234); return fmt::format("{:04X}", m.next().extended_keys); }, "1234"},
        {40, [](Machine& m) { return m.debug_state()["cpu"]["core"]["variant"].dump(); }, "\"Z80n\""},
        {41, [](Machine& m) { return fmt::format("{}", m.eval_condition(debugger::Condition::parse("pc == $8000").value())); }, "true"},
        {42, [](Machine& m) { return fmt::format("{}", &m.debug_view() == static_cast<const debugger::DebugView*>(&m)); }, "true"},
        {43, [](Machine& m) {
             // Event hooks need both the event bit and a watch that accepts the port; with mode
             // Every, the one port write below makes one event.
             machines::IoWatch every;
             every.mode = machines::IoWatch::Mode::Every;
             m.set_event_hooks(machines::spectrum_next::event_bit::io_write, std::nullopt, every);
             m.write_port(0x00FE, 1);
             return fmt::format("{}", m.take_events().size());
         }, "1"},
        {44, [](Machine& m) { m.set_pc_history(true); m.step_instruction(); return fmt::format("{}", m.pc_history().size()); }, "1"},
        {45, [](Machine& m) { m.set_cpu_speed(6); return fmt::format("{}", m.next().speed_cap); }, "2"},
        {46, [](Machine& m) { const CpuSpeed s = m.cpu_speed(); return fmt::format("{},{}", s.first, s.second); }, "0,3.5"},
        {47, [](Machine& m) { m.set_mem_wait(false); return fmt::format("{}", m.next().mem_wait); }, "false"},
        {48, [](Machine& m) { m.set_im2_daisy(false); return fmt::format("{}", m.next().irq.im2_daisy); }, "false"},
        {49, [](Machine& m) { m.set_rtc_fitted(false); return fmt::format("{}", m.next().rtc.rtc_fitted); }, "false"},
        {50, [](Machine& m) {
             // Set to 1 beforehand, so the 2 that is read back has to come from attaching the
             // endpoint.
             m.next().uarts.channels[0].rts_sent = 1;
             m.attach_uart(std::make_unique<next::LoopbackEndpoint>());
             return fmt::format("{}", m.next().uarts.channels[0].rts_sent);
         }, "2"},
        {51, [](Machine& m) { return fmt::format("{}", m.inject_serial_fault(std::uint64_t{3} << 32)); }, "3"},
        {52, [](Machine& m) { const auto s = *m.serial_fault_status(); return fmt::format("{},{},{}", s.drop_count, s.stall_cycles, s.delay_cycles); }, "0,0,0"},
        {53, [&](Machine& m) { return fmt::format("{}", m.open_pc_trace(dir / "trace.txt").value()); }, "true"},
        {54, [](Machine& m) { m.set_pc_trace_range(3, 0xFFFFFFF0); return fmt::format("{},{:X}", m.next().trace_first_frame, m.next().trace_last_frame); }, "3,FFFFFFF0"},
        {55, [](Machine& m) { const bool enabled = m.enable_esxdos_trace(); return fmt::format("{},{}", enabled, m.next().esxdos.enabled); }, "true,true"},
        {56, [](Machine& m) { return fmt::format("{}", m.take_events().size()); }, "0"},
        {57, [](Machine& m) { return fmt::format("{}", m.call_stack().size()); }, "0"},
        {58, [](Machine& m) { return fmt::format("{}", m.in_isr()); }, "false"},
        {59, [&](Machine& m) { return fmt::format("{}", static_cast<bool>(m.insert_tape(dir / "missing.tap"))); }, "false"},
        {60, [](Machine& m) { m.set_tape_playing(true); return fmt::format("{}", m.next().tape_playing); }, "true"},
        {61, [](Machine& m) { return fmt::format("{}", static_cast<bool>(m.rewind_tape())); }, "true"},
        {62, [](Machine& m) { m.set_tape_mode(0); return optional_text(m.tape_mode()); }, "1"},
        {63, [](Machine& m) { return optional_text(m.tape_mode()); }, "1"},
        {64, [](Machine& m) { return m.tape_status() ? "some" : "none"; }, "none"},
        {65, [](Machine& m) { return optional_text(m.tape_queue_len()); }, "none"},
        {66, [](Machine& m) { return fmt::format("{}", m.drive_status().size()); }, "0"},
        {67, [](Machine& m) { return fmt::format("{}", m.flip_disk()); }, "false"},
        {68, [&](Machine& m) { return outcome(m.save_snapshot(dir / "x.sna")); }, "save_snapshot not implemented for ZX Spectrum Next"},
        {69, [](Machine& m) { m.set_disk_write_protect(true); return std::string(); }, ""},
        {70, [&](Machine& m) { return outcome(m.insert_media(machines::kMediaDriveA, dir / "x.dsk")); }, "insert_media not implemented for ZX Spectrum Next"},
        {71, [](Machine& m) { m.eject_media(machines::kMediaTape); return std::string(); }, ""},
        {72, [&](Machine& m) { return fmt::format("{}", static_cast<bool>(m.attach_sd(0, dir / "missing.img", false))); }, "false"},
        {73, [&](Machine& m) { return fmt::format("{}", static_cast<bool>(m.mount_sd(0, dir / "missing.img", true))); }, "false"},
        {74, [](Machine& m) { return m.sd_status().dump(); }, R"({"slots":[null,null],"supported":true})"},
        {75, [](Machine& m) { m.eject_sd(0); return fmt::format("{}", m.sd_slot_info().first.has_value()); }, "false"},
        {76, [&](Machine& m) { return fmt::format("{}", static_cast<bool>(m.place_files_on_sd(dir))); }, "false"},
        {78, [](Machine& m) { const auto r = m.dot_command_result(); return fmt::format("{},{}", r.first, r.second); }, "255,0"},
        {79, [](Machine& m) { return fmt::format("{}", static_cast<bool>(m.reformat_sd(0))); }, "false"},
        {80, [](Machine& m) { const auto info = m.sd_slot_info(); return fmt::format("{},{}", info.first.has_value(), info.second.has_value()); }, "false,false"},
        {81, [](Machine& m) { (void)m.attach_sd_image(1, Bytes(512 * 64, 0)); return fmt::format("{}", m.sd_slot_info().second.has_value()); }, "true"},
        {82, [](Machine& m) { poke(m.next(), 0x7FFF, {7, 8}); return fmt::format("{}", fmt::join(m.read_memory(0x7FFF, 2), ",")); }, "7,8"},
        {83, [](Machine& m) { m.write_memory(0x8000, std::vector<std::uint8_t>{9}); return fmt::format("{}", m.peek(0x8000)); }, "9"},
        {84, [](Machine& m) {
             // A valid call changes the NextREG copy and the MMU table together. Slot 8 is one
             // past the last and is refused with a message.
             const bool set = m.set_mmu_slot(7, 20).ok();
             const auto beyond = m.set_mmu_slot(8, 1);
             return fmt::format("{},{},{},{}", set, m.next().nextregs[0x57], m.next().memory.mmu.slots[7], beyond.error().to_string());
         }, "true,20,20,slot 8 does not exist on the ZX Spectrum Next"},
        {85, [](Machine& m) { const bool loaded = m.load_page(20, Bytes(8192, 0x5A)).ok(); return fmt::format("{},{}", loaded, optional_text(m.read_ram_page(20, 8191))); }, "true,90"},
        {86, [](Machine& m) { const bool written = m.write_page(20, 100, Bytes{1, 2}); return fmt::format("{},{}", written, optional_text(m.read_ram_page(20, 101))); }, "true,2"},
        {87, [](Machine& m) { return fmt::format("{}", m.sprite_attributes(0, 2).size()); }, "10"},
        {88, [](Machine& m) { m.next().sprites.patterns[256] = 0xE3; return fmt::format("{}", m.sprite_patterns(1, 1)[0]); }, "227"},
        {89, [](Machine& m) {
             // The palettes lie one after another in blocks of 256, and this is entry 1 of block
             // 6, read when the second sprite palette is selected. The reply has two bytes per
             // entry, 512 in all, so entry 1 fills bytes 2 and 3.
             m.next().palettes.entries[6 * 256 + 1] = 0x1FF;
             m.next().palettes.sprite_palette_sel = true;
             const Bytes p = m.sprite_palette();
             return fmt::format("{},{},{}", p.size(), p[2], p[3]);
         }, "512,255,1"},
        {90, [](Machine& m) {
             // The four clip coordinates fill the low four bytes, the first one lowest, and
             // NextREG 0x15 comes above them as the fifth: 0x05 04 03 02 01.
             m.next().nextregs.clips[next::ClipSprites].coords = {1, 2, 3, 4};
             m.next().nextregs[0x15] = 5;
             return fmt::format("{:X}", m.sprite_clip_and_control());
         }, "504030201"},
        {91, [](Machine& m) { m.write_port(0x243B, 0x57); return fmt::format("{:02X}", m.read_port(0x243B)); }, "57"},
        {92, [](Machine& m) { m.write_port(0x00FE, 0x03); return fmt::format("{}", m.next().ula.border); }, "3"},
        {93, [](Machine& m) { m.set_interrupts_enabled(true); return fmt::format("{},{}", m.iff1(), m.iff2()); }, "true,true"},
        {94, [](Machine& m) { return fmt::format("{}", m.halted()); }, "false"},
        {95, [](Machine& m) { m.set_halted(true); return fmt::format("{}", static_cast<const machines::Machine&>(m).halted()); }, "true"},
        {96, [](Machine& m) { m.set_iff(true, false); return fmt::format("{},{}", m.iff1(), m.iff2()); }, "true,false"},
        {97, [](Machine& m) { return fmt::format("{},{}", optional_text(m.mmu_page_at(0x0000)), optional_text(m.mmu_page_at(0x4000))); }, "none,10"},
        {98, [](Machine& m) { return fmt::format("{:04X}", m.pc()); }, "8000"},
        {99, [](Machine& m) { const auto r = m.registers(); return fmt::format("{:04X},{:04X}", r.pc, r.sp); }, "8000,FF00"},
        {100, [](Machine& m) {
             // Registers are chosen by number: 5 is HL, 14 the interrupt mode and 13 R. The value
             // 3 is no interrupt mode, and the mode reads 0 afterwards. R holds eight bits, so
             // 0xABCD leaves 0xCD.
             m.set_register(5, 0x1234);
             m.set_register(14, 3);
             m.set_register(15, 0x4321);
             m.set_register(13, 0xABCD);
             const auto r = m.registers();
             return fmt::format("{:04X},{},{:02X}", r.hl, r.im, r.r);
         }, "1234,0,CD"},
        {101, [](Machine& m) {
             // Plants a hit as if the run had stopped on breakpoint 3. Taking it also clears it,
             // so a second call finds nothing and the same stop is not reported twice.
             m.next().pending_hit = debugger::BreakHit{debugger::BreakKind::Execute, 0, 0x8000, 0, 3};
             const auto hit = m.take_break_hit();
             const bool again = m.take_break_hit().has_value();
             return fmt::format("{},{}", hit ? hit->id : 0, again);
         }, "3,false"},
        {102, [](Machine& m) { return m.memory_overlays_text(); }, "overlays: bootrom=false config_mode=true(nr04=0) rom_bank=0 altrom=false(8c=00) divmmc=false(con=false amap=false) l2_rd=false l2_wr=false l2_seg=0 regtl=0 | MMU8k slots[255,255,10,11,4,5,0,1]"},
        {103, [](Machine& m) { return m.dev_view("dma") ? "some" : "none"; }, "some"},
        {104, [](Machine& m) { return m.sprites_at_text(); }, "resolved 0 (plane coords; fb_x = x*2):\n"},
        {105, [](Machine& m) { return m.sprite_ram_image() ? "some" : "none"; }, "some"},
        {106, [](Machine& m) { return fmt::format("{}", nlohmann::json::parse(m.sprite_slots_json(0, 127)).size()); }, "64"},
        {107, [](Machine& m) { const auto i = m.screenshot(std::nullopt); return fmt::format("{}x{}x{}", i.width, i.height, i.pixels.size()); }, "640x256x491520"},
        {108, [](Machine& m) { const auto i = m.bank_screenshot(10).value(); return fmt::format("{}x{}x{}", i.width, i.height, i.pixels.size()); }, "640x256x491520"},
        {109, [](Machine& m) { return m.dma_text(); }, "I/O-dest ports seen: \nrecent transfers (src[mode] dest[mode] count), newest last:\n"},
        {110, [](Machine& m) { const std::string text = m.copper_text(); return text.substr(0, text.find('\n')); }, "copper: mode=0 (stop) exec_addr=0 write_addr=0 dout_pending=false"},
        {111, [](Machine& m) { return m.set_layer_visibility("l2", "hide"); }, "ula=on  lores=on  tilemap=on  layer2=off sprites=on "},
        {112, [](Machine& m) { return fmt::format("{}", m.add_breakpoint({debugger::BreakKind::Execute, 0, 0x8000})); }, "1"},
        {113, [](Machine& m) { m.remove_breakpoint(m.add_breakpoint({debugger::BreakKind::Execute, 0, 0x8000})); return fmt::format("{}", static_cast<bool>(m.next().breakpoints.find_execution(0x8000))); }, "false"},
        {114, [](Machine& m) { m.set_breakpoints_active(false); return fmt::format("{}", m.next().breakpoints.is_active()); }, "false"},
        {115, [](Machine& m) { return fmt::format("{}", m.reached_annotations().size()); }, "0"},
        {116, [](Machine& m) { return fmt::format("{}", m.disassemble(0x8000, 4).size()); }, "4"},
        {117, [&](Machine& m) { const bool loaded = static_cast<bool>(m.load_symbol_file(dir / "missing.sym")); return fmt::format("{},{}", loaded, m.symbols() == nullptr); }, "false,true"},
        {118, [&](Machine& m) { const bool loaded = static_cast<bool>(m.load_sld(std::vector<machines::Path>{dir / "missing.sld"})); return fmt::format("{},{}", loaded, m.sld() == nullptr); }, "false,true"},
        {119, [](Machine& m) { return fmt::format("{}", m.sld() == nullptr); }, "true"},
        {120, [](Machine& m) { return fmt::format("{}", m.symbols() == nullptr); }, "true"},
        {121, [](Machine& m) { return optional_text(m.resolve_symbol("start")); }, "none"},
        {124, [&](Machine& m) {
             // Closing gives a different answer when no trace was open (1) than when one was
             // stopped (2). The single instruction leaves one line, "8000 FF00 00" with its
             // newline, which makes the 13 bytes.
             const auto before = m.close_pc_trace().value();
             (void)m.open_pc_trace(dir / "trace124.txt");
             m.step_instruction();
             const auto stopped = m.close_pc_trace().value();
             return fmt::format("{},{},{}", static_cast<int>(before), static_cast<int>(stopped),
                                std::filesystem::file_size(dir / "trace124.txt"));
         }, "1,2,13"},
    };
    for (const Row& row : rows) {
        // A new machine for every row keeps the rows independent, so they can be reordered or
        // removed. The program is two NOPs and a JR to itself at 0x8002, which holds the CPU in
        // place during a whole frame.
        auto m = blank_machine();
        start_program(m->next(), {0x00, 0x00, 0x18, 0xFE});
        EXPECT_EQ(row.run(*m), row.expected) << "slot " << row.slot;
    }
}

TEST(NextMachineInterface, CallStackScansReturnLookingWords) {
    auto m = blank_machine();
    SpectrumNext& n = m->next();
    n.cpu.registers.sp = 0xC000;
    poke(n, 0x9000, {0xCD, 0x00, 0x00, 0xC4, 0x00, 0x00, 0xFF, 0x00});  // CALL, CALL NZ, RST 38
    // Words whose target - 3 is a CALL, a CALL NZ, or whose target - 1 is an RST, and one that is neither.
    const std::uint16_t words[] = {0x9003, 0x9006, 0x9007, 0x9004};
    // Stack words are stored low byte first; the four share the high byte 0x90.
    for (unsigned i = 0; i < 4; ++i) poke(n, static_cast<std::uint16_t>(0xC000 + 2 * i), {static_cast<std::uint8_t>(words[i]), 0x90});
    EXPECT_EQ(m->call_stack(), (std::vector<machines::CallStackEntry>{{0x9003, false}, {0x9006, false}, {0x9007, false}}));

    // All 128 words now look like returns, yet the list stops at 32 entries.
    for (unsigned i = 0; i < 128; ++i) poke(n, static_cast<std::uint16_t>(0xC000 + 2 * i), {0x03, 0x90});
    EXPECT_EQ(m->call_stack().size(), 32u);
}

// Where the run stops, every breakpoint there is handed over to be weighed:
// the one the run took, then the others, a page's among them.
TEST(NextMachineInterface, EveryBreakpointWhereTheRunStoppedIsReached) {
    auto m = blank_machine();
    start_program(m->next(), {0x00, 0x00, 0x18, 0xFE});
    const auto kind = machines::MachineKind::SpectrumNext;
    // Slot 4 covers 0x8000 to 0x9FFF, so this is the page the program runs in.
    const std::uint8_t page = m->next().memory.mmu.slots[4];
    const std::uint16_t in_page = m->add_breakpoint(machines::bank_breakpoint(kind, page, 0x8002));
    // Same address but the next page, which is not mapped there, so this breakpoint must not be
    // among those reached.
    m->add_breakpoint(machines::bank_breakpoint(kind, static_cast<std::uint8_t>(page + 1), 0x8002));
    const std::uint16_t plain = m->add_breakpoint({debugger::BreakKind::Execute, 0, 0x8002, 0});
    // Lies at the start of the program and not where the run stops. The single step below moves PC
    // past it, so that run_frame goes on to 0x8002.
    m->add_breakpoint({debugger::BreakKind::Execute, 0, 0x8000, 0});
    m->set_breakpoints_active(true);
    m->step_instruction();
    m->run_frame();
    const auto hit = m->take_break_hit();
    ASSERT_TRUE(hit);
    EXPECT_EQ(m->pc(), 0x8002);
    std::vector<std::uint16_t> ids;
    for (const debugger::BreakHit& reached : machines::breakpoints_reached(*m, *hit)) ids.push_back(reached.id);
    // The plain breakpoint comes first although it was added later, because it is the one the run
    // took; the page breakpoint follows as another at the same address.
    EXPECT_EQ(ids, (std::vector<std::uint16_t>{plain, in_page}));
}

TEST(NextMachineInterface, CpuSpeedFollowsTheCap) {
    auto m = blank_machine();
    start_program(m->next(), {0x00, 0x00, 0x18, 0xFE});
    // Asks for speed 3 directly in the register, and the step gives the machine a chance to act on
    // it. Speeds double from 3.5 MHz: 1 is 7 MHz and 3 is 28 MHz.
    m->next().nextregs[0x07] = 3;
    m->step_instruction();
    EXPECT_EQ(m->cpu_speed(), (CpuSpeed{3, 28.0f}));
    // Lowering the cap below the current speed takes effect at once, without another step, and the
    // register is rewritten to match.
    m->set_cpu_speed(1);
    EXPECT_EQ(m->cpu_speed(), (CpuSpeed{1, 7.0f}));
    EXPECT_EQ(m->next().nextregs[0x07], 1);
    // The cap keeps the low two bits, so 7 gives 3. In the table above 6 gives 2, where clamping
    // would give 3.
    m->set_cpu_speed(7);
    EXPECT_EQ(m->next().speed_cap, 3);
}

TEST(NextMachineInterface, SerialFaults) {
    auto m = blank_machine();
    // A request is one 64-bit number, with the kind in the low half and the amount in the high
    // half.
    const auto fault = [](std::uint64_t kind, std::uint64_t value) { return kind | (value << 32); };
    // Kind 1 multiplies its amount by 28000, the cycles in a millisecond at 28 MHz: 153391 * 28000
    // = 4294948000 still fits in 32 bits. One more would be 4294976000, which is over the limit
    // and is held at 0xFFFFFFFF.
    EXPECT_EQ(m->inject_serial_fault(fault(1, 153391)), 4294948000u);
    EXPECT_EQ(m->inject_serial_fault(fault(1, 153392)), 0xFFFFFFFFu);
    // Kind 2 has the same scale, 2 * 28000 = 56000, while kind 0 counts drops and is not scaled.
    EXPECT_EQ(m->inject_serial_fault(fault(2, 2)), 56000u);
    EXPECT_EQ(m->inject_serial_fault(fault(0, 0xFFFFFFF0)), 0xFFFFFFF0u);
    // Kind 9 is not a known kind and is taken as drops. It adds 0x20 to the 0xFFFFFFF0 already
    // waiting, which would overflow, so the total stays at the maximum and does not wrap to a
    // small number.
    EXPECT_EQ(m->inject_serial_fault(fault(9, 0x20)), 0xFFFFFFFFu) << "drops saturate";
    // The extra bit 8 is ignored, so the kind is still 4; the call returns its amount unscaled and
    // raises the break flag.
    EXPECT_EQ(m->inject_serial_fault(fault(4, 7) | 0x100), 7u);
    EXPECT_TRUE(m->next().uarts.channels[0].status_rx_err_break);
    EXPECT_EQ(m->inject_serial_fault(fault(3, 0)), 0u);
    EXPECT_EQ(m->inject_serial_fault(fault(5, 0)), 0u);
    // After kinds 3 and 5 the large counts set up above are gone and so is the break flag, while
    // the framing flag is up.
    EXPECT_EQ(*m->serial_fault_status(), (machines::SerialFaultStatus{0, 0, 0}));
    EXPECT_FALSE(m->next().uarts.channels[0].status_rx_err_break);
    EXPECT_TRUE(m->next().uarts.channels[0].status_rx_err_framing);
}

TEST(NextMachineInterface, MouseMotionIsClampedAndReachesTheCountersInPackets) {
    auto m = blank_machine();
    next::KempstonMouse& mouse = m->next().mouse;
    // The low 16 bits of the motion are taken as a signed number before the clamp, so 65536
    // (0x10000) counts as no motion at all.
    m->mouse_input(65536, 0, 0, 0);
    EXPECT_EQ(mouse.pending_dx, 0);
    // The motion is held to 1024 either way. The wheel is cut and not clamped: -300 has the low
    // byte 0xD4, which is -44 as a signed byte.
    m->mouse_input(5000, -5000, 1, -300);
    EXPECT_EQ(mouse.pending_dx, 1024);
    EXPECT_EQ(mouse.pending_dy, -1024);
    EXPECT_EQ(mouse.pending_wheel, -44) << "the wheel counts its low byte as signed";

    m->next().nextregs[0x0A] = 1;  // unscaled
    start_program(m->next(), {0x18, 0xFE});
    while (mouse.packet_ts + 12 < next::KempstonMouse::kPacketTstates) m->step_instruction();
    // The jump to itself takes 12 T-states, so the loop ends with no more than one jump left
    // before the packet is due, and nothing has moved yet.
    EXPECT_EQ(mouse.x, 0);
    m->step_instruction();
    m->step_instruction();
    // One packet carries at most 127 counts. The rest, 1024 - 127 = 897, stays pending for later
    // packets, so a large motion is spread out and not lost.
    EXPECT_EQ(mouse.x, 127);
    EXPECT_EQ(mouse.pending_dx, 1024 - 127);
}

TEST(NextMachineInterface, ExtendedKeyRowsLeftOutUnderNextreg68Bit4) {
    auto m = blank_machine();
    m->set_extended_key_matrix({0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    m->set_keyboard({0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    // A pressed key is a 0 bit, so the two matrices are combined with AND: 0xFE & 0xFD = 0xFC.
    // Either source can press a key, and neither can release one held by the other.
    EXPECT_EQ(m->next().keys[0], 0xFC);
    // The write has to go through write_nextreg, so that the combined rows are worked out again at
    // once; no key call follows before the check.
    m->next().write_nextreg(0x68, 0x10);
    EXPECT_EQ(m->next().keys[0], 0xFE);
    // A matrix set while the extended rows are left out is still remembered. Clearing the bit
    // brings in this newer value and not the first one: 0xFE & 0xFB = 0xFA.
    m->set_extended_key_matrix({0xFB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(m->next().keys[0], 0xFE);
    m->next().write_nextreg(0x68, 0x00);
    EXPECT_EQ(m->next().keys[0], 0xFA);
}

// Each extended-key bit the desktop sets lands on its bit of NextREG 0xB0 or 0xB1.
TEST(NextMachineInterface, ExtendedKeysReadThroughNextregB0AndB1) {
    struct Case {
        const char* key;
        std::uint16_t bit;
        std::uint8_t reg;
        std::uint8_t value;
    } const cases[] = {
        {";", 0x0100, 0xB0, 0x80}, {"\"", 0x0200, 0xB0, 0x40}, {",", 0x0400, 0xB0, 0x20},
        {".", 0x0800, 0xB0, 0x10}, {"up", 0x0002, 0xB0, 0x08}, {"down", 0x8000, 0xB0, 0x04},
        {"left", 0x4000, 0xB0, 0x02}, {"right", 0x2000, 0xB0, 0x01}, {"delete", 0x1000, 0xB1, 0x80},
        {"edit", 0x0080, 0xB1, 0x40}, {"break", 0x0040, 0xB1, 0x20}, {"inv video", 0x0020, 0xB1, 0x10},
        {"true video", 0x0010, 0xB1, 0x08}, {"graph", 0x0008, 0xB1, 0x04}, {"caps lock", 0x0004, 0xB1, 0x02},
        {"extend", 0x0001, 0xB1, 0x01},
    };
    // One machine serves all the cases, so each call has to replace the previous key bits. A bit
    // left behind would show in the exact value or in the other register, which has to read 0.
    auto m = blank_machine();
    for (const Case& c : cases) {
        m->set_extended_keys(c.bit);
        const std::uint8_t other = c.reg == 0xB0 ? 0xB1 : 0xB0;
        EXPECT_EQ(m->nextreg(c.reg), c.value) << c.key;
        EXPECT_EQ(m->nextreg(other), 0) << c.key;
    }
}

TEST(NextMachineInterface, DebuggerWritesKeepToWritableRam) {
    auto m = blank_machine();
    SpectrumNext& n = m->next();
    // The first 0x40000 bytes of physical memory lie below the RAM pages and include the ROMs. The
    // write below covers the whole of slots 0 and 1.
    const std::vector<std::uint8_t> rom_before(n.memory.ram.begin(), n.memory.ram.begin() + 0x40000);
    m->write_memory(0x0000, Bytes(0x4000, 0x77));
    EXPECT_TRUE(std::equal(rom_before.begin(), rom_before.end(), n.memory.ram.begin())) << "ROM slots are skipped";

    n.memory.config = next::MemorySize::OneMb;
    // 1 MB gives pages 0 to 95, so 95 is the last one accepted and 96 the first refused.
    ASSERT_TRUE(m->set_mmu_slot(4, 95));
    const auto beyond = m->set_mmu_slot(5, 96);
    ASSERT_FALSE(beyond) << "page beyond the fitted RAM";
    EXPECT_EQ(beyond.error().to_string(), "bank 96 does not exist on the ZX Spectrum Next");
    // Sets the table directly, around the check in set_mmu_slot, to get a slot whose page is not
    // fitted.
    n.memory.mmu.slots[5] = 96;
    // The two bytes lie on either side of the boundary between slots 4 and 5. The first goes to
    // the last byte of page 95 and the second is dropped, so the slot is looked up per byte and
    // not once for the whole write.
    m->write_memory(0x9FFF, Bytes{1, 2});
    EXPECT_EQ(n.memory.read(next::ram_page_address(95) + 0x1FFF), 1);
    EXPECT_EQ(n.memory.read(next::ram_page_address(96)), 0);

    // A write has to end inside its 8192-byte page: 8000 + 193 is one too many and 8000 + 192 just
    // fits. An empty write is refused as well.
    EXPECT_FALSE(m->write_page(10, 8000, Bytes(193, 1)));
    EXPECT_TRUE(m->write_page(10, 8000, Bytes(192, 1)));
    EXPECT_FALSE(m->write_page(96, 0, Bytes(1, 1)));
    EXPECT_FALSE(m->write_page(10, 0, Bytes{}));
    EXPECT_FALSE(m->load_page(96, Bytes(8192, 1)));
    // load_page replaces a whole page, so even one byte less than 8192 is an error, with no
    // padding.
    const auto short_page = m->load_page(10, Bytes(8191, 1));
    ASSERT_FALSE(short_page);
    EXPECT_EQ(short_page.error().to_string(), "a bank holds 8192 bytes, not 8191");
    n.memory.config = next::MemorySize::FourMb;
    // 4 MB less the 256K below the RAM pages leaves 3840K, or 480 pages, so page 479 at offset
    // 8191 is the very last byte.
    EXPECT_TRUE(m->write_page(479, 8191, Bytes{1}));
    EXPECT_FALSE(m->write_page(480, 0, Bytes{1}));
}

TEST(NextMachineInterface, SpriteAttributesPastTheLastSpriteAreZero) {
    auto m = blank_machine();
    std::fill(m->next().sprites.attributes.begin(), m->next().sprites.attributes.end(), 0xAA);
    // There are 128 sprites of five attribute bytes each. Asking for four from 126 gives two real
    // ones and two past the end, and the reply keeps its full length of 20, so a caller can index
    // it without a size check.
    const Bytes bytes = m->sprite_attributes(126, 4);
    ASSERT_EQ(bytes.size(), 20u);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 10), Bytes(10, 0xAA));
    EXPECT_EQ(Bytes(bytes.begin() + 10, bytes.end()), Bytes(10, 0));
}

TEST(NextMachineInterface, ScreenshotsShowTheNamedLayersAndRedrawTheFrame) {
    auto m = blank_machine();
    SpectrumNext& n = m->next();
    start_program(n, {0x18, 0xFE});
    // A ULA screen of ink everywhere, and Layer 2 green in bank 8.
    poke(n, 0x4000, std::vector<std::uint8_t>(0x1800, 0xFF));
    // One attribute for each of the 768 character cells, with ink colour 2 (red), so the ULA
    // picture holds no pure green that could be mistaken for Layer 2.
    poke(n, 0x5800, std::vector<std::uint8_t>(0x300, 0x02));
    // The offset counts 16K units from the start of physical memory. RAM begins at unit 16, so
    // bank 8 is unit 24, and three units cover a 256 by 192 picture.
    std::fill_n(n.memory.ram.begin() + 24 * 0x4000, 3 * 0x4000, 0x1C);
    // The block at 256 is the palette Layer 2 uses here. In the 9-bit colour 0x038 the three green
    // bits are set, which comes out as RGB 0, 255, 0.
    n.palettes.entries[1 * 256 + 0x1C] = 0x038;
    n.write_nextreg(0x69, 0x80);
    // 2000 jumps of 12 T-states are 24000, about a third of the 70908 in a frame. The screenshots
    // are therefore taken with the picture partly drawn, as the assertion below makes sure.
    for (int i = 0; i < 2000; ++i) m->step_instruction();
    ASSERT_LT(n.rendered_lines, 256);
    n.nextregs.nr_03_machine_timing = 0;  // a timing change the next frame end would load
    // A copy to compare with later: drawing the rest of the picture for a screenshot must not load
    // the new timing early, or looking at the screen would change how the program runs.
    const machines::spectrum_next::VideoTiming timing = n.timing;

    // An empty list hides every layer, unlike std::nullopt further down, which asks for the
    // picture as it is. Names that are not known, as in the next call, are ignored.
    const RgbImage none = m->screenshot(std::vector<std::string>{});
    EXPECT_TRUE(uniform(none));
    const RgbImage layer2 = m->screenshot(std::vector<std::string>{"l2", "unknown"});
    EXPECT_TRUE(contains_rgb(layer2, 0, 255, 0));
    const RgbImage ula = m->screenshot(std::vector<std::string>{"ula"});
    EXPECT_FALSE(contains_rgb(ula, 0, 255, 0));
    EXPECT_FALSE(uniform(ula));

    // The screenshots finished the frame to its last line, though the CPU did not move on.
    EXPECT_EQ(n.rendered_lines, 256);
    EXPECT_EQ(n.timing.applied_timing, timing.applied_timing);
    EXPECT_EQ(n.timing.hc_max, timing.hc_max);
    const RgbImage shown = m->screenshot(std::nullopt);
    EXPECT_TRUE(contains_rgb(shown, 0, 255, 0)) << "the frame is drawn again with every layer shown";
    EXPECT_EQ(shown.pixels, std::vector<std::uint8_t>(m->framebuffer().begin(), m->framebuffer().end()));
    EXPECT_TRUE(n.layer_switches.ula && n.layer_switches.layer2 && n.layer_switches.sprites);
}

TEST(NextMachineInterface, SetRegisterOfTheSamePcKeepsTheInstructionInFlight) {
    auto m = blank_machine();
    start_program(m->next(), {0x00});
    z80::Cpu& cpu = m->next().cpu;
    // Bit 8 stands for work still in flight in the current instruction. A debugger that writes
    // back an unchanged PC must not lose it, while a real jump has to clear it so the new
    // instruction starts clean.
    cpu.signals |= 1u << 8;
    m->set_register(0, 0x8000);
    EXPECT_NE(cpu.signals & (1u << 8), 0u);
    m->set_register(0, 0x9000);
    EXPECT_EQ(cpu.signals & (1u << 8), 0u);
    EXPECT_EQ(m->pc(), 0x9000);
}

TEST(NextMachineInterface, ResolveSymbolPrefersSldAddressesOverTheSymbolTable) {
    auto m = blank_machine();
    const auto dir = test_support::scratch_dir("next_resolve_symbol");
    test_support::write_text(dir / "game.sld",
                             "|SLD.data.version|1\n"
                             "g.asm|1||0|-1|32768|L|,both\n"
                             "g.asm|2||0|-1|-5|L|,SIZE,,+equ\n");
    test_support::write_text(dir / "game.sym", "both\t$1234\nSIZE\t$5B00\nplain\t$6000\n");
    ASSERT_TRUE(m->load_symbol_file(dir / "game.sym"));
    ASSERT_TRUE(m->load_sld(std::vector<machines::Path>{dir / "game.sld"}));
    // Both sources know this name: 32768 (0x8000) in the SLD data and $1234 in the symbol table.
    EXPECT_EQ(m->resolve_symbol("both"), 0x8000);
    // The SLD entry for SIZE is marked as an equ with the value -5, which is no address, so the
    // lookup passes over it and takes $5B00 from the symbol table.
    EXPECT_EQ(m->resolve_symbol("SIZE"), 0x5B00);
    EXPECT_EQ(m->resolve_symbol("plain"), 0x6000);
    EXPECT_EQ(m->resolve_symbol("none"), std::nullopt);
    EXPECT_FALSE(m->load_sld(std::vector<machines::Path>{dir / "missing.sld"}));
    EXPECT_EQ(m->resolve_symbol("both"), 0x8000) << "a failed load keeps the loaded index";
}

TEST(NextMachineInterface, OptionSwitchLines) {
    LogLines log("machines::spectrum_next::machine");
    auto m = blank_machine();
    // Each call writes its own line, so the four calls have to give exactly four lines in this
    // order.
    m->set_mem_wait(true);
    m->set_mem_wait(false);
    m->set_im2_daisy(true);
    m->set_im2_daisy(false);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "28 MHz SRAM read-wait: enabled",
                               "28 MHz SRAM read-wait: DISABLED (--no-mem-wait)",
                               "IM2 hardware daisy vector: enabled",
                               "IM2 hardware daisy vector: DISABLED (--no-im2-daisy, ad-hoc vector)",
                           }));
}

TEST(NextMachineInterface, AudioCaptureWithoutSoundOutputConfiguresAudio) {
    auto m = blank_machine();
    const auto dir = test_support::scratch_dir("next_capture_start");
    // Source 0 is "mixed" in the list of audio sources. configure_audio has not been called, so
    // the capture has to set a rate itself, and it picks 44100.
    const auto status = m->start_audio_capture(dir / "mixed.wav", 0, 2);
    ASSERT_TRUE(status) << status.error().to_string();
    EXPECT_EQ(m->next().audio_rate, 44100u);
    EXPECT_TRUE(m->audio_capture_active());
    // Refused although it names another source and another file; the rate and the running capture
    // are left as they were.
    EXPECT_FALSE(m->start_audio_capture(dir / "again.wav", 1, 2)) << "one capture at a time";
    EXPECT_EQ(m->next().audio_rate, 44100u);
    const auto finished = m->finish_audio_capture("stopped");
    ASSERT_TRUE(finished);
    EXPECT_FALSE(m->audio_capture_active());
}

TEST(NextMachineInterface, PcTraceAppendsToItsFileAndAFailedOpenKeepsThePrevious) {
    auto m = blank_machine();
    const auto dir = test_support::scratch_dir("next_pc_trace");
    // Text that is there beforehand shows that opening a trace keeps what the file holds and adds
    // to its end.
    test_support::write_text(dir / "trace.txt", "old contents\n");
    ASSERT_TRUE(m->open_pc_trace(dir / "trace.txt"));
    // The directory does not exist, so this open fails. The new file has to be opened before the
    // old one is let go, or the step below would leave no line in trace.txt.
    EXPECT_FALSE(m->open_pc_trace(dir / "missing" / "trace.txt"));
    start_program(m->next(), {0x00});
    m->step_instruction();
    ASSERT_TRUE(m->open_pc_trace(dir / "other.txt"));  // flushes and closes the first
    const auto bytes = test_support::read_file(dir / "trace.txt");
    // One line for the one instruction, beginning with PC and SP. It can be read at this point
    // because opening the second trace has already finished the first file.
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "old contents\n8000 FF00 00\n");
}

}  // namespace
}  // namespace spectrum_next_test
