/*
 * Saves a machine's state to the files the command line asked for. One local lambda takes each
 * file through the same steps: make the bytes, replace the file, then log the success or collect
 * the error. Failures are gathered rather than returned early, so one bad path does not stop the
 * remaining files.
 */
#include "frontend/headless/state_files.hpp"

#include <functional>
#include <string>
#include <tuple>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/file.hpp"
#include "common/log.hpp"
#include "common/utf8.hpp"

namespace frontend::headless {
namespace {

const common::log::Logger& logger() {
    static const common::log::Logger instance = common::log::get("frontend::headless");
    return instance;
}

}  // namespace

std::vector<common::Error> write_state_files(machines::Machine& machine, const run::Args& args,
                                             std::vector<std::string>* written) {
    std::vector<common::Error> failures;
    const auto write = [&](std::string_view option, std::string_view what, const run::Path& path,
                           const std::function<common::Result<std::vector<std::uint8_t>>()>& bytes) {
        const std::string shown = common::shown_path(path);
        // The bytes are made before the file is touched, so a state that cannot be produced leaves
        // an existing file as it was.
        auto made = bytes();
        if (!made) {
            failures.emplace_back(fmt::format("{} {}", option, shown), made.take_error());
        } else if (auto replaced = common::replace_file(path, *made); !replaced) {
            failures.emplace_back(fmt::format("{} {}", option, shown), replaced.take_error());
        } else {
            logger()->info("saved {} to {}", what, shown);
            if (written != nullptr) written->push_back(fmt::format("{} {}", option, shown));
        }
    };
    // The tuples hold pointers to the optional paths, hence the double dereference below: first
    // the pointer, then the optional.
    for (const auto& [option, path, compressed] : {std::tuple{"--savestate", &args.savestate, true},
                                                   std::tuple{"--savestate-raw", &args.savestate_raw, false}}) {
        if (*path) {
            write(option, "savestate", **path, [&, compressed = compressed] { return machine.save_state(compressed); });
        }
    }
    if (args.state_json) {
        write("--state-json", "state JSON", *args.state_json, [&]() -> common::Result<std::vector<std::uint8_t>> {
            try {
                // The JSON library's dump throws on strings that are not valid UTF-8; the catch
                // turns that into an ordinary failure of this file.
                const std::string text = machine.debug_state().dump(2);
                return std::vector<std::uint8_t>(text.begin(), text.end());
            } catch (const nlohmann::json::exception& e) {
                return common::Error("serialising the machine state", common::Error(e.what()));
            }
        });
    }
    return failures;
}

}  // namespace frontend::headless
