#include "sdcard/compressed.hpp"

#include <gtest/gtest.h>

#include "support/paths.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using sdcard::ContainerKind;

Bytes patterned(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 13 + i / 251);
    return bytes;
}

Bytes as_vector(const common::ByteBuffer& buffer) { return Bytes(buffer.bytes().begin(), buffer.bytes().end()); }

void run(const std::string& command) { ASSERT_EQ(test_support::run_command(command + " 2>&1"), 0) << command; }

std::string error_text(const common::Result<sdcard::DecompressedImage>& result) {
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
    run(cd + "zip -q equal.zip same1.img same2.img");
    run(cd + "mkdir -p sub && zip -q with-dir.zip sub readme.txt");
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
        auto image = sdcard::load_compressed_image(dir / c.archive, ContainerKind::zip);
        ASSERT_TRUE(image.ok()) << image.error().to_string();
        EXPECT_EQ(as_vector(image->bytes), c.expected);
        EXPECT_EQ(image->sectors, c.expected.size() / 512);
    }
    EXPECT_EQ(error_text(sdcard::load_compressed_image(dir / "encrypted.zip", ContainerKind::zip)),
              "zip archive is empty");
}

TEST(CompressedImage, StreamsDecodeAndReportFaultsWithTheirKind) {
    const auto dir = test_support::scratch_dir("compressed-streams");
    const Bytes image = patterned(1000, 5);
    Bytes doubled = image;
    doubled.insert(doubled.end(), image.begin(), image.end());
    test_support::write_file(dir / "card.img", image);
    const std::string cd = "cd " + dir.string() + " && ";
    run(cd + "zstd -q -k card.img -o card.img.zst && gzip -k -c card.img > card.img.gz");
    run(cd + "head -c $(( $(stat -c %s card.img.gz) - 6 )) card.img.gz > cut.gz");
    run(cd + "head -c $(( $(stat -c %s card.img.zst) - 6 )) card.img.zst > cut.zst");
    run(cd + "cat card.img.gz card.img.gz > twice.gz");
    run(cd + "printf 'PK\\003\\004 not really a zip' > bad.zip");
    // Packed files of several read chunks.
    run(cd + "head -c 3145728 /dev/urandom > big.img && gzip -k -c big.img > big.img.gz && zip -q big.zip big.img && "
             "zstd -q -k big.img -o big.img.zst");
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
        auto result = sdcard::load_compressed_image(dir / c.file, c.kind);
        if (c.outcome != "ok") {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error().to_string().rfind(c.outcome, 0), 0u) << result.error().to_string();
            continue;
        }
        ASSERT_TRUE(result.ok()) << result.error().to_string();
        EXPECT_EQ(as_vector(result->bytes), c.expected);
        EXPECT_EQ(result->sectors, c.expected.size() / 512);
    }
}

TEST(CompressedImage, SizeCapAllowsExactlyTheCap) {
    const auto dir = test_support::scratch_dir("compressed-cap");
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

}  // namespace
