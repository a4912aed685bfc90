// Real-world and hostile SD image files: valid zstd cards made by the zstd
// tool open with their size, and no small or special file exhausts memory
// or blocks the opener (each run in a child under `ulimit -v 1G` and a time
// limit); packed ones unpack into a sparse temporary file with a few MiB.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include "sdcard/compressed.hpp"
#include "sdcard/lib.hpp"
#include "support/child_process.hpp"
#include "support/paths.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = 1024 * KiB;
constexpr std::uint64_t GiB = 1024 * MiB;

void run(const std::string& command) { ASSERT_EQ(test_support::run_command(command + " 2>&1"), 0) << command; }

// A host without loop devices.
sdcard::HostPaths empty_host(const fs::path& dir) {
    fs::create_directories(dir / "sys-block");
    test_support::write_text(dir / "mounts", "");
    return {dir / "sys-block", dir / "mounts"};
}

// Opens the image in a child, which unpacks a packed one beside it; its
// output is "<sectors> <first byte of the last sector>" or the error text.
test_support::ChildOutcome open_in_child(const fs::path& image, const sdcard::HostPaths& host,
                                         std::uint64_t address_space, std::chrono::milliseconds time_limit) {
    return test_support::run_in_child(
        [&] {
            sdcard::set_unpack_options({.folder = image.parent_path()});
            auto card = sdcard::open_sd_image(image, false, host);
            if (!card) return card.error().to_string();
            const std::uint64_t sectors = (*card)->store->sector_count();
            std::array<std::uint8_t, 512> last{};
            if (sectors > 0) (void)(*card)->store->read_sector(static_cast<std::uint32_t>(sectors - 1), last);
            return fmt::format("{} {}", sectors, last[0]);
        },
        address_space, time_limit);
}

// Sizes where a frame ends exactly as the decode buffer fills (64 KiB,
// 1 MiB, 32 MiB) and one where it does not (40 MiB); one frame with its
// content size, or two frames written from a pipe without it.
TEST(ZstdImages, ImagesMadeByTheZstdToolOpenWithTheirSectorCount) {
    const auto dir = test_support::scratch_dir("zstd-sizes");
    const auto host = empty_host(dir);
    for (const std::uint64_t size : {64 * KiB, 1 * MiB, 32 * MiB, 40 * MiB}) {
        // Incompressible bytes at the start, zeros after 1 MiB (written sparse),
        // and a last sector marked 0xA5.
        const fs::path image = dir / "card.img";
        run(fmt::format("rm -f {0} && truncate -s {1} {0} && head -c {2} /dev/urandom | dd of={0} conv=notrunc status=none && "
                        "printf '\\245' | dd of={0} bs=1 seek={3} conv=notrunc status=none",
                        image.string(), size, std::min(size, MiB), size - 512));
        const std::uint64_t half = size / 2;
        run(fmt::format("cd {} && zstd -q -f card.img -o one.zst && "
                        "head -c {} card.img | zstd -q -c > two.zst && tail -c +{} card.img | zstd -q -c >> two.zst",
                        dir.string(), half, half + 1));
        for (const char* name : {"one.zst", "two.zst"}) {
            SCOPED_TRACE(fmt::format("{} bytes, {}", size, name));
            const auto outcome = open_in_child(dir / name, host, GiB, 120s);
            ASSERT_TRUE(outcome.finished);
            EXPECT_EQ(outcome.output, fmt::format("{} 165", size / 512));
        }
    }
}

// The resident memory of a child that opens nothing.
std::uint64_t idle_child_rss() {
    return test_support::run_in_child([] { return std::string(); }, 0, 10s).peak_rss_bytes;
}

