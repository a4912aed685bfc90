/*
 * Sends JSON request lines through execute and compares the JSON replies, from the checks made
 * before a command runs to the data object built from its result. The Structured fixture holds one
 * 48K machine with its command context, so commands within a test see what earlier ones changed.
 * Later tests skip the request layer: they call command_data with a command's words, its text
 * reply and the context, or test registers_json and label_physical_address alone. Refusals are
 * compared as whole strings, successes mostly as parsed JSON.
 */
#include "frontend/zqp/structured/execute.hpp"

#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "frontend/zqp/command_fixture.hpp"
#include "frontend/zqp/script_machine.hpp"
#include "frontend/zqp/status.hpp"
#include "frontend/zqp/structured/data.hpp"

namespace frontend::zqp::structured {
namespace {

using nlohmann::json;

// The id is fixed at 7, which refusal repeats, so the two helpers must change together.
std::string request(std::string_view command, std::string_view controller = "zqp") {
    return json{{"id", 7}, {"command", command}, {"controller", controller}}.dump();
}

// The json type keeps object keys sorted, so dump puts error before id and code before message.
// The tests compare this text byte for byte with the reply.
std::string refusal(std::string_view code, std::string_view message) {
    return json{{"error", {{"code", code}, {"message", message}}}, {"id", 7}}.dump();
}

class Structured : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so control, pause state and breakpoints do
    // not leak from one test to the next.
    Commands commands{Commands::spectrum48k()};

