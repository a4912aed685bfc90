// BLAKE3 against b3sum, at lengths around the block (64) and chunk (1024)
// boundaries and across several levels of the chunk tree.

#include "frontend/headless/blake3.hpp"

#include <string>

#include <gtest/gtest.h>

#include "support/paths.hpp"

namespace frontend::headless {
namespace {

// Hashes the bytes with the external b3sum tool by way of a scratch file. The newline after the
// digest is stripped so that the result compares directly with blake3_hex.
std::string b3sum(const std::vector<std::uint8_t>& bytes) {
    const auto file = test_support::scratch_dir("blake3") / "input";
    test_support::write_file(file, bytes);
    std::string output;
    EXPECT_EQ(test_support::run_command("b3sum --no-names " + file.string(), &output), 0);
    while (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
}

TEST(Blake3, MatchesB3sum) {
    const std::size_t lengths[] = {0,    1,    63,   64,   65,   127,  128,  1023, 1024,   1025,
                                   2048, 2049, 3072, 3073, 4096, 5120, 8191, 8193, 1 << 20, (1 << 20) + 1};
    for (const std::size_t length : lengths) {
        std::vector<std::uint8_t> bytes(length);
        // 251 is prime, so the pattern does not line up with blocks or chunks: byte 1024 is 1024 %
        // 251 = 20 where byte 0 is 0. Chunks taken in the wrong order therefore change the digest.
        for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i % 251);
        EXPECT_EQ(blake3_hex(bytes), b3sum(bytes)) << length << " bytes";
    }
}

TEST(Blake3, KnownDigestOfNothing) {
    EXPECT_EQ(blake3_hex({}), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
}

}  // namespace
}  // namespace frontend::headless
