/*
 * Picks an SD image for a headless Next that was given none, and runs the emulation on the calling
 * thread without a window. The choice is written into the run arguments, so it has to be made
 * before they are used to start the machine. The server run wraps the host's frame loop service to
 * announce itself, then passes everything to run_emulation and turns its result into an exit
 * status.
 */
#include "cli/headless_server.hpp"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli/emulation.hpp"
#include "common/ascii.hpp"
#include "common/log.hpp"
#include "common/utf8.hpp"
#include "frontend/dzrp/host.hpp"

namespace cli {
namespace {

namespace fs = std::filesystem;

const common::log::Logger& logger() {
    static const common::log::Logger instance = common::log::get("quorlan");
    return instance;
}

bool is_card_extension(std::string_view name) {
    const auto dot = name.rfind('.');
    // A name that only starts with a dot, such as .img, has no extension here. Only the last dot
    // counts, so card.img.gz is refused and CARD.IMG accepted.
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string_view extension = name.substr(dot + 1);
    if (extension.size() != 3 || !common::is_utf8(extension)) return false;
    const std::string lower = common::lower_ascii(extension);
    return lower == "img" || lower == "mmc";
}

}  // namespace

std::optional<frontend::run::Path> find_sd_image(const frontend::run::Path& folder) {
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) return std::nullopt;
    std::vector<frontend::run::Path> candidates;
    for (const fs::directory_entry& entry : entries) {
        const std::string name = entry.path().filename().native();
        if (!is_card_extension(name)) continue;
        std::error_code status_error;
        // An entry whose status cannot be read, such as a dangling link, is skipped without ending
        // the search.
        if (!fs::is_regular_file(entry.path(), status_error) || status_error) continue;
        candidates.push_back(folder / entry.path().filename());
    }
    if (candidates.empty()) return std::nullopt;
    // Directory iteration has no defined order, so sorting makes the choice repeatable. From
    // a.img, dorevu-next-2.img and dorevu-next-1.img the search below takes dorevu-next-1.img;
    // without the two prefixed names it would be a.img.
    std::sort(candidates.begin(), candidates.end());
    const auto preferred = std::find_if(candidates.begin(), candidates.end(), [](const frontend::run::Path& path) {
        const std::string name = path.filename().native();
        // Unlike the extension, the prefix is matched with case: Dorevu-next.img gets no
        // preference.
        return common::is_utf8(name) && name.starts_with("dorevu-next");
    });
    return preferred != candidates.end() ? *preferred : candidates.front();
}

bool choose_headless_sd_image(frontend::run::Args& args) {
    // True also means there was nothing to choose: not headless, another machine, or a slot-0
    // image already given.
    if (!args.headless || args.machine != machines::MachineKind::SpectrumNext || args.sd0) return true;
    const std::optional<frontend::run::Path> image = find_sd_image(args.roms_dir);
    if (!image) {
        logger()->error("headless Next needs an SD image — pass --sd <path.img>, or place a dorevu-next-*.img / *.mmc "
                        "in {}",
                        common::shown_path(args.roms_dir));
        return false;
    }
    logger()->info("headless: using SD image {}", common::shown_path(*image));
    args.sd0 = image;
    return true;
}

int run_headless_server(std::shared_ptr<frontend::session::SharedState> shared, const frontend::run::Args& args,
                        DebugServers& servers) {
    // Said once the machine is built and its frames are about to run: a
    // start that fails (no ROMs, say) never claims to be running.
    frontend::frame_loop::StartServices services = frontend::dzrp::host_start_services(servers.request_waker);
    // The original run function moves into the wrapper that replaces it, and the server count is
    // captured by value, so the wrapper does not refer back to servers.
    services.run = [run = std::move(services.run), started = servers.started](frontend::frame_loop::FrameLoop& loop) {
        if (started > 0) {
            logger()->info("headless: emulation + {} debug server(s) running, no window; Ctrl-C to stop", started);
        } else {
            logger()->info("headless: emulation running with NO debug server, no window; Ctrl-C to stop");
        }
        // The wrapper must still call the original, which does the actual running of the loop.
        run(loop);
    };
    return run_emulation(std::move(shared), args, servers, std::move(services)) ? 0 : 1;
}

}  // namespace cli
