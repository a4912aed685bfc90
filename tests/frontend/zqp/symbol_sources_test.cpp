/*
 * Checks how symbol files are read, sorted into SLD files and symbol exports, and handed to their
 * loaders. The first tests use the Loads recorder in place of a machine, so they see which paths
 * reach which loader and in what order the two kinds go. Later ones load fixture files into a
 * Spectrum48K and look at the resulting index and symbols. Throughout, every file must be readable
 * before anything is loaded, and SLD files go before exports.
 */
#include "frontend/zqp/symbol_sources.hpp"

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "machines/spectrum48k.hpp"
#include "support/child_process.hpp"
#include "support/paths.hpp"

namespace frontend::zqp {
namespace {

// Stands in for a machine: its two callbacks record their paths and load nothing. The records grow
// with every run, so a test that expects them empty must not have had an earlier successful run on
// the same object.
struct Loads {
    // One entry for each call, holding the paths of that call; two SLD files in one entry mean
    // that they were loaded together.
    std::vector<std::vector<Path>> sld_calls;
    std::vector<Path> symbol_calls;
    // When set, the SLD callback returns this error after recording its call.
    std::optional<common::Error> sld_error;

    // The callbacks hold references to this object and are used only during the call.
    common::Result<LoadedSources> run(std::span<const Path> paths) {
        return load_symbol_sources(
            paths,
            [&](const Path& path) -> common::Result<void> {
                symbol_calls.push_back(path);
                return {};
            },
            [&](std::span<const Path> slds) -> common::Result<void> {
                sld_calls.emplace_back(slds.begin(), slds.end());
                if (sld_error) return *sld_error;
                return {};
            });
    }
};

Path write_text(const Path& dir, const char* name, std::string_view text) {
    const Path path = dir / name;
    test_support::write_file(path, std::vector<std::uint8_t>(text.begin(), text.end()));
    return path;
}

// The content decides the kind, not the file name: the first line must begin with
// "|SLD.data.version|". The closing bar is needed and a leading blank is enough to miss; what
// follows the bar does not matter, nor does a CRLF line end.
TEST(SymbolSources, FilesAreSortedByTheirFirstLine) {
    const Path dir = test_support::scratch_dir("symbol_sources_kinds");
    const Path sld_crlf = write_text(dir, "a.sld", "|SLD.data.version|1\r\nmain.asm|1||0|-1|-1|T|\r\n");
    const Path sld_bare = write_text(dir, "b.sld", "|SLD.data.version|");
    const Path no_bar = write_text(dir, "c.sym", "|SLD.data.version\nx: EQU 1\n");
    const Path spaced = write_text(dir, "d.sym", "  |SLD.data.version|1\n");
    const Path plain = write_text(dir, "e.sym", "start: EQU $8000\n");

    struct Case {
        std::vector<Path> paths;
        std::vector<std::vector<Path>> sld_calls;
        std::vector<Path> symbol_calls;
        std::string text;
    };
    // SLD files are passed on in one call and exports one by one, each kind in the order given.
    // The text is "2 slds" for SLD files alone but "2 sld, 1 symbols" for a mix; an empty list and
    // a pair of exports both read "symbols".
    const Case cases[] = {
        {{sld_crlf}, {{sld_crlf}}, {}, "sld"},
        {{plain}, {}, {plain}, "symbols"},
        {{}, {}, {}, "symbols"},
        {{sld_crlf, plain, sld_bare}, {{sld_crlf, sld_bare}}, {plain}, "2 sld, 1 symbols"},
        {{sld_bare, sld_crlf}, {{sld_bare, sld_crlf}}, {}, "2 slds"},
        {{no_bar, spaced}, {}, {no_bar, spaced}, "symbols"},
    };
    for (const Case& c : cases) {
        // A new recorder for each case, as the calls would otherwise add up.
        Loads loads;
        const auto text = loads.run(c.paths);
        ASSERT_TRUE(text) << text.error().to_string();
        EXPECT_EQ(text->kinds, c.text);
        EXPECT_EQ(loads.sld_calls, c.sld_calls) << c.text;
        EXPECT_EQ(loads.symbol_calls, c.symbol_calls) << c.text;
    }
}

// Failures come in two stages: reading, where one bad file keeps every file from its loader, and
// loading, where an SLD error keeps the exports from being loaded.
TEST(SymbolSources, AnUnreadableFileLoadsNothingAndAnSldErrorStopsTheExports) {
    const Path dir = test_support::scratch_dir("symbol_sources_errors");
    const Path sld = write_text(dir, "a.sld", "|SLD.data.version|1\n");
    const Path plain = write_text(dir, "b.sym", "start: EQU $8000\n");
    // The byte E9 is a Latin-1 letter; followed by a colon it is not valid UTF-8, so the read must
    // fail even though the file itself can be opened.
    const Path latin1 = write_text(dir, "c.sym", "caf\xE9: EQU 1\n");
    const Path missing = dir / "missing.sym";

    Loads loads;
    // The good SLD file comes first, so an empty sld_calls proves that all paths are read before
    // the first loader runs.
    auto result = loads.run(std::vector<Path>{sld, missing});
    ASSERT_FALSE(result);
    // message() gives only the outer text; to_string() adds the cause after a colon.
    EXPECT_EQ(result.error().message(), "failed to read " + missing.string());
    EXPECT_EQ(result.error().to_string(), "failed to read " + missing.string() + ": No such file or directory");
    EXPECT_TRUE(loads.sld_calls.empty());

    result = loads.run(std::vector<Path>{plain, latin1});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), "failed to read " + latin1.string() + ": stream did not contain valid UTF-8");
    EXPECT_TRUE(loads.symbol_calls.empty());