    std::string run(std::string_view line) { return execute(line, commands.context); }
    // For commands that must succeed: a refusal has no result key, and the failed check then
    // prints the whole reply.
    json result(std::string_view command, std::string_view controller = "zqp") {
        const std::string reply = run(request(command, controller));
        const json parsed = json::parse(reply);
        EXPECT_TRUE(parsed.contains("result")) << reply;
        return parsed["result"];
    }
};

// Each row must be refused with exactly this reply. The first group fails on the shape of the
// command or controller name, before the command is looked up; the last rows get as far as the
// command and fail with its own message.
TEST_F(Structured, PreChecksAndReservedControllers) {
    // Blank, oversized and control-character commands share this message with badly formed
    // controller names, so the text does not tell which of the two was wrong.
    const std::string one = refusal("invalid_command", "one ZQP command expected");
    // The strings are std::string because two rows are built by length: 65537 bytes of command and
    // 129 of controller, each one more than the longest accepted.
    const struct {
        std::string command;
        std::string controller;
        std::string reply;
    } rows[] = {
        {"", "zqp", one},
        {"    ", "zqp", one},
        {"fra\tme", "zqp", one},
        {"frame\r", "zqp", one},
        {"frame\xC2\x85", "zqp", one},
        {"frame\x7F", "zqp", one},
        {"  {\"id\":1}", "zqp", one},
        {std::string(65537, 'f'), "zqp", one},
        {"frame", "", one},
        {"frame", std::string(129, 'a'), one},
        {"frame", "my ide", one},
        {"frame", "my.ide", one},
        {"frame", "dzrp", refusal("invalid_controller", "desktop and dzrp are reserved controller names")},
        {"frame", "desktop", refusal("invalid_controller", "desktop and dzrp are reserved controller names")},
        {"QUIT", "zqp", refusal("invalid_command", "close the transport to disconnect")},
        {"q", "zqp", refusal("invalid_command", "close the transport to disconnect")},
        {"copper", "zqp", refusal("unsupported", "copper not supported by 48k")},
        {"mem 0 x", "zqp", refusal("invalid_arguments", "invalid count")},
        {"bogus 1", "zqp", refusal("command_failed", "unknown command 'bogus' (try 'help')")},
    };
    for (const auto& row : rows) EXPECT_EQ(run(request(row.command, row.controller)), row.reply) << row.command;

    // 128 characters is the longest controller name accepted; the table above refuses 129.
    EXPECT_EQ(result("frame", std::string(128, 'a'))["data"], json({{"frame", 0}}));
    // Reserved names are compared with case: dzrp is refused, DZRP is an ordinary name.
    EXPECT_EQ(result("frame", "DZRP")["text"], "frame 0");
    // 65531 blanks and the five letters of frame make 65536 bytes, the longest command accepted.
    // Leading blanks count towards the limit but do not stop the command from being recognised.
    EXPECT_EQ(result(std::string(65531, ' ') + "frame")["text"], "frame 0");
}

// A request that cannot be read as a whole is answered with id null, even where an id of 7 stood
// in the text before the fault.
TEST_F(Structured, UnreadableRequestsAnswerWithANullId) {
    // Column 29 is the closing quote of "x": the key is refused as soon as it is read, before its
    // value.
    EXPECT_EQ(run(R"({"id":7,"command":"frame","x":1})"),
              R"({"error":{"code":"invalid_request","message":"unknown field `x`, expected one of `id`, `command`, `controller` at line 1 column 29"},"id":null})");
    EXPECT_EQ(run("[7]"),
              R"({"error":{"code":"invalid_request","message":"invalid length 1, expected struct Request with 2 or 3 elements at line 1 column 3"},"id":null})");
    // The largest 64-bit unsigned id must come back digit for digit; a detour through a double
    // would round it. The two-element array leaves out the controller.
    const std::string big = run(R"([18446744073709551615,"frame"])");
    EXPECT_TRUE(big.starts_with(R"({"id":18446744073709551615,"result":)")) << big;
}

// The steps build on each other: ide takes control first, then zqp may still read but not pause,
// while ide may do both.
TEST_F(Structured, AnotherControllersControlIsAConflict) {
    EXPECT_EQ(result("control acquire", "ide")["data"], json({{"controller", "ide"}, {"owner", "ide"}}));
    // The conflict code comes from the text reply, the same "control error:" form that
    // classify_test expects to be a controller_conflict.
    EXPECT_EQ(run(request("pause")), refusal("controller_conflict", "control error: control held by ide"));
    EXPECT_EQ(result("frame")["status"]["controller"], "ide") << "reads pass";
    EXPECT_EQ(result("pause", "ide")["status"]["paused"], true);
}

// The structured status must equal the JSON printed by the plain status command. The null checks
// show that absent things keep their key with a null value instead of being left out.
TEST_F(Structured, StatusObjectOfA48K) {
    const json status = result("status")["data"];
    EXPECT_EQ(status, json::parse(commands.run("status")));
    EXPECT_EQ(status["machine"], "48k");
    EXPECT_EQ(status["protocol"], 2);
    // The commands run inside the test process, so the reported process is the test itself.
    EXPECT_EQ(status["process_id"], ::getpid());
    EXPECT_EQ(status["physical_memory"], nullptr);
    EXPECT_EQ(status["banks"], json::parse("[null,null,null,null,null,null,null,null]"));
    EXPECT_EQ(status["stop"], nullptr);
    EXPECT_EQ(status["frame_run"], nullptr);
    EXPECT_EQ(status["machine_switch"], nullptr);
    EXPECT_EQ(status["controller"], nullptr);
    // items() walks the keys in sorted order, so this compares the complete set of register names:
    // a missing or an extra register changes the text.
    const std::string keys = "[\"af\",\"af2\",\"bc\",\"bc2\",\"de\",\"de2\",\"hl\",\"hl2\",\"i\",\"iff\",\"im\",\"ix\",\"iy\",\"pc\",\"r\",\"sp\"]";
    json names = json::array();
    for (const auto& [key, value] : status["registers"].items()) names.push_back(key);
    EXPECT_EQ(names.dump(), keys);

    // The pause goes through the plain text path, and its stop must then appear in the status
    // attached to a structured reply, even for an unrelated command such as frame.
    commands.run("pause");
    const json paused = result("frame")["status"];
    EXPECT_EQ(paused["stop"], json({{"pc", paused["registers"]["pc"]}, {"reason", "pause"}, {"source", nullptr}}));
}

// iff packs two flip-flops into one number: iff1 is bit 0 and iff2 is bit 1. Both set give 1 + 2 =
// 3; iff1 alone gives 1.
TEST(StatusRegisters, IffHoldsBothFlipFlops) {
    machines::RegisterSnapshot registers;
    registers.iff1 = 1;
    registers.iff2 = 1;
    EXPECT_EQ(registers_json(registers)["iff"], 3);
    registers.iff2 = 0;
    EXPECT_EQ(registers_json(registers)["iff"], 1);
}

// Command arguments are hexadecimal addresses, while the JSON carries plain numbers: 8000 becomes
// 32768. The commands share one machine, so later expectations rely on the program loaded first.
TEST_F(Structured, DataOfInspectionCommands) {
    // Two instructions are enough for the d command: 3E 05 takes two bytes, so the NOP after it
    // starts at 0x8002, or 32770.
    commands.load(0x8000, {0x3E, 0x05, 0x00, 0xC9});
    const json disassembly = result("d 8000 2")["data"];
    EXPECT_EQ(disassembly, json::parse(R"({"instructions":[
        {"address":32768,"bytes":"3E 05","mnemonic":"LD A, 0x05","page":null,"source":null},
        {"address":32770,"bytes":"00","mnemonic":"NOP","page":null,"source":null}],"view":"cpu"})"));
    // mem gives bytes as numbers, 0x3E being 62, whereas the disassembly above gives them as
    // hexadecimal text.
    EXPECT_EQ(result("mem 8000 3")["data"], json::parse(R"({"address":32768,"bytes":[62,5,0],"view":"cpu"})"));
    // A command can succeed and have no data; the value is then null. The write goes to 0x9000,
    // clear of the program at 0x8000.
    EXPECT_EQ(result("mem write 9000 1")["data"], nullptr);
    EXPECT_EQ(result("bp add pc 8003")["data"],
              json::parse(R"({"breakpoints":[{"id":1,"label":"pc 8003","pc":32771,"watchpoint":false}]})"));
    const json windows = result("map add 8000-9FFF 5")["data"];
    // The end of a window is inclusive: 40959 is 0x9FFF, as typed.
    EXPECT_EQ(windows, json::parse(R"({"windows":[{"end":40959,"mapped_page":null,"page":5,"start":32768}]})"));
    EXPECT_EQ(result("ft")["data"], json::parse(R"({"budget_ms":20,"stats":null})"));
    EXPECT_EQ(result("bt")["data"], json::parse(R"({"frames":[]})"));
    EXPECT_EQ(result("machine")["data"],
              json::parse(R"({"completed":false,"current":"48k","machine_switch":null,"requested":null})"));
    // PC is 32768, the address the program was loaded at; the commands before this one have not
    // moved it.
    EXPECT_EQ(result("isr")["data"], json::parse(R"({"in_isr":false,"pc":32768})"));
    EXPECT_EQ(result("reg")["data"], result("frame")["status"]["registers"]);
    EXPECT_EQ(result("key a 3")["data"], json::parse(R"({"frames":3,"key":"a"})"));
    // The expected value is read from the machine after the command has run, so this holds only
    // while state itself changes nothing.
    EXPECT_EQ(result("state")["data"], commands.machine().debug_state());
    EXPECT_EQ(result("overlays")["data"], *commands.machine().dev_view("overlays"));
    EXPECT_EQ(result("help")["data"], nullptr);
}