// `part` `times` times (a loop of `cat` costs a process each).
Bytes repeated(const Bytes& part, unsigned times) {
    Bytes out;
    for (unsigned i = 0; i < times; ++i) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// 64 zstd frames of 64 MiB of zeros, and a 65th for the bomb.
void make_zstd_frames(const fs::path& dir) {
    run("cd " + dir.string() + " && truncate -s 64M zeros && cp zeros last && printf '\\245' | dd of=last bs=1 seek=" +
        std::to_string(64 * MiB - 512) + " conv=notrunc status=none && zstd -q --rm zeros last");
    const Bytes zeros = test_support::read_file(dir / "zeros.zst");
    Bytes card = repeated(zeros, 63);
    const Bytes last = test_support::read_file(dir / "last.zst");
    card.insert(card.end(), last.begin(), last.end());
    test_support::write_file(dir / "card.zst", card);
    card.insert(card.end(), zeros.begin(), zeros.end());
    test_support::write_file(dir / "bomb.zst", card);
}

// Little-endian fields of the given widths.
struct Field {
    std::uint64_t value;
    int bytes;
};
void put(Bytes& out, std::initializer_list<Field> fields) {
    for (const Field& field : fields) {
        for (int i = 0; i < field.bytes; ++i) out.push_back(static_cast<std::uint8_t>(field.value >> (8 * i)));
    }
}

// A zip archive of one deflated entry, "card.img", of `blocks` times 64 MiB
// of zeros, with zip64 sizes: one flushed deflate block repeated, then an
// empty last block (no CRC: the reading never gets that far).
Bytes zip_bomb(unsigned blocks) {
    constexpr std::uint32_t all_ones = 0xFFFFFFFF;
    Bytes zeros(64 * MiB), flushed(zeros.size() / 100), last(64);
    z_stream z{};
    deflateInit2(&z, 1, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);  // level 9 inflates 8 times slower
    z.next_in = zeros.data();
    z.avail_in = static_cast<uInt>(zeros.size());
    z.next_out = flushed.data();
    z.avail_out = static_cast<uInt>(flushed.size());
    deflate(&z, Z_FULL_FLUSH);
    flushed.resize(flushed.size() - z.avail_out);
    z.next_out = last.data();
    z.avail_out = static_cast<uInt>(last.size());
    deflate(&z, Z_FINISH);
    last.resize(last.size() - z.avail_out);
    deflateEnd(&z);

    const std::string name = "card.img";
    const std::uint64_t size = std::uint64_t{blocks} * zeros.size();
    const std::uint64_t packed = std::uint64_t{blocks} * flushed.size() + last.size();
    const auto entry_fields = [&](Bytes& out) {  // version needed .. extra length
        put(out, {{45, 2}, {0, 2}, {8, 2}, {0, 2}, {0x21, 2}});
        put(out, {{0, 4}, {all_ones, 4}, {all_ones, 4}});
        put(out, {{name.size(), 2}, {20, 2}});
    };
    const auto zip64_sizes = [&](Bytes& out) {
        put(out, {{1, 2}, {16, 2}, {size, 8}, {packed, 8}});
    };
    Bytes zip;
    put(zip, {{0x04034b50, 4}});
    entry_fields(zip);
    zip.insert(zip.end(), name.begin(), name.end());
    zip64_sizes(zip);
    const Bytes data = repeated(flushed, blocks);
    zip.insert(zip.end(), data.begin(), data.end());
    zip.insert(zip.end(), last.begin(), last.end());
    const std::uint64_t directory = zip.size();
    put(zip, {{0x02014b50, 4}, {45, 2}});
    entry_fields(zip);
    put(zip, {{0, 2}, {0, 2}, {0, 2}, {0, 4}, {0, 4}});
    zip.insert(zip.end(), name.begin(), name.end());
    zip64_sizes(zip);
    const std::uint64_t directory_size = zip.size() - directory;
    const std::uint64_t record = zip.size();
    put(zip, {{0x06064b50, 4}, {44, 8}, {45, 2}, {45, 2}, {0, 4}});
    put(zip, {{0, 4}, {1, 8}, {1, 8}, {directory_size, 8}, {directory, 8}});
    put(zip, {{0x07064b50, 4}, {0, 4}, {record, 8}, {1, 4}});
    put(zip, {{0x06054b50, 4}, {0, 2}, {0, 2}, {1, 2}, {1, 2}});
    put(zip, {{directory_size, 4}, {directory, 4}, {0, 2}});
    return zip;
}

// Exactly 4 GiB, unpacked into a sparse file with a few MiB of memory.
TEST(ZstdImages, AFourGibImageOpensInAFewMiB) {
    const auto dir = test_support::scratch_dir("zstd-4gib");
    make_zstd_frames(dir);
    const auto outcome = open_in_child(dir / "card.zst", empty_host(dir), 0, 60s);
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.output, fmt::format("{} 165", 4 * GiB / 512));
    if (!test_support::under_address_sanitizer()) {
        EXPECT_LE(outcome.peak_rss_bytes, idle_child_rss() + 32 * MiB);
    }
    std::printf("4 GiB zstd image: peak RSS %.1f MiB, %lld ms\n", static_cast<double>(outcome.peak_rss_bytes) / MiB,
                static_cast<long long>(outcome.elapsed.count()));
    RecordProperty("peak_rss_bytes", std::to_string(outcome.peak_rss_bytes));
}

