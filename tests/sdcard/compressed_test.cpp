/*
 * Packs known images with the command line tools zip, gzip and zstd, unpacks them through
 * load_compressed_image or decompress_image, and compares the result byte for byte or the error by
 * its text. Further tests cover the size cap, the disk space the unpacked file takes, cancelling
 * and progress lines. The inputs are made by shell commands in a scratch folder per test, so those
 * tools must be installed and must run before the loader is called.
 */
#include "sdcard/compressed.hpp"

#include <sys/stat.h>

#include <atomic>

#include <gtest/gtest.h>

#include "sdcard/log_capture.hpp"
#include "support/paths.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using sdcard::ContainerKind;

// Byte i is seed + 13 * i + i / 251, cut to 8 bits. The last term breaks the repeat after 256
// bytes, so data put in the wrong place shows up. With seed 1, byte 0 is 1, byte 1 is 14 and byte
// 251 is 3265 mod 256 = 193. Two seeds differ in every byte, which tells files of equal size
// apart.
Bytes patterned(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 13 + i / 251);
    return bytes;
}

Bytes as_vector(const common::ByteBuffer& buffer) { return Bytes(buffer.bytes().begin(), buffer.bytes().end()); }

// Reads the whole unpacked file back. A failed size query or read gives an empty vector, which
// shows as a mismatch as long as the expected bytes are not empty.
Bytes as_vector(const sdcard::UnpackedImage& image) {
    auto size = image.file.size();
    if (!size) return {};
    Bytes bytes(*size);
    if (!image.file.read_at(0, bytes)) return {};
    return bytes;
}

// A folder of its own for the test's temporary files.
sdcard::UnpackOptions options_in(const std::filesystem::path& folder) { return {.folder = folder}; }

// A failing command is reported with its text. The ASSERT returns from this helper and not from
// the test that called it, so the test goes on.
void run(const std::string& command) { ASSERT_EQ(test_support::run_command(command + " 2>&1"), 0) << command; }

// Folds both outcomes into one string, so a test can compare the error text directly and an
// unexpected success reads "ok".
std::string error_text(const common::Result<sdcard::UnpackedImage>& result) {
    return result.ok() ? "ok" : result.error().to_string();
}

