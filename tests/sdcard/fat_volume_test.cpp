/*
 * Tests the FAT reader and writer in two ways. On image files made by mkfs.fat, the library and
 * outside tools (mtools and fsck.fat) take turns: one side writes, the other reads and checks. On
 * copies of an image in memory, single fields are overwritten and the exact error text is
 * compared. In the first kind, the library's work sits in an inner block, so that volume and image
 * are closed before the tools look at the file.
 */
#include "sdcard/fat.hpp"

#include <algorithm>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "common/little_endian.hpp"
#include "sdcard/fat_layout.hpp"
#include "sdcard/fat_test_support.hpp"
#include "sdcard/partition_window.hpp"

namespace {

using fat_test::expect_clean;
using fat_test::make_fat_image;
using fat_test::MemoryDevice;
using fat_test::pattern_bytes;
using fat_test::quoted;
using fat_test::run;
using sdcard::fat::DirEntry;
using sdcard::fat::FatType;
using sdcard::fat::Volume;
namespace fs = std::filesystem;

// An image file opened for the library through a window over all of it.
struct OpenImage {
    explicit OpenImage(const fs::path& path)
        : file(std::move(sdcard::ImageFile::open(path, sdcard::ImageFile::Mode::read_write).value())),
          window(file, 0, fs::file_size(path)) {}
    // Members are built in the order they are declared, so file must stay above window, which is
    // made from it.
    sdcard::ImageFile file;
    sdcard::PartitionWindow window;
};

// Compares names exactly, case included. The pointer leads into the given vector and is good only
// while that vector lives; nullptr means no such entry.
const DirEntry* find(const std::vector<DirEntry>& entries, const std::string& name) {
    auto it = std::find_if(entries.begin(), entries.end(), [&](const DirEntry& e) { return e.name == name; });
    return it == entries.end() ? nullptr : &*it;
}

// Builds the arguments that follow "-i" in an mtools command, quoted one by one so that spaces
// survive: "Sub Folder" becomes '::Sub Folder', and an empty path becomes '::', the root.
std::string card_file(const fs::path& image, const std::string& path) {
    return quoted(image.string()) + " " + quoted("::" + path);
}

// run joins stderr to the output, so a warning from mtype would show up here as extra bytes.
std::vector<std::uint8_t> mtype_bytes(const fs::path& image, const std::string& path) {
    auto typed = run("mtype -i " + card_file(image, path));
    EXPECT_EQ(typed.status, 0) << typed.output;
    return {typed.output.begin(), typed.output.end()};
}

// Free clusters as fsck.fat counts them ("n files, used/total clusters").
std::uint32_t fsck_free_clusters(const fs::path& image) {
    auto checked = run("fsck.fat -n " + quoted(image.string()));
    std::smatch match;
    EXPECT_TRUE(std::regex_search(checked.output, match, std::regex(R"((\d+)/(\d+) clusters)"))) << checked.output;
    // For "10/100 clusters" the result is 100 - 10 = 90.
    return static_cast<std::uint32_t>(std::stoul(match[2]) - std::stoul(match[1]));
}

// Replaces a file's contents. truncate comes before the write so that a shorter text keeps no tail
// of the old one, and flush comes last. The ASSERTs leave this helper, not the calling test.
void write_file(Volume& volume, const std::string& path, const std::vector<std::uint8_t>& bytes) {
    auto file = volume.open_file(path);
    ASSERT_TRUE(file.ok()) << file.error().to_string();
    ASSERT_TRUE(file->truncate().ok());
    auto written = file->write(bytes);
    ASSERT_TRUE(written.ok()) << written.error().to_string();
    ASSERT_TRUE(file->flush().ok());
}

// As above the name must be unique and plain, since it names the scratch folder and the test. The
// options go to mkfs.fat, and type is what the library must recognise in the result.
struct MkfsCase {
    const char* what;
    const char* options;
    int megabytes;
    FatType type;
};

class MkfsVolumes : public testing::TestWithParam<MkfsCase> {};

// First mtools fill the volume and the library lists it, then the library adds and replaces files
// and mtools read them back. Names, sizes and free space are thus checked in both directions.
TEST_P(MkfsVolumes, ListLongNamesAndAcceptNewFiles) {
    const MkfsCase& c = GetParam();
    const auto dir = test_support::scratch_dir(std::string("fat-mkfs-") + c.what);
    const auto image = make_fat_image(dir, c.options, c.megabytes);
    const auto inner = pattern_bytes(5000, 1);
    test_support::write_file(dir / "inner", inner);
    test_support::write_file(dir / "short", pattern_bytes(3000, 2));
    test_support::write_text(dir / "hello", "hello\n");
    ASSERT_EQ(run("mmd -i " + card_file(image, "Sub Folder")).status, 0);
    ASSERT_EQ(run("mcopy -i " + quoted(image.string()) + " " + quoted((dir / "hello").string()) + " " +
                  quoted("::A long file name.txt")).status, 0);
    ASSERT_EQ(run("mcopy -i " + quoted(image.string()) + " " + quoted((dir / "short").string()) + " ::SHORT.BIN").status, 0);
    ASSERT_EQ(run("mcopy -i " + quoted(image.string()) + " " + quoted((dir / "inner").string()) + " " +
                  quoted("::Sub Folder/inner.dat")).status, 0);
    // Counted by fsck.fat before the library opens the image, which makes it an independent figure
    // to compare with.
    const std::uint32_t free_before = fsck_free_clusters(image);

    {
        OpenImage open(image);
        auto volume = Volume::mount(open.window);
        ASSERT_TRUE(volume.ok()) << volume.error().to_string();
        EXPECT_EQ(volume->type(), c.type);
        auto free = volume->free_clusters();
        ASSERT_TRUE(free.ok());
        EXPECT_EQ(*free, free_before);

        auto root = volume->read_dir("/");
        ASSERT_TRUE(root.ok()) << root.error().to_string();
        ASSERT_NE(find(*root, "A long file name.txt"), nullptr);
        EXPECT_EQ(find(*root, "A long file name.txt")->size, 6u);
        ASSERT_NE(find(*root, "SHORT.BIN"), nullptr);
        EXPECT_EQ(find(*root, "SHORT.BIN")->size, 3000u);
        ASSERT_NE(find(*root, "Sub Folder"), nullptr);
        EXPECT_TRUE(find(*root, "Sub Folder")->is_directory());

        auto sub = volume->read_dir("sub folder/");  // case and slashes do not matter
        ASSERT_TRUE(sub.ok()) << sub.error().to_string();
        // A subdirectory stores "." and ".." as its first two entries and read_dir passes them on,
        // so one file makes three.
        ASSERT_EQ(sub->size(), 3u);
        EXPECT_EQ((*sub)[0].name, ".");
        EXPECT_EQ((*sub)[1].name, "..");
        EXPECT_EQ((*sub)[2].name, "inner.dat");
        EXPECT_EQ((*sub)[2].size, inner.size());

        // FAT12 volumes can be read but not changed. The case ends here, as the rest of the test
        // writes.
        if (c.type == FatType::Fat12) {
            auto refused = volume->create_dir("New Dir");
            ASSERT_FALSE(refused.ok());
            EXPECT_EQ(refused.error().to_string(), "writing FAT12 volumes is not supported");
            return;
        }
        ASSERT_TRUE(volume->create_dir("New Dir").ok());
        ASSERT_TRUE(volume->create_dir("/New Dir").ok());  // an existing directory is kept
        // 70000 bytes need a chain of clusters in each case: 137 clusters of 512 bytes, or 18 of
        // 4096.
        write_file(*volume, "New Dir/Fresh data.bin", pattern_bytes(70000, 3));
        // Matches SHORT.BIN despite the case, and shrinks it from 3000 to 10 bytes, so clusters
        // are given back as well.
        write_file(*volume, "/short.bin", pattern_bytes(10, 4));  // replaced, not added
        // Unmounted explicitly, so that an error in finishing the volume is seen before fsck.fat
        // checks it.
        ASSERT_TRUE(volume->unmount().ok());
    }
    expect_clean(image);
    EXPECT_EQ(mtype_bytes(image, "New Dir/Fresh data.bin"), pattern_bytes(70000, 3));
    EXPECT_EQ(mtype_bytes(image, "SHORT.BIN"), pattern_bytes(10, 4));
    EXPECT_EQ(mtype_bytes(image, "Sub Folder/inner.dat"), inner);
    auto listing = run("mdir -b -i " + card_file(image, ""));
    // Four lines: the long-named file, SHORT.BIN, Sub Folder and New Dir. A second entry for
    // short.bin would make five.
    EXPECT_EQ(std::count(listing.output.begin(), listing.output.end(), '\n'), 4) << listing.output;
    OpenImage reopened(image);
    auto volume = Volume::mount(reopened.window);
    ASSERT_TRUE(volume.ok());
    // Counted through a fresh mount, so it rests on what is in the image and not on counts kept
    // while writing.
    EXPECT_EQ(*volume->free_clusters(), fsck_free_clusters(image));
}

// The -s option gives the sectors per cluster, so 1 means 512 bytes and 8 means 4096. FAT16 and
// FAT32 are both tried with small and large clusters.
INSTANTIATE_TEST_SUITE_P(Fat, MkfsVolumes,
                         testing::Values(MkfsCase{"fat12", "-F 12", 4, FatType::Fat12},
                                         MkfsCase{"fat16_512", "-F 16 -s 1", 16, FatType::Fat16},
                                         MkfsCase{"fat16_4k", "-F 16 -s 8", 64, FatType::Fat16},
                                         MkfsCase{"fat32_512", "-F 32 -s 1", 40, FatType::Fat32},
                                         MkfsCase{"fat32_4k", "-F 32 -s 8", 300, FatType::Fat32}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(FatNames, ShortNamesStayUniqueAndDirectoriesGrow) {
    const auto dir = test_support::scratch_dir("fat-names");
    const auto image = make_fat_image(dir, "-F 16 -s 1", 8);
    // The three "Report draft" names share their first letters and need different short aliases.
    // Others have a leading dot, characters that short names can't hold, or letters beyond ASCII.
    // The last literal is split because a hex escape would otherwise swallow the "de" after \xB8.
    const std::vector<std::string> names = {"README.TXT", "readme2.txt", "Report draft.txt", "Report draft 2.txt",
                                            "Report draft 3.txt", ".hidden", "a+b=c;d.txt",
                                            "\xC3\x9Cnic\xC3\xB8" "de \xE2\x98\x83.txt"};
    {
        OpenImage open(image);
        auto volume = Volume::mount(open.window);
        ASSERT_TRUE(volume.ok());
        for (const auto& name : names) write_file(*volume, name, pattern_bytes(100, 5));
        ASSERT_TRUE(volume->create_dir("Many").ok());
        // Each name has 25 or 26 characters and so takes two long-name entries of 13 characters
        // plus the short one. 60 files need 180 entries of 32 bytes; with "." and ".." that is
        // 5824 bytes, or 12 clusters, so the directory must grow many times.
        for (int i = 0; i < 60; ++i) write_file(*volume, "Many/a rather long file name " + std::to_string(i), {});
        auto root = volume->read_dir("");
        ASSERT_TRUE(root.ok());
        std::set<std::array<std::uint8_t, 11>> short_names;
        for (const auto& name : names) {
            const DirEntry* entry = find(*root, name);
            ASSERT_NE(entry, nullptr) << name;
            short_names.insert(entry->short_name);
        }
        // A set keeps one copy of equal values, so two files with the same 11-byte short name
        // would make it smaller than the list.
        EXPECT_EQ(short_names.size(), names.size());
        auto many = volume->read_dir("Many");
        ASSERT_TRUE(many.ok()) << many.error().to_string();
        EXPECT_EQ(many->size(), 62u);
        EXPECT_NE(find(*many, "a rather long file name 59"), nullptr);
    }
    expect_clean(image);
    auto listing = run("mdir -i " + card_file(image, ""));
    // README.TXT fits the 8.3 form as it is and gets no number, while the first of the "Report
    // draft" names becomes REPORT~1.
    EXPECT_NE(listing.output.find("README   TXT"), std::string::npos) << listing.output;
    EXPECT_NE(listing.output.find("REPORT~1 TXT"), std::string::npos) << listing.output;
    EXPECT_NE(listing.output.find("Report draft 3.txt"), std::string::npos) << listing.output;
    auto many = run("mdir -b -i " + card_file(image, "Many"));
    // The bare listing leaves out "." and "..", hence 60 here against 62 from read_dir.
    EXPECT_EQ(std::count(many.output.begin(), many.output.end(), '\n'), 60) << many.output;
    EXPECT_EQ(mtype_bytes(image, "a+b=c;d.txt"), pattern_bytes(100, 5));
}

TEST(FatNames, RefusesNamesFatCannotHold) {
    const auto dir = test_support::scratch_dir("fat-bad-names");
    OpenImage open(make_fat_image(dir, "-F 16", 16));
    auto volume = Volume::mount(open.window);
    ASSERT_TRUE(volume.ok());
    // Two reserved characters, the parent directory's name, a control character, and a name of 256
    // characters, one more than a long name can have.
    for (const std::string& name : std::vector<std::string>{"a:b", "what?", "..", "tab\there", std::string(256, 'x')}) {
        auto file = volume->open_file(name);
        ASSERT_FALSE(file.ok()) << name;
        EXPECT_NE(file.error().to_string().find("invalid file name"), std::string::npos) << name;
    }
    auto missing = volume->open_file("no/such/file");
    ASSERT_FALSE(missing.ok());
    // The message names the first directory that is missing, not the whole path.
    EXPECT_EQ(missing.error().to_string(), "no such directory: /no");
}

TEST(FatSpace, FullRootAndFullVolumeFail) {
    const auto dir = test_support::scratch_dir("fat-full");
    // -r 16 gives the root directory 16 entries. On FAT16 it is an area of fixed size, so it can
    // fill up while clusters are still free.
    const auto image = make_fat_image(dir, "-F 16 -r 16", 16);
    {
        OpenImage open(image);
        auto volume = Volume::mount(open.window);
        ASSERT_TRUE(volume.ok());
        // Starts out as an error, which is why the loop lets i == 0 through without looking at it.
        // The limit of 1000 lies far above the 16 entries, so the loop ends on the refusal.
        common::Result<sdcard::fat::File> last = common::Error("none");
        for (int i = 0; i < 1000 && (i == 0 || last.ok()); ++i) last = volume->open_file("F" + std::to_string(i));
        ASSERT_FALSE(last.ok());
        EXPECT_EQ(last.error().to_string(), "the root directory is full");

        const std::uint64_t free_bytes = std::uint64_t{*volume->free_clusters()} * volume->cluster_size();
        // F0 already has its entry, so it opens although the root is full.
        auto file = volume->open_file("F0");
        ASSERT_TRUE(file.ok());
        // One byte more than the free clusters hold. The write fails only after taking them, as
        // the count of 0 below shows.
        auto written = file->write(std::vector<std::uint8_t>(free_bytes + 1, 0xAA));
        ASSERT_FALSE(written.ok());
        EXPECT_EQ(written.error().to_string(), "the volume is full");
        EXPECT_EQ(*volume->free_clusters(), 0u);
        // Giving the clusters back leaves a consistent volume.
        ASSERT_TRUE(file->truncate().ok());
        ASSERT_TRUE(file->flush().ok());
    }
    expect_clean(image);
}

// A FAT32 volume in memory with one directory "Loop" in its root.
struct LoopFixture {
    // The device gets its own copy of the image, so a test may damage it without touching the next
    // fixture's.
    LoopFixture() : device(std::make_unique<MemoryDevice>(image())) {}
    static const std::vector<std::uint8_t>& image() {
        // Built on first use and kept, so mkfs.fat runs once however many fixtures are made.
        static const std::vector<std::uint8_t> bytes = [] {
            const auto dir = test_support::scratch_dir("fat-mount");
            const auto path = make_fat_image(dir, "-F 32 -s 1", 8);
            MemoryDevice device(test_support::read_file(path));
            auto volume = Volume::mount(device);
            EXPECT_TRUE(volume.ok() && volume->create_dir("Loop").ok());
            // Copied before volume goes out of scope, so the image holds what create_dir itself
            // has written to the device.
            return device.bytes;
        }();
        return bytes;
    }
    std::vector<std::uint8_t>& bytes() { return device->bytes; }
    // The 16-bit field at byte 48 of a FAT32 boot sector holds the sector number of FsInfo; with 1
    // in it the result is 512.
    std::uint32_t fs_info_offset() { return common::read_u16le(bytes(), 48) * 512u; }
    std::unique_ptr<MemoryDevice> device;
};

TEST(FatMount, RejectsBrokenBootSectorsAndFsInfo) {
    struct Case {
        const char* what;
        // A lambda without captures turns into this plain function pointer.
        void (*damage)(LoopFixture&);
        const char* error;
    };
    // Each row breaks one thing, so the message shows which check caught it. Byte 12 is the high
    // half of the sector size: 4 turns 512 into 1024. Sectors per cluster must be a power of two,
    // which 3 is not. The short device keeps 4194304 of its 8388608 bytes, while its boot sector
    // still claims 16384 sectors.
    const Case cases[] = {
        {"signature", [](LoopFixture& f) { f.bytes()[510] = 0; }, "boot sector has no 0x55AA signature"},
        {"sector size", [](LoopFixture& f) { f.bytes()[12] = 4; }, "unsupported sector size 1024"},
        {"cluster size", [](LoopFixture& f) { f.bytes()[13] = 3; }, "invalid sectors per cluster 3"},
        {"root cluster", [](LoopFixture& f) { common::write_u32le(f.bytes(), 44, 0); },
         "root directory cluster 0 is out of range"},
        {"fsinfo place", [](LoopFixture& f) { common::write_u16le(f.bytes(), 48, 0); },
         "FsInfo sector 0 is outside the reserved area"},
        {"fsinfo signature", [](LoopFixture& f) { f.bytes()[f.fs_info_offset()] = 0; },
         "FsInfo sector has bad signatures"},
        {"short device", [](LoopFixture& f) { f.bytes().resize(f.bytes().size() / 2); },
         "volume of 16384 sectors is larger than its device (4194304 bytes)"},
        {"tiny device", [](LoopFixture& f) { f.bytes().resize(100); }, "device too small for a boot sector"},
    };
    for (const Case& c : cases) {
        // A new fixture per row, so that damage does not add up.
        LoopFixture fixture;
        c.damage(fixture);
        auto volume = Volume::mount(*fixture.device);
        ASSERT_FALSE(volume.ok()) << c.what;
        EXPECT_EQ(volume.error().to_string(), c.error) << c.what;
        EXPECT_EQ(sdcard::fat::mount_context(volume.error()).message(), std::string("mounting FAT volume: ") + c.error);
    }
}

TEST(FatMount, CorruptChainsEndInErrors) {
    struct Case {
        const char* what;
        std::uint32_t link;  // what the directory's first cluster links to
        const char* error;
    };
    // The 0 in the first row stands for a link to the cluster itself, an endless chain that
    // read_dir must give up on. The 1 in the second is no usable number, as data clusters start at
    // 2.
    const Case cases[] = {
        {"cycle", 0, "directory at cluster 3 is longer than a directory can be"},
        {"free entry", 1, "cluster 3 links to invalid cluster 0x1"},
    };
    for (const Case& c : cases) {
        LoopFixture fixture;
        auto volume = Volume::mount(*fixture.device);
        ASSERT_TRUE(volume.ok());
        auto root = volume->read_dir("");
        ASSERT_TRUE(root.ok());
        const DirEntry* loop = find(*root, "Loop");
        ASSERT_NE(loop, nullptr);
        // Cluster 2 holds the root, so "Loop" got the next one. The expected messages contain this
        // number.
        ASSERT_EQ(loop->first_cluster, 3u);
        // The 16-bit field at byte 14 counts the reserved sectors, and the first FAT starts right
        // after them. FAT32 entries have 4 bytes, so the entry for cluster 3 lies 12 bytes into
        // it.
        const std::uint32_t fat = common::read_u16le(fixture.bytes(), 14) * 512u;
        common::write_u32le(fixture.bytes(), fat + 4 * 3, c.link == 0 ? 3 : c.link);
        // Mounted again, so that nothing the first mount may hold in memory hides the changed
        // link.
        auto remounted = Volume::mount(*fixture.device);
        ASSERT_TRUE(remounted.ok());
        auto listed = remounted->read_dir("Loop");
        ASSERT_FALSE(listed.ok()) << c.what;
        EXPECT_EQ(listed.error().to_string(), c.error) << c.what;
    }
}

// Files placed by mtools, read back whole; each failure names its reason.
TEST(FatRead, ReadsWholeFilesOrSaysWhyNot) {
    const auto dir = test_support::scratch_dir("fat-read");
    const auto image = make_fat_image(dir, "-F 16 -s 1", 8);
    const auto data = pattern_bytes(5000, 7);
    test_support::write_file(dir / "data", data);
    test_support::write_file(dir / "empty", {});
    const std::string target = quoted(image.string());
    ASSERT_EQ(run("mmd -i " + target + " ::Sub && mcopy -i " + target + " " + quoted((dir / "data").string()) +
                  " ::Sub/Data.bin && mcopy -i " + target + " " + quoted((dir / "empty").string()) + " ::EMPTY")
                  .status,
              0);
    // Read once after mtools are done; the rows work on copies, so one row's changed link doesn't
    // reach the next.
    const std::vector<std::uint8_t> pristine = test_support::read_file(image);

    auto first_cluster = [&pristine] {
        MemoryDevice device(pristine);
        auto volume = Volume::mount(device);
        // find points into the temporary listing, which lives until the end of this expression, so
        // the number is copied out at once.
        return find(*volume->read_dir("Sub"), "Data.bin")->first_cluster;
    }();
    const std::uint32_t fat = common::read_u16le(pristine, 14) * 512u;

    struct Case {
        const char* what;
        const char* path;
        std::uint32_t max_size;
        std::uint16_t link;  // what the file's first cluster links to, when not 0
        const char* error;   // nullptr: the read succeeds
    };
    // The size limit is inclusive: 5000 bytes pass with 5000 and fail with 4999. In the last row
    // 0xFFFF marks the end of a FAT16 chain. With one sector per cluster, 512 bytes are then
    // reachable, though the directory entry still says 5000.
    const Case cases[] = {
        {"across clusters, any case", "sub/DATA.BIN", 5000, 0, nullptr},
        {"empty", "/empty", 0, 0, nullptr},
        {"missing", "Sub/none.bin", 5000, 0, "no such file: Sub/none.bin"},
        {"directory", "Sub", 5000, 0, "'Sub' is a directory"},
        {"larger than asked", "Sub/Data.bin", 4999, 0, "Sub/Data.bin holds 5000 bytes, more than 4999"},
        {"chain ends early", "Sub/Data.bin", 5000, 0xFFFF,
         "reading Sub/Data.bin: the cluster chain ends after 512 of 5000 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryDevice device(pristine);
        // FAT16 entries have 2 bytes, so cluster n is found at fat + 2 * n.
        if (c.link != 0) common::write_u16le(device.bytes, fat + 2 * first_cluster, c.link);
        auto volume = Volume::mount(device);
        ASSERT_TRUE(volume.ok());
        auto read = volume->read_file(c.path, c.max_size);
        if (c.error) {
            ASSERT_FALSE(read.ok());
            EXPECT_EQ(read.error().to_string(), c.error);
        } else {
            ASSERT_TRUE(read.ok()) << read.error().to_string();
            // A limit of 0 singles out the empty file; the other successful row must return the
            // whole of data.
            EXPECT_EQ(*read, c.max_size == 0 ? std::vector<std::uint8_t>{} : data);
        }
    }
}

}  // namespace
