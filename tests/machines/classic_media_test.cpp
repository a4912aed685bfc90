// Tapes through the LD-BYTES trap and in real time, and snapshots put into
// each classic model.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <numeric>

#include "machines/spectrum128k.hpp"
#include "machines/spectrum16k.hpp"
#include "machines/spectrum48k.hpp"
#include "machines/spectrum_plus2a.hpp"
#include "support/log_capture.hpp"
#include "support/paths.hpp"
#include "support/tap_blocks.hpp"

namespace machines {
namespace {

// A ROM that idles in a HALT loop, with the LD-BYTES signature at 0x0556.
const std::vector<std::uint8_t>& rom() {
    // The image is assembled once and shared by the tests. The bare RET at 0x0038 serves IM 1
    // interrupts without an EI, and the byte at 0x3FFF stretches the image to the 16K of a ROM.
    // The four bytes at 0x0556 are what the trap looks for.
    static const auto image = test_support::assemble(R"(
        org 0
        di
        im 1
idle:   halt
        jr idle
        org 0x38
        ret
        org 0x0556
        db 0x14,0x08,0x15,0xf3
        org 0x3fff
        db 0
    )");
    return image;
}

std::vector<std::uint8_t> program_bytes(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    // The step of 7 is odd, so the pattern repeats only after 256 bytes and neighbours differ: 3,
    // 10, 17 and on to 255 at index 36, then 6. A block loaded one byte off therefore fails the
    // comparison.
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return bytes;
}

// Calls LD-BYTES as a program would: load `length` bytes with flag 0xFF at
// `address`, returning to a JR $ at 0x6000.
void call_ld_bytes(Machine& machine, std::uint16_t address, std::uint16_t length) {
    // JR $ keeps the PC at 0x6000 once the load returns, so a test can run whole frames and still
    // find it there.
    machine.write_memory(0x6000, std::array<std::uint8_t, 2>{0x18, 0xFE});
    // The return address 0x6000, low byte first, lies where SP is about to point. Both the loop
    // and the stack sit below 0x8000, so the call also works on the 16K.
    machine.write_memory(0x7FF0, std::array<std::uint8_t, 2>{0x00, 0x60});
    machine.set_register(1, 0x7FF0);  // SP
    machine.set_register(2, 0xFF01);  // A = flag, carry = load
    machine.set_register(4, length);  // DE
    machine.set_register(6, address);  // IX
    // Register index 0 is the PC. The next frame or step starts at the LD-BYTES entry with the
    // stack and parameters already in place.
    machine.set_register(0, 0x0556);
}

// Writes a tape of one block with flag 0xFF, which is the flag call_ld_bytes asks for. The test
// name picks the scratch folder, so tests do not share a file; the file name prog.tap shows up
// again in the tape status.
std::filesystem::path write_tap(std::string_view test, const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> tap;
    test_support::append_tap_block(tap, 0xFF, data);
    const auto path = test_support::scratch_dir(test) / "prog.tap";
    test_support::write_file(path, tap);
    return path;
}

TEST(ClassicTape, TrapLoadsATapBlockOnEachModel) {
    const auto data = program_bytes(300);
    const auto path = write_tap("classic_tape_trap", data);
    // The +2A class takes four ROMs. With the same image in every slot the signature is present
    // whichever ROM is paged in.
    const std::array<RomImage, 4> roms{rom(), rom(), rom(), rom()};
    std::vector<std::unique_ptr<Machine>> models;
    models.push_back(std::make_unique<Spectrum16K>(rom()));
    models.push_back(std::make_unique<Spectrum48K>(rom()));
    models.push_back(std::make_unique<Spectrum128K>(rom(), rom()));
    models.push_back(std::make_unique<SpectrumPlus2A>(roms, true));
    for (auto& machine : models) {
        ASSERT_TRUE(machine->insert_tape(path)) << machine->name();
        machine->set_tape_mode(0);
        ASSERT_EQ(machine->tape_queue_len(), 1u) << machine->name();
        call_ld_bytes(*machine, 0x7000, 300);
        // The trap is served while a frame runs. It takes the block off the queue, fills memory
        // and returns through the stack, all within this one frame; at real-time speed the pilot
        // tone alone would outlast it.
        machine->run_frame();
        EXPECT_EQ(machine->pc(), 0x6000) << machine->name() << ": returned";
        // Carry set is how LD-BYTES reports a good load.
        EXPECT_EQ(machine->registers().af & 1, 1) << machine->name() << ": carry set";
        EXPECT_EQ(machine->read_memory(0x7000, 300), data) << machine->name();
        EXPECT_EQ(machine->tape_queue_len(), 0u) << machine->name();
        // The status follows the trap: the whole tape has been read.
        const auto status = machine->tape_status();
        // The 16K loads through the trap alone and so reports no tape status, while the other
        // three models must report one.
        ASSERT_EQ(status.has_value(), machine->kind() != MachineKind::Spectrum16K) << machine->name();
        if (status) {
            EXPECT_FLOAT_EQ(status->progress, 1.0f) << machine->name();
            EXPECT_FLOAT_EQ(status->seconds_left, 0.0f) << machine->name();
        }
    }
}

// The block is placed across an edge of RAM, 16 bytes on either side. Bytes aimed outside RAM must
// be dropped without moving the ones that follow.
TEST(ClassicTape, TrapStoresOnlyIntoRam) {
    const auto data = program_bytes(32);
    const auto path = write_tap("classic_tape_ram_only", data);
    struct Case {
        const char* what;
        std::unique_ptr<Machine> machine;
        std::uint16_t address;
        std::uint16_t first_ram;  // first address that receives bytes
        std::uint16_t end_ram;    // end of the addresses that do
    };
    // end_ram is exclusive. On the 48K the 32 bytes cover 0x3FF0 to 0x400F, so indices 16 to 31
    // are stored; on the 16K they cover 0x7FF0 to 0x800F, so indices 0 to 15 are.
    Case cases[] = {
        {"48K skips ROM", std::make_unique<Spectrum48K>(rom()), 0x3FF0, 0x4000, 0x4010},
        {"16K skips from 0x8000", std::make_unique<Spectrum16K>(rom()), 0x7FF0, 0x7FF0, 0x8000},
    };
    for (auto& c : cases) {
        // No tape mode is set here, so this also relies on the trap being on by default.
        ASSERT_TRUE(c.machine->insert_tape(path));
        call_ld_bytes(*c.machine, c.address, 32);
        c.machine->run_frame();
        const auto memory = c.machine->read_memory(c.address, 32);
        for (std::uint16_t i = 0; i < 32; ++i) {
            const auto address = static_cast<std::uint16_t>(c.address + i);
            const bool stored = address >= c.first_ram && address < c.end_ram;
            // The comparison works in both directions: a stored byte must match and a dropped one
            // must not. The 32 pattern bytes run from 3 to 220, so neither 0x00 nor 0xFF filler
            // can pass for a stored byte.
            EXPECT_EQ(memory[i] == data[i], stored) << c.what << " at " << address;
        }
        // Dropped bytes do not make the load fail: carry still reports success. The PC is left out
        // because on the 16K the block lands on the stack word at 0x7FF0 that holds the return
        // address.
        EXPECT_EQ(c.machine->registers().af & 1, 1) << c.what;
    }
}

TEST(ClassicTape, TrapGateOfTheModels) {
    const auto path = write_tap("classic_tape_gate", program_bytes(8));
    // Real mode never traps on the 48K.
    Spectrum48K real(rom());
    ASSERT_TRUE(real.insert_tape(path));
    real.set_tape_mode(1);
    call_ld_bytes(real, 0x7000, 8);
    real.step_instruction();
    EXPECT_NE(real.pc(), 0x6000);
    EXPECT_EQ(real.tape_queue_len(), 1u);
    // A 128K whose paged ROM lacks the signature does not trap.
    std::vector<std::uint8_t> editor(0x4000, 0);
    // The first ROM is the one paged in at the start, and it is all zeros; the signature is only
    // in the second. The tape staying queued shows that the trap goes by the paged ROM and not by
    // the model.
    Spectrum128K machine(editor, rom());
    ASSERT_TRUE(machine.insert_tape(path));
    call_ld_bytes(machine, 0x7000, 8);
    machine.run_frame();
    EXPECT_EQ(machine.tape_queue_len(), 1u);
    // step_instruction executes the ROM instead of trapping.
    Spectrum16K small(rom());
    ASSERT_TRUE(small.insert_tape(path));
    call_ld_bytes(small, 0x7000, 8);
    small.step_instruction();
    EXPECT_EQ(small.tape_queue_len(), 1u);
}

// The 16K loads through the trap alone: a TZX gives it its standard-speed
// blocks, one the trap cannot serve is refused for the 16K, and asking for
// real-time loading is answered once.
TEST(ClassicTape, The16KTakesTheStandardBlocksOfATzx) {
    test_support::LogCapture log({"machines::classic_machine"});
    const auto dir = test_support::scratch_dir("classic_tape_16k_tzx");
    const std::vector<std::uint8_t> header{'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1A, 1, 20};
    // A standard-speed block: ID 0x10, a pause of 0x03E8 = 1000 ms, length 3, then flag 0xFF, data
    // 0x42 and the checksum 0xFF xor 0x42 = 0xBD.
    const std::vector<std::uint8_t> standard{0x10, 0xE8, 0x03, 3, 0, 0xFF, 0x42, 0xBD};
    // A pure tone, ID 0x12: 2 pulses of 0x0878 = 2168 T-states. It carries no bytes, so LD-BYTES
    // has nothing to hand over for it.
    const std::vector<std::uint8_t> tone{0x12, 0x78, 0x08, 0x02, 0x00};
    auto tzx = header;
    tzx.insert(tzx.end(), standard.begin(), standard.end());
    tzx.insert(tzx.end(), standard.begin(), standard.end());
    test_support::write_file(dir / "two.TZX", tzx);
    // The tone goes after the two good blocks, so the second file is refused as a whole even
    // though the trap could serve its start.
    tzx.insert(tzx.end(), tone.begin(), tone.end());
    test_support::write_file(dir / "tone.tzx", tzx);

    Spectrum16K machine(rom());
    ASSERT_TRUE(machine.insert_tape(dir / "two.TZX"));
    EXPECT_EQ(machine.tape_queue_len(), 2u);
    const auto refused = machine.insert_tape(dir / "tone.tzx");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(),
              "TZX holds blocks the ROM trap cannot load, and the 16K loads tapes by the ROM trap only");
    // A refused tape leaves the one inserted before it in place, with both blocks still queued.
    EXPECT_EQ(machine.tape_queue_len(), 2u);
    machine.set_tape_mode(static_cast<std::uint8_t>(spectrum::TapeMode::Fast));
    EXPECT_TRUE(log.matching("tape: ").empty());
    // Asking three times must log one message, while the Fast request above logs none.
    for (int time = 0; time < 3; ++time) machine.set_tape_mode(static_cast<std::uint8_t>(spectrum::TapeMode::Real));
    EXPECT_EQ(log.matching("tape: the 16K loads tapes by the ROM trap only; real-time loading does not apply").size(), 1u);
    EXPECT_EQ(machine.tape_mode(), std::nullopt);
}

TEST(ClassicTape, RealTimePlaybackDrivesTheEarInput) {
    const auto path = write_tap("classic_tape_real", program_bytes(64));
    Spectrum48K machine(rom());
    // Counts EAR level changes into 0x9000.
    const auto counter = test_support::assemble(R"(
        org 0x8000
        ld hl,0
        ld bc,0x7ffe
        in a,(c)
        and 0x40
        ld e,a
loop:   in a,(c)
        and 0x40
        cp e
        jr z,loop
        ld e,a
        inc hl
        ld (0x9000),hl
        jr loop
    )");
    // The assembled bytes begin at the first org, so they go to 0x8000 unchanged. The loop reads
    // port 0x7FFE, where bit 6 is the EAR level, keeps the last level in E and stores the count in
    // HL after every change.
    machine.write_memory(0x8000, counter);
    machine.set_register(0, 0x8000);
    ASSERT_TRUE(machine.insert_tape(path));
    machine.set_tape_mode(1);
    machine.set_tape_playing(true);
    // A data block opens with 3223 pilot pulses, about 100 frames, so ten frames stay inside the
    // pilot and see evenly spaced edges.
    for (int frame = 0; frame < 10; ++frame) machine.run_frame();
    const auto count = machine.read_memory(0x9000, 2);
    const unsigned edges = count[0] | count[1] << 8;
    // The pilot tone changes level every 2168 T-states.
    EXPECT_GT(edges, 150u);
    // Ten frames of 69888 T-states hold 698880 / 2168 = 322 whole pulses; the 2 allows for edges
    // at either end. The lower bound is under half of that, so it tells a running tape from a
    // silent one without fixing the exact phase.
    EXPECT_LT(edges, 10 * 69888u / 2168 + 2);
    const auto status = machine.tape_status();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->name, "prog.tap");
    EXPECT_GT(status->progress, 0.0f);
}

// A tape played in real time to its end stops the deck there, on each model
// that plays in real time, whether it is a TZX or a TAP switched to real
// time; Play at the end plays nothing and the deck stays stopped.
TEST(ClassicTape, RealTimeTapeStopsTheDeckAtItsEnd) {
    // 100 pulses of 2168 T, then 100 ms of silence: a few frames of tape.
    const std::vector<std::uint8_t> tzx = {'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1A, 1, 20,
                                           0x12, 0x78, 0x08, 0x64, 0x00, 0x20, 0x64, 0x00};
    const std::filesystem::path tzx_path = test_support::scratch_dir("classic_tape_end") / "tone.tzx";
    test_support::write_file(tzx_path, tzx);
    const std::filesystem::path tap_path = write_tap("classic_tape_end_tap", program_bytes(16));
    const std::array<RomImage, 4> roms{rom(), rom(), rom(), rom()};
    struct Row {
        const char* what;
        std::unique_ptr<Machine> machine;
        std::filesystem::path tape;
        int frames;
    };
    // The tone lasts 216800 T-states, about 3 frames, and the silence 5 more, so 20 frames pass
    // the end. The TAP needs far more because its pilot alone takes about 100.
    Row rows[] = {
        {"a TZX on the 48K", std::make_unique<Spectrum48K>(rom()), tzx_path, 20},
        {"a TAP in real time on the 48K", std::make_unique<Spectrum48K>(rom()), tap_path, 350},
        {"a TZX on the 128K", std::make_unique<Spectrum128K>(rom(), rom()), tzx_path, 20},
        {"a TZX on the +3", std::make_unique<SpectrumPlus2A>(roms, true), tzx_path, 20},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.what);
        Machine& machine = *row.machine;
        ASSERT_TRUE(machine.insert_tape(row.tape));
        machine.set_tape_mode(1);
        machine.set_tape_playing(true);
        for (int frame = 0; frame < row.frames; ++frame) machine.run_frame();
        std::optional<TapeStatus> status = machine.tape_status();
        ASSERT_TRUE(status);
        EXPECT_FLOAT_EQ(status->progress, 1.0f);
        EXPECT_FLOAT_EQ(status->seconds_left, 0.0f);
        EXPECT_FALSE(status->playing) << "the deck stops at the end";

        // Play is accepted at the end of the tape, so a frame has to run before the deck is seen
        // to have stopped again.
        machine.set_tape_playing(true);
        machine.run_frame();
        status = machine.tape_status();
        EXPECT_FLOAT_EQ(status->progress, 1.0f);
        EXPECT_FALSE(status->playing) << "Play at the end stops again";
    }
}

