// Placing host files under /tmp on the boot card. The card turns
// copy-on-write first, so the placed files live in its overlay and the image
// file on the host stays as it was.

#include <sys/stat.h>

#include <cstdint>

#include <fmt/format.h>

#include "common/file.hpp"
#include "common/log.hpp"
#include "common/utf8.hpp"
#include "machines/spectrum_next/machine.hpp"
#include "sdcard/image_file.hpp"
#include "sdcard/placement.hpp"

namespace machines::spectrum_next {

namespace {

// Copies a host file or directory tree onto the FAT volume of the card in slot 0.
// place_files_on_sd checks the name, the card, the host path and the store before
// make_copy_on_write, so a request refused by then leaves the card's mode unchanged. copy_to_card
// then works on the mounted volume, which is unmounted whether or not the copy succeeded.
constexpr std::string_view kCardDir = "/tmp";

const common::log::Logger& placement_log() {
    static const common::log::Logger logger = common::log::get("sdcard::placement");
    return logger;
}

// From here on every write to the card goes to its overlay; the image on
// disk holds every write made before.
void make_copy_on_write(sdcard::SdCard& card) {
    // A card already in this mode keeps its overlay, and the warning is not repeated.
    if (card.read_only) return;
    card.store->flush();
    card.store->wait_flushed();
    // Nothing is left to flush after the wait, so the flush bookkeeping starts afresh.
    card.writes_since_flush = 0;
    card.flush_requested = false;
    placement_log()->warn("[sdcard] placing files makes {} copy-on-write for this session",
                          card.image_path ? card.image_path->string() : std::string("the card"));
    card.read_only = true;
}

common::Result<void> copy_to_card(sdcard::fat::Volume& volume, const std::filesystem::path& host_path,
                                  bool directory, const std::string& card_path) {
    // Made first, since both branches below place things under it.
    if (auto created = sdcard::placement::create_dir(volume, kCardDir); !created) return created;
    if (directory) return sdcard::placement::place_tree(volume, host_path, card_path);
    // FAT stores a file's size in 32 bits, so 4294967295 bytes is the limit.
    auto bytes = common::read_file(host_path, UINT32_MAX);
    if (!bytes) return common::Error(fmt::format("{}: {}", host_path.string(), bytes.error().to_string()));
    return sdcard::placement::place_file(volume, card_path, *bytes);
}

}  // namespace

common::Result<std::string> SpectrumNext::place_files_on_sd(const std::filesystem::path& host_path) {
    const std::filesystem::path name = host_path.filename();
    // A trailing slash, as in "/home/games/", leaves an empty name and is refused too.
    if (name.empty() || name == "." || name == "..") {
        return common::Error(fmt::format("{} names no file or directory", host_path.string()));
    }
    sdcard::SdCard* card = spi.sd0.get();
    if (!card) return common::Error("SD slot 0 is empty");
    struct stat host {};
    // stat follows symbolic links, so a link to a directory is placed as a tree.
    if (::stat(host_path.c_str(), &host) != 0) {
        return common::Error(fmt::format("{}: {}", host_path.string(), sdcard::last_os_error().message()));
    }
    if (!card->store) return common::Error("no SD image is attached");
    // The card stays copy-on-write even if a later step fails.
    make_copy_on_write(*card);

    auto partition = sdcard::placement::fat_partition(*card);
    if (!partition) return partition.take_error();
    auto volume = sdcard::fat::Volume::mount(*partition);
    if (!volume) return sdcard::placement::mount_context(volume.error());

    // "/home/games/a.nex" becomes "/tmp/a.nex".
    const std::string card_path = fmt::format("{}/{}", kCardDir, common::utf8_lossy(name.native()));
    auto copied = copy_to_card(*volume, host_path, S_ISDIR(host.st_mode), card_path);
    // A failure here is only logged; the result of the copy decides what is returned.
    if (auto closed = volume->unmount(); !closed) {
        placement_log()->warn("[sdcard] writing back the card's FAT volume: {}", closed.error().to_string());
    }
    if (!copied) return copied.take_error();
    common::log::get("machines::spectrum_next::media")
        ->info("placed {} on the card at {}", host_path.string(), card_path);
    return card_path;
}

}  // namespace machines::spectrum_next
