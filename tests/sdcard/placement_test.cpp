/*
 * Places host files and folders onto a FAT volume through a copy-on-write card and checks that the
 * writes land in the card's overlay while the image stays as it was. CardFixture supplies the
 * chain: an image file, an SdCard over it, a CardStream limited to the partition, and a Volume
 * mounted on that stream. Results are read back from a dump of the card by fsck.fat and mtools, so
 * they do not rest on the code that wrote them. The CardStream tests use small memory stores and
 * look at sector boundaries, the end of the card and failed reads.
 */
#include "sdcard/placement.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "sdcard/fat_test_support.hpp"
#include "sdcard/lib.hpp"
#include "sdcard/store.hpp"

namespace {

using fat_test::expect_clean;
using fat_test::make_card_image;
using fat_test::pattern_bytes;
using fat_test::quoted;
using fat_test::run;
using sdcard::SdCard;
using sdcard::fat::Volume;
using sdcard::placement::CardStream;
namespace fs = std::filesystem;

constexpr std::uint32_t card_megabytes = 48;
// 2048 * 512 = 1048576 bytes, the 1 MiB that the "@@1M" suffix gives to mtools further down.
constexpr std::uint64_t partition_start = 2048 * 512;
// 48 MiB is 98304 sectors; less the 2048 ahead of the partition that leaves 96256 sectors, or
// 49283072 bytes.
constexpr std::uint64_t partition_bytes = (card_megabytes * 2048 - 2048) * std::uint64_t{512};

std::vector<std::uint8_t> read_all(CardStream& stream) {
    std::vector<std::uint8_t> bytes(stream.size());
    // A failed read is recorded, yet the buffer is still returned, so the caller's own comparison
    // runs as well.
    EXPECT_TRUE(stream.read(0, bytes).ok());
    return bytes;
}

std::vector<std::uint8_t> mtype_bytes(const std::string& volume, const std::string& path) {
    // In mtools "::" names the root of the image given with -i, and the path follows it.
    auto typed = run("mtype -i " + quoted(volume) + " " + quoted("::" + path));
    EXPECT_EQ(typed.status, 0) << typed.output;
    return {typed.output.begin(), typed.output.end()};
}

// A copy-on-write card over an mkfs.fat card image, mounted for placement.
struct CardFixture {
    // The order counts: the image's bytes are saved before the card is opened, and the stream is
    // made last because it works on the card. Asking for read-only is what sends writes to the
    // overlay.
    explicit CardFixture(const std::string& name) : dir(test_support::scratch_dir(name)) {
        image = make_card_image(dir, card_megabytes);
        original = test_support::read_file(image);
        auto opened = sdcard::open_sd_image(image, true);
        EXPECT_TRUE(opened.ok());
        card = std::move(*opened);
        stream = std::make_unique<CardStream>(*card, partition_start, partition_bytes);
    }
    Volume mount() {
        auto volume = Volume::mount(*stream);
        EXPECT_TRUE(volume.ok()) << volume.error().to_string();
        return std::move(*volume);
    }
    // The whole card as it shows itself, overlay applied; fsck.fat gets the
    // partition in a file of its own.
    fs::path dump_card() {
        // A length beyond the card is cut to the card's size, so the largest value asks for all of
        // it.
        CardStream whole(*card, 0, UINT64_MAX);
        const auto bytes = read_all(whole);
        // fsck.fat needs the file system at the start of its file, while dump.img keeps the
        // partition table and is read at an offset.
        test_support::write_file(dir / "partition.img",
                                 std::vector<std::uint8_t>(bytes.begin() + partition_start, bytes.end()));
        test_support::write_file(dir / "dump.img", bytes);
        return dir / "dump.img";
    }