// ---- Snapshots ---------------------------------------------------------

constexpr std::uint16_t kPc = 0x8123;

std::vector<std::uint8_t> ram_pattern(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> ram(size);
    // i * 13 repeats every 256 bytes, so without the last term all 16K banks would be identical.
    // Adding i >> 14 shifts each bank by its number: with seed 9, bank 0 starts with 9 and bank 1
    // with 10, which exposes swapped banks.
    for (std::size_t i = 0; i < size; ++i) ram[i] = static_cast<std::uint8_t>(i * 13 + seed + (i >> 14));
    return ram;
}

// SNA header: I, HL', DE', BC', AF', HL, DE, BC, IY, IX, IFF2, R, AF, SP, IM, border.
std::vector<std::uint8_t> sna_header(std::uint16_t sp) {
    std::vector<std::uint8_t> h = {0x3F, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                   0x01, 0x10, 0x02, 0x20, 0x03, 0x30, 0x04, 0x40, 0x05,
                                   0x50, 0x04, 0x42, 0xC5, 0xAB, static_cast<std::uint8_t>(sp),
                                   static_cast<std::uint8_t>(sp >> 8), 0x01, 0x03};
    return h;
}

// A 48K SNA whose stack holds kPc.
std::vector<std::uint8_t> sna48(std::vector<std::uint8_t>& ram) {
    // A 48K SNA has no PC field; the loader pops the PC from the stack, leaving SP at 0xFFF2. The
    // two bytes are written into the caller's array, so comparing that array with the machine's
    // memory later still holds.
    ram[0xFFF0 - 0x4000] = static_cast<std::uint8_t>(kPc);
    ram[0xFFF1 - 0x4000] = static_cast<std::uint8_t>(kPc >> 8);
    auto file = sna_header(0xFFF0);
    file.insert(file.end(), ram.begin(), ram.end());
    return file;
}

