/*
 * Builds SNA and Z80 snapshot files in memory, byte by byte, and checks what the loaders make of
 * them: registers, memory, the paging port and the exact text of errors. The helpers at the top
 * produce complete files or headers, which the tests load as they are or first cut, extend or
 * patch to reach one particular failure. Memory is filled with values that tell where a byte came
 * from, so a bank or page put in the wrong place shows up. The last test goes through files on
 * disk instead, because there the name, size and contents decide which kind of snapshot comes
 * back.
 */
#include "spectrum/snapshot.hpp"

#include <gtest/gtest.h>

#include "common/little_endian.hpp"

#include "support/paths.hpp"

namespace {

using namespace spectrum;
using Bytes = std::vector<std::uint8_t>;

// A 48K SNA with distinct register values, RAM filled with a pattern and a
// return address on the stack.
Bytes make_sna48(std::uint16_t sp = 0x8000, std::uint16_t pushed_pc = 0x1234) {
    // A 27-byte header and 49152 bytes of RAM. Address 0x4000 is at file offset 27, so an address
    // maps to 27 + address - 0x4000.
    Bytes file(49179);
    file[0] = 0x3F;                       // I
    common::write_u16le(file, 1, 0x1111);               // HL'
    common::write_u16le(file, 7, 0x2222);               // AF'
    common::write_u16le(file, 9, 0x3333);               // HL
    common::write_u16le(file, 17, 0x4444);              // IX
    file[19] = 0x04;                      // interrupts on (IFF2)
    file[20] = 0x85;                      // R
    common::write_u16le(file, 21, 0x5566);              // AF
    common::write_u16le(file, 23, sp);
    file[25] = 0xFE;                      // IM 2, upper bits dropped
    file[26] = 0xFB;                      // border 3, upper bits dropped
    for (std::size_t i = 0; i < 49152; ++i) file[27 + i] = static_cast<std::uint8_t>(i * 7);
    // The PC is written only where both its bytes fit in RAM. At the upper limit, 0xFFFE, they
    // take offsets 49177 and 49178, the last two of the file; 0xFFFF or an address below 0x4000
    // leaves the pattern alone, so the error cases can ask for such an SP.
    if (sp >= 0x4000 && sp <= 0xFFFE) common::write_u16le(file, 27 + sp - 0x4000, pushed_pc);
    return file;
}

// Only the 27 header bytes come from the 48K file. Three banks follow at once (5, 2 and the paged
// one), then PC and port, then the other banks in rising order from offset 49183. The size must be
// large enough to hold the port at 49181.
Bytes make_sna128(std::uint8_t port_7ffd, std::size_t size) {
    Bytes file(size);
    Bytes head = make_sna48();
    std::copy_n(head.begin(), 27, file.begin());
    common::write_u16le(file, 49179, 0xBEEF);
    file[49181] = port_7ffd;
    // Each bank's data starts with its bank number.
    unsigned paged = port_7ffd & 7;
    file[27] = 5;
    file[27 + 16384] = 2;
    // When bank 5 or 2 is the paged one, this third slot holds it a second time.
    file[27 + 2 * 16384] = static_cast<std::uint8_t>(paged);
    std::size_t at = 49183;
    // With bank 0 paged, five banks remain: 49183 + 5 * 16384 = 131103. With 5 or 2 paged, six
    // remain and the file needs 147487 bytes. The check on the size stops the writes when a test
    // asks for the shorter file with such a bank paged.
    for (unsigned bank = 0; bank < 8 && at < size; ++bank) {
        if (bank == 5 || bank == 2 || bank == paged) continue;
        file[at] = static_cast<std::uint8_t>(bank);
        at += 16384;
    }
    return file;
}

// The 30-byte header that all Z80 versions share. A PC of 0 marks a version 2 or 3 file, whose
// real PC is in the additional header; any other value makes it version 1.
Bytes z80_header(std::uint16_t pc, std::uint8_t flags12 = 0) {
    Bytes h(30);
    h[0] = 0xAA;  // A
    h[1] = 0x55;  // F
    common::write_u16le(h, 2, 0xBBCC);
    common::write_u16le(h, 6, pc);
    common::write_u16le(h, 8, 0xFF00);
    h[11] = 0x7F;
    h[12] = flags12;
    h[27] = 1;
    h[29] = 0x01;
    return h;
}

// Z80 RLE of one byte value repeated `count` times, in runs of at most 255.
Bytes rle_fill(std::uint8_t value, std::size_t count) {
    Bytes out;
    while (count > 0) {
        std::size_t run = std::min<std::size_t>(count, 255);
        // Each run takes four bytes: ED ED, count, value. For 49152 bytes that is 192 runs of 255
        // and one of 192, so 193 runs and 772 bytes, the offset named by the overflow message
        // below.
        out.insert(out.end(), {0xED, 0xED, static_cast<std::uint8_t>(run), value});
        count -= run;
    }
    return out;
}

// Builds a header with PC 0, an additional header of `extra` bytes and then the memory blocks.
// With the default 54 the first block starts at offset 86. An `extra` of 23 turns the same layout
// into version 2.
Bytes z80_v3(std::uint8_t hardware, std::uint8_t port_7ffd, const std::vector<std::pair<std::uint8_t, Bytes>>& blocks,
             std::uint16_t extra = 54) {
    Bytes file = z80_header(0);
    file.resize(32 + extra);
    common::write_u16le(file, 30, extra);
    common::write_u16le(file, 32, 0x8000);
    file[34] = hardware;
    file[35] = port_7ffd;
    for (const auto& [page, data] : blocks) {
        // A length of 0xFFFF marks 16384 raw bytes. Data of that size is therefore stored as
        // uncompressed, and data of other sizes is declared as compressed.
        std::uint16_t length = data.size() == 16384 ? 0xFFFF : static_cast<std::uint16_t>(data.size());
        file.push_back(length & 0xFF);
        file.push_back(length >> 8);
        file.push_back(page);
        file.insert(file.end(), data.begin(), data.end());
    }
    return file;
}

TEST(Snapshot, Sna48ReadsRegistersAndPopsPc) {
    auto snap = snapshot::load_into_48k(".SNA", make_sna48(0x8000, 0x1234));
    ASSERT_TRUE(snap.ok()) << snap.error().to_string();
    EXPECT_EQ(snap->pc, 0x1234);
    EXPECT_EQ(snap->sp, 0x8002);
    EXPECT_EQ(snap->af, 0x5566);
    EXPECT_EQ(snap->hl_alt, 0x1111);
    EXPECT_EQ(snap->ix, 0x4444);
    EXPECT_EQ(snap->reg_i, 0x3F);
    EXPECT_EQ(snap->reg_r, 0x85);
    EXPECT_EQ(snap->im, 2);
    EXPECT_EQ(snap->border, 3);
    EXPECT_TRUE(snap->iff1) << "RETN copies IFF2 into IFF1";
    EXPECT_TRUE(snap->iff2);
    EXPECT_EQ(snap->ram[1], 7);

    // Bit 0 alone does not enable interrupts.
    Bytes bit0 = make_sna48();
    bit0[19] = 0x01;
    auto off = snapshot::load_into_48k("sna", bit0);
    ASSERT_TRUE(off.ok());
    EXPECT_FALSE(off->iff1);
    EXPECT_FALSE(off->iff2);

    // The highest SP that still has two bytes of RAM to pop: the PC comes from 0xFFFE and 0xFFFF,
    // and SP wraps round to 0.
    auto top = snapshot::load_into_48k("sna", make_sna48(0xFFFE, 0xABCD));
    ASSERT_TRUE(top.ok());
    EXPECT_EQ(top->pc, 0xABCD);
    EXPECT_EQ(top->sp, 0x0000);
}

TEST(Snapshot, Sna128PlacesBanksAroundThePagedOne) {
    // Pages in banks 0, 5 and 3. Bank 5 is also in the first slot of the file, so that case needs
    // the longer size.
    for (std::uint8_t port : {0x10, 0x15, 0x03}) {
        std::size_t size = ((port & 7) == 5 || (port & 7) == 2) ? 147487 : 131103;
        auto snap = snapshot::load_into_128k("snx", make_sna128(port, size));
        ASSERT_TRUE(snap.ok()) << snap.error().to_string();
        EXPECT_EQ(snap->pc, 0xBEEF);
        EXPECT_EQ(snap->sp, 0x8000);  // not popped
        EXPECT_EQ(snap->port_7ffd, port);
        // Every bank is in the file, whichever is paged.
        for (unsigned bank = 0; bank < 8; ++bank) {
            EXPECT_EQ(snap->ram[bank * 16384], bank) << "port " << int(port) << " bank " << bank;
        }
    }
}

TEST(Snapshot, Z80Version1CompressedWithAndWithoutEndMarker) {
    for (bool marker : {true, false}) {
        // Flags: 0x20 says the data is compressed, 0x01 is bit 7 of R, and bits 1 to 3 hold the
        // border. R is thus 0x7F from the header plus 0x80, giving 0xFF.
        Bytes file = z80_header(0x6000, 0x20 | 0x01 | (4 << 1));
        Bytes data = rle_fill(0x42, 49152);
        data.insert(data.begin() + 4, {0xED, 0xED, 0x00, 0x99});  // a run of zero length writes nothing
        if (marker) data.insert(data.end(), {0x00, 0xED, 0xED, 0x00});
        file.insert(file.end(), data.begin(), data.end());
        auto snap = snapshot::load_into_48k("z80", file);
        ASSERT_TRUE(snap.ok()) << snap.error().to_string();
        EXPECT_EQ(snap->pc, 0x6000);
        EXPECT_EQ(snap->af, 0xAA55);
        EXPECT_EQ(snap->reg_r, 0xFF);
        EXPECT_EQ(snap->border, 4);
        EXPECT_EQ(snap->im, 1);
        EXPECT_EQ(snap->ram[0], 0x42);
        EXPECT_EQ(snap->ram[49151], 0x42);
    }
}

TEST(Snapshot, Z80Version3HardwareModeChoosesRecord) {
    Bytes page = rle_fill(0x11, 16384);
    Bytes raw(16384, 0x22);
    // Pages 8, 4 and 5 go to 0x4000, 0x8000 and 0xC000, which are RAM offsets 0, 0x4000 and
    // 0x8000. The block for page 1 comes last and must not disturb them.
    Bytes mode3 = z80_v3(3, 0, {{8, page}, {4, raw}, {5, page}, {1, raw}});
    auto snap48 = snapshot::load_into_48k("z80", mode3);
    ASSERT_TRUE(snap48.ok()) << snap48.error().to_string();
    EXPECT_EQ(snap48->pc, 0x8000);
    EXPECT_EQ(snap48->ram[0], 0x11);
    EXPECT_EQ(snap48->ram[0x4000], 0x22);
    EXPECT_EQ(snap48->ram[0x8000], 0x11);

    // For a 128K file the bank is the page number less 3, so page 3 fills bank 0 and page 10 fills
    // bank 7.
    Bytes mode4 = z80_v3(4, 0x13, {{3, raw}, {10, page}});
    EXPECT_EQ(snapshot::load_into_48k("z80", mode4).error().to_string(),
              "Z80 v3: the snapshot is for hardware type 4, not a 48K Spectrum");
    auto snap128 = snapshot::load_into_128k("z80", mode4);
    ASSERT_TRUE(snap128.ok()) << snap128.error().to_string();
    EXPECT_EQ(snap128->port_7ffd, 0x13);
    EXPECT_EQ(snap128->ram[0], 0x22);
    EXPECT_EQ(snap128->ram[7 * 16384], 0x11);
}

TEST(Snapshot, ErrorMessages) {
    Bytes short_v2 = z80_header(0);
    short_v2.resize(33);  // additional header length 0
    // Hardware type 3 depends on the version: in version 3 it loads as a 48K machine, as the test
    // above shows, while in version 2 it is refused as not a 48K one.
    Bytes v2_128 = z80_v3(3, 0, {}, 23);
    v2_128.resize(60);
    Bytes truncated_block = z80_v3(0, 0, {{8, Bytes(100, 0)}});
    truncated_block.resize(truncated_block.size() - 1);
    // The block at offset 86 declares 100 bytes but only 99 are left after the cut.
    common::write_u16le(truncated_block, 32 + 54, 100);
    Bytes v1_short = z80_header(0x6000);
    v1_short.resize(30 + 100);
    Bytes overflow = z80_header(0x6000, 0x20);
    Bytes fill = rle_fill(1, 49152);
    overflow.insert(overflow.end(), fill.begin(), fill.end());
    overflow.push_back(7);
    Bytes underflow = z80_header(0x6000, 0x20);
    underflow.push_back(7);
    Bytes sna_bank5 = make_sna128(0x05, 131103);
    Bytes sna_bank2_long = make_sna128(0x02, 131103);

    // The two SP rows lie just outside the range that can hold a PC: 0x3FFE is below RAM, and
    // 0xFFFF has room for one byte only. The "..TAP" row shows that the message gives the
    // extension without its leading dots and in lower case.
    struct Case {
        const char* what;
        bool as_128k;
        std::string extension;
        Bytes bytes;
        std::string message;
    } cases[] = {
        {"sna wrong size", false, "sna", Bytes(100), "SNA must be exactly 49179 bytes, got 100"},
        {"sna sp 0xffff", false, "sna", make_sna48(0xFFFF), "SNA: SP 0xffff outside RAM when reading PC"},
        {"sna sp in rom", false, "sna", make_sna48(0x3FFE), "SNA: SP 0x3ffe outside RAM when reading PC"},
        {"sna128 size", true, "sna", Bytes(200000), "SNA 128K must be 131103 or 147487 bytes, got 200000"},
        {"sna128 bank 5", true, "sna", sna_bank5, "SNA 128K with bank 5 paged must be 147487 bytes, got 131103"},
        {"sna128 bank 2", true, "sna", sna_bank2_long, "SNA 128K with bank 2 paged must be 147487 bytes, got 131103"},
        {"extension", false, "..TAP", Bytes(10), "unsupported snapshot extension: tap"},
        {"z80 short", false, "z80", Bytes(29), "Z80 file too short"},
        {"z80 short 128", true, "z80", Bytes(29), "Z80 file too short"},
        {"v1 on 128", true, "z80", z80_header(0x6000), "Z80 v1 format does not support 128K snapshots"},
        {"v1 uncompressed", false, "z80", v1_short, "Z80 v1 uncompressed: expected 49152 bytes, got 100"},
        {"v1 overflow", false, "z80", overflow, "Z80 decompress: output overflow at offset 772"},
        {"v1 underflow", false, "z80", underflow, "Z80 decompress: expected 49152 bytes, got 1"},
        {"extra header length", true, "z80", short_v2, "Z80: unknown additional header length 0"},
        {"extra header length 48", false, "z80", short_v2, "Z80: unknown additional header length 0"},
        {"v2 128k hardware", false, "z80", v2_128, "Z80 v2: the snapshot is for hardware type 3, not a 48K Spectrum"},
        {"not 128k", true, "z80", z80_v3(1, 0, {{8, Bytes(3, 0)}}),
         "Z80 file is not a 128K snapshot (hw=1, addl_len=54)"},
        {"block truncated", false, "z80", truncated_block, "Z80 block page 8: compressed data truncated"},
    };
    for (const Case& c : cases) {
        std::string got = c.as_128k ? snapshot::load_into_128k(c.extension, c.bytes).error().to_string()
                                    : snapshot::load_into_48k(c.extension, c.bytes).error().to_string();
        EXPECT_EQ(got, c.message) << c.what;
    }
}

// An SNA is sorted by size and a Z80 by its contents, here hardware type 3 of version 3. For a
// missing SNA the failure is therefore that of asking for its size, and for a missing Z80 that of
// reading it.
TEST(Snapshot, LoadSnapshotFileChoosesVariantBySizeAndFallsBack) {
    auto dir = test_support::scratch_dir("snapshot-files");
    test_support::write_file(dir / "game.SNA", make_sna48());
    test_support::write_file(dir / "big.snx", make_sna128(0x10, 131103));
    test_support::write_file(dir / "odd.sna", Bytes(50000));
    Bytes mode3 = z80_v3(3, 0, {{8, Bytes(16384, 9)}});
    test_support::write_file(dir / "v3.z80", mode3);

    auto small = load_snapshot_file(dir / "game.SNA");
    ASSERT_TRUE(small.ok());
    EXPECT_TRUE(std::holds_alternative<Snapshot48>(*small));
    auto big = load_snapshot_file(dir / "big.snx");
    ASSERT_TRUE(big.ok());
    EXPECT_TRUE(std::holds_alternative<Snapshot128>(*big));
    auto v3 = load_snapshot_file(dir / "v3.z80");
    ASSERT_TRUE(v3.ok()) << v3.error().to_string();
    EXPECT_TRUE(std::holds_alternative<Snapshot48>(*v3));

    EXPECT_EQ(load_snapshot_file(dir / "odd.sna").error().to_string(),
              "unrecognised SNA size 50000 (expected 49179, 131103 or 147487)");
    EXPECT_EQ(load_snapshot_file(dir / "missing.z80").error().message(),
              "cannot read Z80: " + (dir / "missing.z80").string());
    EXPECT_EQ(load_snapshot_file(dir / "missing.sna").error().message(),
              "cannot stat " + (dir / "missing.sna").string());
    EXPECT_EQ(load_snapshot_file(dir / "noext").error().to_string(), "unsupported snapshot extension: ");
}

}  // namespace
