// The Next's savestate: a restore brings back what was saved, keeps what the
// host owns, derives what the registers say, and refuses a bad payload
// without touching the running machine.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "machines/spectrum48k.hpp"
#include "machines/spectrum_next/next_fixture.hpp"
#include "machines/spectrum_next/state.hpp"
#include "machines/state/savestate.hpp"
#include "support/log_capture.hpp"
#include "support/paths.hpp"

namespace spectrum_next_test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Saves uncompressed. A failure is recorded and gives empty bytes instead of ending the test,
// because GoogleTest's fatal assertions work only in functions that return void.
Bytes save(SpectrumNext& m) {
    auto saved = m.save_state(false);
    EXPECT_TRUE(saved) << saved.error().to_string();
    return saved ? *saved : Bytes{};
}

// The offset of the first byte where two saves differ, or -1 when equal.
long first_difference(const Bytes& a, const Bytes& b) {
    // The form of std::mismatch with both ends stops at the shorter save. When one is a prefix of
    // the other, one iterator is not at its end, and the result is the shorter length: {1, 2}
    // against {1, 2, 3} gives 2.
    const auto [ia, ib] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    return ia == a.end() && ib == b.end() ? -1 : static_cast<long>(ia - a.begin());
}

// Takes the container off a saved file and returns a copy of the state bytes, which tests can then
// measure, cut or patch. The 6 is the marker that names the Next.
Bytes payload_of(const Bytes& file) {
    auto payload = machines::state::unpack_savestate(file, 6);
    EXPECT_TRUE(payload);
    return payload ? Bytes(payload->bytes.begin(), payload->bytes.end()) : Bytes{};
}

// The reverse of payload_of. An altered payload gets a well-formed container again, so a refusal
// comes from reading the state and not from the wrapping around it.
Bytes pack(Bytes payload) {
    auto file = machines::state::pack_savestate(6, std::move(payload), false);
    EXPECT_TRUE(file);
    return *file;
}

// An in-memory card image of `sectors` sectors, each filled with its number.
Bytes card_image(std::uint32_t sectors) {
    Bytes image(std::size_t{sectors} * 512);
    // memset keeps only the low byte of the sector number, so sectors are distinct up to 256 of
    // them. The images here have at most 64.
    for (std::uint32_t s = 0; s < sectors; ++s) std::memset(image.data() + s * 512, static_cast<int>(s), 512);
    return image;
}

// Clocks bytes into the card and ignores what it answers. A command may be sent in pieces, since
// the card keeps its place between calls.
void send(sdcard::SdCard& card, const Bytes& bytes) {
    for (std::uint8_t b : bytes) card.sd_spi_transfer(b);
}

Bytes tap_file() {
    Bytes data = {0x00, 'h', 'e', 'l', 'l', 'o', ' ', ' ', ' ', ' ', ' ', 5, 0, 0, 0, 0, 0};
    Bytes tap;
    // Appends one TAP block: a two-byte length, low byte first, then the body and the XOR of its
    // bytes. The checksum is added before the length is taken because the length counts it. The
    // second block below becomes 07 00 FF 01 02 03 04 05 FE.
    const auto block = [&](Bytes body) {
        std::uint8_t sum = 0;
        for (std::uint8_t b : body) sum ^= b;
        body.push_back(sum);
        tap.push_back(static_cast<std::uint8_t>(body.size()));
        tap.push_back(static_cast<std::uint8_t>(body.size() >> 8));
        tap.insert(tap.end(), body.begin(), body.end());
    };
    block(data);
    block({0xFF, 1, 2, 3, 4, 5});
    return tap;
}

// A Next with everything moving: tape, DMA stream, copper, UART FIFOs, two
// SD cards mid-transfer with an out-of-order overlay, the RTC mid-read.
struct Busy {
    fs::path dir = test_support::scratch_dir("next-savestate");
    // Built from `dir`, so it has to be declared after it: members are initialised in order of
    // declaration.
    fs::path tape = dir / "tone.tap";

    // The starting point for busy() and also the machine a busy save is restored into. A restore
    // doesn't bring card media with it, so the target needs its own cards in both slots.
    std::unique_ptr<SpectrumNext> make() const {
        auto m = blank_next();
        // As after the boot ROM chose the timing: power-on's row differs from
        // the one a restore derives from the register file.
        m->timing.apply_row(3, false);
        // A fixed time in place of the host's clock, so two saves taken at different moments can
        // still be compared byte for byte.
        m->rtc.clock = [] { return next::LocalTime{}; };
        EXPECT_TRUE(m->attach_sd_image(0, card_image(64)));
        EXPECT_TRUE(m->attach_sd_image(1, card_image(64)));
        return m;
    }

