// Placing host files under /tmp on the boot card: they live in the card's
// overlay, mtools read them from the image merged with it, and the image file
// stays as it was.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "machines/spectrum_next/next_fixture.hpp"
#include "machines/spectrum_next/sd_fixture.hpp"
#include "support/log_capture.hpp"

namespace spectrum_next_test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPlacement = "sdcard::placement";
constexpr const char* kMedia = "machines::spectrum_next::media";

// Each test works in a scratch directory with its own 40 MB image, so a placement made in one test
// leaves nothing behind for the next.
class NextSdPlacement : public ::testing::Test {
protected:
    void SetUp() override {
        dir = test_support::scratch_dir("next-sd-placement");
        image = make_sd_image(dir, 40);
        pristine = dir / "pristine.img";
        // The reference copy has to be taken before a card is attached, since the later same_file
        // checks compare the image with it.
        fs::copy_file(image, pristine);
        m = blank_next();
    }

    // The image as the card shows it: the file with the overlay written over it.
    fs::path merged() {
        const fs::path path = dir / "merged.img";
        // Copying the image afresh on each call drops sectors merged by an earlier call. Slot 0
        // must hold a card by now.
        fs::copy_file(image, path, fs::copy_options::overwrite_existing);
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        for (const auto& [sector, block] : m->spi.sd0->write_overlay) {
            // The overlay is keyed by sector number: sector 2048 lands at byte 2048 * 512 =
            // 1048576, the start of the partition. The cast comes first so the product is computed
            // as a stream offset.
            file.seekp(static_cast<std::streamoff>(sector) * 512);
            file.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
        }
        // A failed open, seek or write leaves its mark on the stream, so one check after the loop
        // covers them all.
        EXPECT_TRUE(file.good());
        return path;
    }

    // Merges again on every call, so it reads the card as it is now. `card_path` needs its leading
    // slash, because it is appended directly to mtools' "::".
    std::vector<std::uint8_t> card_file(const std::string& card_path) {
        const fs::path out = dir / "copied.out";
        // Without this, a failed mcopy would leave the previous call's bytes to be read as this
        // file's, as the status check below does not stop the function.
        fs::remove(out);
        auto copied = run("mcopy -n -i " + quoted(merged().string() + "@@1M") + " ::" + card_path + " " +
                          quoted(out.string()));
        EXPECT_EQ(copied.status, 0) << copied.output;
        return test_support::read_file(out);
    }

    fs::path dir, image, pristine;
    std::unique_ptr<SpectrumNext> m;
};

TEST_F(NextSdPlacement, AFileGoesToTmpInTheOverlayAndReplacesItsEarlierCopy) {
    const fs::path host = dir / "game.nex";
    test_support::write_file(host, fat_test::pattern_bytes(3000, 1));
    // Attached writable, so that the placement itself has to turn the card copy-on-write.
    ASSERT_TRUE(m->attach_sd(0, image, false));
    test_support::LogCapture log({kPlacement, kMedia}, spdlog::level::info);

    auto placed = m->place_files_on_sd(host);
    ASSERT_TRUE(placed) << placed.error().to_string();
    EXPECT_EQ(*placed, "/tmp/game.nex");
    EXPECT_TRUE(m->spi.sd0->read_only);
    EXPECT_EQ(card_file("/tmp/game.nex"), fat_test::pattern_bytes(3000, 1));

    // Shorter than the first copy, 700 bytes against 3000, so a leftover length or tail would fail
    // the comparison.
    const auto second = fat_test::pattern_bytes(700, 2);
    test_support::write_file(host, second);
    ASSERT_TRUE(m->place_files_on_sd(host));
    EXPECT_EQ(card_file("/tmp/game.nex"), second);

    const std::string warning =
        fmt::format("[sdcard] placing files makes {} copy-on-write for this session", image.string());
    // Two placements but one warning: the second finds the card already copy-on-write. The
    // "placed" message comes once for each.
    EXPECT_EQ(log.count(warning), 1u);
    EXPECT_EQ(log.count(fmt::format("placed {} on the card at /tmp/game.nex", host.string())), 2u);
    EXPECT_TRUE(same_file(image, pristine));
    const fs::path partition = dir / "partition.img";
    // Skipping one block of 1M drops the 2048 sectors ahead of the partition, so partition.img
    // begins with the FAT volume itself.
    ASSERT_EQ(run("dd status=none bs=1M skip=1 if=" + quoted(merged().string()) + " of=" + quoted(partition.string()))
                  .status,
              0);
    fat_test::expect_clean(partition);
}