// A 128K SNA with `port_7ffd` (bank 0 paged) and banks from `banks`.
std::vector<std::uint8_t> sna128(const std::vector<std::uint8_t>& banks, std::uint8_t port_7ffd) {
    // Here the PC has its own field after the first 48K, so nothing is popped and SP stays 0xFFF0.
    auto file = sna_header(0xFFF0);
    auto bank = [&](int n) { return banks.begin() + n * 0x4000; };
    // The first three banks are those seen at 0x4000, 0x8000 and 0xC000. The other five follow in
    // ascending order, for 131103 bytes in all.
    for (const int n : {5, 2, 0}) file.insert(file.end(), bank(n), bank(n) + 0x4000);
    file.insert(file.end(), {static_cast<std::uint8_t>(kPc), static_cast<std::uint8_t>(kPc >> 8), port_7ffd, 0});
    for (const int n : {1, 3, 4, 6, 7}) file.insert(file.end(), bank(n), bank(n) + 0x4000);
    return file;
}

// A version-1 Z80 file, uncompressed 48K.
std::vector<std::uint8_t> z80_v1(const std::vector<std::uint8_t>& ram) {
    // A, F, BC, HL, PC, SP, I, R, flags (border 3), DE, BC', DE', HL', A', F', IY, IX, IFF1, IFF2, IM 1.
    std::vector<std::uint8_t> file = {0xAB, 0xC5, 0x03, 0x30, 0x01, 0x10, static_cast<std::uint8_t>(kPc),
                                      static_cast<std::uint8_t>(kPc >> 8), 0xF0, 0xFF, 0x3F, 0x42,
                                      0x03 << 1, 0x02, 0x20, 0x55, 0x66, 0x33, 0x44, 0x11, 0x22, 0x88, 0x77,
                                      0x04, 0x40, 0x05, 0x50, 0x01, 0x01, 0x01};
    // A nonzero PC in the header marks version 1, and bit 5 of the flags byte is clear, so the RAM
    // follows as plain bytes. The register values match those of sna_header, which lets one
    // function check both formats.
    file.insert(file.end(), ram.begin(), ram.end());
    return file;
}

