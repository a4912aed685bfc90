// The option table read in-process: values, defaults, aliases and the checked kinds.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/options/options.hpp"
#include "cli/options/parser.hpp"
#include "support/paths.hpp"

namespace {

using namespace cli::options;

// The words handed over are views into `args`, so `args` must outlive the call. A braced list at
// the call site does, as it lives until the end of the full expression. The program's own name is
// not among the words.
ParseOutcome parse(const std::vector<std::string>& args) {
    std::vector<std::string_view> words(args.begin(), args.end());
    return parse_command_line(words);
}

// An exit of either kind, a rejection or a help text, is recorded as a non-fatal failure and
// yields a default Cli. The calling test then goes on, so its later expectations may fail too.
Cli parsed(const std::vector<std::string>& args) {
    auto outcome = parse(args);
    if (auto* exit = std::get_if<ParseExit>(&outcome)) {
        ADD_FAILURE() << "rejected: " << exit->err;
        return {};
    }
    return std::get<Cli>(outcome);
}

// The result of find_option is dereferenced unchecked and serves as the bit position in `given`.
// The name must therefore be one the table knows, written without its leading hyphens.
bool was_given(const Cli& cli, std::string_view name) { return cli.given.test(*find_option(name)); }

TEST(Parser, NoArgumentsGiveTheDefaults) {
    const Cli cli = parsed({});
    EXPECT_EQ(cli.zqp_port, 11001);
    EXPECT_EQ(cli.pc_trace_from, 0u);
    EXPECT_EQ(cli.pc_trace_to, 4294967295u);
    EXPECT_EQ(cli.screenshot_frames, 600u);
    EXPECT_EQ(cli.nex_route, NexRoute::Auto);
    // Both fields are tested for holding no value, which differs from holding zero.
    EXPECT_FALSE(cli.auto_keys);
    EXPECT_FALSE(cli.machine);
    EXPECT_TRUE(cli.given.none()) << "a default counts as given";
    EXPECT_EQ(cli, Cli{});
}

// The value alone cannot tell a typed 11001 from the default 11001; only the bit in `given` can.
TEST(Parser, TypedDefaultCountsAsGiven) {
    const Cli cli = parsed({"--zqp-port", "11001", "--no-rtc"});
    EXPECT_EQ(cli.zqp_port, 11001);
    EXPECT_TRUE(was_given(cli, "zqp-port"));
    EXPECT_TRUE(was_given(cli, "no-rtc"));
    EXPECT_FALSE(was_given(cli, "no-mem-wait"));
}

// A bare option means 160. The next word is taken as the value only if it is not itself an option,
// so `--headless` is left to be parsed on its own. An empty expectation stands for the option
// being absent.
TEST(Parser, AutoKeysTakesAValueOnlyWhenOneFollows) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::uint32_t> expected;
    };
    for (const Case& c : std::vector<Case>{
             {{"--auto-keys"}, 160},
             {{"--auto-keys", "--headless"}, 160},
             {{"--auto-keys", "1400"}, 1400},
             {{"--auto-keys=200"}, 200},
             {{"--headless"}, std::nullopt},
         }) {
        EXPECT_EQ(parsed(c.args).auto_keys, c.expected) << c.args[0];
    }
}

TEST(Parser, LoadAliasesAppendInOrder) {
    // The spellings are interleaved on purpose: gathering the files per spelling would give a.nex,
    // c.sna, b.z80, d.nex and fail.
    const Cli cli = parsed({"--load", "a.nex", "--snapshot", "b.z80", "--load", "c.sna", "--nex", "d.nex"});
    EXPECT_EQ(cli.load, (std::vector<Path>{"a.nex", "b.z80", "c.sna", "d.nex"}));
    EXPECT_EQ(parsed({"--sd0", "x.img", "--sd-readonly", "--dump-snapshot", "s.sna"}).sd0, Path("x.img"));
}

TEST(Parser, ValuesOfEachKind) {
    // Numbers may carry a plus sign, so "+80" is 80, and the hexadecimal prefix and digits ignore
    // case: "0XfF" is 15 * 16 + 15 = 255. A value may also be joined to its option with an equals
    // sign.
    const Cli cli = parsed({"--machine", "+2a", "--tape-mode", "real", "--debug-protocol=zqp", "--esp", "bridge",
                            "--nex-route", "nexload", "--max-speed", "3", "--zqp-bind", "127.0.0.1", "--keys",
                            "1300:enter 1360:enter", "--zqp-port", "+80", "--tape", "-", "--image-org", "0XfF"});
    EXPECT_EQ(cli.machine, MachineKind::SpectrumPlus2A);
    EXPECT_EQ(cli.tape_mode, TapeMode::Real);
    EXPECT_EQ(cli.debug_protocol, DebugProtocol::Zqp);
    EXPECT_EQ(cli.esp, EspEndpointKind::Bridge);
    EXPECT_EQ(cli.nex_route, NexRoute::Nexload);
    EXPECT_EQ(cli.max_speed, 3);
    EXPECT_EQ(cli.zqp_bind, IpAddress{"127.0.0.1"});
    EXPECT_EQ(cli.keys, "1300:enter 1360:enter");
    EXPECT_EQ(cli.zqp_port, 80);
    EXPECT_EQ(cli.tape, Path("-")) << "a lone hyphen is a value";
    EXPECT_EQ(cli.image_org, 255);
    EXPECT_EQ(parsed({"--machine", "16"}).machine, MachineKind::Spectrum16K);
    EXPECT_EQ(parsed({"--machine", "128"}).machine, MachineKind::Spectrum128K);
    EXPECT_EQ(parsed({"--zqp-bind", "0.0.0.0"}).zqp_bind, IpAddress{"0.0.0.0"});
    EXPECT_EQ(parsed({"--zqp-port", "65535"}).zqp_port, 65535);
}