    std::unique_ptr<SpectrumNext> busy() const {
        std::FILE* f = std::fopen(tape.c_str(), "wb");
        const Bytes tap = tap_file();
        std::fwrite(tap.data(), 1, tap.size(), f);
        std::fclose(f);
        auto m = make();
        // HALT loop at 0x8000 with interrupts on.
        start_program(*m, {0xFB, 0x76, 0x18, 0xFD});
        EXPECT_TRUE(m->insert_tape_file(tape));
        // The jump's offset of -3 counts from 0x8004 and leads back to the HALT at 0x8001. These
        // frames get the tape under way before the remaining state is set by hand, so running them
        // later would disturb that state.
        for (int i = 0; i < 3; ++i) m->run_frame();

        // Copper: wait for line 100, set the fallback colour, halt; running.
        for (std::uint8_t b : {0x80, 0x64, 0x4A, 0x1C, 0xFF, 0xFF}) m->write_nextreg(0x60, b);
        // The top two bits start the copper from its first instruction and restart it with each
        // frame. This comes after the program has been written through register 0x60, so the
        // copper doesn't run a half-written list.
        m->write_nextreg(0x62, 0xC0);

        // Filled in directly instead of through DMA commands. The values must pass the checks made
        // on loading: a period above 0 and a remaining count between 1 and the block's size, here
        // 500 of 600.
        next::DmaStream& s = m->dma_stream;
        s.active = true;
        s.src = 0xC000;
        s.dest = 0xC800;
        s.remaining = 500;
        s.block_bytes = 600;
        s.period = 40;
        s.rw_cost = 8;
        // Counted from where the last frame left off, so the next transfer is still 100 T-states
        // ahead when the state is saved.
        s.next_due = m->carried_frame_ts + 100;

        for (std::uint8_t b : {'A', 'T', '\r'}) m->uarts.channels[0].write_data(b);
        // One received byte waiting. The entry at index 0, the tail at 1 and the stored count of 1
        // have to agree, since the FIFO is set by hand.
        m->uarts.channels[1].rx_fifo[0] = {0x42, 0};
        m->uarts.channels[1].rx_tail = 1;
        m->uarts.channels[1].rx_stored = 1;

        sdcard::SdCard& a = *m->spi.sd0;
        // A command's first byte is 0x40 plus its number, so 0x77 is 55, 0x69 is 41 and 0x52 is
        // 18. Four argument bytes and a CRC byte follow, and the 0xFF bytes after that clock the
        // answer out. The order is the usual SD start-up: reset first, then CMD55 ahead of ACMD41,
        // then reading.
        send(a, {0x40, 0, 0, 0, 0, 0x95, 0xFF, 0xFF, 0xFF});        // CMD0
        send(a, {0x77, 0, 0, 0, 0, 0x01, 0xFF, 0xFF, 0xFF});        // CMD55
        send(a, {0x69, 0x40, 0, 0, 0, 0x01, 0xFF, 0xFF, 0xFF});     // ACMD41
        send(a, {0x52, 0, 0, 0, 3, 0x01});                          // CMD18 from sector 3
        for (int i = 0; i < 200; ++i) a.sd_spi_transfer(0xFF);     // into the block
        const Bytes nines(512, 0x99), fours(512, 0x44);
        // Sector 9 is written before sector 4, so the saved overlay can't owe its order to
        // ascending writes. Sector 4 is also the one that follows the block being read, so a long
        // enough read reaches overlay data.
        a.write_block(9, sdcard::SectorBytes(nines.data(), 512));
        a.write_block(4, sdcard::SectorBytes(fours.data(), 512));
        send(*m->spi.sd1, {0x51, 0x00, 0x00});                          // three bytes of CMD17

        // A read stopped partway through a byte. The bit count and register number stay inside the
        // ranges that loading accepts, 0 to 8 and 0 to 63.
        m->rtc.state = next::Ds1307::State::Tx;
        m->rtc.shifter = 0x5A;
        m->rtc.bits = 3;
        m->rtc.byte_num = 2;
        m->rtc.reading = true;
        m->rtc.addressed = true;
        m->rtc.reg = 5;
        return m;
    }
};

TEST(NextSavestate, SaveLoadSaveIsIdenticalAndBothRunAlike) {
    Busy fixture;
    auto original = fixture.busy();
    // Confirms that the fixture did leave the cards in mid-transfer. Without this the comparisons
    // below could pass while covering idle cards only.
    ASSERT_TRUE(std::holds_alternative<sdcard::phase::ReadMulti>(original->spi.sd0->phase));
    ASSERT_TRUE(std::holds_alternative<sdcard::phase::Collecting>(original->spi.sd1->phase));
    const Bytes first = save(*original);

    auto restored = fixture.make();
    // The counters are the running cards' own; these cards have read and
    // written as much as the original's.
    for (unsigned slot = 0; slot < 2; ++slot) {
        // A restore keeps the target's own counters, so they are made equal by hand; otherwise the
        // second save would differ from the first.
        restored->spi.slot(slot)->sectors_read = original->spi.slot(slot)->sectors_read;
        restored->spi.slot(slot)->sectors_written = original->spi.slot(slot)->sectors_written;
    }
    ASSERT_TRUE(restored->load_state(first));
    EXPECT_EQ(first_difference(save(*restored), first), -1);
    EXPECT_TRUE(restored->spi.sd0->store);  // the media came over from the running machine

    // The card continues its block and the other completes its command.
    for (SpectrumNext* m : {original.get(), restored.get()}) {
        // The last three of the six command bytes. Card 1 was saved with 0x51 and two argument
        // bytes, so it recognises CMD17 only if those came back with the state.
        send(*m->spi.sd1, {0x00, 0x00, 0xFF});
        EXPECT_EQ(m->spi.sd1->last_command, 17);
    }
    Bytes out_a, out_b;
    // With the 200 bytes clocked before the save this makes 600, more than one 516-byte chunk, so
    // the comparison covers the rest of sector 3 and the move to the next sector.
    for (int i = 0; i < 400; ++i) {
        out_a.push_back(original->spi.sd0->output_byte());
        original->spi.sd0->sd_spi_transfer(0xFF);
        out_b.push_back(restored->spi.sd0->output_byte());
        restored->spi.sd0->sd_spi_transfer(0xFF);
    }
    EXPECT_EQ(out_a, out_b);

    for (int frame = 0; frame < 3; ++frame) {
        original->run_frame();
        restored->run_frame();
    }
    // The picture is not part of the saved state and so has to be compared on its own. By now both
    // machines have drawn three frames since the restore.
    EXPECT_EQ(original->picture.image, restored->picture.image);
    EXPECT_EQ(first_difference(save(*original), save(*restored)), -1);
}

// The walk of next_state_walk.py over a raw save: its lines, or its error.
std::string walk(const Bytes& file) {
    const fs::path dir = test_support::scratch_dir("next-state-walk");
    test_support::write_file(dir / "state.qlsv", file);
    const fs::path script = test_support::source_dir() / "tests/machines/spectrum_next/next_state_walk.py";
    // The exit status is not checked. What the script printed is compared with the expected walk,
    // so a walk that broke off shows up as a difference in the text.
    test_support::run_command("python3 '" + script.string() + "' '" + (dir / "state.qlsv").string() + "' > '" +
                              (dir / "walk.txt").string() + "'");
    const Bytes out = test_support::read_file(dir / "walk.txt");
    return std::string(out.begin(), out.end());
}