TEST_F(NextSdPlacement, ATreeIsCopiedWholeWithItsEmptyFolders) {
    const fs::path tree = dir / "tree";
    fs::create_directories(tree / "sub" / "deeper");
    // Holds no file, so it reaches the card only if folders are copied in their own right.
    fs::create_directories(tree / "empty");
    test_support::write_file(tree / "a.txt", {'h', 'i'});
    test_support::write_file(tree / "sub" / "deeper" / "b.bin", fat_test::pattern_bytes(5000, 3));
    ASSERT_TRUE(m->attach_sd(0, image, true));
    test_support::LogCapture log({kPlacement}, spdlog::level::info);

    auto placed = m->place_files_on_sd(tree);
    ASSERT_TRUE(placed) << placed.error().to_string();
    EXPECT_EQ(*placed, "/tmp/tree");
    EXPECT_TRUE(log.texts().empty()) << "a read-only card is used as it is";

    auto listed = run("mdir -/ -b -i " + quoted(merged().string() + "@@1M") + " ::/tmp/tree");
    ASSERT_EQ(listed.status, 0) << listed.output;
    std::vector<std::string> lines;
    // A last line without a newline is still taken, since substr stops at the end of the text; a
    // closing newline adds no empty entry.
    for (std::size_t at = 0; at < listed.output.size();) {
        const std::size_t end = listed.output.find('\n', at);
        lines.push_back(listed.output.substr(at, end - at));
        at = end == std::string::npos ? listed.output.size() : end + 1;
    }
    // Sorting makes the comparison independent of the order in which mdir lists the entries.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"::/tmp/tree/a.txt", "::/tmp/tree/empty/", "::/tmp/tree/sub/",
                                               "::/tmp/tree/sub/deeper/", "::/tmp/tree/sub/deeper/b.bin"}));
    EXPECT_EQ(card_file("/tmp/tree/sub/deeper/b.bin"), fat_test::pattern_bytes(5000, 3));
    EXPECT_TRUE(same_file(image, pristine));
}

TEST_F(NextSdPlacement, SectorZeroIsJudgedAsTheCardShowsIt) {
    const fs::path host = dir / "x.bin";
    test_support::write_file(host, {1, 2, 3});
    // Saved now because the second half zeroes this sector in the image file and then needs it for
    // the overlay.
    const std::vector<std::uint8_t> mbr = dd_sectors(image, 0, 1);
    {
        ASSERT_TRUE(m->attach_sd(0, image, true));
        m->spi.sd0->write_overlay[0] = std::vector<std::uint8_t>(512, 0);  // the guest wiped the MBR
        auto placed = m->place_files_on_sd(host);
        ASSERT_FALSE(placed);
        EXPECT_EQ(placed.error().to_string(), "the card has no FAT partition");
    }
    {
        // conv=notrunc keeps the rest of the image; without it dd would cut the file down to 512
        // bytes.
        ASSERT_EQ(run("dd status=none conv=notrunc bs=512 count=1 if=/dev/zero of=" + quoted(image.string())).status, 0);
        ASSERT_TRUE(m->attach_sd(0, image, true));
        m->spi.sd0->write_overlay[0] = mbr;  // the guest wrote a partition table
        auto placed = m->place_files_on_sd(host);
        ASSERT_TRUE(placed) << placed.error().to_string();
        EXPECT_EQ(card_file("/tmp/x.bin"), (std::vector<std::uint8_t>{1, 2, 3}));
    }
}

TEST_F(NextSdPlacement, RefusalsAndTheirMessages) {
    const fs::path host = dir / "x.bin";
    test_support::write_file(host, {1});
    // Slot 0 is still empty here, yet the path is what gets reported: the name is checked before
    // the slot.
    EXPECT_EQ(m->place_files_on_sd(dir / "..").error().to_string(),
              (dir / "..").string() + " names no file or directory");
    EXPECT_EQ(m->place_files_on_sd(host).error().to_string(), "SD slot 0 is empty");
    // 1 << 20 zero bytes make 2048 blank sectors, so sector 0 has no partition table.
    ASSERT_TRUE(m->attach_sd_image(0, std::vector<std::uint8_t>(1 << 20, 0)));
    EXPECT_EQ(m->place_files_on_sd(dir / "missing").error().to_string(),
              (dir / "missing").string() + ": No such file or directory");
    EXPECT_EQ(m->place_files_on_sd(host).error().to_string(), "the card has no FAT partition");
    // The card stays in its slot without a store, which gives a different message from an empty
    // slot.
    m->spi.sd0->store.reset();
    EXPECT_EQ(m->place_files_on_sd(host).error().to_string(), "no SD image is attached");
}

}  // namespace
}  // namespace spectrum_next_test