    loads.sld_error = common::Error("bad sld");
    // The export is listed first, yet its loader must not run: SLD files are loaded before
    // exports, whatever the order of the paths.
    result = loads.run(std::vector<Path>{plain, sld});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), "bad sld");
    EXPECT_TRUE(loads.symbol_calls.empty());
}

const Path kFixtures = test_support::source_dir() / "tests/frontend/zqp/fixtures";

// The export of the assembled fixture program: start $8000, loop $8003, message $8005.
Path program_export(const Path& dir) {
    const Path path = dir / "program.sym";
    // Single quotes keep a path with blanks together as one argument of the shell command.
    const std::string command = "sh '" + (kFixtures / "export_symbols.sh").string() + "' '" +
                                (kFixtures / "program.asm").string() + "' '" + path.string() + "'";
    EXPECT_EQ(test_support::run_command(command), 0) << command;
    return path;
}

// Each part uses a new machine, so what one load leaves behind cannot satisfy the checks of the
// next.
TEST(SymbolSources, LoadIntoAMachine) {
    const Path dir = test_support::scratch_dir("symbol_sources_machine");
    const Path symbols = program_export(dir);
    const Path main_sld = kFixtures / "main.sld";
    const Path banks_sld = kFixtures / "banks.sld";
    // Answers "none" both for a machine without an index and for an address the index does not
    // know, so a failure prints text instead of reading through a null pointer.
    const auto position = [](const machines::Machine& machine, std::uint16_t address) {
        const auto found = machine.sld() ? machine.sld()->lookup_address(address) : std::nullopt;
        return found ? found->to_string() : std::string("none");
    };

    machines::Spectrum48K sld_only(std::vector<std::uint8_t>(16384, 0));
    auto text = load_symbol_source(sld_only, main_sld);
    ASSERT_TRUE(text) << text.error().to_string();
    EXPECT_EQ(text->kinds, "sld");
    EXPECT_EQ(position(sld_only, 0x8003), "main.asm:4");
    // An SLD file alone leaves the symbol table unset, and below an export alone leaves the index
    // unset; both stay null, not empty.
    EXPECT_EQ(sld_only.symbols(), nullptr);

    machines::Spectrum48K export_only(std::vector<std::uint8_t>(16384, 0));
    text = load_symbol_source(export_only, symbols);
    ASSERT_TRUE(text) << text.error().to_string();
    EXPECT_EQ(text->kinds, "symbols");
    EXPECT_TRUE(text->warnings.empty());
    EXPECT_EQ(export_only.resolve_symbol("loop"), 0x8003);
    EXPECT_EQ(export_only.sld(), nullptr);

    // One index holds both SLD files; the export is loaded beside it.
    machines::Spectrum48K all(std::vector<std::uint8_t>(16384, 0));
    // The export stands between the two SLD files, so the load must gather the SLD files from both
    // sides of it.
    const std::vector<Path> paths{main_sld, symbols, banks_sld};
    text = load_symbol_sources(all, paths);
    ASSERT_TRUE(text) << text.error().to_string();
    EXPECT_EQ(text->kinds, "2 sld, 1 symbols");
    EXPECT_EQ(position(all, 0x8003), "main.asm:4");
    // This address comes from the second SLD file and 0x8003 from the first; both answers from one
    // machine show that neither file replaced the other.
    EXPECT_EQ(position(all, 0xC000), "banks.asm:10");
    EXPECT_EQ(all.resolve_symbol("bank_entry"), 0xC000);
    EXPECT_EQ(all.resolve_symbol("message"), 0x8005);

    // A missing second path loads nothing, not even the first.
    machines::Spectrum48K missing(std::vector<std::uint8_t>(16384, 0));
    const std::vector<Path> with_missing{main_sld, dir / "gone.sym"};
    text = load_symbol_sources(missing, with_missing);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().to_string(), "failed to read " + (dir / "gone.sym").string() + ": No such file or directory");
    EXPECT_EQ(missing.sld(), nullptr);
}

