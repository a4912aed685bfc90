// The Next's debug state: the document after a known program
// (debug_state_program.s) checked with jq, every member's name and JSON type
// against debug_state_members.json, the elision of long arrays and the
// processor's cycle objects. This program replaces the global operator new
// to see the largest allocation.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "../../../bench/counting_allocator.hpp"
#include "machines/spectrum_next/debug_state.hpp"
#include "machines/spectrum_next/machine_interface.hpp"
#include "next_fixture.hpp"
#include "support/paths.hpp"

namespace spectrum_next_test {
namespace {

using machines::spectrum_next::SpectrumNextMachine;
using nlohmann::json;
namespace debug_json = machines::spectrum_next::debug_json;

// Builds the machine behind its front-end interface, with an 8192-byte ROM image filled with 0xFF.
// Tests reach the inner machine through next(), and the caller owns the result.
std::unique_ptr<SpectrumNextMachine> blank_machine() {
    return std::make_unique<SpectrumNextMachine>(SpectrumNext(std::vector<std::uint8_t>(8192, 0xFF), false));
}

// Runs debug_state_program.s to its closing loop with a 64-sector card in
// slot 0; returns the address of that loop.
std::uint16_t run_known_program(SpectrumNext& m) {
    const auto source =
        test_support::read_file(test_support::source_dir() / "tests/machines/spectrum_next/debug_state_program.s");
    const auto program = test_support::assemble_z80n(std::string(source.begin(), source.end()));
    EXPECT_FALSE(program.empty());
    // The card has to be in the slot before the program starts, because the program writes sectors
    // to it.
    EXPECT_TRUE(m.attach_sd_image(0, std::vector<std::uint8_t>(64 * 512, 0)));
    start_program(m, program);
    // The program is loaded at 0x8000 and its closing loop is its last two bytes. A program of 100
    // bytes would loop at 0x8062.
    const auto end = static_cast<std::uint16_t>(0x8000 + program.size() - 2);
    // The step limit turns a program that never reaches its loop into a failed check on pc instead
    // of a hang.
    for (int i = 0; i < 200000 && m.cpu.registers.pc != end; ++i) m.step_instruction();
    EXPECT_EQ(m.cpu.registers.pc, end);
    m.step_instruction();  // once round the closing loop
    return end;
}

// The document written as --state-json writes it, and jq's verdict on filters.
class JqFile {
public:
    // Takes a snapshot: changes made to the machine afterwards do not show in the file. The text
    // is also kept in memory for checks on its exact spelling, which jq does not preserve.
    explicit JqFile(const json& document) : path_(test_support::scratch_dir("next-debug-state") / "state.json") {
        text_ = document.dump(2);
        test_support::write_text(path_, text_);
    }

    // With -e, jq's exit status follows the last result, so false and null count as not holding,
    // and so does a filter jq rejects. The filter is put between single quotes for the shell and
    // must not contain one itself.
    bool holds(const std::string& filter) const {
        return test_support::run_command("jq -e '" + filter + "' '" + path_.string() + "' >/dev/null") == 0;
    }

    // Returns the whole document as jq prints it; the options come before the identity filter.
    std::string printed(const std::string& options) const {
        std::string out;
        EXPECT_EQ(test_support::run_command("jq " + options + " . '" + path_.string() + "'", &out), 0);
        return out;
    }

    const std::string& text() const { return text_; }

private:
    std::filesystem::path path_;
    std::string text_;
};

// Gives each test its own machine that has already run the known program and has a card in slot 0.
// Tests may therefore change its state freely.
class NextDebugState : public ::testing::Test {
protected:
    void SetUp() override {
        machine = blank_machine();
        // Kept because the expected pc depends on the length of the assembled program.
        loop_address = run_known_program(machine->next());
    }

    SpectrumNext& next() { return machine->next(); }