// Call this straight after a load, before any frame runs, since it expects the frame counter to be
// 0. Only SP differs between formats, so the caller passes it.
void expect_snapshot_registers(const Machine& machine, std::uint16_t sp) {
    const auto r = machine.registers();
    EXPECT_EQ(r.pc, kPc) << machine.name();
    EXPECT_EQ(r.sp, sp) << machine.name();
    EXPECT_EQ(r.af, 0xABC5) << machine.name();
    EXPECT_EQ(r.bc, 0x3003) << machine.name();
    EXPECT_EQ(r.hl2, 0x2211) << machine.name();
    EXPECT_EQ(r.iy, 0x4004) << machine.name();
    EXPECT_EQ(r.ix, 0x5005) << machine.name();
    EXPECT_EQ(r.i, 0x3F) << machine.name();
    EXPECT_EQ(r.im, 1) << machine.name();
    EXPECT_EQ(machine.frame_count(), 0u) << machine.name();
    EXPECT_EQ(machine.border_changes().front().colour, 3) << machine.name();
}

std::vector<std::unique_ptr<Machine>> banked_models() {
    const std::array<RomImage, 4> roms{rom(), rom(), rom(), rom()};
    std::vector<std::unique_ptr<Machine>> models;
    models.push_back(std::make_unique<Spectrum128K>(rom(), rom()));
    models.push_back(std::make_unique<SpectrumPlus2A>(roms, false));
    return models;
}