// The records between the card slots and the UARTs, as name and size in bytes. Several of these
// sizes also stand in fresh_record_sizes(), so a change of layout has to be made in both places.
constexpr const char* kFixedRecords =
    "multiface 9\nmouse 21\nay0 74\nay1 74\nay2 74\ndac 12\nctc0 15\nctc1 15\nctc2 15\nctc3 15\ncopper 2064\n"
    "dma 35\ndma_stream 35\nlayer2 4150\nlores 6\nsprites 17433\ntilemap 13\nrtc 81\n";

TEST(NextSavestate, IndependentWalkOfAFreshSave) {
    auto m = blank_next();
    ASSERT_TRUE(m->attach_sd_image(1, card_image(16)));
    m->spi.sd1->idle = false;  // every flag clear
    m->spi.sd1->read_only = false;
    const Bytes file = save(*m);
    const std::size_t payload = payload_of(file).size();
    // An empty slot is a single tag byte. The 46 bytes are a card with no phase data, no overlay
    // and no last command. The closing offset must equal the payload's size, which shows that the
    // walk left nothing over.
    EXPECT_EQ(walk(file), std::string("slot 0 empty 1\nslot 1 idle 46\n") + kFixedRecords +
                              "uart0 1153\nuart1 1153\nim2 112\nend " + std::to_string(payload) + "\n");
}

TEST(NextSavestate, IndependentWalkOfABusySave) {
    Busy fixture;
    auto m = fixture.busy();
    // Optional values take one more byte when present. One in channel 0 turns 1153 into 1154, two
    // in channel 1 make 1155, and the half-written palette entry turns layer2's 4150 into 4151.
    m->uarts.channels[0].rx_staged = 0x41;
    m->uarts.channels[1].rx_shifting = 0x42;
    m->uarts.channels[1].rx_staged = 0x43;
    m->palettes.palette_first_byte = 0x12;
    const Bytes file = save(*m);
    // The slot sizes expected below work out as 46 + 536 + 1048 + 1 = 1631 bytes for card 0 and 46
    // + 7 = 53 for card 1. An overlay entry is 524 bytes, of which 512 are the sector.
    std::string fixed = kFixedRecords;
    fixed.replace(fixed.find("layer2 4150"), 11, "layer2 4151");
    // Card 0: in a ReadMulti block (sector, counted chunk, position), two
    // overlay entries and a last command; card 1 collecting (count, frame).
    EXPECT_EQ(walk(file), "slot 0 card " + std::to_string(46 + (4 + 8 + 516 + 8) + 2 * 524 + 1) +
                              "\nslot 1 card " + std::to_string(46 + 7) + "\n" + fixed +
                              "uart0 1154\nuart1 1155\nim2 112\nend " + std::to_string(payload_of(file).size()) +
                              "\n");
}

TEST(NextSavestate, CompressedPayloadIsTheRawOneForTheZstdTool) {
    Busy fixture;
    auto m = fixture.busy();
    auto raw = m->save_state(false);
    auto packed = m->save_state(true);
    ASSERT_TRUE(raw && packed);
    EXPECT_LT(packed->size(), raw->size());
    // The header is nine bytes plus as many as byte 6 states; the compressed data starts right
    // behind it. Cutting elsewhere would hand the zstd tool something it can't recognise as its
    // format.
    const std::size_t header = 9 + (*packed)[6];
    const fs::path dir = test_support::scratch_dir("next-state-zstd");
    test_support::write_file(dir / "payload.zst", Bytes(packed->begin() + static_cast<std::ptrdiff_t>(header), packed->end()));
    // -f lets the tool overwrite an output file left by an earlier run.
    ASSERT_EQ(test_support::run_command("zstd -q -d -f '" + (dir / "payload.zst").string() + "' -o '" +
                                        (dir / "payload").string() + "'"),
              0);
    EXPECT_EQ(test_support::read_file(dir / "payload"), payload_of(*raw));
}

