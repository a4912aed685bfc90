#pragma once
// Whether the host itself uses an image: attached to a loop device (mounted
// or not), found through /sys/block/loop*/loop/backing_file and /proc/mounts.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sdcard {

struct HostPaths {
    std::filesystem::path sys_block = "/sys/block";
    std::filesystem::path proc_mounts = "/proc/mounts";
};

struct HostUse {
    std::string device;                     // "/dev/loop3"
    std::vector<std::string> mount_points;  // of the device and its partitions, in file order
};

std::optional<HostUse> find_host_use(const std::filesystem::path& image, const HostPaths& paths);

// Mount points of `device` and its partitions in /proc/mounts text.
std::vector<std::string> mount_points_of(std::string_view mounts, std::string_view device);

// What the host does with the image: "attached by the host as <device>" or
// "currently mounted by the host (mounted at <list>)".
std::string host_use_cause(const HostUse& use);
// The warning logged when an image in host use is opened copy-on-write.
std::string host_use_warning(std::string_view image, const HostUse& use);

}  // namespace sdcard