TEST(Parser, AddressForms) {
    struct Case {
        const char* text;
        std::optional<std::uint16_t> value;
    };
    // A sign may follow the prefix, so "$+10" is hexadecimal 10, or 16. A leading zero does not
    // mean octal: "08000" is 8000. The range ends at 65535, however many zeros lead.
    for (const Case& c : std::vector<Case>{
             {"0x8000", 32768}, {"$8000", 32768}, {"32768", 32768}, {"0XfF", 255}, {"+100", 100}, {"$+10", 16},
             {"0x0FFFF", 65535}, {"08000", 8000}, {"0", 0},
             {"0x", std::nullopt}, {"$", std::nullopt}, {"65536", std::nullopt}, {"0x10000", std::nullopt},
             {"-1", std::nullopt}, {"1_000", std::nullopt}, {" 1", std::nullopt}, {"", std::nullopt},
             {"0x+", std::nullopt}, {"++1", std::nullopt}, {"$g", std::nullopt},
         }) {
        const auto address = parse_address(c.text);
        if (c.value) {
            // The fatal check keeps the dereference below from running on an error; it also ends
            // the whole test, leaving later cases untried.
            ASSERT_TRUE(address.ok()) << c.text;
            EXPECT_EQ(*address, *c.value) << c.text;
        } else {
            ASSERT_FALSE(address.ok()) << c.text;
            EXPECT_EQ(address.error().message(), std::string(c.text) + " is not an address from 0 to 65535");
        }
    }
}

TEST(Parser, ExistingPathsFollowLinksAndTakeFolders) {
    const auto work = test_support::scratch_dir("cli-existing-path");
    std::filesystem::create_directory(work / "folder");
    std::filesystem::create_symlink(work / "folder", work / "link");
    // The target is never created. The link itself exists, so a check that did not follow it would
    // wrongly accept this path.
    std::filesystem::create_symlink(work / "gone", work / "dangling");
    EXPECT_TRUE(parse_existing_path((work / "folder").string()).ok());
    EXPECT_TRUE(parse_existing_path((work / "link").string()).ok());
    const auto dangling = parse_existing_path((work / "dangling").string());
    ASSERT_FALSE(dangling.ok());
    EXPECT_EQ(dangling.error().message(), (work / "dangling").string() + " does not exist");
    EXPECT_EQ(parsed({"--run-tests", (work / "folder").string()}).run_tests, work / "folder");
}

TEST(Parser, WordListsInOrderWithHiddenSpellings) {
    struct Case {
        WordList list;
        std::vector<std::string_view> visible;
    };
    for (const Case& c : std::vector<Case>{
             {machine_words, {"16k", "48k", "128k", "plus2a", "plus3", "next"}},
             {tape_mode_words, {"fast", "real"}},
             {nex_route_words, {"auto", "inject", "nexload"}},
             {debug_protocol_words, {"both", "dzrp", "zqp", "none"}},
             {esp_endpoint_words, {"null", "loopback", "bridge", "esp"}},
         }) {
        // Equal sizes must be certain before the loop indexes both lists with the same `i`.
        ASSERT_EQ(c.list.size(), c.visible.size());
        for (std::size_t i = 0; i < c.visible.size(); ++i) {
            EXPECT_EQ(c.list[i].word, c.visible[i]);
            EXPECT_EQ(match_word(c.list, c.visible[i]), i);
        }
    }
    // A hidden spelling gives the index of its visible word: "128" gives 2, the place of "128k".
    // "48" has no such spelling, and matching is case-sensitive.
    EXPECT_EQ(match_word(machine_words, "16"), 0u);
    EXPECT_EQ(match_word(machine_words, "128"), 2u);
    EXPECT_EQ(match_word(machine_words, "+2a"), 3u);
    EXPECT_EQ(match_word(machine_words, "+3"), 4u);
    EXPECT_EQ(match_word(machine_words, "48"), std::nullopt);
    EXPECT_EQ(match_word(machine_words, "NEXT"), std::nullopt);
}

TEST(Parser, SimilarityThreshold) {
    // All six letters match with one transposition: (1 + 1 + 5/6) / 3 = 0.944. The shared prefix
    // of three adds 3 * 0.1 * 0.056, giving 0.961.
    EXPECT_NEAR(jaro_winkler("MARTHA", "MARHTA"), 0.961, 0.001);
    EXPECT_NEAR(jaro_winkler("DIXON", "DICKSONX"), 0.813, 0.001);
    EXPECT_DOUBLE_EQ(jaro_winkler("abc", "xyz"), 0.0);
    EXPECT_DOUBLE_EQ(jaro_winkler("same", "same"), 1.0);
}

// Words are handled from left to right and the first that ends parsing decides the status: 0 for
// help, 2 for an unknown option, whatever follows it.
TEST(Parser, HelpAndVersionStopAtTheirWord) {
    const auto help = parse({"--help", "--no-such"});
    ASSERT_TRUE(std::holds_alternative<ParseExit>(help));
    EXPECT_EQ(std::get<ParseExit>(help).status, 0);
    const auto late = parse({"--no-such", "--help"});
    ASSERT_TRUE(std::holds_alternative<ParseExit>(late));
    EXPECT_EQ(std::get<ParseExit>(late).status, 2);
    // `--version` takes no value, so joining one to it is an error rather than a request for the
    // version.
    const auto with_value = parse({"--version=1"});
    EXPECT_EQ(std::get<ParseExit>(with_value).status, 2);
}

}  // namespace
