/*
 * Sorts symbol files into SLD files and plain exports by content and loads them, either straight
 * into a machine or in the background. load_symbol_sources makes two passes: the first reads and
 * checks the files, the second hands their paths to two loader callbacks, which decide where the
 * symbols go. BackgroundSymbolLoad passes callbacks that fill a Staged on a worker thread; poll()
 * then moves the result into the machine piece by piece on the caller's thread.
 */
#include "frontend/zqp/symbol_sources.hpp"

#include <malloc.h>

#include <chrono>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/file.hpp"
#include "common/utf8.hpp"
#include "debugger/symbols.hpp"
#include "machines/machine.hpp"

namespace frontend::zqp {
namespace {

constexpr std::string_view kSldHeader = "|SLD.data.version|";

bool is_sld_text(std::string_view text) {
    std::string_view first_line = text.substr(0, text.find('\n'));
    if (first_line.size() < text.size() && !first_line.empty() && first_line.back() == '\r') {
        first_line.remove_suffix(1);
    }
    return first_line.starts_with(kSldHeader);
}

// Frees a replaced index and hands the freed memory back to the system.
void drop(std::optional<debugger::SldIndex>& index) {
    if (!index) return;
    index.reset();
    ::malloc_trim(0);
}

}  // namespace

common::Result<LoadedSources> load_symbol_sources(std::span<const Path> paths, const LoadSymbolFile& load_symbol_file,
                                                  const LoadSldFiles& load_sld) {
    std::vector<Path> slds;
    std::vector<Path> exports;
    LoadedSources loaded_sources;
    for (const Path& path : paths) {
        const auto failed = [&](common::Error cause) {
            return cause.context(fmt::format("failed to read {}", common::utf8_lossy(path.native())));
        };
        // These bytes serve only to check and sort the file; the loaders get the path.
        auto bytes = common::read_file(path, kMaxSymbolSourceBytes);
        if (!bytes) return failed(bytes.take_error());
        const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        if (!common::is_utf8(text)) return failed(common::Error("stream did not contain valid UTF-8"));
        if (is_sld_text(text)) {
            slds.push_back(path);
            continue;
        }
        exports.push_back(path);
        if (auto warning = debugger::no_symbol_warning(text, common::utf8_lossy(path.native()))) {
            loaded_sources.warnings.push_back(std::move(*warning));
        }
    }
    if (!slds.empty()) {
        if (auto loaded = load_sld(slds); !loaded) return loaded.take_error();
    }
    for (const Path& path : exports) {
        // An error here does not undo the SLD files or exports already loaded.
        if (auto loaded = load_symbol_file(path); !loaded) return loaded.take_error();
    }
    if (slds.empty()) {
        loaded_sources.kinds = "symbols";
    } else if (exports.empty()) {
        loaded_sources.kinds = slds.size() == 1 ? std::string("sld") : fmt::format("{} slds", slds.size());
    } else {
        loaded_sources.kinds = fmt::format("{} sld, {} symbols", slds.size(), exports.size());
    }
    return loaded_sources;
}

common::Result<LoadedSources> load_symbol_sources(machines::Machine& machine, std::span<const Path> paths) {
    return load_symbol_sources(
        paths, [&](const Path& path) { return machine.load_symbol_file(path); },
        [&](std::span<const Path> slds) { return machine.load_sld(slds); });
}

common::Result<LoadedSources> load_symbol_source(machines::Machine& machine, const Path& path) {
    return load_symbol_sources(machine, std::span<const Path>(&path, 1));
}

// The machine's index is taken out while the lambda is built, on the calling thread, so the worker
// never touches the machine. The future comes from std::async, so destroying this object waits for
// a worker that is still running.
BackgroundSymbolLoad::BackgroundSymbolLoad(std::vector<Path> paths, machines::Machine& machine)
    : job_(std::async(std::launch::async,
                      [paths = std::move(paths), previous = machine.replace_sld(std::nullopt)]() mutable {
                          return stage(paths, std::move(previous));
                      })) {}

BackgroundSymbolLoad::Staged BackgroundSymbolLoad::stage(const std::vector<Path>& paths,
                                                         std::optional<debugger::SldIndex> previous) {
    Staged staged;
    staged.previous = std::move(previous);
    staged.loaded = load_symbol_sources(
        paths, [&](const Path& path) { return debugger::load_symbol_file(staged.symbols, path); },
        [&](std::span<const Path> slds) -> common::Result<void> {
            // Reached only once all files have passed the first pass; after an earlier read error
            // the previous index is still staged and poll() puts it back.
            drop(staged.previous);
            auto index = debugger::load_sld_files(slds);
            if (!index) return index.take_error();
            staged.sld = std::move(index).value();
            return {};
        });
    return staged;
}

std::optional<common::Result<LoadedSources>> BackgroundSymbolLoad::poll(machines::Machine& machine) {
    if (!staged_) {
        // A zero wait only asks whether the worker is done. get() may be called once, so its
        // result is kept in staged_ for later polls.
        if (job_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return std::nullopt;
        staged_ = job_.get();
        // At most one of the two is set, as previous is dropped before sld is built.
        if (staged_->sld || staged_->previous) {
            // Freeing a large index takes a while.
            auto& index = staged_->sld ? staged_->sld : staged_->previous;
            std::thread([old = machine.replace_sld(std::move(index))]() mutable { drop(old); }).detach();
        }
    }
    // 200000 symbols take four polls at 65536 each, and the outcome is withheld until the last. It
    // is then moved out, so poll() must not be called again.
    if (!debugger::merge_symbols(machine.symbol_table(), staged_->symbols, kSymbolsPerPoll)) return std::nullopt;
    return std::move(staged_->loaded);
}

}  // namespace frontend::zqp