TEST(NextSavestate, RestoreRules) {
    // One rule of what a restore does with a particular piece of state. `before` prepares both
    // machines, the source is then saved and loaded into the target, and `check` looks at the
    // target alone.
    struct Rule {
        const char* name;
        std::function<void(SpectrumNext& source, SpectrumNext& target)> before;
        std::function<void(const SpectrumNext& target)> check;
    };
    const std::vector<Rule> rules = {
        {"breakpoints are kept",
         [](SpectrumNext&, SpectrumNext& t) {
             // Set on the target only. The source has no breakpoints and is not active, so finding
             // both afterwards means the load left them alone.
             t.breakpoints.add({debugger::BreakKind::Execute, 0, 0x1234, 0});
             t.breakpoints.set_active(true);
         },
         [](const SpectrumNext& t) {
             EXPECT_TRUE(t.breakpoints.is_active());
             EXPECT_TRUE(t.breakpoints.find_execution(0x1234));
         }},
        {"a Z80 processor comes back as Z80N", [](SpectrumNext& s, SpectrumNext&) { s.cpu.variant = z80::CpuVariant::Z80; },
         [](const SpectrumNext& t) { EXPECT_EQ(t.cpu.variant, z80::CpuVariant::Z80n); }},
        {"both slots empty in the file leave the running card out",
         [](SpectrumNext&, SpectrumNext& t) { ASSERT_TRUE(t.attach_sd_image(0, card_image(8))); },
         [](const SpectrumNext& t) { EXPECT_FALSE(t.spi.sd0); }},
        {"a card in the file with an empty running slot leaves the slot empty",
         [](SpectrumNext& s, SpectrumNext&) { ASSERT_TRUE(s.attach_sd_image(1, card_image(8))); },
         [](const SpectrumNext& t) {
             // The file describes a card, but there is no medium in the target to go with it, so
             // the slot also reports null in the status.
             EXPECT_FALSE(t.spi.sd1);
             EXPECT_TRUE(t.sd_status()["slots"][1].is_null());
         }},
        {"the running card's counters are kept",
         [](SpectrumNext& s, SpectrumNext& t) {
             ASSERT_TRUE(s.attach_sd_image(0, card_image(8)));
             ASSERT_TRUE(t.attach_sd_image(0, card_image(8)));
             // Figures the source card doesn't have, so the check can tell the target's counters
             // from the saved ones.
             t.spi.sd0->sectors_read = 70;
             t.spi.sd0->sectors_written = 9;
         },
         [](const SpectrumNext& t) {
             EXPECT_EQ(t.sd_status()["slots"][0]["reads"], 70);
             EXPECT_EQ(t.sd_status()["slots"][0]["writes"], 9);
         }},
        {"an RTC not fitted is reset",
         [](SpectrumNext& s, SpectrumNext& t) {
             // The source is saved with its clock chip in mid-transfer, while the target has the
             // chip removed. The target's setting wins, and the transfer state from the file is
             // dropped, with the data line back at its released level, high.
             s.rtc.addressed = true;
             s.rtc.ack = true;
             s.rtc.s_sda = false;
             t.set_rtc_fitted(false);
         },
         [](const SpectrumNext& t) {
             EXPECT_FALSE(t.rtc.rtc_fitted);
             EXPECT_FALSE(t.rtc.addressed);
             EXPECT_FALSE(t.rtc.ack);
             EXPECT_TRUE(t.rtc.s_sda);
         }},
        {"settings of the running machine are kept",
         [](SpectrumNext& s, SpectrumNext& t) {
             // Source and target disagree on speed and memory wait, so a value taken from the file
             // would show in the check.
             s.set_cpu_speed(1);
             s.set_mem_wait(true);
             t.set_cpu_speed(2);
             t.set_mem_wait(false);
             t.set_im2_daisy(false);
         },
         [](const SpectrumNext& t) {
             EXPECT_EQ(t.speed_cap, 2);
             EXPECT_FALSE(t.mem_wait);
             EXPECT_FALSE(t.irq.im2_daisy);
         }},
        {"DAC levels 0x80 give silent outputs",
         [](SpectrumNext& s, SpectrumNext&) { s.dac = spectrum::Dac(3546900, 44100, {0x80, 0x80, 0x80, 0x80}); },
         [](const SpectrumNext& t) {
             // 0x80 is the middle of the unsigned range, so the output levels worked out from the
             // restored values are 0.
             EXPECT_EQ(t.dac.left_level(), 0);
             EXPECT_EQ(t.dac.right_level(), 0);
         }},
        {"unsaved buffers come back empty",
         [](SpectrumNext&, SpectrumNext& t) {
             // Nonzero filler in the target, so that the zeros found later must come from the
             // restore.
             std::fill(t.picture.image.begin(), t.picture.image.end(), 0x55);
             std::fill(t.picture.tile_drawn.begin(), t.picture.tile_drawn.end(), 0x55);
             t.picture.layer_order.fill(3);
         },
         [](const SpectrumNext& t) {
             EXPECT_EQ(t.picture.image.size(), 640u * 256 * 3);
             // The sum can't wrap round to 0: 491520 bytes of at most 255 stay far below the
             // 32-bit limit. A sum of 0 therefore means that all the bytes are 0.
             EXPECT_EQ(std::accumulate(t.picture.image.begin(), t.picture.image.end(), 0u), 0u);
             EXPECT_EQ(std::accumulate(t.picture.tile_drawn.begin(), t.picture.tile_drawn.end(), 0u), 0u);
             EXPECT_EQ(t.picture.layer_order, decltype(t.picture.layer_order){});
         }},
    };
    for (const Rule& rule : rules) {
        SCOPED_TRACE(rule.name);
        // Fresh machines for each rule, so that what one rule sets up can't carry over into the
        // next.
        auto source = blank_next();
        auto target = blank_next();
        rule.before(*source, *target);
        ASSERT_TRUE(target->load_state(save(*source)));
        rule.check(*target);
    }
}

// The timing values in force come back as saved, whichever row the
// machine loaded last, and so does the setting they belong to. At power-on
// they are the 128K row's under machine timing 3.
TEST(NextSavestate, TimingValuesComeBackAsSaved) {
    struct Row {
        std::uint8_t timing;
        bool hz60;
        bool loaded;  // the row was loaded, as the end of a frame does after a change
        std::uint32_t active_start;
        std::uint16_t hc_max, vc_max, int_hc, int_vc, min_hactive;
    };
    // The first two fields choose a row and the rest are the values expected from it. The first
    // entry is not loaded and keeps int_hc 128 although timing 3 has 126, so a restore that only
    // looked up the row would fail there. Timings 0 and 1 share the 448-count line, 224 T-states.
    const Row rows[] = {
        {3, false, false, 64, 455, 310, 128, 1, 136},
        {4, false, true, 60, 447, 319, 439, 319, 128}, {4, true, true, 60, 447, 319, 439, 319, 128},
        {2, false, true, 64, 455, 310, 128, 1, 136},   {2, true, true, 64, 455, 263, 128, 0, 136},
        {3, false, true, 64, 455, 310, 126, 1, 136},   {3, true, true, 64, 455, 263, 126, 0, 136},
        {0, false, true, 60, 447, 311, 116, 0, 128},   {1, true, true, 60, 447, 263, 116, 0, 128},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.timing) + (row.hz60 ? " at 60 Hz" : " at 50 Hz") +
                     (row.loaded ? "" : ", power-on"));
        auto source = blank_next();
        // The registers are set directly, which doesn't load a row. The timing in force therefore
        // stays at the power-on values unless apply_row is called below.
        source->nextregs.nr_03_machine_timing = row.timing;
        // Bit 2 of register 0x05 selects 60 Hz.
        source->nextregs[0x05] = row.hz60 ? 0x04 : 0x00;
        if (row.loaded) source->timing.apply_row(row.timing, row.hz60);
        auto target = blank_next();
        ASSERT_TRUE(target->load_state(save(*source)));
        const auto& t = target->timing;
        EXPECT_EQ(t.active_start_in_line, row.active_start);
        EXPECT_EQ(t.hc_max, row.hc_max);
        EXPECT_EQ(t.vc_max, row.vc_max);
        EXPECT_EQ(t.int_hc, row.int_hc);
        EXPECT_EQ(t.int_vc, row.int_vc);
        EXPECT_EQ(t.min_hactive, row.min_hactive);
        EXPECT_EQ(t.hz60, row.hz60);
        EXPECT_EQ(t.applied_timing, row.timing);
    }
}