    std::unique_ptr<SpectrumNextMachine> machine;
    std::uint16_t loop_address = 0;
};

TEST_F(NextDebugState, KnownProgramCheckedWithJq) {
    // A negative movement shows that the delta is written as a signed number and not wrapped to a
    // large one.
    machine->mouse_input(-3, 0, 0, 0);
    // Three awkward doubles, one for each AY chip: a whole number, which must keep its ".0", and
    // NaN and infinity, which JSON cannot express and which must come out as null.
    next().ay[0].tstate_accumulator = 2.0;
    next().ay[1].tick_fraction = std::numeric_limits<double>::quiet_NaN();
    next().ay[2].envelope_tick_fraction = -std::numeric_limits<double>::infinity();
    // Written after the changes above, so that the file includes them.
    const JqFile file(machine->debug_state());

    // Each entry pairs a name for the failure message with a jq filter. Byte order puts "nr02..."
    // before "nr_03..." because '0' is 0x30 and '_' is 0x5F, and it puts sector "10" before "9"
    // because the keys are strings. The 256 registers and the 512-entry receive queues appear
    // whole, while longer arrays shrink to their length. The filters are std::string because the
    // one for the registers is built from loop_address.
    const std::pair<const char*, std::string> cases[] = {
        {"top level in byte order", R"(keys_unsorted == ["bus", "cpu", "int_hold", "prev_int", "turbo_acc"])"},
        {"first keys of bus",
         R"(.bus | keys_unsorted[0:7] == ["altrom_en", "ay", "ay_pan", "ay_select", "bootloader_rom",
                                          "bootrom_active", "border"])"},
        {"a digit sorts before an underscore",
         R"(.bus | keys_unsorted | index("nr02_gen_divmmc_nmi") < index("nr_03_config_mode"))"},
        {"every object in byte order", "[.. | objects | keys_unsorted == keys] | all"},
        {"always elided with their lengths",
         R"(.bus | .memory.ram == {_elided_len: 4194304} and .bootloader_rom == {_elided_len: 8192} and
                   .divmmc.rom == {_elided_len: 8192} and .divmmc.ram == {_elided_len: 131072} and
                   .copper.ram == {_elided_len: 2048} and .layer2.palettes == {_elided_len: 2048} and
                   .sprites.attr == {_elided_len: 1024} and .sprites.pattern == {_elided_len: 16384})"},
        {"long arrays kept whole",
         R"(.bus | (.next_regs.regs | length) == 256 and .next_regs.regs[127] == 66 and
                   ([.uart.uarts[].rx_fifo | length] == [512, 512]) and .uart.uarts[0].rx_fifo[0] == [0, false])"},
        {"the program's card writes",
         R"(.bus.spi | (.sd0.write_overlay | keys_unsorted) == ["10", "9"] and
                       ([.sd0.write_overlay[] | length] == [512, 512]) and
                       .sd0.write_overlay["9"][0:3] == [0, 1, 2] and .sd0.write_overlay["10"][511] == 255 and
                       .sd0.sectors_written == 2 and .sd0.read_only and .sd0.phase == "Idle" and
                       .sd0.pending == "Idle" and .sd0.last_command == 24 and .sd1 == null and .cs_writes == 2)"},
        {"the program's ports and registers",
         R"(.bus | .border == 5 and .ula_port.border == 5 and .ay[0].regs[7] == 56 and .ay_select == 0 and
                   .next_regs.regs[127] == 66)"},
        {"reals", R"(.bus.ay | .[0].accumulated == 2 and .[1].tone_frac == null and .[1].threshold > 80 and
                              .[2].env_frac == null)"},
        {"negative mouse delta", ".bus.mouse.pending_dx == -3 and .bus.mouse.pending_dy == 0"},
        {"empty receive latches are null", ".bus.uart.uarts | all(.rx_staged == null and .rx_shifting == null)"},
        {"three AY chips and pairs",
         "(.bus.ay | length) == 3 and .bus.ay_pan == [[true, true], [true, true], [true, true]]"},
        {"joystick keys",
         R"((.bus.kempston | keys_unsorted) == ["a", "down", "fire", "fire2", "left", "right", "start", "up"])"},
        {"device counts", "(.bus.ctc.ch | length) == 4 and (.bus.im2.periph | length) == 14"},
        {"core members in key order",
         R"((.cpu.core | keys_unsorted) == ["address", "alu_op_r", "bus_a", "bus_b", "clock_edge", "cycle_t_states",
            "cycle_waits", "data_bus", "data_latch", "data_out", "finished_cycle", "index_state", "instruction_set",
            "ir", "last_command", "machine_cycle", "machine_cycles", "opened_cycle", "read_to_reg_r", "registers",
            "resumed_cycle", "signals", "t_state", "tmp_addr", "undocumented_flags", "variant", "wait_states",
            "z80n_operand"])"},
        {"core between instructions",
         R"(.cpu.core as $core | {opened_cycle: null, finished_cycle: null, cycle_t_states: 0, cycle_waits: 0,
            machine_cycle: "M1", t_state: 1, clock_edge: "Falling", index_state: "None", data_latch: 0, ir: 0,
            instruction_set: "Base", machine_cycles: 1, resumed_cycle: 1, tmp_addr: 0, data_out: 0, data_bus: 0,
            wait_states: 0, read_to_reg_r: 0, alu_op_r: "Add", bus_a: 0, bus_b: 0, last_command: null}
            | to_entries | all(.value == $core[.key]))"},
        {"registers", ".cpu.core.variant == \"Z80n\" and .cpu.core.registers.pc == " + std::to_string(loop_address) +
                          " and .cpu.core.registers.interrupt_mode == \"Mode0\" and .cpu.core.registers.iff1 == false"},
        {"top-level numbers", "(.int_hold | type) == \"number\" and (.prev_int | type) == \"boolean\" and "
                              ".turbo_acc == 0 and .cpu.frame_ts == .bus.frame_ts"},
    };
    // Each filter is a separate jq run, so one failure does not hide the others.
    for (const auto& [name, filter] : cases) EXPECT_TRUE(file.holds(filter)) << name;

    // -S sorts the keys at every depth. If that changes nothing, the document was sorted already.
    EXPECT_EQ(file.printed("-S"), file.printed("")) << "keys in byte order at every depth";
    // Searched in the raw text because jq compares 2 and 2.0 as equal. The comma ends the number,
    // so 2.05 would not match.
    EXPECT_NE(file.text().find("\"accumulated\": 2.0,"), std::string::npos) << "a whole double keeps its fraction";
    EXPECT_NE(file.text().find("\"pending_dx\": -3,"), std::string::npos);
}

