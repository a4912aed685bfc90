/*
 * Runs sdcard::open_sd_image against real files in scratch directories and checks what it decides:
 * which container the bytes are, how many sectors they hold, whether writes reach the file or stay
 * in an overlay, and what is logged. Host state is passed in as HostPaths, so a fake sys-block
 * folder and mounts file take the place of the real ones. Locks are real flock calls on
 * descriptors the tests open themselves. A LogCapture is set up before the open whose messages it
 * checks, and card lifetimes matter, because a live writable card keeps its image locked until it
 * is released.
 */
#include "sdcard/lib.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "support/paths.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// A fatal assertion in a helper ends just the helper: the test is marked failed, but its caller
// goes on with the next line.
void run(const std::string& command) { ASSERT_EQ(test_support::run_command(command + " 2>&1"), 0) << command; }

// A 40 MiB card: one FAT32 partition (type 0C) from sector 2048, made by sfdisk and mkfs.fat.
fs::path make_fat32_card(const fs::path& dir) {
    const fs::path image = dir / "card.img";
    // 40 MiB is 81920 sectors of 512 bytes, the count the tests expect back.
    run("truncate -s 40M " + image.string());
    run("printf 'start=2048, type=c\\n' | sfdisk -q " + image.string());
    // mkfs.fat takes its size in 1 KiB blocks: 81920 - 2048 = 79872 sectors, which is 39936
    // blocks. One sector per cluster keeps the cluster count high enough for FAT32 on so small a
    // card.
    run("mkfs.fat -F 32 -s 1 --offset 2048 " + image.string() + " 39936 >/dev/null");
    return image;
}

// A host without loop devices.
sdcard::HostPaths empty_host(const fs::path& dir) {
    fs::create_directories(dir / "sys-block");
    // The mounts file exists but is empty, so no image can be found mounted whatever the real
    // machine has attached.
    test_support::write_text(dir / "mounts", "");
    return {dir / "sys-block", dir / "mounts"};
}

// The heads are too short or broken to unpack, so a recognised container shows itself by the error
// prefix of the decoder that was picked, and an unrecognised one opens as a raw card. All files
// end in .img, so the name gives no hint. Two bytes are enough for gzip, while zstd needs all
// four: 28 B5 2F alone is raw.
TEST(OpenSdImage, ContainersAreKnownByTheirFirstBytes) {
    const auto dir = test_support::scratch_dir("open-sniff");
    const struct {
        const char* name;
        Bytes head;
        std::string outcome;  // error prefix, or "raw"
    } cases[] = {
        {"zip whatever its name", {'P', 'K', 3, 4, 'x', 'y'}, "reading zip: "},
        {"3-byte gzip", {0x1F, 0x8B, 0x00}, "gzip decode: "},
        {"zstd magic", {0x28, 0xB5, 0x2F, 0xFD, 0x00}, "zstd decode: "},
        {"gzip magic in 4 bytes", {0x1F, 0x8B, 0x08, 0x00}, "gzip decode: "},
        {"3-byte zstd start", {0x28, 0xB5, 0x2F}, "raw"},
        {"single byte", {0x1F}, "raw"},
        {"PK without 3 4", {'P', 'K', 5, 6}, "raw"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / ("image" + std::to_string(n++) + ".img");
        test_support::write_file(path, c.head);
        auto card = sdcard::open_sd_image(path, false, empty_host(dir));
        if (c.outcome == "raw") {
            ASSERT_TRUE(card.ok()) << card.error().to_string();
            // The raw heads are at most 4 bytes long, less than one 512-byte sector, so the count
            // rounds down to 0.
            EXPECT_EQ((*card)->store->sector_count(), 0u);
            EXPECT_FALSE((*card)->read_only);
        } else {
            ASSERT_FALSE(card.ok());
            // rfind with position 0 can match at the start alone, which makes this a starts-with
            // test.
            EXPECT_EQ(card.error().to_string().rfind(c.outcome, 0), 0u) << card.error().to_string();
        }
    }
    auto missing = sdcard::open_sd_image(dir / "missing.img", false, empty_host(dir));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "opening " + (dir / "missing.img").string());
}