TEST(HostileImages, EachGivesItsClearErrorWithinMemoryAndTime) {
    const auto dir = test_support::scratch_dir("hostile-images");
    const auto host = empty_host(dir);
    const std::string d = dir.string();
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink(dir / "fifo", dir / "link-to-fifo");
    fs::create_directory(dir / "folder");
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string socket_path = (dir / "socket").string();
        ASSERT_LT(socket_path.size(), sizeof address.sun_path);
        socket_path.copy(address.sun_path, socket_path.size());
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    // zstd magic, then 8 GiB of nothing.
    run("cd " + d + " && printf '\\050\\265\\057\\375' > packed.zst && truncate -s 8G packed.zst");
    run("cd " + d + " && truncate -s $(( (2 << 40) + (512 << 10) )) huge.img");

    const struct {
        const char* what;
        fs::path path;
        std::string error;
    } cases[] = {
        {"a FIFO", dir / "fifo", d + "/fifo: not a regular file"},
        {"a link to a FIFO", dir / "link-to-fifo", d + "/link-to-fifo: not a regular file"},
        {"a directory", dir / "folder", d + "/folder: not a regular file"},
        {"a socket", dir / "socket", d + "/socket: not a regular file"},
        {"/dev/null", "/dev/null", "/dev/null: not a regular file"},
        {"/dev/zero", "/dev/zero", "/dev/zero: not a regular file"},
        {"a sparse 8 GiB packed file", dir / "packed.zst",
         fmt::format("zstd: packed file exceeds {} bytes", sdcard::max_packed_bytes)},
        {"a sparse 2 TiB + 512 KiB raw image", dir / "huge.img",
         d + "/huge.img: 2199023779840 bytes is larger than an SD card can address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Only a child that waits (an open that blocks) meets the time limit on a busy machine.
        const auto outcome = open_in_child(c.path, host, GiB, 60s);
        ASSERT_TRUE(outcome.finished) << "killed after " << outcome.elapsed.count() << " ms";
        EXPECT_EQ(outcome.output, c.error);
        // Each is refused in milliseconds; reading 8 GiB of holes, or /dev/zero, takes far longer.
        EXPECT_LT(outcome.processor_time, 30s);
    }
}

// Images of 256 MiB open with only 64 MiB of address space to spare.
TEST(HostileImages, LargeImagesUnpackWithinLittleMemory) {
    if (test_support::under_address_sanitizer()) GTEST_SKIP() << "address-space limits do not apply under ASan";
    const auto dir = test_support::scratch_dir("out-of-memory");
    const std::string cd = "cd " + dir.string() + " && ";
    run(cd + "truncate -s 64M zeros && zstd -q -k zeros && gzip -1 -k zeros && "
             "cat zeros.zst zeros.zst zeros.zst zeros.zst > card.zst && cat zeros.gz zeros.gz zeros.gz zeros.gz > card.gz && "
             "truncate -s 256M card.img && zip -q -1 card.zip card.img && rm card.img zeros");
    const auto host = empty_host(dir);
    for (const char* file : {"card.zst", "card.gz", "card.zip"}) {
        SCOPED_TRACE(file);
        const auto outcome = open_in_child(dir / file, host, test_support::address_space_in_use() + 64 * MiB, 120s);
        ASSERT_TRUE(outcome.finished);
        EXPECT_EQ(outcome.output, fmt::format("{} 0", 256 * MiB / 512));
    }
}

// 4 GiB and 64 MiB of zeros in 140 KB of zstd frames, 19 MB of gzip members
// or 19 MB of deflate blocks in a zip archive: refused once the cap is
// passed, within a few MiB and seconds.
TEST(HostileImages, BombsAreRefusedAsSoonAsTheyPassTheCap) {
    const auto dir = test_support::scratch_dir("bombs");
    make_zstd_frames(dir);
    run("cd " + dir.string() + " && truncate -s 64M zeros && gzip -1 zeros");
    test_support::write_file(dir / "bomb.gz", repeated(test_support::read_file(dir / "zeros.gz"), 65));
    test_support::write_file(dir / "bomb.zip", zip_bomb(65));
    const std::uint64_t idle = idle_child_rss();
    const auto host = empty_host(dir);
    const struct {
        const char* kind;
        const char* file;
    } bombs[] = {{"zstd", "bomb.zst"}, {"gzip", "bomb.gz"}, {"zip", "bomb.zip"}};
    for (const auto& [kind, file] : bombs) {
        SCOPED_TRACE(kind);
        const fs::path bomb = dir / file;
        const auto outcome = open_in_child(bomb, host, 0, 60s);
        ASSERT_TRUE(outcome.finished);
        EXPECT_EQ(outcome.output, fmt::format("{}: decompressed image exceeds 4294967296 bytes", kind));
        if (!test_support::under_address_sanitizer()) {
            EXPECT_LE(outcome.peak_rss_bytes, idle + 32 * MiB);
        }
        std::printf("%s bomb of %ju bytes: peak RSS %.1f MiB, %lld ms\n", kind, static_cast<std::uintmax_t>(fs::file_size(bomb)),
                    static_cast<double>(outcome.peak_rss_bytes) / MiB, static_cast<long long>(outcome.elapsed.count()));
    }
}

// A card of exactly 2 TiB is the largest the CSD describes, and its last
// sector is reachable.
TEST(HostileImages, TheLargestAddressableCardOpens) {
    const auto dir = test_support::scratch_dir("largest-card");
    run("truncate -s 2T " + (dir / "card.img").string());
    const auto outcome = open_in_child(dir / "card.img", empty_host(dir), GiB, 60s);
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.output, fmt::format("{} 0", std::uint64_t{1} << 32));
}

}  // namespace
