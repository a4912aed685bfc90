#pragma once
// Symbol sources given without their kind (--sld, "Load Symbols...", the ZQP
// sld and symbols commands): SLD files and plain symbol exports, told apart
// by their first line and loaded through the machine's own loaders.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "debugger/sld.hpp"
#include "debugger/symbols.hpp"

namespace machines {
class Machine;
}

namespace frontend::zqp {

using Path = std::filesystem::path;
using LoadSymbolFile = std::function<common::Result<void>(const Path&)>;
using LoadSldFiles = std::function<common::Result<void>(std::span<const Path>)>;

// Larger symbol sources are refused before anything is loaded.
inline constexpr std::uint64_t kMaxSymbolSourceBytes = std::uint64_t{64} << 20;

struct LoadedSources {
    std::string kinds;                  // "symbols", "sld", "<n> slds" or "<n> sld, <m> symbols"
    std::vector<std::string> warnings;  // one per export that gave no symbol
};

// Reads every file first ("failed to read <path>" and nothing loaded when one
// is not a regular file of at most 64 MiB, cannot be read or is not UTF-8); a
// first line beginning "|SLD.data.version|" makes an SLD file. Loads all SLD
// files with one `load_sld` call, then each export in order, stopping at the
// first error. On success the kinds loaded, and a warning for each export
// that gave no symbol.
common::Result<LoadedSources> load_symbol_sources(std::span<const Path> paths, const LoadSymbolFile& load_symbol_file,
                                                const LoadSldFiles& load_sld);

// The same through the machine's `load_symbol_file` and `load_sld`.
common::Result<LoadedSources> load_symbol_sources(machines::Machine& machine, std::span<const Path> paths);
common::Result<LoadedSources> load_symbol_source(machines::Machine& machine, const Path& path);

// Symbols moved into a machine's table on one poll of a background load.
inline constexpr std::size_t kSymbolsPerPoll = std::size_t{1} << 16;

// A load of symbol sources read and parsed on a thread of its own, then put
// into the machine of whoever polls it, in steps short enough for the
// emulation thread: the SLD index is swapped in and the symbols are added
// kSymbolsPerPoll at a time. The machine's index is taken out at the start:
// a load with SLD files frees it (its memory handed back to the system)
// before it builds the new one, so that a reload needs no more memory than
// the first load; a load without them puts it back.
class BackgroundSymbolLoad {
public:
    BackgroundSymbolLoad(std::vector<Path> paths, machines::Machine& machine);

    // None until the load has ended; then how it ended, as
    // `load_symbol_sources` would have ended.
    std::optional<common::Result<LoadedSources>> poll(machines::Machine& machine);

private:
    struct Staged {
        common::Result<LoadedSources> loaded = LoadedSources{};
        std::optional<debugger::SldIndex> sld;       // the new index
        std::optional<debugger::SldIndex> previous;  // the machine's, when no SLD file came
        debugger::SymbolTable symbols;               // the exports' symbols up to any error
    };
    static Staged stage(const std::vector<Path>& paths, std::optional<debugger::SldIndex> previous);

    std::future<Staged> job_;
    std::optional<Staged> staged_;
};

}  // namespace frontend::zqp