// sjasmplus's --sym, --exp, LABELSLIST and CSPECTMAP files (fixtures/exports.asm)
// hold no "name<TAB>$hex" line: each loads nothing and gets a warning.
TEST(SymbolSources, ExportsWithoutSymbolsAreNamedInAWarning) {
    // The files are still accepted and counted as symbols; only the warning tells the user that
    // nothing came of them.
    for (const char* name : {"exports.sym", "exports.exp", "exports.labels", "exports.map"}) {
        machines::Spectrum48K machine(std::vector<std::uint8_t>(16384, 0));
        const Path path = kFixtures / name;
        const auto loaded = load_symbol_source(machine, path);
        ASSERT_TRUE(loaded) << loaded.error().to_string();
        EXPECT_EQ(loaded->kinds, "symbols");
        EXPECT_EQ(loaded->warnings, std::vector<std::string>{path.string() + ": no symbol in its 2 line(s); a symbol "
                                                                             "line reads NAME<TAB>$HEX"});
        // An export without symbols must not install an empty table.
        EXPECT_EQ(machine.symbols(), nullptr);
    }
}

// The limit is 64 * 1048576 = 67108864 bytes: a file of exactly that size loads, one byte more is
// refused. Pipes, devices and directories are refused by their type, whatever they would deliver.
TEST(SymbolSources, OnlyRegularFilesOfAtMost64MiB) {
    const Path dir = test_support::scratch_dir("symbol_sources_special");
    const Path fifo = dir / "pipe.sld";
    // Opening a pipe for reading normally blocks until a writer appears, and none ever does here.
    // mkfifo fails if the name exists, so the scratch directory must start without it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const Path large = dir / "large.sym";
    test_support::write_text(large, "start\t$8000\n");
    // truncate lengthens the file with zero bytes, so the size is reached without writing 64 MiB.
    ASSERT_EQ(::truncate(large.c_str(), (std::int64_t{64} << 20) + 1), 0);
    const Path limit = dir / "limit.sym";
    test_support::write_text(limit, "start\t$8000\n");
    ASSERT_EQ(::truncate(limit.c_str(), std::int64_t{64} << 20), 0);

    const std::pair<Path, std::string> cases[] = {
        {fifo, "not a regular file"},
        {"/dev/zero", "not a regular file"},
        {dir, "not a regular file"},
        {large, "file larger than 67108864 bytes"},
    };
    // path is a structured binding, which a lambda could not capture by its plain name before
    // C++20; the capture below therefore gives it a name of its own.
    for (const auto& [path, cause] : cases) {
        // In a child with a time limit: a reader that blocks or reads forever fails the test.
        const auto outcome = test_support::run_in_child(
            [&path = path] {
                Loads loads;
                const auto result = loads.run(std::span<const Path>(&path, 1));
                if (result) return std::string("loaded");
                // The " +" marks a refusal that came only after a loader had run; no expected text
                // has it, so such a case fails the comparison.
                return result.error().to_string() + (loads.symbol_calls.empty() && loads.sld_calls.empty() ? "" : " +");
            },
            0, std::chrono::seconds(10));
        // A child stopped by the time limit has no usable output, so the text is compared only
        // once it has finished.
        ASSERT_TRUE(outcome.finished) << path;
        EXPECT_EQ(outcome.output, "failed to read " + path.string() + ": " + cause);
    }

    // Exactly 64 MiB is read (its NUL padding is valid UTF-8).
    Loads loads;
    const auto result = loads.run(std::span<const Path>(&limit, 1));
    ASSERT_TRUE(result) << result.error().to_string();
    // The file does not begin with the SLD header, so it goes to the export callback, exactly
    // once.
    EXPECT_EQ(loads.symbol_calls, std::vector<Path>{limit});
}

}  // namespace
}  // namespace frontend::zqp
