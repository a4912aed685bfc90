/*
 * Checks what a machine gets from the shared Machine base class when it supplies only the required
 * overrides, and the words that stand for each machine kind. The tests call a stub whose overrides
 * are inert, so the answers they compare come from the base class, which must refuse with a fixed
 * text or give a neutral value of the right shape. Each defaults test builds its own stub, so no
 * state passes between them. The last test needs no machine: it takes kinds to names and labels,
 * and words back to kinds.
 */
#include "machines/machine.hpp"

#include <gtest/gtest.h>

namespace machines {
namespace {

// Implements only what every machine must; everything else is the shared default.
class BareMachine final : public Machine {
public:
    // Counts calls of reset(), the one override with a visible effect, so that the hotkey test can
    // tell whether the base class reached it.
    int resets = 0;

    // The first test expects "not implemented for ZX Spectrum 48K" in two messages, so this name
    // and kind() below must stay in step with those texts.
    std::string name() const override { return "ZX Spectrum 48K"; }
    MachineKind kind() const override { return MachineKind::Spectrum48K; }
    std::span<const std::string_view> snapshot_extensions() const override { return {}; }
    void run_frame() override {}
    std::uint32_t step_instruction() override { return 0; }
    void reset() override { ++resets; }
    std::span<const std::uint8_t> framebuffer() const override { return {}; }
    std::pair<std::size_t, std::size_t> frame_size() const override { return {352, 296}; }
    std::chrono::nanoseconds frame_duration() const override { return std::chrono::milliseconds(20); }
    // One 48K frame is 312 lines of 224 T-states: 312 * 224 = 69888.
    std::uint32_t tstates_per_frame() const override { return 69888; }
    std::uint32_t frame_count() const override { return 0; }
    std::span<const BorderChange> border_changes() const override { return {}; }
    // A consumer has to come from a ring, so the smallest one is made and just its consumer half
    // is handed back; nothing in the stub produces sound.
    spectrum::AudioRing::Consumer configure_audio(std::uint32_t) override { return spectrum::AudioRing::make(1).second; }
    std::vector<std::string> audio_sources() const override { return {}; }
    common::Result<nlohmann::ordered_json> start_audio_capture(const Path&, std::uint8_t, std::uint32_t) override {
        // The result must hold either JSON or an error, and an error needs no made-up JSON. The
        // tests here do not compare this text.
        return common::Error("unused");
    }
    std::optional<nlohmann::ordered_json> audio_capture_status() const override { return std::nullopt; }
    bool audio_capture_active() const override { return false; }
    std::optional<nlohmann::ordered_json> finish_audio_capture(std::string_view) override { return std::nullopt; }
    void set_keyboard(const std::array<std::uint8_t, 8>&) override {}
    void set_joystick1(const JoystickState&) override {}
    void set_joystick_interface(std::uint8_t) override {}
    Status load_snapshot_file(const Path&) override { return {}; }
    Status load_snapshot(std::string_view, std::span<const std::uint8_t>) override { return {}; }
    common::Result<Bytes> save_state(bool) override { return Bytes{}; }
    Status load_state(std::span<const std::uint8_t>) override { return {}; }
    // The stub has no view to lend a reference to, so a call ends the test program at once instead
    // of returning an invalid reference.
    const debugger::DebugView& debug_view() const override { std::abort(); }
    void set_pc_history(bool) override {}
    Status insert_tape(const Path&) override { return {}; }
    void set_tape_playing(bool) override {}
    Status rewind_tape() override { return {}; }
    void set_tape_mode(std::uint8_t) override {}
    std::optional<std::uint8_t> tape_mode() const override { return std::nullopt; }
    std::optional<TapeStatus> tape_status() const override { return std::nullopt; }
    std::optional<std::size_t> tape_queue_len() const override { return std::nullopt; }
    Bytes read_memory(std::uint16_t, std::uint16_t) override { return {}; }
    void write_memory(std::uint16_t, std::span<const std::uint8_t>) override {}
    std::uint16_t pc() const override { return 0; }
    RegisterSnapshot registers() const override { return {}; }
    void set_register(std::uint8_t, std::uint16_t) override {}
    std::optional<BreakHit> take_break_hit() override { return std::nullopt; }
    std::optional<nlohmann::json> dev_view(std::string_view) const override { return std::nullopt; }
    RgbImage screenshot(const LayerList&) override { return {}; }
    std::optional<RgbImage> bank_screenshot(std::uint64_t) override { return std::nullopt; }
    std::uint16_t add_breakpoint(const debugger::BreakpointSpec&) override { return 0; }
    bool add_breakpoint_with_id(const debugger::BreakpointSpec&, std::uint16_t) override { return false; }
    std::uint16_t next_breakpoint_id() const override { return 1; }
    void number_breakpoints_from(std::uint16_t) override {}
    void remove_breakpoint(std::uint16_t) override {}
    void set_breakpoints_active(bool) override {}
    std::vector<debugger::DisasmLine> disassemble(std::uint16_t, std::size_t) const override { return {}; }
    Status load_symbol_file(const Path&) override { return {}; }
    Status load_sld(std::span<const Path>) override { return {}; }
    std::optional<debugger::SldIndex> replace_sld(std::optional<debugger::SldIndex>) override { return std::nullopt; }
    // This must return a reference, so the stub owns a table for it to refer to. symbols() below
    // still answers null: having the table and reporting symbols are separate questions.
    debugger::SymbolTable& symbol_table() override { return symbols_; }
    const debugger::SldIndex* sld() const override { return nullptr; }
    const debugger::SymbolTable* symbols() const override { return nullptr; }
    std::optional<std::uint16_t> resolve_symbol(std::string_view) const override { return std::nullopt; }

private:
    debugger::SymbolTable symbols_;
};

// Reduces a status to one string, so that calls with different result types fit in one table.
// Success becomes "ok", which keeps a call that wrongly succeeds visible as a mismatch.
std::string error_text(const Status& status) { return status ? "ok" : status.error().to_string(); }
// The same for results that carry a value. The value itself is dropped, so a test that cares about
// it has to look at it separately.
template <class T>
std::string error_text(const common::Result<T>& result) {
    return result ? "ok" : result.error().to_string();
}

// The two tables are matched by position, and the loop takes its length from the first, so a new
// row must go at the same place in both. Each pair holds the method's name as well as its text, so
// rows that slip out of step fail on the name.
TEST(MachineDefaultsTest, FixedTextsOfMissingHardware) {
    BareMachine m;
    // Nothing can be opened here, so a default that tried the file would give some other error
    // than the fixed text expected of it.
    const Path path = "/nonexistent/file";
    const std::pair<const char*, std::string> cases[] = {
        {"load_fxi", error_text(m.load_fxi({}, false))},
        {"save_snapshot", error_text(m.save_snapshot(path))},
        {"insert_media", error_text(m.insert_media(kMediaDriveA, path))},
        {"attach_sd", error_text(m.attach_sd(0, path, false))},
        {"mount_sd", error_text(m.mount_sd(0, path, true))},
        {"place_files_on_sd", error_text(m.place_files_on_sd(path))},
        {"start_dot_command", error_text(m.start_dot_command(path, ".ls"))},
        {"reformat_sd", error_text(m.reformat_sd(1))},
        {"attach_sd_image", error_text(m.attach_sd_image(0, Bytes(512, 0)))},
        {"set_layer_visibility", m.set_layer_visibility("sprites", "toggle")},
        {"open_pc_trace", error_text(m.open_pc_trace(path))},
    };
    const std::pair<const char*, std::string> expected[] = {
        {"load_fxi", "this machine cannot load an .fxi"},
        {"save_snapshot", "save_snapshot not implemented for ZX Spectrum 48K"},
        {"insert_media", "insert_media not implemented for ZX Spectrum 48K"},
        {"attach_sd", "this machine has no SD card"},
        {"mount_sd", "SD mounting not supported by this machine"},
        {"place_files_on_sd", "this machine has no SD card"},
        {"start_dot_command", "this machine has no esxDOS"},
        {"reformat_sd", "this machine has no SD card"},
        {"attach_sd_image", "this machine has no SD card"},
        {"set_layer_visibility", "layer toggles are only available on the Next"},
        {"open_pc_trace", "ok"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i], expected[i]);
    // The table shows only that open_pc_trace succeeds. The value inside is false, and closing
    // afterwards is also a success, with Unavailable as its answer, so a caller need not treat a
    // machine without tracing as a failure.
    EXPECT_EQ(m.open_pc_trace(path).value(), false);
    EXPECT_EQ(m.close_pc_trace().value(), PcTraceStop::Unavailable);
}

TEST(MachineDefaultsTest, NeutralValues) {
    BareMachine m;
    // The list is copied into a vector because std::span has no ==. The two iterators come from
    // two separate calls, so both calls must view the same storage.
    EXPECT_EQ(std::vector<std::string_view>(m.tape_extensions().begin(), m.tape_extensions().end()),
              (std::vector<std::string_view>{"tap", "tzx"}));
    EXPECT_TRUE(m.disk_extensions().empty());
    EXPECT_EQ(m.last_wait_tstates(), 0u);
    EXPECT_EQ(m.scanline_mode(), std::nullopt);
    EXPECT_EQ(m.debug_state(), nullptr);
    // 3.5 is exact in binary floating point, so comparing for equality is sound. The extra
    // parentheses keep the macro from splitting its arguments at the comma inside the braces.
    EXPECT_EQ(m.cpu_speed(), (CpuSpeed{0, 3.5f}));
    EXPECT_EQ(m.inject_serial_fault(1), 0u);
    EXPECT_FALSE(m.serial_fault_status());
    EXPECT_FALSE(m.enable_esxdos_trace());
    EXPECT_TRUE(m.take_events().empty());
    EXPECT_TRUE(m.call_stack().empty());
    EXPECT_FALSE(m.in_isr());
    EXPECT_TRUE(m.drive_status().empty());
    EXPECT_FALSE(m.flip_disk());
    // Compared as text, so the order of the keys and the lack of spaces count as well as the
    // values.
    EXPECT_EQ(m.sd_status().dump(), R"({"slots":[null,null],"supported":false})");
    EXPECT_EQ(m.dot_command_result(), (DotCommandResult{255, 0}));
    EXPECT_FALSE(m.sd_slot_info().first.has_value() || m.sd_slot_info().second.has_value());
    // A whole 8 KiB page, so that a short buffer cannot be the reason for the refusals below.
    const std::uint8_t page[8192] = {};
    EXPECT_FALSE(m.set_mmu_slot(0, 0));
    EXPECT_FALSE(m.load_page(0, page));
    EXPECT_FALSE(m.write_page(0, 0, page));
    // The length follows the count, the second argument, even without sprites: 0 gives no bytes, 3
    // gives 3 * 5 = 15 zeros, and two patterns give 2 * 256 = 512. A caller can cut the answer
    // into records without asking which machine it has.
    EXPECT_TRUE(m.sprite_attributes(0, 0).empty());
    EXPECT_EQ(m.sprite_attributes(0, 3), Bytes(15, 0));
    EXPECT_EQ(m.sprite_patterns(4, 2), Bytes(512, 0));
    EXPECT_EQ(m.sprite_palette(), Bytes(512, 0));
    EXPECT_EQ(m.sprite_clip_and_control(), 0u);
    // 0xFF has every bit set, as a read gives when no device drives the bus.
    EXPECT_EQ(m.read_port(0x243B), 0xFF);
    EXPECT_FALSE(m.halted());
    EXPECT_EQ(m.mmu_page_at(0x4000), std::nullopt);
    EXPECT_TRUE(m.memory_overlays_text().empty());
    EXPECT_TRUE(m.sprites_at_text().empty());
    EXPECT_FALSE(m.sprite_ram_image());
    EXPECT_TRUE(m.sprite_slots_json(0, 127).empty());
    EXPECT_TRUE(m.dma_text().empty());
    EXPECT_TRUE(m.copper_text().empty());
    EXPECT_TRUE(m.reached_annotations().empty());
}

TEST(MachineDefaultsTest, OnlyHardResetHotkeyActs) {
    BareMachine m;
    // The first six actions go by number, and the count is checked before HardReset is sent;
    // otherwise a stray reset from one of them could pass for the expected one.
    for (std::uint8_t action = 1; action <= 6; ++action) m.hotkey(static_cast<HotkeyAction>(action));
    EXPECT_EQ(m.resets, 0);
    // The base class handles this itself by calling the virtual reset(), so a machine gets a
    // working hard reset without overriding hotkey().
    m.hotkey(HotkeyAction::HardReset);
    EXPECT_EQ(m.resets, 1);
}

// Each kind must survive the trip to its label and back, and must also be found by its alias. The
// 48K row repeats its label as the alias because the bare "48" is refused below, although "16" and
// "128" are accepted.
TEST(MachineKindTest, NamesLabelsAndWords) {
    struct Case {
        MachineKind kind;
        const char* display;
        const char* label;
        const char* alias;
    } const cases[] = {
        {MachineKind::Spectrum16K, "ZX Spectrum 16K", "16k", "16"},
        {MachineKind::Spectrum48K, "ZX Spectrum 48K", "48k", "48k"},
        {MachineKind::Spectrum128K, "ZX Spectrum 128K", "128k", "128"},
        {MachineKind::SpectrumPlus2A, "ZX Spectrum +2A", "plus2a", "+2a"},
        {MachineKind::SpectrumPlus3, "ZX Spectrum +3", "plus3", "+3"},
        {MachineKind::SpectrumNext, "ZX Spectrum Next", "next", "next"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(display_name(c.kind), c.display);
        EXPECT_EQ(label(c.kind), c.label);
        EXPECT_EQ(parse_machine_kind(c.label), c.kind);
        EXPECT_EQ(parse_machine_kind(c.alias), c.kind);
    }
    EXPECT_EQ(parse_machine_kind("48"), std::nullopt);
    // An empty word gives no kind, not a default one, so the caller has to choose what a missing
    // name means.
    EXPECT_EQ(parse_machine_kind(""), std::nullopt);
}

}  // namespace
}  // namespace machines
