#pragma once
// A script host over a small fake machine, with the script warnings and the
// published log records collected.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "debugger/fake_view.hpp"
#include "debugger/script/script.hpp"
#include "support/log_capture.hpp"

namespace debugger::script::testing {

// A 48K-like view with the Next-only parts settable.
class ScriptView : public debugger::testing::FakeView {
public:
    std::vector<PcHistoryEntry> history;
    bool keeps_history = true;
    std::map<std::uint16_t, std::uint8_t> latches;
    std::uint64_t divmmc = 0;
    std::uint64_t paging = 0;
    std::uint64_t copper = 0;
    Im2OpenSource open_source;
    std::uint16_t raster = 0;

    std::vector<PcHistoryEntry> pc_history() const override { return history; }
    bool has_pc_history() const override { return keeps_history; }
    std::optional<std::uint8_t> port_latch(std::uint16_t port) const override {
        const auto found = latches.find(port);
        if (found == latches.end()) return std::nullopt;
        return found->second;
    }
    std::uint64_t divmmc_state() const override { return divmmc; }
    std::uint64_t paging_state() const override { return paging; }
    std::uint64_t copper_state() const override { return copper; }
    Im2OpenSource im2_open_source() const override { return open_source; }
    std::uint16_t raster_position() const override { return raster; }
};

// What the script functions warn while a test runs.
struct WarningCapture : test_support::LogCapture {
    WarningCapture() : test_support::LogCapture({"debugger::script"}, spdlog::level::info) {}
    std::vector<std::string> lines() const { return texts(); }
    std::size_t count_containing(std::string_view part) const { return matching(part).size(); }
};

class ScriptTest : public ::testing::Test {
protected:
    explicit ScriptTest(ScriptLimits limits = {}) : script(build_script_engine(limits)) {}

    void load(std::string_view text) {
        const auto loaded = load_script(*script, text);
        ASSERT_TRUE(loaded.ok()) << loaded.error().to_string();
    }
    // The lines of on_frame, run with the view.
    std::vector<std::string> on_frame(std::uint32_t frame = 7) {
        return script->call_function("on_frame", {}, &view, frame, std::nullopt);
    }
    // The lines `return <expression>` gives inside an event.
    std::vector<std::string> evaluate(std::string_view expression) {
        load("function on_frame() return " + std::string(expression) + " end");
        return on_frame();
    }
    std::string evaluate_one(std::string_view expression) {
        const auto lines = evaluate(expression);
        return lines.size() == 1 ? lines[0] : "<" + std::to_string(lines.size()) + " lines>";
    }
    // The same at the top level, outside any event.
    std::string evaluate_outside(std::string_view expression) {
        load("result = " + std::string(expression) + "\nfunction on_frame() return result end");
        const auto lines = script->call_function("on_frame", {}, nullptr, 0, std::nullopt);
        return lines.size() == 1 ? lines[0] : "<" + std::to_string(lines.size()) + " lines>";
    }

    ScriptView view;
    std::unique_ptr<Script> script;
    WarningCapture warnings;
};

}  // namespace debugger::script::testing
