/*
 * Exercises the set that lets a distinct name be warned about once, first directly, then through a
 * script whose hook looks up unknown names. Both tests run into its cap of 4096 names.
 */
#include "debugger/script/warn_once.hpp"

#include "script_fixture.hpp"

namespace debugger::script::testing {
namespace {

TEST(WarnOnceSet, FullSetNeitherRecordsNorWarnsAndSaysSoOnce) {
    WarningCapture warnings;
    WarnOnceSet set;
    for (int i = 0; i < 4096; ++i) ASSERT_TRUE(set.first_time("name" + std::to_string(i))) << i;
    EXPECT_FALSE(set.first_time("name0"));
    EXPECT_TRUE(warnings.lines().empty());
    // A new name past the cap gets the same false as a repeat. Three refusals of two names still
    // log a single limit line.
    EXPECT_FALSE(set.first_time("one more"));
    EXPECT_FALSE(set.first_time("one more"));
    EXPECT_FALSE(set.first_time("and another"));
    EXPECT_EQ(warnings.lines(), std::vector<std::string>{"[script] warning limit reached — further distinct "
                                                         "arguments are not reported"});
}

TEST(WarnOnceSet, ScriptWarningsStopAtTheCap) {
    WarningCapture warnings;
    // Five thousand logged warnings take seconds on a loaded machine.
    auto script = build_script_engine(ScriptLimits{.time = std::chrono::seconds(60)});
    ScriptView view;
    ASSERT_TRUE(load_script(*script, "function on_frame() for i = 1, 5000 do reg('bad' .. i) end end").ok());
    script->call_function("on_frame", {}, &view, 0, std::nullopt);
    EXPECT_EQ(warnings.count_containing("unknown name"), 4096u);
    EXPECT_EQ(warnings.count_containing("warning limit reached"), 1u);
    // The recorded names outlive the call, so a second run logs nothing more: 4096 names plus one
    // limit line stay 4097.
    script->call_function("on_frame", {}, &view, 0, std::nullopt);
    EXPECT_EQ(warnings.lines().size(), 4097u);
}

}  // namespace
}  // namespace debugger::script::testing