// Covers a symbol from each source, then commands whose data depends on the machine or only on the
// reply text. command_data is called directly, which allows replies that no command produced.
TEST(StructuredData, SymbolsFromTheSldIndexAndTheTable) {
    // NEG has page -1 and the equ trait and becomes a constant; data lies in page 5 at 45336,
    // which is 0xB118, and becomes a location.
    const debugger::SldSource source{"a.sld",
                                     "m.asm|3||0|-1|-5|L|,NEG,,+equ\n"
                                     "m.asm|7||0|5|45336|L|,data,,+used\n"};
    auto index = debugger::SldIndex::parse(std::span(&source, 1));
    ASSERT_TRUE(index.ok()) << index.error().to_string();
    debugger::SymbolTable table;
    table.by_name = {{"tab", 0xC000}};
    table.by_address = {{0xC000, "tab"}};
    testing::ScriptMachine machine;
    // The machine holds plain pointers to the index and the table, so both are declared before it
    // and outlive it.
    machine.sld_index = &index.value();
    machine.symbol_table = &table;
    session::DebugSession session;
    std::optional<machines::MachineKind> requested;
    CommandContext context{machine, session, nullptr, requested};
    // Runs the command first and derives the data from its real reply, with the same context for
    // both steps.
    const auto data = [&context](std::string_view line) {
        return command_data(split_words(line), execute_text_command(line, context), context);
    };
    EXPECT_EQ(data("sym NEG"), json::parse(R"({"name":"NEG","page_size":8192,
        "source":{"column":null,"file":"m.asm","line":3},"traits":["equ"],"value":{"kind":"constant","value":-5}})"));
    // The physical address is 5 * 8192 + (45336 mod 8192) = 40960 + 4376 = 45336. It equals the
    // CPU address only because of the numbers chosen.
    EXPECT_EQ(data("sym data"), json::parse(R"({"name":"data","page_size":8192,
        "source":{"column":null,"file":"m.asm","line":7},"traits":["used"],
        "value":{"address":45336,"kind":"location","page":5,"physical_address":45336}})"));
    // The symbol table knows a name and an address but no page, so page, physical address and
    // source are null, and the traits and page size are left out.
    EXPECT_EQ(data("sym tab"), json::parse(R"({"name":"tab","source":null,
        "value":{"address":49152,"kind":"location","page":null,"physical_address":null}})"));
    EXPECT_EQ(data("sym nothing"), nullptr);
    EXPECT_EQ(data("serial"), nullptr);
    // The three numbers are drop, stall and delay in that order; distinct values would expose a
    // swapped pair. Before this the machine reports no status and the data is null.
    machine.serial_status = machines::SerialFaultStatus{1, 2, 3};
    EXPECT_EQ(data("serial"), json::parse(R"({"delay_cycles":3,"drop":1,"stall_cycles":2})"));
    EXPECT_EQ(data("script list"), json::parse(R"({"handlers":[],"loaded":false})"));
    // The text after script eval is kept as the value even when it looks like an error, in line
    // with how classify_reply treats it.
    EXPECT_EQ(command_data(split_words("script eval 1"), "error: like text", context),
              json::parse(R"({"value":"error: like text"})"));
    // The reply of get is not JSON here, so there is no data; the control reply below is JSON and
    // is passed on as it stands.
    EXPECT_EQ(command_data(split_words("get cpu"), "plain text", context), nullptr);
    EXPECT_EQ(command_data(split_words("control"), R"({"a":1})", context), json::parse(R"({"a":1})"));
    // The left-out dy is null, while the left-out buttons and wheel are 0.
    EXPECT_EQ(data("mouse -5"), json::parse(R"({"buttons":0,"dx":-5,"dy":null,"wheel":0})"));
}