// A restore reproduces the machine it saved: saving it again gives the same
// bytes, and it runs on as the machine it came from. Saved at power-on and
// three frames into a program whose IM2 handler records where each frame
// interrupt caught its copy loop.
TEST(NextSavestate, ARestoredMachineRunsOnAsTheOriginal) {
    const std::string program = R"(
        di
        ld sp,0xC000
        ld a,0xFE
        ld i,a
        ld hl,0x8000+handler
        ld (0xFEFF),hl          ; the frame interrupt's vector is 0xFF
        ld ix,0xD000
        im 2
        ei
loop:   ld hl,0x4000
        ld de,0xE000
        ld bc,0x1000
        ldir
        jr loop
handler:
        ld (ix+0),c
        ld (ix+1),b
        inc ix
        inc ix
        ei
        reti
)";
    auto original = blank_next();
    start_program(*original, test_support::assemble_z80n(program));
    std::vector<std::unique_ptr<SpectrumNext>> restored;
    // An ASSERT in a lambda leaves only the lambda, not the test. The size check after the second
    // call is what stops the test if a restore failed.
    const auto restore = [&] {
        const Bytes saved = save(*original);
        auto copy = blank_next();
        ASSERT_TRUE(copy->load_state(saved));
        EXPECT_EQ(first_difference(save(*copy), saved), -1);
        restored.push_back(std::move(copy));
    };
    // This copy is taken before the first instruction has run and then keeps pace with the
    // original. The second is taken after three frames, with the tape of handler entries already
    // begun.
    restore();
    for (int frame = 0; frame < 3; ++frame) {
        original->run_frame();
        restored[0]->run_frame();
    }
    restore();
    ASSERT_EQ(restored.size(), 2u);
    for (int frame = 0; frame < 300; ++frame) {
        original->run_frame();
        for (const auto& m : restored) m->run_frame();
    }
    // Two bytes are stored per interrupt, so passing 0xD000 + 500 takes more than 250 of them.
    // This guards against equal saves from machines whose handler hardly ran.
    EXPECT_GT(original->cpu.registers.ix, 0xD000 + 2 * 250) << "the handler ran every frame";
    const Bytes end = save(*original);
    for (const auto& m : restored) EXPECT_EQ(first_difference(save(*m), end), -1);
}

// Bytes of each record of a fresh Next's payload, in order.
std::vector<std::size_t> fresh_record_sizes() {
    // The CPU, AY and tape records are measured by serializing them, while the other sizes are
    // written out in the list below.
    Bytes cpu;
    common::StateWriter cpu_out(cpu);
    SpectrumNext probe(Bytes(8192, 0xFF), false);
    probe.cpu.serialize(cpu_out, false, 0);
    Bytes ay;
    common::StateWriter ay_out(ay);
    probe.ay[0].serialize(ay_out);
    Bytes tape;
    common::StateWriter tape_out(tape);
    probe.tape_player.serialize(tape_out);
    // The order is that of the payload, and the tests use positions in this list as record
    // numbers: 5 is the SD slots, 41 is layer2 and 54 is im2. A record added in the middle shifts
    // the constants of the tests behind it. Record 1 shows how a buffer is stored: an 8-byte
    // count, then the 4194304 bytes of RAM, then 13 bytes of other fields.
    return {cpu.size(),
            8 + 4194304 + 1 + 8 + 4, 12, 27, 278, 11, 139291, 9, 8, 8, 21, 1, 2, 8, 8,
            ay.size(), ay.size(), ay.size(), 8, 1, 6, 12, 15, 15, 15, 15, 2064, 2, 1, 1, 35, 4, 35,
            4 + 1, 4 + 1, 1, 20, 8200, 1, 1, 1, 4150, 6, 17433, 13, 1, 1, 1, 1, 1, 1, 81, 1153, 1153, 112, 1,
            4, 1, 4, 1, 4, tape.size(), 1, 1, 1, 8, 8, 1, 1};
}

class NextSavestateRefusal : public ::testing::Test {
protected:
    void SetUp() override {
        target = blank_next();
        // Makes the target differ from a fresh Next, in a register and in PC. A refused load that
        // had already copied some fields from a fresh payload would then change the target's save.
        target->write_nextreg(0x07, 2);
        target->cpu.registers.pc = 0x4321;
        before = save(*target);
        fresh = payload_of(save(*blank_next()));
    }

    // Loads `file` into the target: the error, and the target as it was.
    std::string refusal(const Bytes& file) {
        auto loaded = target->load_state(file);
        EXPECT_FALSE(loaded);
        // The point of the fixture: an error must leave the whole machine as it was. It holds for
        // cuts late in the payload too, so nothing may be applied before everything has been read
        // and checked.
        EXPECT_EQ(save(*target), before);
        return loaded ? std::string() : loaded.error().to_string();
    }

    // The error of a payload saved from a fresh Next after `change`.
    std::string refusal_of(const std::function<void(SpectrumNext&)>& change) {
        // The bad value is put into a live machine and then saved, so saving has to write it out
        // as it stands. The check being tested is the one made on loading.
        auto source = blank_next();
        change(*source);
        return refusal(save(*source));
    }

    std::size_t offset_of(std::size_t record) const {
        // Adds up the sizes of the records in front, so record 0 starts at 0, and passing the
        // number of records gives the length of the whole payload.
        const auto sizes = fresh_record_sizes();
        return std::accumulate(sizes.begin(), sizes.begin() + static_cast<std::ptrdiff_t>(record), std::size_t{0});
    }

    std::unique_ptr<SpectrumNext> target;
    Bytes before;
    Bytes fresh;
};

// The tests that cut or patch by offset depend on this. If the list and the payload drift apart,
// this test says so directly, where the others would hit the wrong bytes.
TEST_F(NextSavestateRefusal, RecordSizesWalkTheWholePayload) {
    EXPECT_EQ(offset_of(fresh_record_sizes().size()), fresh.size());
}

TEST_F(NextSavestateRefusal, CutAtEveryRecordBoundary) {
    const std::size_t records = fresh_record_sizes().size();
    for (std::size_t record = 0; record < records; ++record) {
        SCOPED_TRACE("cut before record " + std::to_string(record));
        Bytes cut(fresh.begin(), fresh.begin() + static_cast<std::ptrdiff_t>(offset_of(record)));
        // rfind with position 0 tests for a prefix, since the number of bytes missing differs from
        // cut to cut. The first cut leaves no payload at all.
        EXPECT_EQ(refusal(pack(std::move(cut))).rfind("unexpected end of input", 0), 0u);
    }
}

