/*
 * Builds .nex and FXI files byte by byte in memory and checks what nex::load and fxi::parse make
 * of them. The two builders produce well-formed files by default and take parameters that spoil
 * one thing, such as the length or the version, so that a test meets a chosen error. Errors are
 * compared as full text, which makes their wording, offsets and numbers part of what is tested.
 * Loaded .nex banks point into the file buffer instead of copying it, so a test keeps that buffer
 * alive while it looks at them.
 */
#include <gtest/gtest.h>

#include "spectrum/fxi.hpp"
#include "spectrum/nex.hpp"

namespace {

using namespace spectrum;
using Bytes = std::vector<std::uint8_t>;

Bytes nex_file(std::uint8_t screen_flags, std::initializer_list<unsigned> banks, std::size_t screen_bytes,
               std::size_t shortfall = 0) {
    // Zero-filled header and screen area: fields not set below stay 0, including the version bytes
    // after "Next".
    Bytes file(512 + screen_bytes);
    file[0] = 'N', file[1] = 'e', file[2] = 'x', file[3] = 't';
    file[10] = screen_flags;
    file[11] = 0xFE;  // border: only bits 0-2 kept
    // 0xFE & 7 = 6 is the border the tests expect; the bits above must be dropped. The program
    // counter below is stored low byte first, giving 0x8000.
    file[14] = 0x00, file[15] = 0x80;
    // The header has one presence byte per bank, for banks 0 to 111, starting at offset 18.
    for (unsigned bank : banks) file[18 + bank] = 1;
    // Banks in file order (5, 2, 0, 1, 3, 4, 6...), each filled with its number.
    for (unsigned bank : {5u, 2u, 0u, 1u, 3u, 4u}) {
        if (file[18 + bank]) file.insert(file.end(), 16384, static_cast<std::uint8_t>(bank));
    }
    for (unsigned bank = 6; bank < 112; ++bank) {
        if (file[18 + bank]) file.insert(file.end(), 16384, static_cast<std::uint8_t>(bank));
    }
    // Cuts the end of the file, so a shortfall of 1 damages just the last bank stored.
    file.resize(file.size() - shortfall);
    return file;
}

TEST(Nex, BanksFollowScreensInLoadingOrder) {
    struct Case {
        std::uint8_t flags;
        // Bytes between the header and the first bank. Flags 0x81 are 0x01 with bit 7 added, which
        // leaves out 512 bytes: the banks start at 49664 instead of 50176.
        std::size_t screen_bytes;
    } cases[] = {{0x01, 512 + 49152}, {0x81, 49152}, {0x02, 6912}, {0x00, 0}, {0x1C, 512 + 12288 + 6144 + 12288}};
    for (const Case& c : cases) {
        // The banks are asked for as 0, 5, 17 but come back as 5, 0, 17, the order of the file.
        Bytes file = nex_file(c.flags, {0, 5, 17}, c.screen_bytes);
        auto nex = nex::load(file);
        ASSERT_TRUE(nex.ok()) << nex.error().to_string();
        EXPECT_EQ(nex->header.border, 6);
        EXPECT_EQ(nex->header.pc, 0x8000);
        ASSERT_EQ(nex->banks.size(), 3u);
        EXPECT_EQ(nex->banks[0].number, 5);
        EXPECT_EQ(nex->banks[1].number, 0);
        EXPECT_EQ(nex->banks[2].number, 17);
        // The distance between the pointers is the file offset of the first bank, so a wrongly
        // counted screen shows up here.
        EXPECT_EQ(nex->banks[0].data.data() - file.data(), static_cast<std::ptrdiff_t>(512 + c.screen_bytes))
            << "flags " << int(c.flags);
        EXPECT_EQ(nex->banks[2].data[16383], 17);
    }
}

// Files older than V1.3 keep their banks after the counted screens: the bank
// offset, extended screen and copper fields are not looked at.
TEST(Nex, OlderVersionsIgnoreTheV13Fields) {
    Bytes file = nex_file(0x40, {2}, 0);
    std::copy_n("NextV1.2", 8, file.begin());
    // High byte of a little-endian field: 0x10 << 8 = 4096. If it were used, the bank would not be
    // found at 512, right after the header.
    file[145] = 0x10;  // bank offset 4096
    file[152] = 1;     // 320x256 Layer 2 screen
    file[153] = 1;     // copper code
    auto nex = nex::load(file);
    ASSERT_TRUE(nex.ok()) << nex.error().to_string();
    EXPECT_EQ(nex->banks[0].data.data() - file.data(), 512);
}

TEST(Nex, Errors) {
    // 600 zero bytes are enough for the header, so the length check passes and the signature is
    // what fails.
    Bytes unsigned_file(600);
    EXPECT_EQ(nex::check_header(Bytes(511)).error().to_string(),
              "not a .nex file: 511 bytes, shorter than the 512-byte header");
    EXPECT_EQ(nex::load(unsigned_file).error().to_string(), "not a .nex file: missing 'Next' signature");
    // One byte is missing from the end, so bank 3 is whole and the error names bank 40.
    EXPECT_EQ(nex::load(nex_file(0, {3, 40}, 0, 1)).error().to_string(),
              ".nex truncated: bank 40 extends past the end of file");
}

// One FXI image; regions as (kind, stored bytes, size, address).
struct Region {
    std::uint8_t kind;
    Bytes data;
    // Length in memory, separate from the stored bytes: BSS stores none and still has a size.
    std::uint16_t size;
    std::uint16_t address;
};

// Layout: a 17-byte header, 7 bytes per region, 2 per relocation, then the data of the regions in
// order. length_adjust shifts only the Total Length field, leaving the bytes themselves alone.
Bytes fxi_image(const std::vector<Region>& regions, std::vector<std::uint16_t> relocations = {},
                std::uint8_t version = 3, int length_adjust = 0) {
    Bytes image(17);
    image[0] = 'F', image[1] = 'X', image[2] = 'I', image[3] = 0;
    image[4] = version;
    image[5] = 0x42;
    // Bit 0 announces relocations; bit 1 is set in both cases and comes back as flag_bit_1.
    image[6] = relocations.empty() ? 0x02 : 0x03;
    image[9] = 0x00, image[10] = 0x90;  // entry
    image[11] = 0x00, image[12] = 0xC0;
    image[13] = 0xFF;
    image[14] = static_cast<std::uint8_t>(regions.size());
    image[15] = static_cast<std::uint8_t>(relocations.size());
    for (const Region& r : regions) {
        image.insert(image.end(), {r.kind, static_cast<std::uint8_t>(r.data.size()),
                                   static_cast<std::uint8_t>(r.data.size() >> 8), static_cast<std::uint8_t>(r.size),
                                   static_cast<std::uint8_t>(r.size >> 8), static_cast<std::uint8_t>(r.address),
                                   static_cast<std::uint8_t>(r.address >> 8)});
    }
    for (auto rel : relocations) image.insert(image.end(), {static_cast<std::uint8_t>(rel), static_cast<std::uint8_t>(rel >> 8)});
    for (const Region& r : regions) image.insert(image.end(), r.data.begin(), r.data.end());
    auto total = static_cast<std::uint16_t>(static_cast<int>(image.size()) + length_adjust);
    image[7] = total & 0xFF;
    image[8] = total >> 8;
    return image;
}

TEST(Fxi, ParsesImageChains) {
    // The end marker is the magic with 0xFF in the place of the version.
    Bytes end_marker = {'F', 'X', 'I', 0, 0xFF};
    auto empty = fxi::parse(end_marker);
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());
    EXPECT_TRUE(fxi::parse(Bytes{})->empty());

