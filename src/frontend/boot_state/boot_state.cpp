/*
 * Keeps a booted machine state under a hash of what the boot depends on and gives it back on a
 * later start. cache_key makes the key, apply loads the file of that key into the machine, and
 * store writes it after a real boot and then trims the folder. A file's modification time doubles
 * as its time of last use: apply renews it and trim_cache sorts by it. A failure ends in an empty
 * result or a plain return, so the caller can boot as usual.
 */
#include "frontend/boot_state/boot_state.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "common/file.hpp"
#include "common/log.hpp"
#include "common/utf8.hpp"
#include "common/version.hpp"
#include "frontend/config/config.hpp"

namespace frontend::boot_state {
namespace {

namespace fs = std::filesystem;

const common::log::Logger& logger() {
    static const common::log::Logger instance = common::log::get("frontend::boot_state");
    return instance;
}

// The __extension__ keyword keeps pedantic warnings about this non-standard 128-bit type quiet.
__extension__ using u128 = unsigned __int128;

// The standard offset basis and prime of 64-bit FNV-1a. With other values the keys would change,
// and files cached before would not be found again.
constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ull;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;

class Fnv1a {
public:
    void add(std::span<const std::uint8_t> bytes) {
        // The xor comes before the multiplication, as FNV-1a demands, and the product wraps modulo
        // 2^64. Nothing marks where one add ends: "ab" then "c" hashes like "abc".
        for (std::uint8_t byte : bytes) hash_ = (hash_ ^ byte) * kFnvPrime;
    }
    void add(std::string_view text) {
        add(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
    // `width` bytes of `value`, least significant first (beyond 8 bytes, zeros).
    void add_le(std::uint64_t value, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i) {
            // The test on i is needed because shifting a 64-bit value by 64 or more is undefined.
            // For example, add_le(0x0102, 4) hashes the bytes 02 01 00 00.
            const std::uint8_t byte = i < 8 ? static_cast<std::uint8_t>(value >> (8 * i)) : 0;
            add(std::span(&byte, 1));
        }
    }
    std::uint64_t value() const { return hash_; }

private:
    std::uint64_t hash_ = kFnvOffsetBasis;
};

std::string shown(const Path& path) { return common::utf8_lossy(path.native()); }

bool is_cache_file_name(const std::string& name) {
    constexpr std::string_view suffix = ".state";
    // Sixteen digits and the six characters of the suffix make 22. This test also keeps begin() +
    // 16 below within the name.
    if (name.size() != 16 + suffix.size() || !name.ends_with(suffix)) return false;
    return std::all_of(name.begin(), name.begin() + 16,
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Removes the cache files of `folder` beyond the kKeptFiles most recently
// modified; other files are left alone.
void trim_cache(const Path& folder) {
    std::vector<std::pair<fs::file_time_type, Path>> files;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
        std::error_code entry_ec;
        if (!is_cache_file_name(entry.path().filename().string()) || !entry.is_regular_file(entry_ec)) continue;
        const fs::file_time_type time = entry.last_write_time(entry_ec);
        // A file whose time cannot be read is neither counted nor removed.
        if (!entry_ec) files.emplace_back(time, entry.path());
    }
    if (ec) {
        logger()->warn("boot state: could not list {} ({})", shown(folder), ec.message());
        return;
    }
    if (files.size() <= kKeptFiles) return;
    // Newest first, so the files to go start at index kKeptFiles: of 10 files, entries 8 and 9 are
    // removed.
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t i = kKeptFiles; i < files.size(); ++i) {
        // remove gives false without an error when the file has already gone, which needs no
        // warning.
        if (!fs::remove(files[i].second, ec) && ec) {
            logger()->warn("boot state: could not remove {} ({})", shown(files[i].second), ec.message());
        }
    }
}

}  // namespace

std::uint64_t hash_key(std::string_view context, const Path& boot_rom, const SdImages& cards,
                       const BootSettings& settings) {
    Fnv1a hash;
    hash.add(context);
    const std::uint8_t fixed[] = {0x10, 0x00};
    hash.add(fixed);
    // Another release text gives another key, so a state saved by a different release is not
    // looked up.
    hash.add(common::release);
    if (auto rom = common::read_file(boot_rom)) hash.add(*rom);
    for (std::size_t slot = 0; slot < cards.size(); ++slot) {
        if (!cards[slot]) continue;
        const Path& card = *cards[slot];
        // Without this byte the same card alone in slot 0 or alone in slot 1 would give the same
        // key.
        if (slot != 0) hash.add_le(slot, 1);
        hash.add(std::string_view(card.native()));
        struct stat info {};
        if (::stat(card.c_str(), &info) == 0) {
            hash.add_le(static_cast<std::uint64_t>(info.st_size), 8);
            if (info.st_mtim.tv_sec >= 0) {
                // Widened before the multiplication so that it cannot overflow. 2 s and 5 ns give
                // 2,000,000,005, hashed as its low eight bytes followed by eight zero bytes.
                const u128 nanos = static_cast<u128>(info.st_mtim.tv_sec) * 1'000'000'000u +
                                   static_cast<u128>(info.st_mtim.tv_nsec);
                hash.add_le(static_cast<std::uint64_t>(nanos), 8);
                hash.add_le(static_cast<std::uint64_t>(nanos >> 64), 8);
            }
        }
    }
    // No cap counts as 3, so it shares its key with a cap of 3; the mask keeps the low two bits,
    // enough to tell 0 to 3 apart.
    const std::uint8_t switches[] = {static_cast<std::uint8_t>(settings.max_speed.value_or(3) & 3),
                                     settings.mem_wait, settings.im2_daisy, settings.rtc};
    hash.add(switches);
    return hash.value();
}

std::optional<std::uint64_t> cache_key(machines::MachineKind kind, const Path& roms_dir, const SdImages& cards,
                                       const BootSettings& settings) {
    if (kind != machines::MachineKind::SpectrumNext) return std::nullopt;
    return hash_key("next", roms_dir / "tbblue_loader.rom", cards, settings);
}

std::optional<Path> cache_folder() {
    const std::optional<Path> folder = config::config_folder();
    if (!folder) return std::nullopt;
    return *folder / "boot-states";
}

std::optional<Path> cache_path(std::uint64_t key) {
    const std::optional<Path> folder = cache_folder();
    if (!folder) return std::nullopt;
    // Padded with zeros to the 16 digits is_cache_file_name asks for; a shorter name would escape
    // the trimming.
    return *folder / fmt::format("{:016x}.state", key);
}

std::optional<std::vector<std::uint8_t>> load(std::uint64_t key) {
    const std::optional<Path> path = cache_path(key);
    if (!path) return std::nullopt;
    auto bytes = common::read_file(*path);
    if (!bytes) {
        std::error_code ec;
        // Only a file known to be absent is passed over quietly; when exists itself fails, the
        // warning below still comes.
        if (!fs::exists(*path, ec) && !ec) return std::nullopt;
        logger()->warn("boot state: {} unreadable ({}); booting instead", shown(*path), bytes.error().to_string());
        return std::nullopt;
    }
    logger()->info("boot state: reusing {} ({} KB)", shown(*path), bytes->size() / 1024);
    return std::move(bytes).value();
}

void store(std::uint64_t key, std::span<const std::uint8_t> bytes) {
    const std::optional<Path> path = cache_path(key);
    if (!path) return;
    std::error_code ec;
    fs::create_directories(path->parent_path(), ec);
    if (ec) {
        logger()->warn("boot state: could not cache {} ({})", shown(*path), ec.message());
        return;
    }
    if (auto written = common::replace_file(*path, bytes); !written) {
        logger()->warn("boot state: could not cache {} ({})", shown(*path), written.error().to_string());
        return;
    }
    logger()->info("boot state: cached {} ({} KB)", shown(*path), bytes.size() / 1024);
    // Done after the write, so that the new file counts among those kept.
    trim_cache(path->parent_path());
}

std::optional<std::vector<std::uint8_t>> apply(machines::Machine& machine, std::uint64_t key) {
    std::optional<std::vector<std::uint8_t>> bytes = load(key);
    if (!bytes) return std::nullopt;
    // load has just got a path for this key, so the optional is used without a test.
    const Path path = *cache_path(key);
    if (auto loaded = machine.load_state(*bytes); !loaded) {
        logger()->warn("boot state: could not apply the cached state ({}); booting instead",
                       loaded.take_error().context(shown(path)).to_string());
        return std::nullopt;
    }
    // Marks the file used for the trimming after a store.
    std::error_code ec;
    // An error here is ignored: the state is already in the machine, and the file merely keeps its
    // older place in the trimming order.
    fs::last_write_time(path, fs::file_time_type::clock::now(), ec);
    return bytes;
}

}  // namespace frontend::boot_state