TEST_F(NextSavestateRefusal, PatchedBytes) {
    // Positions in the list of fresh_record_sizes(), not byte offsets; offset_of() turns them into
    // offsets.
    constexpr std::size_t kAyPan = 20, kIm2 = 54, kLayer2 = 41;
    struct Patch {
        std::size_t offset;
        std::uint8_t value;
        const char* error;
    };
    constexpr std::size_t kSpi = 5, kDivmmc = 6, kMultiface = 7;
    // Each entry changes one byte to the first value past its range, and the message shows how the
    // reader took that byte: as an enum index, a boolean or a bounded number. The im2 offsets step
    // in units of 8 bytes, so 8 * 5 + 6 is byte 46 of that record.
    const Patch patches[] = {
        {offset_of(kDivmmc) + 6, 2, "invalid value: integer `2`, expected variant index 0 <= i < 2"},
        {offset_of(kMultiface) + 5, 2, "invalid value: integer `2`, expected variant index 0 <= i < 2"},
        {offset_of(kAyPan) + 3, 2, "invalid value 2 for a boolean (expected 0 or 1)"},
        {offset_of(kIm2) + 8 * 5 + 6, 2, "invalid value 2 for a boolean (expected 0 or 1)"},
        {offset_of(kIm2) + 8 * 13, 4, "invalid value: integer `4`, expected variant index 0 <= i < 4"},
        {offset_of(1) + 8 + 4194304 + 1 + 8, 3, "invalid value: integer `3`, expected variant index 0 <= i < 3"},
        {offset_of(kLayer2) + 15, 4, "layer2 clip_idx 4 is out of range (0 to 3)"},
    };
    for (const Patch& patch : patches) {
        SCOPED_TRACE(patch.error);
        Bytes payload = fresh;
        payload[patch.offset] = patch.value;
        EXPECT_EQ(refusal(pack(std::move(payload))), patch.error);
    }
    // A card in slot 0, idle: its phase index follows the chip select and the tag, its pending index the phase.
    auto with_card = blank_next();
    // An empty slot has no phase bytes to patch, so a card is attached first. The option tag sits
    // at offset 1, and the phase index takes four bytes from offset 2, which puts the pending
    // index at 6.
    ASSERT_TRUE(with_card->attach_sd_image(0, card_image(8)));
    const Bytes card_payload = payload_of(save(*with_card));
    const Patch card_patches[] = {
        {offset_of(kSpi) + 2, 6, "invalid value: integer `6`, expected variant index 0 <= i < 6"},
        {offset_of(kSpi) + 6, 4, "invalid value: integer `4`, expected variant index 0 <= i < 4"},
        {offset_of(kSpi) + 1, 2, "invalid option tag 2, expected 0..=1"},
    };
    for (const Patch& patch : card_patches) {
        SCOPED_TRACE(patch.error);
        Bytes payload = card_payload;
        payload[patch.offset] = patch.value;
        EXPECT_EQ(refusal(pack(std::move(payload))), patch.error);
    }
    // Cuts inside a record instead of between two. The 200 bytes are a whole number of two-byte
    // palette entries, so the reader finds nothing of the next entry and reports both its bytes
    // missing.
    Bytes palettes(fresh.begin(), fresh.begin() + static_cast<std::ptrdiff_t>(offset_of(kLayer2) + 24 + 200));
    EXPECT_EQ(refusal(pack(std::move(palettes))), "unexpected end of input: 2 more bytes needed");
}