    // The first image is 17 + 2 * 7 + 2 + 3 = 36 bytes long, so the parser has to find the second
    // one at offset 36 through Total Length.
    Bytes file = fxi_image({{0, {1, 2, 3}, 8, 0x8000}, {2, {}, 4096, 0xA000}}, {0x8001});
    Bytes second = fxi_image({{1, {9}, 1, 0x6000}});
    file.insert(file.end(), second.begin(), second.end());
    auto images = fxi::parse(file);
    ASSERT_TRUE(images.ok()) << images.error().to_string();
    ASSERT_EQ(images->size(), 2u);
    const FxiImage& first = (*images)[0];
    EXPECT_EQ(first.entry, 0x9000);
    EXPECT_EQ(first.page_address, 0xC000);
    EXPECT_FALSE(first.page.has_value());
    EXPECT_TRUE(first.has_relocations);
    EXPECT_TRUE(first.flag_bit_1);
    EXPECT_EQ(first.header_byte_5, 0x42);
    EXPECT_EQ(first.relocations, std::vector<std::uint16_t>{0x8001});
    ASSERT_EQ(first.regions.size(), 2u);
    EXPECT_EQ(first.regions[0].data, (Bytes{1, 2, 3}));
    EXPECT_EQ(first.regions[1].data.size(), 0u);
    EXPECT_EQ(first.regions[1].size, 4096);
    EXPECT_EQ((*images)[1].regions[0].address, 0x6000);

