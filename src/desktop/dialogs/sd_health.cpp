#include "desktop/dialogs/sd_health.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <wx/defs.h>

#include "common/utf8.hpp"

namespace desktop::dialogs {

namespace {
constexpr const char* kTitle = "Scan / Fix SD Card";
}  // namespace

std::string card_name(const std::filesystem::path& path) {
    const std::filesystem::path name = path.filename();
    const bool plain = !name.empty() && name != "." && name != "..";
    return common::utf8_lossy((plain ? name : path).native());
}

MessageDialogContent sd_health_content(std::uint8_t slot, const std::optional<std::filesystem::path>& image,
                                       const sdcard::VolumeReport& report, bool reformat_offered) {
    if (!image) {
        return {kTitle, "", fmt::format("No SD card is attached to slot {}.", slot), {{"OK", wxID_OK}}, 480, 240};
    }
    const std::string name = card_name(*image);
    if (report.healthy) {
        return {kTitle,
                fmt::format("{} looks healthy", name),
                fmt::format("Slot {} — {} file(s), {} folder(s), {:.1f} MB in use.", slot, report.files, report.folders,
                            static_cast<double>(report.bytes) / 1000000.0),
                {{"OK", wxID_OK}},
                480,
                240};
    }
    const std::string problems =
        fmt::format("Slot {} has no readable FAT filesystem:\n\n• {}\n\n", slot, fmt::join(report.problems, "\n• "));
    if (!reformat_offered) {
        return {kTitle,
                fmt::format("{}: no readable filesystem", name),
                problems + "Reformat is not offered while the card has unsaved changes or is being written — eject it "
                           "or let the guest finish, then scan again.",
                {{"OK", wxID_OK}},
                480,
                240};
    }
    return {kTitle,
            fmt::format("{}: no readable filesystem", name),
            problems + "Reformatting ERASES everything on the card and writes a fresh, empty filesystem.",
            {{"Cancel", wxID_CANCEL}, {"Reformat…", wxID_OK}},
            480,
            240};
}

}  // namespace desktop::dialogs