TEST_F(NextSavestateRefusal, ChangedFields) {
    struct Case {
        const char* error;
        std::function<void(SpectrumNext&)> change;
    };
    // Most limits are tried with the value just past them, and enums with the number one above
    // their last. Where a record has several linked fields, as in dma_stream, the whole of it is
    // set, so that only the field named in the message is wrong: 11 bytes remaining in a block of
    // 10, for instance.
    const std::vector<Case> cases = {
        {"expected 4194304 elements, got 4096", [](SpectrumNext& m) { m.memory.ram.resize(4096); }},
        {"expected 131072 elements, got 65536", [](SpectrumNext& m) { m.divmmc.ram.resize(65536); }},
        {"expected 8192 elements, got 100", [](SpectrumNext& m) { m.divmmc.rom.resize(100); }},
        {"expected 8192 elements, got 8193", [](SpectrumNext& m) { m.boot_rom.resize(8193); }},
        {"expected 2048 elements, got 2047", [](SpectrumNext& m) { m.copper.ram.resize(2047); }},
        {"expected 2048 elements, got 2049", [](SpectrumNext& m) { m.palettes.entries.resize(2049); }},
        {"invalid value: integer `5`, expected variant index 0 <= i < 5",
         [](SpectrumNext& m) { m.ctc.channels[2].state = static_cast<next::CtcState>(5); }},
        {"invalid value: integer `14`, expected variant index 0 <= i < 14",
         [](SpectrumNext& m) { m.dma.seq = static_cast<next::DmaSeq>(14); }},
        {"invalid value: integer `5`, expected variant index 0 <= i < 5",
         [](SpectrumNext& m) { m.rtc.state = static_cast<next::Ds1307::State>(5); }},
        {"invalid value: integer `4`, expected variant index 0 <= i < 4",
         [](SpectrumNext& m) { m.im2.device.peripherals[3].state = static_cast<next::Im2State>(4); }},
        {"rtc bits 9 is out of range (0 to 8)", [](SpectrumNext& m) { m.rtc.bits = 9; }},
        {"rtc reg 64 is out of range (0 to 63)", [](SpectrumNext& m) { m.rtc.reg = 64; }},
        {"uart rx_head 512 is out of range (0 to 511)", [](SpectrumNext& m) { m.uarts.channels[1].rx_head = 512; }},
        {"uart rx_tail 600 is out of range (0 to 511)", [](SpectrumNext& m) { m.uarts.channels[0].rx_tail = 600; }},
        {"uart rx_stored 513 is out of range (0 to 512)", [](SpectrumNext& m) { m.uarts.channels[0].rx_stored = 513; }},
        {"uart tx_head 64 is out of range (0 to 63)", [](SpectrumNext& m) { m.uarts.channels[0].tx_head = 64; }},
        {"uart tx_tail 70 is out of range (0 to 63)", [](SpectrumNext& m) { m.uarts.channels[0].tx_tail = 70; }},
        {"uart tx_stored 65 is out of range (0 to 64)", [](SpectrumNext& m) { m.uarts.channels[1].tx_stored = 65; }},
        {"nextreg clip_idx 4 is out of range (0 to 3)", [](SpectrumNext& m) { m.nextregs.clips[2].index = 4; }},
        {"ula_clip_idx 7 is out of range (0 to 3)", [](SpectrumNext& m) { m.working_clips[next::ClipUla].index = 7; }},
        {"sprite_clip_idx 4 is out of range (0 to 3)",
         [](SpectrumNext& m) { m.working_clips[next::ClipSprites].index = 4; }},
        {"tilemap clip_idx 4 is out of range (0 to 3)",
         [](SpectrumNext& m) { m.working_clips[next::ClipTilemap].index = 4; }},
        {"sprite attr_index 1024 is out of range (0 to 1023)", [](SpectrumNext& m) { m.sprites.attr_index = 1024; }},
        {"sprite pattern_index 16384 is out of range (0 to 16383)",
         [](SpectrumNext& m) { m.sprites.pattern_index = 16384; }},
        {"sprite mirror_index 8 is out of range (0 to 7)", [](SpectrumNext& m) { m.sprites.mirror_index = 8; }},
        {"copper write_addr 2048 is out of range (0 to 2047)", [](SpectrumNext& m) { m.copper.write_addr = 2048; }},
        {"copper exec_addr 1024 is out of range (0 to 1023)", [](SpectrumNext& m) { m.copper.exec_addr = 1024; }},
        {"palette_write_sel 8 is out of range (0 to 7)", [](SpectrumNext& m) { m.palettes.palette_write_sel = 8; }},
        {"ay_select 3 is out of range (0 to 2)", [](SpectrumNext& m) { m.ay_select = 3; }},
        {"divmmc ram_bank 16 is out of range (0 to 15)", [](SpectrumNext& m) { m.divmmc.ram_bank = 16; }},
        {"mouse motion 1025 is out of range (-1024 to 1024)", [](SpectrumNext& m) { m.mouse.pending_dy = 1025; }},
        {"ctc tc 0 is out of range (1 to 256)", [](SpectrumNext& m) { m.ctc.channels[1].tc = 0; }},
        {"ctc down 257 is out of range (0 to 256)", [](SpectrumNext& m) { m.ctc.channels[3].down = 257; }},
        {"dma_stream period 0 is out of range (1 to 4294967295)",
         [](SpectrumNext& m) { m.dma_stream = {true, 0, 0, false, false, 1, 1, 10, 10, 0, 0, true, 0, 0, 8, 0}; }},
        {"dma_stream remaining 11 is out of range (1 to 10)",
         [](SpectrumNext& m) { m.dma_stream = {true, 0, 0, false, false, 1, 1, 11, 10, 0, 0, true, 0, 4, 8, 0}; }},
        {"dma_stream block_bytes 65537 is out of range (1 to 65536)",
         [](SpectrumNext& m) { m.dma_stream = {true, 0, 0, false, false, 1, 1, 1, 65537, 0, 0, true, 0, 4, 8, 0}; }},
        {"ULA beam position 0,400 lies outside the frame", [](SpectrumNext& m) { m.timing.vc = 400; }},
        {"ULA timing 455/310/100/1/64/136 is not a row of the Next's timing table",
         [](SpectrumNext& m) { m.timing.int_hc = 100; }},
        {"dac sample_rate 1000000 is out of range (1 to 768000)",
         [](SpectrumNext& m) { m.dac = spectrum::Dac(3546900, 1000000); }},
        {"expected 512 elements, got 100",
         [](SpectrumNext& m) {
             ASSERT_TRUE(m.attach_sd_image(0, card_image(8)));
             m.spi.sd0->write_overlay[3] = Bytes(100);
         }},
        {"sd command count 6 is out of range (0 to 5)",
         [](SpectrumNext& m) {
             ASSERT_TRUE(m.attach_sd_image(1, card_image(8)));
             // A command is six bytes long, and the sixth completes it. A card that is still
             // collecting therefore holds at most five.
             m.spi.sd1->phase = sdcard::phase::Collecting{6, {}};
         }},
        {"sd response position 4 is out of range (0 to 3)",
         [](SpectrumNext& m) {
             ASSERT_TRUE(m.attach_sd_image(0, card_image(8)));
             // Position 3 would be valid and mean that the three bytes have all been sent; 4 lies
             // beyond that.
             m.spi.sd0->phase = sdcard::phase::Responding{{1, 2, 3}, 4};
         }},
        {"sd read block length 517 is out of range (0 to 516)",
         [](SpectrumNext& m) {
             ASSERT_TRUE(m.attach_sd_image(0, card_image(8)));
             m.spi.sd0->phase = sdcard::phase::ReadMulti{0, Bytes(517), 0};
         }},
        {"sd read block position 20 is out of range (0 to 10)",
         [](SpectrumNext& m) {
             ASSERT_TRUE(m.attach_sd_image(0, card_image(8)));
             // The limit is the length of this block, 10, and not the largest length a block may
             // have, 516.
             m.spi.sd0->phase = sdcard::phase::ReadMulti{0, Bytes(10), 20};
         }},
        {"sd write buffer length 515 is out of range (0 to 514)",
         [](SpectrumNext& m) {
             ASSERT_TRUE(m.attach_sd_image(0, card_image(8)));
             // A block being written is at most 514 bytes: 512 of data and two of CRC.
             m.spi.sd0->phase = sdcard::phase::WriteMulti{0, true, Bytes(515)};
         }},
        {"sd last_command 64 is out of range (0 to 63)",
         [](SpectrumNext& m) {
             ASSERT_TRUE(m.attach_sd_image(0, card_image(8)));
             // Command numbers have six bits, so 63 is the highest.
             m.spi.sd0->last_command = 64;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(refusal_of(c.change), c.error);
    }
}

TEST_F(NextSavestateRefusal, ForeignMarkers) {
    // Marker 2 belongs to the 48K. The ten zero bytes are no real 48K state, and they needn't be,
    // because the marker already settles the refusal. The error has to name both machines, the one
    // in the file and the one running.
    auto classic = machines::state::pack_savestate(2, Bytes(10), false);
    ASSERT_TRUE(classic);
    const std::string error = refusal(*classic);
    EXPECT_NE(error.find("48K"), std::string::npos) << error;
    EXPECT_NE(error.find("Next"), std::string::npos) << error;

    machines::Spectrum48K spectrum(Bytes(16384, 0));
    // The opposite direction: a genuine Next save offered to a 48K.
    auto offered = spectrum.load_state(before);
    ASSERT_FALSE(offered);
    EXPECT_NE(offered.error().to_string().find("Next"), std::string::npos);
    EXPECT_NE(offered.error().to_string().find("48K"), std::string::npos);
}

TEST(NextSavestate, TrailingBytesAreRefused) {
    auto m = blank_next();
    Bytes payload = payload_of(save(*m));
    // One byte too many after a complete state. Without a check at the end, such a file would load
    // as if nothing were wrong.
    payload.push_back(0);
    auto loaded = m->load_state(pack(std::move(payload)));
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().to_string(), "1 bytes after the end of the Next's state");
}

// A state records the card's image file as it was; a restore onto an image
// written since warns, and a state without that record restores as before.
TEST(NextSavestate, RestoreOntoAChangedCardWarns) {
    const fs::path dir = test_support::scratch_dir("next-state-card");
    const fs::path image = dir / "card.img";
    constexpr const char* kWarning =
        "SD slot 0 ({}) changed since the restored state was saved: NextZXOS may hold a stale view of the card; files "
        "written now may damage the file system";
    // What happens to the image between saving and restoring, whether the file is turned into the
    // older format, and whether a warning is due. The third case has a changed image but no
    // warning, as there is nothing to compare it with.
    struct Case {
        const char* what;
        bool change;
        bool old_format;
        bool warns;
    } const cases[] = {
        {"unchanged card", false, false, false},
        {"card written since", true, false, true},
        {"state from before the record", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Rewritten for each case, since the case before may have changed the image.
        test_support::write_file(image, card_image(64));
        auto m = blank_next();
        ASSERT_TRUE(m->attach_sd(0, image, true));
        Bytes file = save(*m);
        if (c.old_format) {
            Bytes payload = payload_of(file);
            // The records on the image files close the payload: 1 + 16 bytes for slot 0 and 1 for
            // the empty slot 1, so cutting 18 bytes removes both.
            payload.resize(payload.size() - (1 + 16 + 1));  // slot 0's record and slot 1's empty one
            file = pack(std::move(payload));
            // Byte 4 is the format version. It is set after packing because pack() writes the
            // current one, under which the shortened payload would be refused as incomplete.
            file[4] = 17;
        }
        if (c.change) {
            Bytes changed = card_image(64);
            changed[512 * 5] = 0xEE;
            test_support::write_file(image, changed);
            // The new image has the same size as the old one and may be written within the same
            // tick of the file system's clock. Moving the time on by two seconds makes the change
            // visible in any case.
            fs::last_write_time(image, fs::last_write_time(image) + std::chrono::seconds(2));
        }
        // Capturing starts after the image is attached and the state saved, so only what the
        // restore logs is compared. The load itself must still succeed, since a changed card is a
        // warning and not a refusal.
        test_support::LogCapture log({"machines::spectrum_next::media"}, spdlog::level::warn);
        ASSERT_TRUE(m->load_state(file));
        EXPECT_EQ(log.texts(), c.warns ? std::vector<std::string>{fmt::format(kWarning, image.string())}
                                       : std::vector<std::string>{});
    }
}

TEST(NextSavestate, TapeRestoresPlayingAndRewinds) {
    Busy fixture;
    auto original = fixture.busy();
    // This machine has had no tape inserted, so the tape and its position can come only from the
    // saved state.
    auto restored = blank_next();
    ASSERT_TRUE(restored->load_state(save(*original)));
    EXPECT_TRUE(restored->tape_playing);
    EXPECT_EQ(restored->tape_status()->progress, original->tape_status()->progress);
    for (int i = 0; i < 2; ++i) {
        original->run_frame();
        restored->run_frame();
    }
    // After two more frames on both sides, the input level and the number of edges left show that
    // the restored signal carries on from the same point. Rewinding then works on the restored
    // tape and stops it.
    EXPECT_EQ(restored->ula.ear_in, original->ula.ear_in);
    EXPECT_EQ(restored->tape_player.edges_left(), original->tape_player.edges_left());
    ASSERT_TRUE(restored->rewind_tape());
    EXPECT_FALSE(restored->tape_playing);
}

TEST(NextSavestate, NonUtf8TapePathFailsEverySaveAndWarnsOncePerTape) {
    const fs::path dir = test_support::scratch_dir("next-state-tape");
    // The byte 0xFF doesn't occur in UTF-8, but Linux accepts it in a file name.
    const fs::path tape = dir / std::string("tape\xFF.tap");
    test_support::write_file(tape, tap_file());
    test_support::LogCapture log({"machines::spectrum_next::state"});
    auto m = blank_next();
    // Two inserts with three saves each give six failures but only two warnings. The second insert
    // uses the same path and still warns again, so the warning goes by insertion and not by file
    // name.
    for (int insert = 0; insert < 2; ++insert) {
        ASSERT_TRUE(m->insert_tape_file(tape));
        for (int i = 0; i < 3; ++i) {
            auto saved = m->save_state(false);
            ASSERT_FALSE(saved);
            EXPECT_EQ(saved.error().to_string(), "path contains invalid UTF-8 characters");
        }
    }
    EXPECT_EQ(log.matching("is not valid UTF-8; saving fails until another tape is inserted").size(), 2u);
}

}  // namespace
}  // namespace spectrum_next_test
