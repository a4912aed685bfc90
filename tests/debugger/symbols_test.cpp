/*
 * Checks how symbol text becomes a SymbolTable: which lines count, which entry wins in each of the
 * two maps, and how failures are reported. The parsing cases hand text straight to add_symbols,
 * while the file cases go through load_symbol_file with a fixture and files made in a scratch
 * directory. Merging is checked against plain loading in order, which serves as the reference
 * result.
 */
#include "debugger/symbols.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sys/stat.h>

#include "support/paths.hpp"

namespace debugger {
namespace {

// Copies by_name into a std::map, so that one comparison with a literal covers every name and its
// address.
std::map<std::string, std::uint16_t> names(const SymbolTable& table) {
    return {table.by_name.begin(), table.by_name.end()};
}

TEST(SymbolFile, LinesAndTheirAddresses) {
    struct Case {
        const char* text;
        std::map<std::string, std::uint16_t> symbols;
        const char* error;  // empty when the load succeeds
    };
    const Case cases[] = {
        {"start\t$8000", {{"start", 0x8000}}, ""},
        {"start\t8000\n", {{"start", 0x8000}}, ""},
        {"  loop \t +c000  \r\n", {{"loop", 0xC000}}, ""},
        {"start $8000", {}, ""},
        {"; a comment\n\n   \n\t$8000\nname\t\nok\t0001", {{"ok", 1}}, ""},
        {"a\t1\n\n; note\nb\t$10000\nc\t2", {{"a", 1}}, "x.sym:4: invalid address '$10000': number too large to fit in target type"},
        {"a\t$", {}, "x.sym:1: invalid address '$': cannot parse integer from empty string"},
        {"a\t0x8000", {}, "x.sym:1: invalid address '0x8000': invalid digit found in string"},
        {"a\t-1", {}, "x.sym:1: invalid address '-1': invalid digit found in string"},
        {"a\t$$1", {}, "x.sym:1: invalid address '$$1': invalid digit found in string"},
        {"a\t$8000\tnote", {}, "x.sym:1: invalid address '$8000\tnote': invalid digit found in string"},
        {"a\t0000000000FFFF", {{"a", 0xFFFF}}, ""},
    };
    for (const Case& c : cases) {
        SymbolTable table;
        const auto result = add_symbols(table, c.text, "x.sym");
        EXPECT_EQ(result ? std::string() : result.error().to_string(), c.error) << c.text;
        EXPECT_EQ(names(table), c.symbols) << c.text;
    }
}

TEST(SymbolFile, LaterLinesWinPerMap) {
    SymbolTable table;
    ASSERT_TRUE(add_symbols(table, "x\t$8000\nx\t$9000\ny\t$A000\nz\t$A000\n", "t"));
    EXPECT_EQ(names(table), (std::map<std::string, std::uint16_t>{{"x", 0x9000}, {"y", 0xA000}, {"z", 0xA000}}));
    // Each line overwrites only the keys it gives. Moving x to 9000 therefore leaves x at 8000 in
    // by_address, and z replaces y at A000 while y still resolves by name.
    EXPECT_EQ(table.by_address.at(0x8000), "x");
    EXPECT_EQ(table.by_address.at(0x9000), "x");
    EXPECT_EQ(table.by_address.at(0xA000), "z");
}

// Merging, in steps of any size, gives what loading the second text after the first gives.
TEST(SymbolFile, AMergedTableIsAsIfLoadedInOrder) {
    // In the second case a moves to an address that c already holds; in the third a leaves 8000
    // while b takes it over, so both maps have entries to replace and to keep.
    const std::pair<const char*, const char*> cases[] = {
        {"", "a\t$8000\n"},
        {"a\t$8000\nb\t$9000\nc\t$9000\n", "a\t$9000\n"},
        {"a\t$8000\n", "a\t$9000\nb\t$8000\nd\t$A000\n"},
    };
    for (const auto& [first, second] : cases) {
        SymbolTable loaded;
        ASSERT_TRUE(add_symbols(loaded, first, "t"));
        ASSERT_TRUE(add_symbols(loaded, second, "t"));
        // One entry a step forces many steps; 1000 is more than any case holds, so one step must
        // do.
        for (const std::size_t most : {std::size_t{1}, std::size_t{1000}}) {
            SymbolTable merged;
            SymbolTable later;
            ASSERT_TRUE(add_symbols(merged, first, "t"));
            ASSERT_TRUE(add_symbols(later, second, "t"));
            // Starts at one because the call that returns true ends the loop without being
            // counted.
            std::size_t steps = 1;
            while (!merge_symbols(merged, later, most)) ++steps;
            EXPECT_EQ(merged.by_name, loaded.by_name) << first << "+" << second << " by " << most;
            EXPECT_EQ(merged.by_address, loaded.by_address) << first << "+" << second << " by " << most;
            // The largest second text has three lines, thus six map entries: a limit of 7 steps by
            // ones, and 6 / 1000 + 1 = 1 by thousands.
            EXPECT_LE(steps, *first == '\0' ? 1u : 6u / most + 1) << "an empty table takes all at once";
        }
    }
}

TEST(SymbolFile, FilesAccumulate) {
    const auto dir = test_support::scratch_dir("symbol_files");
    SymbolTable table;
    ASSERT_TRUE(load_symbol_file(table, test_support::source_dir() / "tests/debugger/fixtures/game.sym"));
    test_support::write_text(dir / "more.sym", "extra\t$5B00\nstart\t$8001\n");
    ASSERT_TRUE(load_symbol_file(table, dir / "more.sym"));
    EXPECT_EQ(names(table), (std::map<std::string, std::uint16_t>{
                                {"start", 0x8001}, {"player.init", 0xC000}, {"loop", 0xC006}, {"SPRITES", 8}, {"extra", 0x5B00}}));
    // The fixture's address for start stays in by_address after the second file moves the name to
    // 8001.
    EXPECT_EQ(table.by_address.at(0x8000), "start");

    test_support::write_text(dir / "comments.sym", "; nothing\n");
    SymbolTable empty;
    ASSERT_TRUE(load_symbol_file(empty, dir / "comments.sym"));
    // A file of comments loads without error, so success alone does not mean that there are
    // symbols.
    EXPECT_FALSE(empty.loaded());
}

TEST(SymbolFile, UnreadableFilesLeaveTheTableAlone) {
    const auto dir = test_support::scratch_dir("symbol_unreadable");
    // 0xE9 opens a three-byte UTF-8 character, and the tab after it cannot continue one.
    test_support::write_file(dir / "latin1.sym", {'c', 'a', 'f', 0xE9, '\t', '1', '\n'});
    // Opening a pipe without a writer can block, so this case also shows that the load returns.
    ASSERT_EQ(::mkfifo((dir / "pipe.sym").c_str(), 0600), 0);
    test_support::write_text(dir / "huge.sym", "");
    // Growing the file by size alone avoids writing the data; it ends up one byte above 64 MiB,
    // which is 67108864.
    std::filesystem::resize_file(dir / "huge.sym", (std::uint64_t{64} << 20) + 1);
    const std::pair<std::filesystem::path, std::string> cases[] = {
        {dir / "latin1.sym", "stream did not contain valid UTF-8"},
        {dir, "not a regular file"},
        {dir / "pipe.sym", "not a regular file"},
        {dir / "missing.sym", "No such file or directory"},
        {dir / "huge.sym", "file larger than 67108864 bytes"},
    };
    for (const auto& [path, cause] : cases) {
        SymbolTable table;
        // An entry made beforehand shows whether a failed load cleared or changed the table.
        table.by_name["kept"] = 1;
        const auto result = load_symbol_file(table, path);
        ASSERT_FALSE(result) << path;
        EXPECT_EQ(result.error().message(), "failed to read symbol file: " + path.string());
        // The outer message names only the path. The reason is in the cause, which must exist
        // before the next line dereferences it.
        ASSERT_NE(result.error().cause(), nullptr);
        EXPECT_NE(result.error().cause()->to_string().find(cause), std::string::npos) << result.error().to_string();
        EXPECT_EQ(names(table), (std::map<std::string, std::uint16_t>{{"kept", 1}}));
    }
}

}  // namespace
}  // namespace debugger
