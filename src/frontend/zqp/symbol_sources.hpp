#pragma once
// Symbol sources given without their kind (--sld, "Load Symbols...", the ZQP
// sld and symbols commands): SLD files and plain symbol exports, told apart
// by their first line and loaded through the machine's own loaders.

#include <cstdint>
#include <filesystem>
#include <functional>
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

// Symbol sources read and parsed away from any machine, waiting to be put in.
struct StagedSources {
    common::Result<LoadedSources> loaded = LoadedSources{};  // as `load_symbol_sources` ends
    std::optional<debugger::SldIndex> sld;                   // none: the machine's index stays
    debugger::SymbolTable symbols;                           // the exports' symbols up to any error
};

// The work of `load_symbol_sources` that needs no machine, on any thread.
StagedSources stage_symbol_sources(std::span<const Path> paths);

// Puts staged sources into the machine (its SLD index replaced, the symbols
// added to its table) and ends as `load_symbol_sources` would have. The
// machine's old index is dropped on a thread of its own.
common::Result<LoadedSources> install_symbol_sources(machines::Machine& machine, StagedSources staged);

}  // namespace frontend::zqp
