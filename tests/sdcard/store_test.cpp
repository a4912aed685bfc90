/*
 * Exercises two sector stores, one over a buffer in memory and one over an image file, for their
 * bounds, write permission and failure reports. Both are filled by patterned, so an expected
 * sector is computed again rather than kept. File-backed stores here get a null last argument, so
 * a flush completes before it returns and the file can be compared at once. Tests that count log
 * lines create their LogCapture before the store, so messages from opening count too.
 */
#include "sdcard/store.hpp"

#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "support/paths.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Adding i / 512 makes sectors differ: i alone repeats every 256 bytes, so every sector would look
// the same. Sector 3 starts at i = 1536, giving 3 + 1536 = 1539, which is stored as 3.
Bytes patterned(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i / 512 + i);
    return bytes;
}

TEST(MemoryImage, ReadsWholeSectorsOnlyAndRefusesWrites) {
    // A trailing partial sector does not count: 511 bytes hold no sector, and 1000 bytes hold one
    // with 488 bytes left over.
    const struct {
        std::size_t size;
        std::uint64_t sectors;
    } cases[] = {{0, 0}, {511, 0}, {1000, 1}, {1024, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        sdcard::MemoryImage image(common::ByteBuffer(patterned(c.size)));
        EXPECT_EQ(image.sector_count(), c.sectors);
        std::array<std::uint8_t, 512> buffer{};
        if (c.sectors > 0) {
            ASSERT_TRUE(image.read_sector(static_cast<std::uint32_t>(c.sectors - 1), buffer));
            EXPECT_EQ(buffer[0], patterned(c.size)[(c.sectors - 1) * 512]);
        }
        // The sector count is itself the first index out of range; for the empty image that is
        // already sector 0.
        EXPECT_FALSE(image.read_sector(static_cast<std::uint32_t>(c.sectors), buffer));
        EXPECT_FALSE(image.write_sector(0, buffer));
        EXPECT_TRUE(image.is_read_only());
        EXPECT_FALSE(image.flush_pending());
    }
}

struct RawImage {
    RawImage(std::string_view name, std::size_t size, bool read_only) {
        path = test_support::scratch_dir(name) / "card.img";
        test_support::write_file(path, patterned(size));
        auto file = sdcard::ImageFile::open(path, read_only ? sdcard::ImageFile::Mode::read_only
                                                            : sdcard::ImageFile::Mode::read_write);
        EXPECT_TRUE(file.ok());
        // The division rounds down, so a 1000-byte file is given to the store as one sector.
        store = std::make_unique<sdcard::RawImageFile>(std::make_shared<const sdcard::ImageFile>(std::move(*file)),
                                                       size / 512, read_only, nullptr);
    }
    std::filesystem::path path;
    std::unique_ptr<sdcard::RawImageFile> store;
};

TEST(RawImageFile, ReadsAndWritesInPlace) {
    RawImage image("raw-rw", 4 * 512, false);
    std::array<std::uint8_t, 512> buffer{};
    ASSERT_TRUE(image.store->read_sector(3, buffer));
    const Bytes original = patterned(4 * 512);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.end()), Bytes(original.begin() + 3 * 512, original.end()));
    buffer.fill(0xC3);
    ASSERT_TRUE(image.store->write_sector(1, buffer));
    image.store->flush();  // no worker: synchronous
    EXPECT_FALSE(image.store->flush_pending());
    EXPECT_FALSE(image.store->sync_failed());
    const Bytes on_disk = test_support::read_file(image.path);
    EXPECT_EQ(Bytes(on_disk.begin() + 512, on_disk.begin() + 1024), Bytes(512, 0xC3));
    // The first byte after the written sector keeps its pattern value 2, which shows that the
    // write stopped at 512 bytes.
    EXPECT_EQ(on_disk[1024], original[1024]);
}

TEST(RawImageFile, NeverReadsOrWritesPastTheImageEnd) {
    sdcard_test::LogCapture log;
    RawImage image("raw-end", 1000, false);
    EXPECT_EQ(image.store->sector_count(), 1u);
    std::array<std::uint8_t, 512> buffer{};
    EXPECT_TRUE(image.store->read_sector(0, buffer));
    EXPECT_FALSE(image.store->read_sector(1, buffer));
    EXPECT_FALSE(image.store->write_sector(1, buffer));
    EXPECT_FALSE(image.store->write_sector(0xFFFFFFFF, buffer));
    EXPECT_EQ(std::filesystem::file_size(image.path), 1000u) << "the image never grows";
    // One read and two writes were refused above, yet they share a single warning.
    EXPECT_EQ(log.matching("past the end of the image").size(), 1u) << "warned once";
}

TEST(RawImageFile, ARunOfFailingWritesIsReportedOnceWithItsCause) {
    sdcard_test::LogCapture log;
    const auto path = test_support::scratch_dir("raw-failing") / "card.img";
    test_support::write_file(path, patterned(4 * 512));
    // A descriptor open for reading only: every write fails.
    auto file = sdcard::ImageFile::open(path, sdcard::ImageFile::Mode::read_only);
    ASSERT_TRUE(file.ok());
    // The store is told it is writable, so the writes reach the descriptor and fail there instead
    // of being refused up front.
    sdcard::RawImageFile store(std::make_shared<const sdcard::ImageFile>(std::move(*file)), 4, false, nullptr);
    std::array<std::uint8_t, 512> buffer{};
    for (std::uint32_t sector = 0; sector < 4; ++sector) EXPECT_FALSE(store.write_sector(sector, buffer));
    const auto warnings = log.matching("raw-image write failed");
    ASSERT_EQ(warnings.size(), 1u);
    // The one warning describes the first failure of the run, hence sector 0 and not 3.
    EXPECT_NE(warnings[0].text.find("at sector 0: Bad file descriptor"), std::string::npos) << warnings[0].text;
}

TEST(RawImageFile, ReadOnlyStoreRefusesWritesSilently) {
    sdcard_test::LogCapture log;
    RawImage image("raw-ro", 2 * 512, true);
    std::array<std::uint8_t, 512> buffer{};
    buffer.fill(0x11);
    EXPECT_FALSE(image.store->write_sector(0, buffer));
    image.store->flush();
    EXPECT_TRUE(image.store->is_read_only());
    EXPECT_EQ(test_support::read_file(image.path), patterned(2 * 512));
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