    fs::path dir;
    fs::path image;
    std::vector<std::uint8_t> original;
    std::unique_ptr<SdCard> card;
    // Declared after card, so it is destroyed before the card it was built on.
    std::unique_ptr<CardStream> stream;
};

// The tree mixes a file of many clusters, an empty file, nested folders and a name with a space,
// which does not fit a short FAT name.
TEST(Placement, PlacesATreeIntoTheOverlayInNameOrder) {
    CardFixture fixture("placement-tree");
    const auto host = fixture.dir / "host";
    fs::create_directories(host / "a" / "deeper");
    test_support::write_file(host / "b.txt", pattern_bytes(12, 1));
    test_support::write_file(host / "A.BIN", pattern_bytes(100000, 2));
    test_support::write_file(host / "a" / "inner data.bin", pattern_bytes(3000, 3));
    test_support::write_file(host / "a" / "deeper" / "x", {});
    {
        // The volume is unmounted and gone at the end of this scope, before the overlay is
        // examined and dumped.
        Volume volume = fixture.mount();
        auto placed = sdcard::placement::place_tree(volume, host, "/tmp/");
        ASSERT_TRUE(placed.ok()) << placed.error().to_string();
        // Placing again into "tmp" replaces b.txt in place.
        const auto again = fixture.dir / "again";
        fs::create_directories(again);
        test_support::write_file(again / "b.txt", pattern_bytes(700, 4));
        // "/tmp/" and "tmp" lead to the same folder. The second placement grows b.txt from 12 to
        // 700 bytes and has to leave the other entries alone.
        ASSERT_TRUE(sdcard::placement::place_tree(volume, again, "tmp").ok());

        auto tmp = volume.read_dir("tmp");
        ASSERT_TRUE(tmp.ok());
        std::vector<std::string> names;
        for (const auto& entry : *tmp) names.push_back(entry.name);
        // Names are placed in byte order, where capitals precede small letters: A.BIN, a, b.txt. A
        // single b.txt shows that the replacement added no second entry.
        EXPECT_EQ(names, (std::vector<std::string>{".", "..", "A.BIN", "a", "b.txt"}));
        ASSERT_TRUE(volume.unmount().ok());
    }

    EXPECT_EQ(test_support::read_file(fixture.image), fixture.original);
    ASSERT_FALSE(fixture.card->write_overlay.empty());
    const auto& [sector, block] = *fixture.card->write_overlay.begin();
    const auto served = fixture.card->read_block(sector);
    // Reading the card has to give the overlaid block instead of the image's sector; the data
    // follows two leading bytes.
    EXPECT_TRUE(std::equal(block.begin(), block.end(), served.begin() + 2));

    // dump_card also writes the partition.img that the next line checks, so it has to run first.
    const std::string dump = fixture.dump_card().string() + "@@1M";
    expect_clean(fixture.dir / "partition.img");
    EXPECT_EQ(mtype_bytes(dump, "tmp/A.BIN"), pattern_bytes(100000, 2));
    EXPECT_EQ(mtype_bytes(dump, "tmp/b.txt"), pattern_bytes(700, 4));
    EXPECT_EQ(mtype_bytes(dump, "tmp/a/inner data.bin"), pattern_bytes(3000, 3));
    // x is empty, so printing it would prove nothing; listing it shows that it exists.
    EXPECT_EQ(run("mdir -i " + quoted(dump) + " ::tmp/a/deeper/x").status, 0);
}

TEST(Placement, FailuresEndThePlacementWithTheirMessages) {
    CardFixture fixture("placement-errors");
    const auto host = fixture.dir / "host";
    fs::create_directories(host / "dir");
    fs::create_directory_symlink(host / "dir", host / "link");
    ASSERT_EQ(::mkfifo((fixture.dir / "fifo-host").c_str(), 0600), 0);
    fs::create_directories(fixture.dir / "fifo");
    fs::rename(fixture.dir / "fifo-host", fixture.dir / "fifo" / "pipe");
    fs::path deep = fixture.dir / "deep";
    fs::path too_deep;
    // Builds 66 nested levels and remembers the 65th, the first one beyond the limit of 64 and the
    // one the error has to name.
    for (int depth = 1; depth <= 66; ++depth) {
        deep /= "d";
        if (depth == 65) too_deep = deep;
    }
    fs::create_directories(deep);

    Volume volume = fixture.mount();
    // Measured before anything is placed. The "too big" case relies on this number, so it comes
    // first, ahead of cases that use up space.
    const std::uint64_t free_bytes = std::uint64_t{*volume.free_clusters()} * volume.cluster_size();
    struct Case {
        const char* what;
        std::function<common::Result<void>()> place;
        std::string error;
    };
    // The cases share one volume and run in order. The link case fails on its symbolic link after
    // it has created /h, and the last case needs that folder to be there.
    const Case cases[] = {
        {"too big",
         [&] {
             return sdcard::placement::place_file(volume, "/big.bin", std::vector<std::uint8_t>(free_bytes + 1));
         },
         "/big.bin needs " + std::to_string(free_bytes + 1) + " bytes and the card has " + std::to_string(free_bytes) +
             " free"},
        {"missing host folder",
         [&] { return sdcard::placement::place_tree(volume, fixture.dir / "missing", "/m"); },
         "reading " + (fixture.dir / "missing").string() + ": No such file or directory"},
        {"link to a folder", [&] { return sdcard::placement::place_tree(volume, host, "/h"); },
         "reading " + (host / "link").string() + ": symbolic links are not followed"},
        {"fifo", [&] { return sdcard::placement::place_tree(volume, fixture.dir / "fifo", "/f"); },
         "reading " + (fixture.dir / "fifo" / "pipe").string() + ": a FIFO, not a regular file"},
        {"too deep", [&] { return sdcard::placement::place_tree(volume, fixture.dir / "deep", "/deep"); },
         too_deep.string() + " is more than 64 levels deep"},
        {"no parent", [&] { return sdcard::placement::create_dir(volume, "/no/such"); },
         "creating directory /no/such on the card: no such directory: /no"},
        {"file over a folder", [&] { return sdcard::placement::place_file(volume, "/h", {}); },
         "creating /h on the card: 'h' is a directory"},
    };
    for (const Case& c : cases) {
        const std::size_t overlay_before = fixture.card->write_overlay.size();
        auto result = c.place();
        ASSERT_FALSE(result.ok()) << c.what;
        EXPECT_EQ(result.error().to_string(), c.error) << c.what;
        if (std::string(c.what) == "too big") {
            // The size check comes before the first write, so a file that cannot fit leaves no
            // partial data behind.
            EXPECT_EQ(fixture.card->write_overlay.size(), overlay_before);  // nothing of it was written
        }
    }
    EXPECT_EQ(sdcard::placement::mount_context(common::Error("boom")).message(),
              "mounting the card's FAT volume: boom");
}

// Ten bytes at offset 1020 straddle a sector boundary: 4 go to the end of sector 1 and 6 to the
// start of sector 2. The overlay holds whole sectors, so the other 508 and 506 bytes have to be
// filled in from the store.
TEST(CardStream, PartialWritesKeepTheRestOfEachSector) {
    std::vector<std::uint8_t> image = pattern_bytes(8 * 512, 9);
    SdCard card(std::make_unique<sdcard::MemoryImage>(common::ByteBuffer(image)), true);
    CardStream stream(card, 0, 1 << 20);
    // The stream was asked for 1 MiB but the card has 8 sectors, so its size is 4096 bytes.
    EXPECT_EQ(stream.size(), 8u * 512);
    const std::vector<std::uint8_t> patch(10, 0xEE);
    ASSERT_TRUE(stream.write(1020, patch).ok());

    ASSERT_EQ(card.write_overlay.size(), 2u);
    std::vector<std::uint8_t> expected = image;
    std::copy(patch.begin(), patch.end(), expected.begin() + 1020);
    EXPECT_EQ(card.write_overlay.at(1), std::vector<std::uint8_t>(expected.begin() + 512, expected.begin() + 1024));
    EXPECT_EQ(card.write_overlay.at(2), std::vector<std::uint8_t>(expected.begin() + 1024, expected.begin() + 1536));
    EXPECT_EQ(read_all(stream), expected);
    // The store's own bytes are unchanged, although the stream now reads back the patched ones.
    EXPECT_TRUE(std::ranges::equal(static_cast<sdcard::MemoryImage&>(*card.store).data.bytes(), image));

    std::array<std::uint8_t, 2> past_end{};
    // Two bytes at offset 4095 reach one byte past the end; the whole request fails instead of
    // being shortened.
    EXPECT_FALSE(stream.read(8 * 512 - 1, past_end).ok());
    EXPECT_FALSE(stream.write(8 * 512 - 1, past_end).ok());
}

// A memory image whose sector 3 cannot be read.
class UnreadableSector3 final : public sdcard::SectorStore {
public:
    // The buffer is filled with the sector number even for the failing sector, so a caller that
    // ignored the result would pass on plausible data.
    bool read_sector(std::uint32_t sector, sdcard::SectorBuffer buffer) override {
        std::fill(buffer.begin(), buffer.end(), static_cast<std::uint8_t>(sector));
        return sector != 3;
    }
    // Refuses writes, so the last write of the test can succeed just through the overlay.
    bool write_sector(std::uint32_t, sdcard::SectorBytes) override { return false; }
    void flush() override {}
    bool flush_pending() const override { return false; }
    void wait_flushed() override {}
    std::uint64_t sector_count() const override { return 8; }
    bool is_read_only() const override { return true; }
    bool sync_failed() const override { return false; }
};

TEST(CardStream, ASectorTheStoreCannotGiveIsAnError) {
    SdCard card(std::make_unique<UnreadableSector3>(), true);
    CardStream stream(card, 0, 8 * 512);
    std::vector<std::uint8_t> bytes(2 * 512);
    ASSERT_TRUE(stream.read(1024, std::span(bytes).first(512)).ok());
    EXPECT_EQ(bytes[0], 2);
    // 1024 bytes from offset 1024 cover sectors 2 and 3, so the good sector does not save the
    // request.
    auto read = stream.read(1024, bytes);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().to_string(), "cannot read sector 3 of the card");
    // Four bytes inside sector 3 need the rest of it read first, and that read fails.
    auto patched = stream.write(3 * 512 + 10, std::span(bytes).first(4));
    ASSERT_FALSE(patched.ok()) << "a part of the sector would have been zeros";
    EXPECT_EQ(patched.error().to_string(), "cannot read sector 3 of the card");
    EXPECT_TRUE(card.write_overlay.empty());
    EXPECT_TRUE(stream.write(3 * 512, std::span(bytes).first(512)).ok()) << "a whole sector needs no read";
}

}  // namespace