TEST(ClassicSnapshots, FortyEightKSnapshotsLoadIntoEachModel) {
    auto ram = ram_pattern(0xC000, 1);
    // sna48 writes the PC into ram, so it has to run before z80_v1 copies the array and before ram
    // is compared with memory.
    const auto sna = sna48(ram);
    const auto z80 = z80_v1(ram);

    Spectrum48K machine48(rom());
    ASSERT_TRUE(machine48.load_snapshot("sna", sna));
    EXPECT_EQ(machine48.read_memory(0x4000, 0xC000), ram);
    expect_snapshot_registers(machine48, 0xFFF2);
    ASSERT_TRUE(machine48.load_snapshot("Z80", z80));
    EXPECT_EQ(machine48.read_memory(0x4000, 0xC000), ram);
    expect_snapshot_registers(machine48, 0xFFF0);

    Spectrum16K machine16(rom());
    const auto refused = machine16.load_snapshot("SNA", sna);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "SNA snapshots are not supported on the 16K Spectrum (format always contains 48K of RAM)");
    ASSERT_TRUE(machine16.load_snapshot("z80", z80));
    // The 16K takes a 48K Z80 file but keeps only its first 16K, the part from 0x4000 to 0x7FFF.
    EXPECT_EQ(machine16.read_memory(0x4000, 0x4000), std::vector<std::uint8_t>(ram.begin(), ram.begin() + 0x4000));

    // On the 128K class: 48 BASIC paged in and locked, RAM in banks 5, 2, 0.
    for (auto& machine : banked_models()) {
        ASSERT_TRUE(machine->load_snapshot("sna", sna)) << machine->name();
        EXPECT_EQ(machine->read_memory(0x4000, 0xC000), ram) << machine->name();
        expect_snapshot_registers(*machine, 0xFFF2);
        const auto latch = machine->debug_view().port_latch(0x7FFD);
        ASSERT_TRUE(latch);
        // 0x30 is bit 4, the 48 BASIC ROM, plus bit 5, the paging lock, with bank 0 at 0xC000.
        EXPECT_EQ(*latch, 0x30) << machine->name();
    }
}

