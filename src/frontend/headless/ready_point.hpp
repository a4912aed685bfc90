#pragma once
// The state a test file's tests start from when it has a `ready` point: the
// Next booted from its loader ROM and card until NextZXOS is idle, the image
// loaded into it, and run to the ready address. Cached under a key of the
// image's hash, the address, the loader ROM and the slot 0 card.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "frontend/test_runner/test_file.hpp"
#include "machines/spectrum_next/machine_interface.hpp"

namespace frontend::headless {

using Path = std::filesystem::path;

// Frames the boot may take before the image is loaded regardless.
inline constexpr std::uint32_t kReadyBootFrames = 1300;

// The SD images of slots 0 and 1.
using SdCards = std::array<std::optional<Path>, 2>;

// Puts the given cards into their slots, copy-on-write: a run never changes
// the images. Errors read "SD card <path>: <cause>".
common::Result<void> attach_test_cards(machines::spectrum_next::SpectrumNextMachine& machine, const SdCards& cards);

// An error of one line whose text may come from outside (paths, the test
// file's names and fields), its controls escaped so that it stays one line.
// The loader ROM's message of several lines escapes the path it quotes.
common::Error escaped(const common::Error& error);

// A Next with no ROM to boot from: its boot ROM all 0xFF and switched off.
machines::spectrum_next::SpectrumNextMachine fresh_next();

// A Next from the loader ROM of `roms_dir`, with the cards attached.
common::Result<machines::spectrum_next::SpectrumNextMachine> loader_next(const Path& roms_dir, const SdCards& cards);

struct ReadyInputs {
    test_runner::Ready ready;
    std::string_view image_hash;  // lower case
    Path image;
    std::span<const std::uint8_t> image_bytes;
    SdCards cards;
    Path roms_dir;
    bool boot_cache = true;
    const std::atomic<bool>* stop = nullptr;  // when set, the boot and the run end with an error
};

// The uncompressed savestate at the ready point, from the cache when present.
common::Result<std::vector<std::uint8_t>> prepare_ready_state(const ReadyInputs& inputs);

}  // namespace frontend::headless