// The physical address is page * page size + (address mod page size), in 32 bits. It is nullopt
// for a page size of zero, a location without a page, a constant, ROM, or a result that does not
// fit.
TEST(LabelPhysicalAddress, OnlyForPagedLocationsThatFit) {
    const auto pages_of = [](std::uint32_t size) { return debugger::SldMemoryModel{size, 256, 8, {}}; };
    debugger::SldLabel label;
    label.value.value = debugger::LabelAddress{5, 0xB118};
    EXPECT_EQ(label_physical_address(label, pages_of(8192)), 45336u);
    EXPECT_EQ(label_physical_address(label, pages_of(0)), std::nullopt);
    // 0xFFFF * 0x10000 + 0xB118 = 0xFFFFB118 still fits in 32 bits. With pages of 0x20000 the
    // product alone exceeds them, and the answer must be nullopt, not a wrapped number.
    label.value.value = debugger::LabelAddress{0xFFFF, 0xB118};
    EXPECT_EQ(label_physical_address(label, pages_of(0x10000)), 0xFFFFB118u);
    EXPECT_EQ(label_physical_address(label, pages_of(0x20000)), std::nullopt);
    label.value.value = debugger::LabelAddress{std::nullopt, 0xB118};
    EXPECT_EQ(label_physical_address(label, pages_of(8192)), std::nullopt);
    label.value.value = debugger::LabelEqu{5};
    EXPECT_EQ(label_physical_address(label, pages_of(8192)), std::nullopt);
    // A 48K's four pages: RAM banks 5, 2 and 0 behind the ROM.
    const debugger::SldMemoryModel model48{16384, 4, 4, {0x0000, 0x4000, 0x8000, 0xC000}};
    // Page 3 is RAM bank 0, so 0xC010 lies 0x10 bytes into physical memory; multiplying by the
    // page number would give 0xC010 instead.
    label.value.value = debugger::LabelAddress{3, 0xC010};
    EXPECT_EQ(label_physical_address(label, model48), 0x0010u);
    // Page 1 is bank 5, and 0x6000 is 0x2000 bytes into its page.
    label.value.value = debugger::LabelAddress{1, 0x6000};
    EXPECT_EQ(label_physical_address(label, model48), 5 * 0x4000u + 0x2000);
    // Page 0 is the ROM, which has no place in physical RAM.
    label.value.value = debugger::LabelAddress{0, 0x1000};
    EXPECT_EQ(label_physical_address(label, model48), std::nullopt);
}

}  // namespace
}  // namespace frontend::zqp::structured
