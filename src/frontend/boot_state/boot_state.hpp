#pragma once
// The boot-state cache: the Next's state saved once NextZXOS has booted from a
// card, kept in "boot-states" beside the configuration file under a 64-bit
// key of the boot ROM, the card and the settings that change the boot, so
// that a later run with the same ROM, unchanged card and settings skips it.
// Every failure falls back to booting.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "machines/machine.hpp"
#include "machines/machine_kind.hpp"

namespace frontend::boot_state {

using Path = std::filesystem::path;

// The most recently used cache files kept after a store.
inline constexpr std::size_t kKeptFiles = 8;

// The run settings that change how the boot goes, and so the booted state.
struct BootSettings {
    std::optional<std::uint8_t> max_speed;  // the CPU-speed cap; none: no cap (28 MHz)
    bool mem_wait = true;
    bool im2_daisy = true;
    bool rtc = true;

    bool operator==(const BootSettings&) const = default;
};

// The card images of slots 0 and 1.
using SdImages = std::array<std::optional<Path>, 2>;

// FNV-1a over the context, 0x10 0x00, the program's release text, the boot
// ROM's bytes (none when unreadable), with a slot 0 image its path text, its
// length (u64 LE, when it can be examined) and its modification time in
// nanoseconds since 1970 (u128 LE, when valid and not earlier), with a slot 1
// image the byte 0x01 and the same of it, then the settings: the speed cap
// (3 without one) and the three switches, a byte each.
std::uint64_t hash_key(std::string_view context, const Path& boot_rom, const SdImages& cards,
                       const BootSettings& settings);

// The start-up key: none unless the model is the Next.
std::optional<std::uint64_t> cache_key(machines::MachineKind kind, const Path& roms_dir, const SdImages& cards,
                                       const BootSettings& settings);

// <config folder>/boot-states, the program's cache folder; none when the
// configuration folder is none (no location, or a refused path), and then
// nothing is cached.
std::optional<Path> cache_folder();

// <cache folder>/<16 lower-case hex digits>.state; none without the folder.
std::optional<Path> cache_path(std::uint64_t key);

// The cached bytes; none when absent (silently) or unreadable (a warning).
std::optional<std::vector<std::uint8_t>> load(std::uint64_t key);

// Replaces the key's file as a whole (a reader sees the old state or the new
// one, never part), then removes the cache files beyond the kKeptFiles most
// recently used. Failures are warnings.
void store(std::uint64_t key, std::span<const std::uint8_t> bytes);

// Restores the key's cached state into the machine, marks the file used and
// returns the state's bytes. None, with the machine unchanged, when there is
// none or it is rejected (a warning naming the file); a store after the boot
// then replaces it.
std::optional<std::vector<std::uint8_t>> apply(machines::Machine& machine, std::uint64_t key);

}  // namespace frontend::boot_state
