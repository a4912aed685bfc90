/*
 * Checks the map command, which declares that a window of addresses holds a given 8 KB page.
 * Declarations matter to the annotations loaded from an SLD file: each change arms them again, and
 * one whose address lies in a declared window becomes tied to that page. The tests cover the
 * replies, the re-arming after each change, and the warnings for annotations that cannot be used.
 */
#include "frontend/zqp/map_command.hpp"

#include <gtest/gtest.h>

#include "command_fixture.hpp"

namespace frontend::zqp {
namespace {

using machines::spectrum_next::SpectrumNextMachine;

// Writes an SLD file of the records and loads it into the machine.
void load_sld(machines::Machine& machine, const std::string& records) {
    const auto path = test_support::scratch_dir("zqp_map") / "program.sld";
    // The version line is put in front here, so callers pass only their records.
    test_support::write_text(path, "|SLD.data.version|1\n" + records);
    const auto loaded = machine.load_sld(std::vector<std::filesystem::path>{path});
    ASSERT_TRUE(loaded) << loaded.error().to_string();
}

TEST(MapCommand, DeclaringWithdrawingAndListing) {
    auto next = Commands::next();
    // The RAM size is set before the fixture takes the machine over. With 96 pages the last valid
    // number is 5F, which the rows below accept, while 60 is refused.
    next->next().memory.config = next::MemorySize::OneMb;  // 96 pages of RAM
    Commands zqp(std::move(next));
    // Slot 3 is the 8 KB at 6000, so the listing can show the page really mapped there, 0A, beside
    // the declared 25.
    ASSERT_TRUE(zqp.machine().set_mmu_slot(3, 0x0A));
    // The rows run in order on one machine. Page numbers are hex, so "100" is 256 and fails as a
    // page number before the RAM size is considered. After C000 is withdrawn one window remains,
    // which is why the first clear counts 1 and the second 0. Subcommands are case-sensitive, so
    // "ADD" gets the usage text.
    const std::pair<const char*, std::string> rows[] = {
        {"map list", "nothing declared"},
        {"map add 6000-9FFF 25", "6000-9FFF is page 25"},
        {"map add 6000 25", "map add: a window is <start>-<end>, e.g. 6000-9FFF"},
        {"map add 6000-9FFF zz", "map add: not a window and a page: 6000-9FFF zz"},
        {"map add 6000-x 1", "map add: not a window and a page: 6000-x 1"},
        {"map add 6000-9FFF 100", "map add: page 100 is not an 8 KB page number"},
        {"map add 6000-9FFF 60", "map add: page 60 is past the end of this machine's RAM"},
        {"map add C000-DFFF 5F", "C000-DFFF is page 5F"},
        {"map add 6000", "usage: map add <start>-<end> <page>"},
        {"map list", "6000-9FFF page 25  (page 0A is mapped there now)\nC000-DFFF page 5F  (page 00 is mapped there now)"},
        {"map del 7000", "map del: nothing is declared starting at 7000"},
        {"map del", "usage: map del <start>"},
        {"map del C000", "C000 withdrawn"},
        {"map clear", "1 window(s) withdrawn"},
        {"map clear", "0 window(s) withdrawn"},
        {"map", "usage: map add|del|list|clear"},
        {"map ADD 6000-7FFF 1", "usage: map add|del|list|clear"},
    };
    for (const auto& [line, reply] : rows) EXPECT_EQ(zqp.run(line), reply) << line;

    // A classic machine's pages are its model's RAM in 8 KB: six on a 48K.
    Commands classic(Commands::spectrum48k());
    EXPECT_EQ(classic.run("map add 6000-7FFF 6"), "map add: page 06 is past the end of this machine's RAM");
    EXPECT_EQ(classic.run("map add 6000-7FFF 5"), "6000-7FFF is page 05");
    // Unlike on the Next, the listing adds no note about the page mapped there now.
    EXPECT_EQ(classic.run("map list"), "6000-7FFF page 05");
}

// On a 128K, which never checks the page at 0xC000.
TEST(MapCommand, ChangesRearmTheAnnotations) {
    Commands zqp(Commands::spectrum128k());
    // The two annotations sit at 49168 (C010) and 32768 (8000), so each window declared below
    // covers exactly one of them.
    load_sld(zqp.machine(), "a.asm|1||0|-1|49168|K|!assert a == 1\na.asm|2||0|-1|32768|K|!debug f\n");
    EXPECT_EQ(zqp.run("map add C000-DFFF 9"),
              "C000-DFFF is page 09 (1 annotation(s) re-armed, 1 page-qualified and inert on this machine: a.asm:1)");
    // The annotation at 8000 stays armed under its new page, because a 128K keeps bank 2 there,
    // whose first 8 KB page is 4. The one at C010 is still inert.
    EXPECT_EQ(zqp.run("map add 8000-9FFF 4"), "8000-9FFF is page 04 (1 annotation(s) re-armed, 1 page-qualified "
                                              "and inert on this machine: a.asm:1)");
    // With its window gone, the assert no longer depends on a page, so both are armed again.
    EXPECT_EQ(zqp.run("map del C000"), "C000 withdrawn (2 annotation(s) re-armed)");
    EXPECT_EQ(zqp.run("map del C000"), "map del: nothing is declared starting at C000");
    EXPECT_EQ(zqp.run("map clear"), "1 window(s) withdrawn (2 annotation(s) re-armed)");
    // Arming replaces the earlier entries: after four successful changes there are still two ids,
    // not a growing list.
    EXPECT_EQ(zqp.session.annotation_ids.size(), 2u);
}

TEST(MapCommand, AnnotationReport) {
    Commands zqp(Commands::spectrum48k());
    load_sld(zqp.machine(),
             "a.asm|1||0|5|8208|L|,banked,,\n"
             "a.asm|2||0|-1|32768|K|!todo later\n"
             "a.asm|3||0|-1|32769|K|!assert a ==\n"
             "a.asm|4||0|-1|32770|K|!assert pc == banked\n"
             "a.asm|5||0|-1|32771|K|!assert a > 300\n"
             "a.asm|6||0|-1|32772|K|!debug hello\n"
             "a.asm|7||0|-1|32773|K|!watch sp < $7F00\n"
             "a.asm|8||0|-1|32774|K|!watchdog\n"
             "a.asm|9||0|-1|32775|K|; Turns debug border on\n");
    EXPECT_EQ(annotation_report(*zqp.machine().sld()),
              "\nwarning: a.asm:2: unknown annotation '!todo' (this build acts on !assert, !debug, !watch)"
              "\nwarning: a.asm:3: does not parse: expected a value, found end of input at byte 4"
              "\nwarning: a.asm:5: this comparison can never be true: the left side is 0 to 255, the right side is always 300"
              "\nwarning: a.asm:8: watch expected <register> <comparison> <value>, found 'dog'");
}

}  // namespace
}  // namespace frontend::zqp
