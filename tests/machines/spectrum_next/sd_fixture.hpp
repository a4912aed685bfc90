#pragma once
// SD card images for the Next's tests, made by the host's own tools:
// truncate, sfdisk and mkfs.fat.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sdcard/fat_test_support.hpp"
#include "support/paths.hpp"

namespace spectrum_next_test {

using fat_test::quoted;
using fat_test::run;

// A sparse image of `megabytes` whose MBR, written by sfdisk, holds one
// partition of type 0C from sector 2048 to the end.
inline std::filesystem::path make_partitioned_image(const std::filesystem::path& dir, int megabytes,
                                                    const std::string& name = "card.img") {
    const auto path = dir / name;
    const std::string image = quoted(path.string());
    auto made = run("truncate -s " + std::to_string(megabytes) + "M " + image +
                    " && echo 'start=2048, type=c' | sfdisk -q " + image);
    EXPECT_EQ(made.status, 0) << made.output;
    return path;
}

// The same with a FAT32 volume made by mkfs.fat in the partition; mtools
// reach it as "<image>@@1M".
inline std::filesystem::path make_sd_image(const std::filesystem::path& dir, int megabytes,
                                           const std::string& name = "card.img") {
    const auto path = make_partitioned_image(dir, megabytes, name);
    const std::uint32_t kib = static_cast<std::uint32_t>(megabytes) * 1024 - 1024;
    auto made = run("mkfs.fat -F 32 -s 1 --offset 2048 " + quoted(path.string()) + " " + std::to_string(kib));
    EXPECT_EQ(made.status, 0) << made.output;
    return path;
}

// `count` sectors from `first`, as dd copies them out of the image.
inline std::vector<std::uint8_t> dd_sectors(const std::filesystem::path& image, std::uint32_t first,
                                            std::uint32_t count) {
    const auto out = image.parent_path() / "dd.out";
    auto copied = run("dd status=none bs=512 if=" + quoted(image.string()) + " of=" + quoted(out.string()) +
                      " skip=" + std::to_string(first) + " count=" + std::to_string(count));
    EXPECT_EQ(copied.status, 0) << copied.output;
    return test_support::read_file(out);
}

// True when cmp finds the two files equal.
inline bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    return run("cmp -s " + quoted(a.string()) + " " + quoted(b.string())).status == 0;
}

}  // namespace spectrum_next_test