TEST(CompressedImage, ZipTakesTheLargestOpenableEntry) {
    const auto dir = test_support::scratch_dir("compressed-zip");
    test_support::write_file(dir / "readme.txt", patterned(100, 1));
    test_support::write_file(dir / "card.img", patterned(5000, 2));
    test_support::write_file(dir / "same1.img", patterned(3000, 3));
    test_support::write_file(dir / "same2.img", patterned(3000, 4));
    const std::string cd = "cd " + dir.string() + " && ";
    run(cd + "zip -q text-first.zip readme.txt card.img");
    run(cd + "zip -q image-first.zip card.img readme.txt");
    // Two entries of the same size: the expected bytes have seed 4, those of same2.img, so the
    // later entry wins a tie.
    run(cd + "zip -q equal.zip same1.img same2.img");
    // Without -r, zip stores sub as a bare directory entry. It must be passed over, which leaves
    // readme.txt as the image.
    run(cd + "mkdir -p sub && zip -q with-dir.zip sub readme.txt");
    // The one entry needs a password, so there is nothing to open and the archive is reported as
    // empty.
    run(cd + "zip -q -P secret encrypted.zip card.img");
    const struct {
        const char* archive;
        Bytes expected;
    } cases[] = {{"text-first.zip", patterned(5000, 2)},
                 {"image-first.zip", patterned(5000, 2)},
                 {"equal.zip", patterned(3000, 4)},
                 {"with-dir.zip", patterned(100, 1)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        auto image = sdcard::load_compressed_image(dir / c.archive, ContainerKind::zip, options_in(dir));
        ASSERT_TRUE(image.ok()) << image.error().to_string();
        EXPECT_EQ(as_vector(*image), c.expected);
        // Part sectors are dropped: 5000 bytes give 9 sectors, and the 100 bytes of readme.txt
        // give 0.
        EXPECT_EQ(image->sectors, c.expected.size() / 512);
    }
    EXPECT_EQ(error_text(sdcard::load_compressed_image(dir / "encrypted.zip", ContainerKind::zip, options_in(dir))),
              "zip archive is empty");
}

TEST(CompressedImage, StreamsDecodeAndReportFaultsWithTheirKind) {
    const auto dir = test_support::scratch_dir("compressed-streams");
    const Bytes image = patterned(1000, 5);
    // Gzip files may be joined end to end and decode to the joined contents, so twice.gz must give
    // the image twice and not stop after its first member.
    Bytes doubled = image;
    doubled.insert(doubled.end(), image.begin(), image.end());
    test_support::write_file(dir / "card.img", image);
    const std::string cd = "cd " + dir.string() + " && ";
    run(cd + "zstd -q -k card.img -o card.img.zst && gzip -k -c card.img > card.img.gz");
    // A gzip file ends in 8 bytes of checksum and length. Cutting 6 leaves the packed data whole
    // but the trailer incomplete, and that must still be an error.
    run(cd + "head -c $(( $(stat -c %s card.img.gz) - 6 )) card.img.gz > cut.gz");
    run(cd + "head -c $(( $(stat -c %s card.img.zst) - 6 )) card.img.zst > cut.zst");
    run(cd + "cat card.img.gz card.img.gz > twice.gz");
    // The file begins with the signature of a zip entry, yet has no directory behind it, so the
    // fault is found by the zip reader itself.
    run(cd + "printf 'PK\\003\\004 not really a zip' > bad.zip");
    // Packed files of several read chunks.
    run(cd + "head -c 3145728 /dev/urandom > big.img && gzip -k -c big.img > big.img.gz && zip -q big.zip big.img && "
             "zstd -q -k big.img -o big.img.zst");
    // Random bytes hardly shrink, so the packed files stay near 3 MiB too. The expected contents
    // have to be read back, as the shell made them.
    const Bytes big = test_support::read_file(dir / "big.img");
    const struct {
        const char* file;
        ContainerKind kind;
        std::string outcome;  // "ok" or the error text's start
        Bytes expected;
    } cases[] = {
        {"card.img.zst", ContainerKind::zstd, "ok", image},
        {"card.img.gz", ContainerKind::gzip, "ok", image},
        {"twice.gz", ContainerKind::gzip, "ok", doubled},
        {"big.img.zst", ContainerKind::zstd, "ok", big},
        {"big.img.gz", ContainerKind::gzip, "ok", big},
        {"big.zip", ContainerKind::zip, "ok", big},
        {"cut.gz", ContainerKind::gzip, "gzip decode: ", {}},
        {"cut.zst", ContainerKind::zstd, "zstd decode: ", {}},
        {"bad.zip", ContainerKind::zip, "reading zip: ", {}},
        {"missing.gz", ContainerKind::gzip, "opening " + (dir / "missing.gz").string() + ": No such file", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto result = sdcard::load_compressed_image(dir / c.file, c.kind, options_in(dir));
        if (c.outcome != "ok") {
            ASSERT_FALSE(result.ok());
            // rfind with position 0 tests for a prefix. What follows it may be wording from the
            // decoder, which the table leaves open.
            EXPECT_EQ(result.error().to_string().rfind(c.outcome, 0), 0u) << result.error().to_string();
            continue;
        }
        ASSERT_TRUE(result.ok()) << result.error().to_string();
        EXPECT_EQ(as_vector(*result), c.expected);
        EXPECT_EQ(result->sectors, c.expected.size() / 512);
    }
}

TEST(CompressedImage, SizeCapAllowsExactlyTheCap) {
    const auto dir = test_support::scratch_dir("compressed-cap");
    // The cap counts unpacked bytes: exact.img with 8192 passes and over.img with 8193 is refused,
    // in all three containers.
    constexpr std::uint64_t cap = 8192;
    test_support::write_file(dir / "exact.img", patterned(cap, 6));
    test_support::write_file(dir / "over.img", patterned(cap + 1, 7));
    const std::string cd = "cd " + dir.string() + " && ";
    for (const char* name : {"exact", "over"}) {
        run(cd + "zstd -q " + name + ".img -o " + name + ".zst && gzip -c " + name + ".img > " + name + ".gz && zip -q " +
            name + ".zip " + name + ".img");
    }
    const struct {
        const char* extension;
        ContainerKind kind;
    } kinds[] = {{".zst", ContainerKind::zstd}, {".gz", ContainerKind::gzip}, {".zip", ContainerKind::zip}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.extension);
        const Bytes exact = test_support::read_file(dir / (std::string("exact") + k.extension));
        auto loaded = sdcard::decompress_image(k.kind, exact, cap);
        ASSERT_TRUE(loaded.ok()) << loaded.error().to_string();
        EXPECT_EQ(as_vector(*loaded), patterned(cap, 6));
        const Bytes over = test_support::read_file(dir / (std::string("over") + k.extension));
        auto refused = sdcard::decompress_image(k.kind, over, cap);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().to_string(),
                  std::string(sdcard::kind_name(k.kind)) + ": decompressed image exceeds 8192 bytes");
    }
}

