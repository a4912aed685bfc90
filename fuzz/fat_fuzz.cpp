// Mounts an arbitrary byte string as a FAT volume, walks its tree and reads
// the files of its root.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "sdcard/fat.hpp"
#include "sdcard/volume_scan.hpp"

namespace {

// Read-only block device over the fuzzer's bytes, through which the volume code sees the input as
// a disk. It holds a view and no copy, so the bytes must outlive it.
class InputDevice final : public sdcard::fat::BlockDevice {
public:
    explicit InputDevice(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::uint64_t size() const override { return bytes_.size(); }
    common::Result<void> read(std::uint64_t offset, std::span<std::uint8_t> out) override {
        // The offset is tested first so that the subtraction cannot wrap. With 512 bytes, 20 bytes
        // at offset 500 are refused because only 12 remain.
        if (offset > bytes_.size() || out.size() > bytes_.size() - offset) return common::Error("read past the end");
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
        return common::success();
    }
    common::Result<void> write(std::uint64_t, std::span<const std::uint8_t>) override {
        return common::Error("read-only input");
    }

private:
    std::span<const std::uint8_t> bytes_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    InputDevice device({data, size});
    auto volume = sdcard::fat::Volume::mount(device);
    if (!volume) return 0;
    (void)volume->free_clusters();
    sdcard::VolumeReport report;
    (void)sdcard::walk_card_tree(*volume, report);
    auto root = volume->read_dir("");
    if (!root) return 0;
    for (const sdcard::fat::DirEntry& entry : *root) {
        // Files are looked up again by the name the directory listing gave; a failed read is
        // ignored and the next entry still gets its turn.
        if (!entry.is_directory()) (void)volume->read_file(entry.name, 1u << 16);
    }
    return 0;
}