TEST(ClassicSnapshots, OneTwentyEightKSnapshotSetsItsPaging) {
    const auto banks = ram_pattern(8 * 0x4000, 9);
    for (auto& machine : banked_models()) {
        // The reference points into the machine itself, so the checks after each load read the
        // live paging state and RAM.
        auto& memory = machine->kind() == MachineKind::Spectrum128K
                           ? static_cast<Spectrum128K&>(*machine).bus().memory
                           : static_cast<SpectrumPlus2A&>(*machine).bus().memory;
        // Locked paging and, on the +2A, the all-RAM mode give way to the record.
        memory.set_paging(0x27, machine->kind() == MachineKind::Spectrum128K ? 0 : 0x01, true);
        ASSERT_TRUE(machine->load_snapshot("sna", sna128(banks, 0x10))) << machine->name();
        EXPECT_EQ(memory.port_7ffd(), 0x10) << machine->name();
        EXPECT_FALSE(memory.paging_locked()) << machine->name();
        EXPECT_FALSE(memory.special_paging()) << machine->name();
        // The file stores the banks as 5, 2, 0, 1, 3, 4, 6, 7, while this compares them in order 0
        // to 7, so each one must have reached its own place.
        EXPECT_EQ(std::vector<std::uint8_t>(memory.ram.begin(), memory.ram.end()), banks) << machine->name();
        expect_snapshot_registers(*machine, 0xFFF0);

        ASSERT_TRUE(machine->load_snapshot("sna", sna128(banks, 0x20)));
        EXPECT_TRUE(memory.paging_locked()) << machine->name() << ": bit 5 locks again";
    }

    Spectrum48K machine48(rom());
    const auto refused = machine48.load_snapshot("sna", sna128(banks, 0));
    EXPECT_FALSE(refused) << "a 48K takes no 128K snapshot";
}

