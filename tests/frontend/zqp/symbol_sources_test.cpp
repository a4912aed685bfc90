#include "frontend/zqp/symbol_sources.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/paths.hpp"

namespace frontend::zqp {
namespace {

struct Loads {
    std::vector<std::vector<Path>> sld_calls;
    std::vector<Path> symbol_calls;
    std::optional<common::Error> sld_error;

    common::Result<std::string> run(std::span<const Path> paths) {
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
    const Case cases[] = {
        {{sld_crlf}, {{sld_crlf}}, {}, "sld"},
        {{plain}, {}, {plain}, "symbols"},
        {{}, {}, {}, "symbols"},
        {{sld_crlf, plain, sld_bare}, {{sld_crlf, sld_bare}}, {plain}, "2 sld, 1 symbols"},
        {{sld_bare, sld_crlf}, {{sld_bare, sld_crlf}}, {}, "2 slds"},
        {{no_bar, spaced}, {}, {no_bar, spaced}, "symbols"},
    };
    for (const Case& c : cases) {
        Loads loads;
        const auto text = loads.run(c.paths);
        ASSERT_TRUE(text) << text.error().to_string();
        EXPECT_EQ(*text, c.text);
        EXPECT_EQ(loads.sld_calls, c.sld_calls) << c.text;
        EXPECT_EQ(loads.symbol_calls, c.symbol_calls) << c.text;
    }
}

TEST(SymbolSources, AnUnreadableFileLoadsNothingAndAnSldErrorStopsTheExports) {
    const Path dir = test_support::scratch_dir("symbol_sources_errors");
    const Path sld = write_text(dir, "a.sld", "|SLD.data.version|1\n");
    const Path plain = write_text(dir, "b.sym", "start: EQU $8000\n");
    const Path latin1 = write_text(dir, "c.sym", "caf\xE9: EQU 1\n");
    const Path missing = dir / "missing.sym";

    Loads loads;
    auto result = loads.run(std::vector<Path>{sld, missing});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "failed to read " + missing.string());
    EXPECT_EQ(result.error().to_string(), "failed to read " + missing.string() + ": No such file or directory");
    EXPECT_TRUE(loads.sld_calls.empty());

    result = loads.run(std::vector<Path>{plain, latin1});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), "failed to read " + latin1.string() + ": stream did not contain valid UTF-8");
    EXPECT_TRUE(loads.symbol_calls.empty());

    loads.sld_error = common::Error("bad sld");
    result = loads.run(std::vector<Path>{plain, sld});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), "bad sld");
    EXPECT_TRUE(loads.symbol_calls.empty());
}

}  // namespace
}  // namespace frontend::zqp