TEST(NextDebugStatePowerOn, ValuesOfAFreshMachine) {
    auto m = blank_machine();
    // The two key sources get different values in their first and last rows, so that the merged
    // rows below differ from either one.
    m->set_keyboard({0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F});
    m->set_extended_key_matrix({0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE});
    const JqFile file(m->debug_state());
    // No program has run and no card was attached, so both card slots are null and the memory
    // slots hold their starting pages.
    EXPECT_TRUE(file.holds(R"(.bus | .memory.mmu.slots == [255, 255, 10, 11, 4, 5, 0, 1] and
                                     .memory.config == "FourMb" and .ula.timing.hc_max == 455 and
                                     .next_regs.register_latch == 36 and .spi.sd0 == null and .spi.sd1 == null and
                                     .layer2.palette_first_byte == null and .copper_last_vc == 65535 and
                                     .im2_vector_base == 255 and .dac.clock_rate == 3546900 and
                                     .dac.sample_rate == 44100 and .mouse_enabled)"));
    const json state = m->debug_state();
    const json& bus = state["bus"];
    for (std::size_t row = 0; row < 8; ++row) {
        // A pressed key is a 0 bit, so ANDing the two sources keeps a key that either one presses:
        // 0xFE and 0xFD give 0xFC, and 0x7F and 0xFE give 0x7E.
        EXPECT_EQ(bus["ula_port"]["keys"]["rows"][row].get<unsigned>(),
                  bus["key_rows_base"][row].get<unsigned>() & bus["key_rows_ext"][row].get<unsigned>())
            << "row " << row;
    }
}

// Checks `value` against `shape` from debug_state_members.json: a type name
// ("u8", "u16", "u32", "u64", "i32", "f64", "bool", "string", "object",
// "variant"; a trailing "?" also takes null), an object of exactly the same
// keys, {"?": shape} for null or the shape, [N, shape] for N elements of one
// shape, or a list of element shapes. Collects where they differ.
void match(const json& shape, const json& value, const std::string& path, std::vector<std::string>& faults) {
    // Differences are collected instead of failing at once, so that one run lists them all. The
    // path grows on the way down, as in ".bus.ay[0]".
    const auto fault = [&](const std::string& expected) {
        faults.push_back(path + ": expected " + expected + ", got " + value.dump());
    };
    // Must come before the general object case, which would take "?" for the name of a required
    // member.
    if (shape.is_object() && shape.contains("?")) {
        if (!value.is_null()) match(shape["?"], value, path, faults);
        return;
    }
    if (shape.is_object()) {
        if (!value.is_object()) return fault("an object");
        // The keys are compared both ways: this loop finds missing members and descends into the
        // others, and the next one finds members the shape does not know.
        for (const auto& [key, member] : shape.items()) {
            if (!value.contains(key)) faults.push_back(path + "." + key + ": missing");
            else match(member, value[key], path + "." + key, faults);
        }
        for (const auto& item : value.items()) {
            if (!shape.contains(item.key())) faults.push_back(path + "." + item.key() + ": not in the tables");
        }
        return;
    }
    if (shape.is_array()) {
        if (!value.is_array()) return fault("an array");
        // A leading number marks the repeated form: [3, "bool"] takes exactly three booleans,
        // while ["u8", "bool"] takes a pair with one shape for each element.
        const bool repeated = shape[0].is_number();
        const std::size_t length = repeated ? shape[0].get<std::size_t>() : shape.size();
        // A wrong length ends the check here, so the loop below does not index past the end of the
        // value.
        if (value.size() != length) return fault(std::to_string(length) + " elements");
        for (std::size_t i = 0; i < length; ++i) {
            match(repeated ? shape[1] : shape[i], value[i], path + "[" + std::to_string(i) + "]", faults);
        }
        return;
    }
    std::string type = shape.get<std::string>();
    // "u8?" accepts null at once; otherwise the mark is removed and the value is checked as "u8".
    if (type.ends_with('?')) {
        if (value.is_null()) return;
        type.pop_back();
    }
    // Relies on the value having been parsed from text, where the library stores integers without
    // a minus sign as unsigned.
    const auto unsigned_within = [&](std::uint64_t max) {
        return value.is_number_unsigned() && value.get<std::uint64_t>() <= max;
    };
    // is_number_integer covers both signed and unsigned storage, so 5 and -3 both pass as "i32".
    const auto signed_within = [&](std::int64_t min, std::int64_t max) {
        return value.is_number_integer() && value.get<std::int64_t>() >= min && value.get<std::int64_t>() <= max;
    };
    // Types are matched strictly. An "f64" written as 2 instead of 2.0 parses as an integer and
    // fails, while null passes because NaN and infinity are written that way. A "variant" is a
    // bare name such as "Idle", or an object with one key whose value is an object, such as
    // {"WriteMulti": {"sector": 12}}. A type name not in this list fails the test outright, so a
    // misspelling in the fixture cannot go unnoticed.
    bool ok = false;
    if (type == "u8") ok = unsigned_within(0xFF);
    else if (type == "u16") ok = unsigned_within(0xFFFF);
    else if (type == "u32") ok = unsigned_within(0xFFFFFFFF);
    else if (type == "u64") ok = value.is_number_unsigned();
    else if (type == "i32") ok = signed_within(INT32_MIN, INT32_MAX);
    else if (type == "f64") ok = value.is_number_float() || value.is_null();
    else if (type == "bool") ok = value.is_boolean();
    else if (type == "string") ok = value.is_string();
    else if (type == "object") ok = value.is_object();
    else if (type == "variant") ok = value.is_string() || (value.is_object() && value.size() == 1 &&
                                                           value.begin()->is_object());
    else ADD_FAILURE() << path << ": unknown type " << type << " in the fixture";
    if (!ok) fault(type);
}

json members_fixture() {
    const auto bytes =
        test_support::read_file(test_support::source_dir() / "tests/machines/spectrum_next/debug_state_members.json");
    return json::parse(bytes.begin(), bytes.end());
}

// Checked as written: read back from its text.
std::vector<std::string> differences(const json& document) {
    // Parsing the dumped text gives the types a reader of the file would see: non-finite doubles
    // have become null, and non-negative integers are unsigned as match() expects. The path starts
    // empty, so reported members begin with a dot.
    std::vector<std::string> faults;
    match(members_fixture(), json::parse(document.dump()), "", faults);
    return faults;
}

TEST_F(NextDebugState, MembersHaveTheTablesNamesAndTypes) {
    const json fixture = members_fixture();
    // The sizes are fixed here because match() compares the document with the fixture alone. A
    // member lost from both would otherwise pass.
    ASSERT_EQ(fixture["bus"].size(), 70u);
    ASSERT_EQ(fixture["cpu"]["core"].size(), 28u);
    ASSERT_EQ(fixture["cpu"]["core"]["registers"].size(), 18u);

    // Comparing with an empty list makes a failure print each difference with its path.
    EXPECT_EQ(differences(machine->debug_state()), std::vector<std::string>{}) << "after the program";
    EXPECT_EQ(differences(blank_machine()->debug_state()), std::vector<std::string>{}) << "at power-on";

    // Optional values present, cycle objects and a card in the other slot.
    next().uarts.channels[1].rx_staged = 0x41;
    next().uarts.channels[1].rx_shifting = 0x42;
    next().palettes.palette_first_byte = 7;
    // The fields are written directly, since between instructions these members are null and their
    // object form would go unchecked.
    next().cpu.opened_cycle = z80::BusCycle{z80::BusCycleKind::MemoryRead, 0, 0x1234};
    next().cpu.finished_cycle = std::pair{z80::BusCycle{z80::BusCycleKind::MemoryWrite, 9, 0x4000}, 3u};
    next().cpu.last_command = z80::Z80nCommand::PixelDown;
    // sd1 is empty until a card is attached, so the test must stop here if that fails; the next
    // lines dereference it.
    ASSERT_TRUE(next().attach_sd_image(1, std::vector<std::uint8_t>(16 * 512, 0)));
    // A phase and a pending action that carry data, to cover the object form of a variant. After
    // the program both are the bare name "Idle".
    next().spi.sd1->phase = sdcard::phase::Collecting{3, {0x51, 0, 0, 0, 0, 0}};
    next().spi.sd1->pending = sdcard::pending::WriteMulti{12};
    EXPECT_EQ(differences(machine->debug_state()), std::vector<std::string>{}) << "with optional values present";

    // match() looks at types, not values, so a few of the values set above are checked here. The
    // buffer's 0x51 appears as decimal 81.
    const json state = machine->debug_state();
    EXPECT_EQ(state["bus"]["uart"]["uarts"][1]["rx_staged"], 0x41);
    EXPECT_EQ(state["bus"]["layer2"]["palette_first_byte"], 7);
    EXPECT_EQ(state["bus"]["spi"]["sd1"]["phase"],
              json::parse(R"({"Collecting": {"count": 3, "buf": [81, 0, 0, 0, 0, 0]}})"));
    EXPECT_EQ(state["bus"]["spi"]["sd1"]["pending"], json::parse(R"({"WriteMulti": {"sector": 12}})"));
    EXPECT_EQ(state["cpu"]["core"]["last_command"], "PixelDown");
}

TEST_F(NextDebugState, TwoCallsGiveEqualDocuments) {
    // NaN is not equal to itself, so the comparison below can succeed just because the document
    // holds null in its place.
    next().ay[1].tick_fraction = std::numeric_limits<double>::quiet_NaN();
    const json first = machine->debug_state();
    const json second = machine->debug_state();
    EXPECT_EQ(first, second);
    // Equal values could still be written differently, so the text is compared as well.
    EXPECT_EQ(first.dump(), second.dump());
    // Guards against a document that is equal merely because it never changes: one instruction
    // must move the frame's T-state count.
    next().step_instruction();
    EXPECT_NE(machine->debug_state()["bus"]["frame_ts"], first["bus"]["frame_ts"]) << "a step shows";
}

TEST(NextDebugStateElision, ArraysOverTheLimitBecomeTheirLength) {
    // Makes an array of n ones, so that the length is the one thing that varies.
    const auto numbers = [](std::size_t n) { return json(std::vector<int>(n, 1)); };
    const json elided_513 = {{"_elided_len", 513}};
    // The limit is inclusive: 512 elements stay and 513 become their length. Objects and kept
    // arrays are searched inside. In the case of 600 long arrays the outer one is replaced whole,
    // leaving its own length 600 and no trace of the inner 513s.
    const struct {
        const char* name;
        json value;
        json expected;
    } cases[] = {
        {"512 kept", numbers(512), numbers(512)},
        {"513 elided", numbers(513), elided_513},
        {"inside an object", {{"a", {{"b", numbers(513)}}}}, {{"a", {{"b", elided_513}}}}},
        {"inside a kept array", json::array({numbers(2), numbers(513)}), json::array({numbers(2), elided_513})},
        {"elements of a removed array not examined", json(std::vector<json>(600, numbers(513))),
         {{"_elided_len", 600}}},
        {"scalars unchanged", json(2.0), json(2.0)},
    };
    for (const auto& c : cases) {
        // The function edits its argument in place and the table is const, so it works on a copy.
        json value = c.value;
        debug_json::elide_large_arrays(value);
        EXPECT_EQ(value, c.expected) << c.name;
    }
}

TEST_F(NextDebugState, CardBuffersAreElidedAboveTheLimit) {
    // A length well below the limit, one exactly on it and one above it.
    const struct {
        std::size_t length;
        json data;
    } cases[] = {
        {5, json::array({1, 1, 1, 1, 1})},
        {512, json(std::vector<int>(512, 1))},
        {600, {{"_elided_len", 600}}},
    };
    for (const auto& c : cases) {
        // The response bytes are replaced directly, without a card command, so that their length
        // can be chosen freely. The position of 2 must survive when the data beside it is reduced
        // to its length.
        next().spi.sd0->phase = sdcard::phase::Responding{std::vector<std::uint8_t>(c.length, 1), 2};
        const json phase = machine->debug_state()["bus"]["spi"]["sd0"]["phase"];
        EXPECT_EQ(phase, (json{{"Responding", {{"data", c.data}, {"pos", 2}}}})) << c.length;
    }
}

TEST_F(NextDebugState, ElidedArraysAreNeverBuilt) {
    // Built as a JSON array, these 4096 bytes would need 4096 * sizeof(json), well above the bound
    // checked below.
    next().spi.sd0->phase = sdcard::phase::Responding{std::vector<std::uint8_t>(4096, 1), 0};
    // Reset after the line above and right before the call, so that neither the set-up nor the
    // 4096-byte vector counts towards the largest allocation.
    bench_support::largest_allocation = 0;
    const json state = machine->debug_state();
    // The bound is the storage of the longest array that is kept whole. With 512 elements of 16
    // bytes that is 8192 bytes, so turning the 4194304 bytes of RAM into JSON first and shortening
    // them afterwards would exceed it.
    EXPECT_LE(bench_support::largest_allocation.load(), debug_json::kLongestArray * sizeof(json));
    EXPECT_EQ(state["bus"]["memory"]["ram"]["_elided_len"], 4194304);
}

TEST(NextDebugStateCpu, CycleObjectsAndEnumerations) {
    // The second argument comes out as int_active and the third as frame_ts, both beside "core"
    // and not inside it; they are checked further down.
    const auto core_of = [](const z80::Cpu& cpu) { return debug_json::cpu(cpu, true, 7)["core"]; };
    z80::Cpu cpu(z80::CpuVariant::Z80n);
    // A BusCycle holds its kind, value and address in that order. A finished cycle is paired with
    // a count, which becomes the second element of a JSON array.
    cpu.finished_cycle = std::pair{z80::BusCycle{z80::BusCycleKind::OpcodeFetch, 0, 0x8000}, 4u};
    cpu.opened_cycle = z80::BusCycle{z80::BusCycleKind::PortWrite, 7, 0x253B};
    cpu.alu_op_r = z80::AluOp::None;
    cpu.registers.interrupt_mode = z80::InterruptMode::Mode2;
    cpu.registers.iff1 = true;
    const json core = core_of(cpu);
    EXPECT_EQ(core["finished_cycle"], json::parse(R"([{"OpcodeFetch": {"address": 32768}}, 4])"));
    // The kind decides the member names: port cycles write "port" where memory cycles write
    // "address", and a write adds its value. 0x253B is 9531.
    EXPECT_EQ(core["opened_cycle"], json::parse(R"({"PortWrite": {"port": 9531, "value": 7}})"));
    EXPECT_EQ(core["alu_op_r"], "None");
    // No extended command has been set yet, so the member is null; it is given one below.
    EXPECT_TRUE(core["last_command"].is_null());
    EXPECT_EQ(core["registers"]["interrupt_mode"], "Mode2");
    EXPECT_EQ(core["registers"]["iff1"], true);
    EXPECT_EQ(debug_json::cpu(cpu, true, 7)["int_active"], true);
    EXPECT_EQ(debug_json::cpu(cpu, true, 7)["frame_ts"], 7);

    cpu.opened_cycle = z80::BusCycle{z80::BusCycleKind::PortRead, 0, 0x00FE};
    cpu.last_command = z80::Z80nCommand::ReturnFromNmiHigh;
    // A read has no value to show, so the 0 stored in the cycle is left out and just port 0xFE,
    // 254, remains.
    EXPECT_EQ(core_of(cpu)["opened_cycle"], json::parse(R"({"PortRead": {"port": 254}})"));
    EXPECT_EQ(core_of(cpu)["last_command"], "ReturnFromNmiHigh");
}

}  // namespace
}  // namespace spectrum_next_test