TEST(ClassicSnapshots, FileErrorsLeaveTheMachineAlone) {
    Spectrum48K machine(rom());
    const auto dir = test_support::scratch_dir("classic_snapshot_files");
    // 50000 bytes is neither the 49179 of a 48K SNA nor the 131103 of a 128K one.
    test_support::write_file(dir / "bad.sna", std::vector<std::uint8_t>(50000, 0));
    const auto before = machine.registers();
    EXPECT_FALSE(machine.load_snapshot_file(dir / "bad.sna"));
    EXPECT_FALSE(machine.load_snapshot_file(dir / "missing.sna"));
    EXPECT_EQ(machine.registers().pc, before.pc);

    auto ram = ram_pattern(0xC000, 5);
    test_support::write_file(dir / "game.SNA", sna48(ram));
    ASSERT_TRUE(machine.load_snapshot_file(dir / "game.SNA"));
    EXPECT_EQ(machine.pc(), kPc);
}

// Most tools write an SNA's interrupt state as 0x04 (IFF2; the snapshot
// starts with a RETN): a program waiting in HALT for the interrupt goes on.
TEST(ClassicSnapshots, SnaWithInterruptsOnWakesFromHalt) {
    std::vector<std::uint8_t> ram(0xC000, 0);
    const auto program = test_support::assemble(R"(
        org 0x8123
        halt
        ld a, 0x42
        ld (0x9000), a
        jr $
    )");
    // ram starts at address 0x4000, so the program goes to offset 0x4123, and the snapshot resumes
    // right on its HALT.
    std::copy(program.begin(), program.end(), ram.begin() + (kPc - 0x4000));
    const auto dir = test_support::scratch_dir("classic_snapshot_halt");
    test_support::write_file(dir / "wait.sna", sna48(ram));
    auto models = banked_models();
    models.push_back(std::make_unique<Spectrum48K>(rom()));
    for (auto& machine : models) {
        ASSERT_TRUE(machine->load_snapshot_file(dir / "wait.sna")) << machine->name();
        // The interrupt ends the HALT, the RET at 0x0038 comes back to the instruction after it,
        // and 0x42 is stored. If the snapshot left interrupts off, 0x9000 would stay 0.
        for (int frame = 0; frame < 2; ++frame) machine->run_frame();
        EXPECT_EQ(machine->read_memory(0x9000, 1)[0], 0x42) << machine->name();
    }
}

// Real ROMs, when a folder of them is given: LD-BYTES itself loads a TAP
// block from the EAR input in real time.
TEST(ClassicTape, RealRomLoadsThroughEarInRealTime) {
    const char* folder = std::getenv("QUORLAN_TEST_ROMS");
    if (folder == nullptr) GTEST_SKIP() << "QUORLAN_TEST_ROMS not set";
    const auto rom48 = test_support::read_file(std::filesystem::path(folder) / "48.rom");
    const auto data = program_bytes(200);
    const auto path = write_tap("classic_tape_real_rom", data);
    Spectrum48K machine(rom48);
    // Lets the real ROM finish its start-up, including its memory test, before the test writes to
    // RAM and takes over the registers.
    for (int frame = 0; frame < 100; ++frame) machine.run_frame();
    ASSERT_TRUE(machine.insert_tape(path));
    machine.set_tape_mode(1);
    machine.set_tape_playing(true);
    // No frame runs between Play and this call, so LD-BYTES hears the pilot from its beginning.
    call_ld_bytes(machine, 0x8000, 200);
    // JR $ holds the PC at 0x6000, so checking between frames is enough to notice the return; the
    // 500 frames only bound a load that does not finish.
    for (int frame = 0; frame < 500 && machine.pc() != 0x6000; ++frame) machine.run_frame();
    EXPECT_EQ(machine.pc(), 0x6000);
    EXPECT_EQ(machine.read_memory(0x8000, 200), data);
}

}  // namespace
}  // namespace machines