// 1 MiB of data, 6 MiB of zeros and 1 MiB of data: the zeros take no disk
// space, whatever the container, and no file is left in the folder.
TEST(CompressedImage, ZeroBlocksOfTheUnpackedImageAreHoles) {
    const auto dir = test_support::scratch_dir("compressed-holes");
    const std::string cd = "cd " + dir.string() + " && ";
    // truncate makes 8 MiB of zeros. The first dd fills MiB 0 and the second, with seek=7, fills
    // MiB 7; conv=notrunc leaves the rest of the file as it is.
    run(cd + "truncate -s 8M card.img && head -c 1048576 /dev/urandom | dd of=card.img conv=notrunc status=none && "
             "head -c 1048576 /dev/urandom | dd of=card.img bs=1M seek=7 conv=notrunc status=none && "
             "zstd -q -k card.img -o card.zst && gzip -k -c card.img > card.gz && zip -q card.zip card.img");
    const Bytes raw = test_support::read_file(dir / "card.img");
    // Not created here, so the unpacking has to make it; is_empty below would throw if it were
    // missing.
    const auto folder = dir / "unpacked";
    const struct {
        const char* file;
        ContainerKind kind;
    } cases[] = {{"card.zst", ContainerKind::zstd}, {"card.gz", ContainerKind::gzip}, {"card.zip", ContainerKind::zip}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto image = sdcard::load_compressed_image(dir / c.file, c.kind, options_in(folder));
        ASSERT_TRUE(image.ok()) << image.error().to_string();
        EXPECT_EQ(image->sectors, raw.size() / 512);
        EXPECT_EQ(as_vector(*image), raw);
        struct stat st {};
        ASSERT_EQ(::fstat(image->file.fd(), &st), 0);
        // A link count of 0 means the file lives by its open descriptor alone, and the system
        // frees its space when that closes.
        EXPECT_EQ(st.st_nlink, 0u) << "the file has no name";
        // st_blocks counts units of 512 bytes. The limit of 3 MiB leaves 1 MiB of room for the
        // file system's own rounding, while a file without holes would take 8 MiB.
        EXPECT_LE(static_cast<std::uint64_t>(st.st_blocks) * 512, 3u << 20) << "2 MiB of data, 6 MiB of holes";
        EXPECT_TRUE(std::filesystem::is_empty(folder));
    }
}

// The stop flag is looked at with each window the decoder fills; a set flag
// ends the unpacking and leaves nothing behind.
TEST(CompressedImage, AStopRequestCancelsTheUnpacking) {
    const auto dir = test_support::scratch_dir("compressed-stop");
    run("cd " + dir.string() + " && truncate -s 4M card.img && zstd -q card.img -o card.zst");
    // Set before the call, so the test does not depend on how fast the unpacking runs.
    std::atomic<bool> stop{true};
    auto image = sdcard::load_compressed_image(dir / "card.zst", ContainerKind::zstd,
                                               {.folder = dir / "unpacked", .stop = &stop});
    EXPECT_EQ(error_text(image), "zstd: unpacking cancelled");
    EXPECT_TRUE(std::filesystem::is_empty(dir / "unpacked"));
}

// With no interval between them, each MiB unpacked gives a progress line.
TEST(CompressedImage, ALongUnpackingLogsItsProgress) {
    const auto dir = test_support::scratch_dir("compressed-progress");
    run("cd " + dir.string() + " && truncate -s 3M card.img && zstd -q card.img -o card.zst");
    // Has to exist before the load, as the lines to be captured are logged during it.
    sdcard_test::LogCapture log;
    auto image = sdcard::load_compressed_image(dir / "card.zst", ContainerKind::zstd,
                                               {.folder = dir, .progress_interval = std::chrono::milliseconds(0)});
    ASSERT_TRUE(image.ok()) << image.error().to_string();
    const std::string shown = (dir / "card.zst").string();
    // The image has 3 MiB, but the lines after 1 and 2 MiB are enough to show repeated progress.
    EXPECT_TRUE(log.has(spdlog::level::info, "[sdcard] unpacking " + shown + ": 1 MiB so far"));
    EXPECT_TRUE(log.has(spdlog::level::info, "[sdcard] unpacking " + shown + ": 2 MiB so far"));
}

}  // namespace