    file.insert(file.end(), end_marker.begin(), end_marker.end());
    file.insert(file.end(), {1, 2, 3});  // ignored after the end marker
    EXPECT_EQ(fxi::parse(file)->size(), 2u);
}

TEST(Fxi, Errors) {
    // An image without regions is the bare 17-byte header, which puts whatever follows it at
    // offset 17.
    Bytes two_images = fxi_image({});
    Bytes bad_second = fxi_image({}, {}, 2);
    two_images.insert(two_images.end(), bad_second.begin(), bad_second.end());
    Bytes trailing = fxi_image({});
    trailing.insert(trailing.end(), {0, 0});
    Bytes short_header = {'F', 'X', 'I', 0, 3, 0, 0};
    Bytes too_long = fxi_image({}, {}, 3, 5);
    Bytes tiny = fxi_image({});
    // Lowers Total Length from 17 to 10; its high byte is already 0.
    tiny[7] = 10;

    struct Case {
        Bytes file;
        // An empty message means that the file must parse. In the other rows the lengths follow
        // from the layout: one region with 3 stored bytes makes 17 + 7 + 3 = 27, and an adjustment
        // of -1 declares 26.
        std::string message;
    } cases[] = {
        {Bytes{'F', 'X', 'I'}, "no fxi image at offset 0: the magic is not FXI\\0"},
        {trailing, "no fxi image at offset 17: the magic is not FXI\\0"},
        {fxi_image({}, {}, 2), "fxi image at offset 0: version 2 is not read: only version 3 is"},
        {two_images, "fxi image at offset 17: version 2 is not read: only version 3 is"},
        {short_header, "fxi image at offset 0: the header needs 17 bytes, 7 remain"},
        {tiny, "fxi image at offset 0: Total Length 10 is shorter than the header"},
        {too_long, "fxi image at offset 0: Total Length 22 runs past the file, 17 bytes remain"},
        {fxi_image({{0, {1, 2}, 8, 0}}, {}, 3, -9),
         "fxi image at offset 0: 1 regions and 0 relocations run past Total Length 17"},
        {fxi_image({{0, {1, 2, 3}, 2, 0}}), "fxi image at offset 0: region 0 writes 3 bytes into 2"},
        {fxi_image({{1, {1, 2, 3}, 8, 0}}, {}, 3, -1),
         "fxi image at offset 0: region 0's 3 bytes run past Total Length 26"},
        {fxi_image({{2, {1}, 8, 0}}), "fxi image at offset 0: BSS region 0 carries 1 bytes"},
        {fxi_image({{0, {}, 8, 0}, {3, {}, 8, 0}}),
         "fxi image at offset 0: region 1 has kind 3, which is not CODE, DATA or BSS"},
        {fxi_image({{0, {}, 8, 0}}, {}, 3, 0), ""},
    };
    for (const Case& c : cases) {
        auto result = fxi::parse(c.file);
        if (c.message.empty()) {
            EXPECT_TRUE(result.ok());
        } else {
            // ASSERT stops the test here, because error() on the next line needs a failed result.
            ASSERT_FALSE(result.ok()) << c.message;
            EXPECT_EQ(result.error().to_string(), c.message);
        }
    }
}

TEST(Fxi, RegionsMustAccountForTotalLength) {
    Bytes image = fxi_image({{0, {1}, 8, 0}});
    image.push_back(0);  // a byte no region claims
    // The image is 17 + 7 + 1 = 25 bytes before the extra one. Declaring 26 makes the length match
    // the file, so only the sum over the regions can reveal the stray byte.
    image[7] = static_cast<std::uint8_t>(image.size());
    EXPECT_EQ(fxi::parse(image).error().to_string(),
              "fxi image at offset 0: the regions account for 25 bytes of Total Length 26");
}

}  // namespace
