#pragma once
// Fixtures for the FAT tests: volumes in memory, images made by mkfs.fat and
// the dosfstools and mtools witnesses.

#include <array>
#include <cstdint>
#include <fstream>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sdcard/fat.hpp"
#include "support/paths.hpp"

namespace fat_test {

class MemoryDevice final : public sdcard::fat::BlockDevice {
public:
    explicit MemoryDevice(std::vector<std::uint8_t> bytes) : bytes(std::move(bytes)) {}

    std::uint64_t size() const override { return bytes.size(); }
    common::Result<void> read(std::uint64_t offset, std::span<std::uint8_t> out) override {
        if (offset > bytes.size() || out.size() > bytes.size() - offset) return common::Error("read past the end");
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
        return common::success();
    }
    common::Result<void> write(std::uint64_t offset, std::span<const std::uint8_t> data) override {
        if (offset > bytes.size() || data.size() > bytes.size() - offset) return common::Error("write past the end");
        std::copy(data.begin(), data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
        return common::success();
    }

    std::vector<std::uint8_t> bytes;
};

inline std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

struct CommandResult {
    int status = -1;
    std::string output;
};

// Runs a command with mtools' geometry check off; stderr joins stdout.
inline CommandResult run(const std::string& command) {
    CommandResult result;
    result.status = test_support::run_command("MTOOLS_SKIP_CHECK=1 " + command + " 2>&1", &result.output);
    return result;
}

// A sparse image of `megabytes` formatted by mkfs.fat with `options`.
inline std::filesystem::path make_fat_image(const std::filesystem::path& dir, const std::string& options,
                                            int megabytes) {
    const auto path = dir / "volume.img";
    test_support::write_file(path, {});
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(megabytes) << 20);
    auto made = run("mkfs.fat " + options + " " + quoted(path.string()));
    EXPECT_EQ(made.status, 0) << made.output;
    return path;
}

// fsck.fat in check-only mode: exit status 0 and no complaint.
inline void expect_clean(const std::filesystem::path& image) {
    auto checked = run("fsck.fat -n " + quoted(image.string()));
    EXPECT_EQ(checked.status, 0) << checked.output;
    EXPECT_EQ(checked.output.find("\n  "), std::string::npos) << checked.output;
}

// Writes partition entry 0 and the boot signature into sector 0 of an image.
inline void write_mbr(const std::filesystem::path& image, std::uint8_t type, std::uint32_t lba, std::uint32_t count) {
    std::array<char, 66> tail{};  // entries 0-3 and the signature
    tail[4] = static_cast<char>(type);
    for (int i = 0; i < 4; ++i) {
        tail[8 + i] = static_cast<char>(lba >> (8 * i));
        tail[12 + i] = static_cast<char>(count >> (8 * i));
    }
    tail[64] = 0x55;
    tail[65] = static_cast<char>(0xAA);
    std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(446);
    file.write(tail.data(), tail.size());
    EXPECT_TRUE(file.good());
}

// A card image of `megabytes` with one FAT32 partition (type 0C) from sector
// 2048 to the end, made by mkfs.fat; mtools reach it as "<image>@@1M".
inline std::filesystem::path make_card_image(const std::filesystem::path& dir, int megabytes) {
    const auto path = dir / "card.img";
    const std::uint32_t count = static_cast<std::uint32_t>(megabytes) * 2048 - 2048;
    test_support::write_file(path, {});
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(megabytes) << 20);
    auto made = run("mkfs.fat -F 32 -s 1 --offset 2048 " + quoted(path.string()) + " " + std::to_string(count / 2));
    EXPECT_EQ(made.status, 0) << made.output;
    write_mbr(path, 0x0C, 2048, count);
    return path;
}

inline std::vector<std::uint8_t> pattern_bytes(std::size_t count, std::uint32_t seed) {
    std::vector<std::uint8_t> bytes(count);
    std::uint32_t state = seed;
    for (auto& byte : bytes) {
        state = state * 1103515245 + 12345;
        byte = static_cast<std::uint8_t>(state >> 16);
    }
    return bytes;
}

}  // namespace fat_test