// Sizes that are empty or not whole sectors still open. 1000 bytes give 1000 / 512 = 1 sector; the
// 488 bytes left over are warned about and not counted.
TEST(OpenSdImage, SmallRawImagesOpenWithWarnings) {
    const auto dir = test_support::scratch_dir("open-small");
    const struct {
        std::size_t size;
        std::uint64_t sectors;
        std::vector<std::string> warnings;
    } cases[] = {
        {0, 0, {"[sdcard] no MBR boot signature (0x55AA) — image may be unpartitioned or blank"}},
        {1000, 1,
         {"[sdcard] image size 1000 is not a multiple of 512 bytes",
          "[sdcard] no MBR boot signature (0x55AA) — image may be unpartitioned or blank"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const fs::path path = dir / ("small" + std::to_string(c.size) + ".img");
        test_support::write_file(path, Bytes(c.size, 0x00));
        sdcard_test::LogCapture log;
        auto card = sdcard::open_sd_image(path, false, empty_host(dir));
        ASSERT_TRUE(card.ok()) << card.error().to_string();
        EXPECT_EQ((*card)->store->sector_count(), c.sectors);
        EXPECT_FALSE((*card)->has_fat_partition);
        EXPECT_EQ((*card)->image_path, path);
        EXPECT_TRUE(log.has(spdlog::level::info, "sdcard",
                            "[sdcard] opened image: " + path.string() + " (" + std::to_string(c.sectors) +
                                " sectors, 0.00 GB)"));
        std::vector<std::string> warnings;
        // Collecting the warnings in order and comparing the whole list also catches an extra or
        // repeated one, which a search for single lines would miss.
        for (const auto& line : log.lines()) {
            if (line.level == spdlog::level::warn) warnings.push_back(line.text);
        }
        EXPECT_EQ(warnings, c.warnings);
        std::array<std::uint8_t, 512> buffer{};
        // Sector numbers start at 0, so the count itself is the first number past the end. For the
        // 1000-byte file that is sector 1, which is refused although 488 of its bytes are in the
        // file.
        EXPECT_FALSE((*card)->store->read_sector(static_cast<std::uint32_t>(c.sectors), buffer));
    }
}

// The same card is opened raw and from three containers. Size, CSD and the FAT flag have to agree,
// while the packed forms are read-only because nothing can be written back into them.
TEST(OpenSdImage, FatCardsRawAndPacked) {
    const auto dir = test_support::scratch_dir("open-fat");
    const fs::path image = make_fat32_card(dir);
    const std::string cd = "cd " + dir.string() + " && ";
    // The original has to survive the packing, hence -k, since it is opened as the raw case and
    // cut up by dd below. Working inside the directory stores the zip entry under its bare name.
    run(cd + "zstd -q -k card.img -o card.zst && gzip -k -c card.img > card.gz && zip -q card.zip card.img");
    // fsck.fat expects the file system at the start of its file, so the partition is copied out
    // without the 2048 sectors ahead of it.
    run(cd + "dd if=card.img of=part.img bs=512 skip=2048 status=none");
    std::string fsck;
    ASSERT_EQ(test_support::run_command("fsck.fat -n " + (dir / "part.img").string(), &fsck), 0) << fsck;
    // "part.img: 0 files, 1/78610 clusters"
    const std::size_t end = fsck.find(" clusters");
    // Searching backwards from " clusters" finds the slash between used and total clusters, not
    // one from a path printed earlier. "1/78610 clusters" gives "78610".
    const std::size_t slash = fsck.rfind('/', end);
    const std::string clusters = fsck.substr(slash + 1, end - slash - 1);

    const struct {
        const char* file;
        const char* kind;  // empty for raw
    } cases[] = {{"card.img", ""}, {"card.zst", "zstd"}, {"card.gz", "gzip"}, {"card.zip", "zip"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path path = dir / c.file;
        sdcard_test::LogCapture log;
        auto card = sdcard::open_sd_image(path, false, empty_host(dir));
        ASSERT_TRUE(card.ok()) << card.error().to_string();
        EXPECT_TRUE((*card)->has_fat_partition);
        EXPECT_EQ((*card)->store->sector_count(), 81920u);
        // The CSD follows the unpacked size, so a packed card reports the same capacity as the raw
        // one.
        EXPECT_EQ((*card)->csd, sdcard::make_csd(81920));
        const bool raw = std::string_view(c.kind).empty();
        EXPECT_EQ((*card)->read_only, !raw);
        const std::string opened = raw ? "[sdcard] opened image: " + path.string() + " (81920 sectors, 0.04 GB)"
                                       : "[sdcard] opened " + std::string(c.kind) + " image (read-only): " +
                                             path.string() + " (81920 sectors, 0.04 GB)";
        EXPECT_TRUE(log.has(spdlog::level::info, "sdcard", opened));
        // The cluster count comes from fsck.fat's output instead of a constant, so the test
        // follows whatever layout the installed mkfs.fat makes.
        const std::string partition = "[sdcard] partition 0: type=0x0C @LBA2048, fs=\"FAT32\", 1 sec/clus, " +
                                      clusters + " clusters (FAT32 by count)";
        // The comparison with raw works both ways: the partition line has to appear for the raw
        // image and has to be absent for the packed ones, even though their FAT partition is
        // found.
        EXPECT_EQ(log.has(spdlog::level::info, "sdcard::mbr", partition), raw);
    }
}

// A fake /sys/block with loop3 backed by `backing`, and /proc/mounts text.
sdcard::HostPaths host_with_loop3(const fs::path& dir, const std::string& backing, const std::string& mounts) {
    // A disk without a loop folder, which the search for backing files has to pass over.
    fs::create_directories(dir / "sys-block" / "sda");
    fs::create_directories(dir / "sys-block" / "loop3" / "loop");
    fs::create_directories(dir / "sys-block" / "loop7" / "loop");  // unreadable: no backing_file
    // The text is written exactly as given, so a case decides whether it ends in a newline, has
    // leading spaces or carries a marker.
    test_support::write_text(dir / "sys-block" / "loop3" / "loop" / "backing_file", backing);
    test_support::write_text(dir / "mounts", mounts);
    return {dir / "sys-block", dir / "mounts"};
}

TEST(OpenSdImage, ImagesUsedByTheHostOpenCopyOnWrite) {
    const auto root = test_support::scratch_dir("open-host");
    const fs::path image = root / "my card.img";
    // 4096 zero bytes are 8 whole sectors, so the size itself gives no warning.
    test_support::write_file(image, Bytes(4096));
    const std::string suffix = " — opening read-only (copy-on-write) to avoid corrupting the card";
    const std::string warned = "[sdcard] " + image.string() + " is currently mounted by the host";
    const std::string attached = "[sdcard] " + image.string() + " is attached by the host as /dev/loop3" + suffix;
    // Each case pairs the text of loop3's backing_file with a mounts table. Mount points use octal
    // escapes, \040 for a space and \011 for a tab, and the message shows them decoded, the tab
    // printed as \t. Device names have to match as a whole: /dev/loop3p1 is a partition of loop3,
    // but /dev/loop30 is not, so that case is reported as attached and not as mounted. Surrounding
    // blanks, a "(deleted)" suffix and a "/./" in the backing path must not hide the image.
    const struct {
        const char* name;
        std::string backing;
        std::string mounts;
        std::string warning;  // empty: not in use
    } cases[] = {
        {"attached, nothing mounted", image.string() + "\n", "/dev/sda1 / ext4 rw 0 0\n",
         attached},
        {"partition mounted", image.string(), "/dev/loop3p1 /media/my\\040card vfat rw 0 0\r\n/dev/loop3 /x\\011y vfat\n",
         warned + " (mounted at [\"/media/my card\", \"/x\\ty\"])" + suffix},
        {"loop30 is another device", image.string(), "/dev/loop30 /mnt vfat rw 0 0\n",
         attached},
        {"deleted marker", "  " + image.string() + " (deleted)\n", "", attached},
        {"unnormalised backing path", (root / "." / "my card.img").string(), "",
         attached},
        {"another image", (root / "other.img").string(), "", ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto dir = root / ("host" + std::to_string(n++));
        const auto host = host_with_loop3(dir, c.backing, c.mounts);
        // The card lives for one pass of this loop, so its lock is gone before the next open of
        // the same image.
        for (const bool read_only_requested : {false, true}) {
            sdcard_test::LogCapture log;
            auto card = sdcard::open_sd_image(image, read_only_requested, host);
            ASSERT_TRUE(card.ok()) << card.error().to_string();
            const bool in_use = !c.warning.empty();
            EXPECT_EQ((*card)->read_only, in_use || read_only_requested);
            // A caller who asked for read-only gets no warning, since the open then gives exactly
            // what was requested.
            EXPECT_EQ(log.has(spdlog::level::warn, "sdcard", c.warning), in_use && !read_only_requested);
            // Two mounts of the same loop device, as in the "partition mounted" case, are gathered
            // into a single line.
            EXPECT_TRUE(log.matching("is currently mounted").size() <= 1u);
            const auto* raw = dynamic_cast<const sdcard::RawImageFile*>((*card)->store.get());
            ASSERT_NE(raw, nullptr);
            // The write-back worker exists just for cards that write to their file; a
            // copy-on-write card has nothing to send it.
            EXPECT_EQ(raw->has_worker(), !(*card)->read_only);
        }
    }
}

// The reader stays alive while the writer opens. Had it taken the lock, the second open would have
// come back read-only.
TEST(OpenSdImage, ReadOnlyRequestTakesNoLock) {
    const auto dir = test_support::scratch_dir("open-ro-lock");
    const fs::path image = dir / "card.img";
    test_support::write_file(image, Bytes(2048));
    auto reader = sdcard::open_sd_image(image, true, empty_host(dir));
    ASSERT_TRUE(reader.ok());
    EXPECT_TRUE((*reader)->read_only);
    auto writer = sdcard::open_sd_image(image, false, empty_host(dir));
    ASSERT_TRUE(writer.ok());
    EXPECT_FALSE((*writer)->read_only);
}

TEST(OpenSdImage, LockedImagesWaitThenOpenCopyOnWrite) {
    const auto dir = test_support::scratch_dir("open-lock");
    const fs::path image = dir / "card.img";
    test_support::write_file(image, Bytes(2048));
    const auto host = empty_host(dir);

    // A lock taken outside the image files, as another process takes it.
    int holder = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    // An flock lock belongs to the open file description, not to the process, so this separate
    // open conflicts with the card's lock just as another program's would.
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    {
        sdcard_test::LogCapture log;
        const auto start = std::chrono::steady_clock::now();
        auto locked = sdcard::open_sd_image(image, false, host);
        const auto waited = std::chrono::steady_clock::now() - start;
        ASSERT_TRUE(locked.ok());
        EXPECT_TRUE((*locked)->read_only);
        // The lower bound shows that the open keeps trying for at least 300 ms before it falls
        // back to copy-on-write.
        EXPECT_GE(waited, std::chrono::milliseconds(300));
        EXPECT_TRUE(log.has(spdlog::level::warn, "sdcard",
                            "[sdcard] " + image.string() +
                                " is already in use by another process — opening read-only (copy-on-write; changes "
                                "are not written back)"));
    }
    ::close(holder);

    // A lock released within the retry time is taken.
    holder = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    // 100 ms is well inside the 300 ms wait checked above, so the lock is let go while the open
    // below is still retrying.
    std::thread release([holder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::close(holder);
    });
    auto third = sdcard::open_sd_image(image, false, host);
    // The join comes before the assertion: a failed ASSERT returns from the test, and destroying a
    // thread that is still joinable ends the program.
    release.join();
    ASSERT_TRUE(third.ok());
    EXPECT_FALSE((*third)->read_only);
}

// The program's own lock is never taken for another process's: a second card
// of an image open here says so at once, and once the first card is gone
// (ejected, or released for a machine switch) the image opens writable.
TEST(OpenSdImage, AnImageOpenInThisProgramIsNotInUseElsewhere) {
    const auto dir = test_support::scratch_dir("open-own-lock");
    const fs::path image = dir / "card.img";
    test_support::write_file(image, Bytes(2048));
    const auto host = empty_host(dir);

    auto first = sdcard::open_sd_image(image, false, host);
    ASSERT_TRUE(first.ok());
    // The rest of the test depends on this card holding the lock, so it stops here if the card
    // came up read-only.
    ASSERT_FALSE((*first)->read_only);
    {
        sdcard_test::LogCapture log;
        auto second = sdcard::open_sd_image(image, false, host);
        ASSERT_TRUE(second.ok());
        EXPECT_TRUE((*second)->read_only) << "two writers would corrupt the image";
        EXPECT_TRUE(log.has(spdlog::level::warn, "sdcard",
                            "[sdcard] " + image.string() +
                                " is already open in this program — opening read-only (copy-on-write; changes are "
                                "not written back)"));
        // Both causes end in the same read-only state, so the log is what tells them apart; the
        // wrong cause must not be logged beside the right one.
        EXPECT_FALSE(log.has(spdlog::level::warn, "sdcard",
                             "[sdcard] " + image.string() +
                                 " is already in use by another process — opening read-only (copy-on-write; "
                                 "changes are not written back)"));
    }
    // The card object stays alive here, so the next open shows that release_image alone gives up
    // the lock.
    sdcard::release_image(**first);
    {
        auto after_release = sdcard::open_sd_image(image, false, host);
        ASSERT_TRUE(after_release.ok());
        EXPECT_FALSE((*after_release)->read_only);
    }
    // first is a result holding a unique_ptr, so the arrow reaches the pointer and reset destroys
    // the card itself.
    first->reset();
    auto after_close = sdcard::open_sd_image(image, false, host);
    ASSERT_TRUE(after_close.ok());
    EXPECT_FALSE((*after_close)->read_only);
}

// A second holder's try for the image's lock, as another process makes it.
bool lock_held_elsewhere(const fs::path& image) {
    const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    // A non-blocking try that fails means somebody holds the lock, this program's own card
    // included. A lock the try does win goes away with the close, so asking changes nothing. The
    // image has to exist, because any failure of flock reads as held.
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

// Follows one card through a write, a release, use by a second card and a retake, then through a
// release after which the retake finds the lock gone.
TEST(OpenSdImage, AReleasedImageOpensWritableElsewhereAndIsTakenBack) {
    const auto dir = test_support::scratch_dir("open-release");
    const fs::path image = dir / "card.img";
    test_support::write_file(image, Bytes(4096));
    const auto host = empty_host(dir);
    auto first = sdcard::open_sd_image(image, false, host);
    ASSERT_TRUE(first.ok());
    sdcard::SdCard& card = **first;
    const std::array<std::uint8_t, 512> written = [] {
        std::array<std::uint8_t, 512> bytes{};
        bytes.fill(0x3C);
        return bytes;
    }();
    // Block 2 starts at byte 2 * 512 = 1024 of the file, the offset checked at the end.
    ASSERT_TRUE(card.write_block(2, written));

    sdcard::release_image(card);
    const auto& raw = dynamic_cast<const sdcard::RawImageFile&>(*card.store);
    const sdcard::WritebackState flushed = raw.worker->state();
    EXPECT_GT(flushed.requested, 0u);
    // Equal counts right after the release mean that it waited for the worker. Otherwise the next
    // holder could read the image before the write had reached it.
    EXPECT_EQ(flushed.completed, flushed.requested) << "the write-back has finished";
    EXPECT_FALSE(lock_held_elsewhere(image));
    {
        // The inner scope closes the second card, which is writable and holds the lock, before the
        // first one tries to take it back.
        auto second = sdcard::open_sd_image(image, false, host);
        ASSERT_TRUE(second.ok());
        EXPECT_FALSE((*second)->read_only);
        const auto block = (*second)->read_block(2);
        // read_block puts two bytes ahead of the sector's data, so the comparison starts at offset
        // 2.
        EXPECT_TRUE(std::equal(written.begin(), written.end(), block.begin() + 2));
    }
    sdcard::retake_image(card);
    EXPECT_TRUE(lock_held_elsewhere(image));
    EXPECT_FALSE(card.read_only);

    // Taken by someone else meanwhile: the card writes into its overlay only.
    sdcard::release_image(card);
    const int holder = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    // The lock is taken between release and retake, so retake_image finds it held and has to turn
    // the card copy-on-write.
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    sdcard_test::LogCapture log;
    sdcard::retake_image(card);
    EXPECT_TRUE(card.read_only);
    EXPECT_TRUE(log.has(spdlog::level::warn, "sdcard",
                        "[sdcard] could not lock " + image.string() +
                            " again (Resource temporarily unavailable) — copy-on-write until it is ejected"));
    // The write still succeeds for the caller; it is the overlay that receives it.
    ASSERT_TRUE(card.write_block(3, written));
    EXPECT_EQ(card.write_overlay.count(3), 1u);
    // The file still holds the first write at 1024 and zeros elsewhere, so block 3 at byte 1536
    // never reached it.
    EXPECT_EQ(test_support::read_file(image), [&] {
        Bytes expected(4096);
        std::copy(written.begin(), written.end(), expected.begin() + 1024);
        return expected;
    }());
    ::close(holder);

    // A card over memory holds nothing to release.
    sdcard::SdCard memory(std::make_unique<sdcard::MemoryImage>(common::ByteBuffer(Bytes(1024))), true);
    sdcard::release_image(memory);
    sdcard::retake_image(memory);
    EXPECT_TRUE(memory.read_only);
}

// A file that cannot be written opens copy-on-write with its cause: by its
// mode even for root, whom the system lets write it; by its access for
// another user. Checked as root here and as an unprivileged user in a child.
TEST(OpenSdImage, UnwritableImageOpensCopyOnWrite) {
    const auto dir = test_support::scratch_dir("open-perm");
    // The child gives up root, so the directory has to let any user through to the image.
    fs::permissions(dir, fs::perms::all);
    const auto host = empty_host(dir);
    struct Case {
        const char* name;
        fs::perms mode;
        bool unprivileged;
        const char* cause;  // empty: opens writable
    } const cases[] = {
        {"mode 0444", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read, false,
         "cannot be written: its mode 0444 allows no writing"},
        {"mode 0444, another user", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read, true,
         "cannot be written: its mode 0444 allows no writing"},
        {"mode 0644, another user",
         fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read, true,
         "cannot be written: Permission denied"},
        {"mode 0644",
         fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.unprivileged && ::geteuid() != 0) continue;  // no other user to become
        const fs::path image = dir / "card.img";
        // Each case starts from a fresh file, because the last one may have been left with a mode
        // that forbids writing over it.
        fs::remove(image);
        test_support::write_file(image, Bytes(2048));
        fs::permissions(image, c.mode);
        // Folds the outcome into one string that both the parent and the child can compare: an
        // error, the copy-on-write cause, or empty for a writable card.
        const auto opened = [&] {
            auto card = sdcard::open_sd_image(image, false, host);
            if (!card.ok()) return "error: " + card.error().to_string();
            return (*card)->read_only ? (*card)->copy_on_write_cause : std::string();
        };
        if (!c.unprivileged) {
            EXPECT_EQ(opened(), c.cause);
            continue;
        }
        // Giving up root cannot be undone within a process, so the check runs in a child and the
        // parent stays root for the remaining cases.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The group goes first, since after setuid the process no longer has the right to
            // change it. The exit status carries the result: 2 when the user could not be changed,
            // 1 for a wrong cause, 0 for a match. _exit skips the exit handlers and buffered
            // output inherited from the parent.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
            ::_exit(opened() == c.cause ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // A child ended by a signal has no exit status to compare.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

}  // namespace
