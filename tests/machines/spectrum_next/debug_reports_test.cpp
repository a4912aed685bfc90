// The Next's text reports (layers, overlays, copper, zxnDMA), the memory
// dump and the disassembly with SLD labels, the last checked against z80dasm.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "debugger/sld.hpp"
#include "machines/spectrum_next/next_fixture.hpp"
#include "support/paths.hpp"

namespace spectrum_next_test {
namespace {

using machines::spectrum_next::LayerAction;

// Replies are compared whole. "on" is padded to the width of "off", which is why a line ending in
// "on" has a trailing space.
TEST(NextLayerSwitch, NamesActionsAndText) {
    auto m = blank_next();
    // With no layer named the action is ignored: this Toggle leaves all five layers on, and the
    // call serves as a plain query.
    EXPECT_EQ(m->set_layer_visibility(std::nullopt, LayerAction::Toggle),
              "ula=on  lores=on  tilemap=on  layer2=on  sprites=on ");
    // Names are case-sensitive. "ULA" is refused although "ula" is valid, and the Hide must not
    // reach the switch, as the next check confirms.
    EXPECT_EQ(m->set_layer_visibility("ULA", LayerAction::Hide),
              "unknown layer 'ULA' (ula|lores|tilemap|layer2|sprites)");
    EXPECT_TRUE(m->layer_switches.ula);

    // "l2" is a short name for layer2. Toggling twice brings it back on, so the steps below start
    // again from all layers on.
    EXPECT_EQ(m->set_layer_visibility("l2", LayerAction::Toggle),
              "ula=on  lores=on  tilemap=on  layer2=off sprites=on ");
    EXPECT_EQ(m->set_layer_visibility("l2", LayerAction::Toggle),
              "ula=on  lores=on  tilemap=on  layer2=on  sprites=on ");

    // "spr" is the sprites' short name. Hide sets the state instead of flipping it, so the second
    // Hide gives the same line.
    EXPECT_EQ(m->set_layer_visibility("spr", LayerAction::Hide),
              "ula=on  lores=on  tilemap=on  layer2=on  sprites=off");
    EXPECT_EQ(m->set_layer_visibility("spr", LayerAction::Hide),
              "ula=on  lores=on  tilemap=on  layer2=on  sprites=off");
    m->set_layer_visibility("tm", LayerAction::Hide);
    m->set_layer_visibility("lores", LayerAction::Hide);
    // Showing by the full name undoes the Hide made through "spr", so both names reach one switch.
    // The line also shows the effect of the two calls above, whose replies were dropped.
    EXPECT_EQ(m->set_layer_visibility("sprites", LayerAction::Show),
              "ula=on  lores=off tilemap=off layer2=on  sprites=on ");
}

TEST(NextOverlaysText, ProgramPagesInTheTopSlots) {
    auto m = blank_next();
    // What a program loader leaves: ROM low, banks 5, 2 and the entry bank's pages.
    m->write_nextreg(0x50, 0xFF);
    m->write_nextreg(0x51, 0xFF);
    // Registers 0x50 to 0x57 each map one 8K slot, and 16K bank n is the page pair 2n and 2n+1.
    // Bank 5 gives 10 and 11, bank 2 gives 4 and 5, and 14 and 15 are bank 7, the entry bank here.
    m->write_nextreg(0x52, 10);
    m->write_nextreg(0x53, 11);
    m->write_nextreg(0x54, 4);
    m->write_nextreg(0x55, 5);
    m->write_nextreg(0x56, 14);
    m->write_nextreg(0x57, 15);
    // Pages are printed in decimal, so the 0xFF that selects ROM appears as 255 in the first two
    // slots.
    EXPECT_EQ(m->memory_overlays_text(),
              "overlays: bootrom=false config_mode=true(nr04=0) rom_bank=0 altrom=false(8c=00) "
              "divmmc=false(con=false amap=false) l2_rd=false l2_wr=false l2_seg=0 regtl=0 | "
              "MMU8k slots[255,255,10,11,4,5,14,15]");

    // State is put straight into the fields, so the text must follow them at the time of the call.
    // conmem alone makes divmmc=true while amap stays false, and 0x80 in register 0x8C turns
    // altrom on.
    m->divmmc.conmem = true;
    m->nextregs.nr_04_romram_bank = 9;
    m->layer2.map_wr_en = true;
    m->layer2.segment = 3;
    m->store_nextreg(0x8C, 0x80);
    const std::string text = m->memory_overlays_text();
    EXPECT_NE(text.find("config_mode=true(nr04=9)"), std::string::npos) << text;
    EXPECT_NE(text.find("altrom=true(8c=80) divmmc=true(con=true amap=false) l2_rd=false l2_wr=true l2_seg=3"),
              std::string::npos)
        << text;
}

constexpr const char* kCopperHeader = "copper: mode=0 (stop) exec_addr=0 write_addr=0 dout_pending=false\n";

// The 2048 bytes of copper memory are 1024 two-byte words. A zero word counts as a NOP, and a list
// of nothing but NOPs prints no instruction lines.
TEST(NextCopperText, AllZeroMemory) {
    auto m = blank_next();
    EXPECT_EQ(m->copper_text(), std::string(kCopperHeader) + "list: WAITs=0 MOVEs=0 NOPs=1024 (of 1024 words)\n");
}

TEST(NextCopperText, TwoHundredMovesShowTheFirst160) {
    auto m = blank_next();
    for (unsigned j = 0; j < 200; ++j) {
        // The first byte has bit 7 clear, which makes the word a MOVE to register 0x15; the second
        // byte is the value. The nonzero register keeps the word for j = 0 from being a NOP.
        m->copper.ram[2 * j] = 0x15;
        m->copper.ram[2 * j + 1] = static_cast<std::uint8_t>(j);
    }
    const std::string text = m->copper_text();
    std::istringstream lines(text);
    std::vector<std::string> all;
    for (std::string line; std::getline(lines, line);) all.push_back(line);
    // Two heading lines, 160 instructions and the closing note. This has to hold before the fixed
    // indexes up to 162 are used.
    ASSERT_EQ(all.size(), 2u + 160u + 1u);
    // The counts cover the whole memory, not just the part listed: 200 + 824 = 1024.
    EXPECT_EQ(all[1], "list: WAITs=0 MOVEs=200 NOPs=824 (of 1024 words)");
    EXPECT_EQ(all[2], "  0000: MOVE $15,$00");
    // Instruction n is in all[n + 2]. Positions are decimal and values hexadecimal, so number 159
    // carries $9F.
    EXPECT_EQ(all[161], "  0159: MOVE $15,$9F");
    EXPECT_EQ(all[162], "  \u2026 +40 more instructions");
    // getline drops the line ends, so the final newline has to be checked on the raw text.
    EXPECT_EQ(text.back(), '\n');
}

TEST(NextCopperText, WaitsMovesAndNopRuns) {
    auto m = blank_next();
    m->copper.mode = 3;
    m->copper.exec_addr = 7;
    m->copper.write_addr = 12;
    m->copper.dout_pending = true;
    // Words are high byte first. 0x8305 has bit 15 set for WAIT, then six bits of column (1) and
    // nine bits of line (0x105 = 261). 0x4002 has bit 15 clear, a MOVE of 0x02 to register 0x40.
    const std::vector<std::uint8_t> program = {0x83, 0x05, 0x00, 0x00, 0x00, 0x00, 0x40, 0x02, 0x80, 0x00, 0x7F, 0x07};
    std::copy(program.begin(), program.end(), m->copper.ram.begin());
    // The printed hc threshold is hcol * 8 + 12, so column 1 gives 20 and column 0 gives 12. NOPs
    // between instructions fold into one line but still take up positions, hence the jump from
    // 0000 to 0003. The 1018 NOPs after the last MOVE are counted, 2 + 1018 = 1020, but get no
    // line.
    EXPECT_EQ(m->copper_text(),
              "copper: mode=3 (restart-each-frame) exec_addr=7 write_addr=12 dout_pending=true\n"
              "list: WAITs=2 MOVEs=2 NOPs=1020 (of 1024 words)\n"
              "  0000: WAIT line=261 hcol=1 (hc>=20)\n"
              "        (NOP x2)\n"
              "  0003: MOVE $40,$02\n"
              "  0004: WAIT line=0 hcol=0 (hc>=12)\n"
              "  0005: MOVE $7F,$07\n");
}

TEST(NextDmaText, EmptyLogAndTransfers) {
    auto m = blank_next();
    constexpr const char* kHeader = "recent transfers (src[mode] dest[mode] count), newest last:\n";
    // An empty log still gives both heading lines, with a space left after the colon where ports
    // would follow.
    EXPECT_EQ(m->dma_text(), std::string("I/O-dest ports seen: \n") + kHeader);

    // The fields are count, source, destination, two flags for source and destination being I/O,
    // and the two address modes. Mode 0 prints as dec, 1 as inc, and both 2 and 3 as fix.
    m->dma_log = {
        {16, 0x8000, 0x253B, false, true, 1, 2},
        {3, 0x00FE, 0x4000, true, false, 2, 0},
        {1, 0x1234, 0x5678, false, false, 0, 1},
        {2, 0x00FE, 0x003B, true, true, 3, 3},
        {5, 0x8000, 0x005B, false, true, 1, 2},
    };
    // A port is listed by the low byte of an I/O destination and just once: 0x253B and 0x003B both
    // give $3B. The source port 0x00FE is not listed.
    EXPECT_EQ(m->dma_text(), std::string("I/O-dest ports seen: $3B $5B\n") + kHeader +
                                 "  mem->IO  8000[inc]->253B[fix] count=16\n"
                                 "  IO->mem  00FE[fix]->4000[dec] count=3\n"
                                 "  mem->mem 1234[dec]->5678[inc] count=1\n"
                                 "  IO->IO   00FE[fix]->003B[fix] count=2\n"
                                 "  mem->IO  8000[inc]->005B[fix] count=5\n");
}

TEST(NextDmaText, OnlyTheLast24Transfers) {
    auto m = blank_next();
    // The index serves as both count and source address, so each line tells which transfer it came
    // from.
    for (std::uint16_t i = 0; i < 30; ++i) m->dma_log.push_back({i, i, 0x4000, false, false, 1, 1});
    const std::string text = m->dma_text();
    // Of transfers 0 to 29 the last 24 are 6 to 29, so 5 is the newest one dropped. The "=" before
    // the digit keeps counts 15 and 25 from matching.
    EXPECT_EQ(text.find("count=5\n"), std::string::npos);
    EXPECT_NE(text.find("  mem->mem 0006[inc]->4000[inc] count=6\n"), std::string::npos);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2 + 24);
}

TEST(NextReadMemory, WrapsAndMovesTheLastReadLatch) {
    auto m = blank_next();
    poke(*m, 0xFFFE, {0x11, 0x22});
    poke(*m, 0x4000, {0x33});
    // Slots 0 and 1 hold ROM, so wrap into 0x0000 with a RAM page there.
    m->write_nextreg(0x50, 20);
    poke(*m, 0x0000, {0x44, 0x55});
    // Cleared so that the 0x55 seen below must come from read_memory itself.
    m->memory.last_read = 0;
    // The four addresses are 0xFFFE, 0xFFFF, 0x0000 and 0x0001. The latch ends on the last byte
    // read, as it would after reads by the program.
    EXPECT_EQ(m->read_memory(0xFFFE, 4), (std::vector<std::uint8_t>{0x11, 0x22, 0x44, 0x55}));
    EXPECT_EQ(m->memory.last_read, 0x55);
    EXPECT_TRUE(m->read_memory(0x4000, 0).empty());

    m->memory.last_read = 0;
    // Unlike read_memory, the disassembler must leave the latch as it found it, so that looking at
    // code does not alter the machine's state.
    m->disassemble(0x4000, 2);
    EXPECT_EQ(m->memory.last_read, 0);
}

TEST(NextReachedAnnotations, PagesAndOffsetsTheRunLoopPassed) {
    auto m = blank_next();
    EXPECT_TRUE(m->reached_annotations().empty());
    // Positions are a page and an offset within its 8K, so 0x1FFF is the last possible offset.
    // They do not depend on the slot the page is mapped to.
    m->breakpoints.note_unmatched(4, 0x0010);
    m->breakpoints.note_unmatched(5, 0x1FFF);
    const auto points = m->reached_annotations();
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].page, 4);
    EXPECT_EQ(points[0].offset, 0x0010);
    EXPECT_EQ(points[1].page, 5);
}

// Parses one SLD text into an index. The function returns a value, so it cannot use ASSERT; the
// error message is built just when parsing fails.
debugger::SldIndex sld_with(const std::string& text) {
    const debugger::SldSource source{"test.sld", text};
    auto index = debugger::SldIndex::parse(std::span(&source, 1));
    EXPECT_TRUE(index) << index.error().message();
    return *std::move(index);
}

TEST(NextDisassembly, SldLabelsOnBranchTargets) {
    auto m = blank_next();
    // Slot 4 (0x8000) holds page 4.
    start_program(*m, {0xCD, 0x10, 0x80,   // CALL 0x8010
                       0x18, 0x0B,         // JR to 0x8010
                       0xC3, 0x20, 0x80,   // JP 0x8020 (no label there)
                       0x21, 0x10, 0x80,   // LD HL, 0x8010 (not a branch)
                       0xED, 0x91, 0x50, 0x01});  // NEXTREG
    // The lengths 3, 2, 3 and 3 put the fifth instruction at 0x800B. This run without labels is
    // the reference for the one below.
    const auto plain = m->disassemble(0x8000, 5);
    ASSERT_EQ(plain.size(), 5u);
    EXPECT_EQ(plain[0].text, "CALL 0x8010");
    EXPECT_EQ(plain[0].bytes, "CD 10 80");
    EXPECT_EQ(plain[4].address, 0x800B);
    EXPECT_EQ(plain[4].text, "NEXTREG $50, $01");

    // Each record carries a page and an address: page 4 with 32784 (0x8010), and page 5 with 32800
    // (0x8020). A label applies when its page is the one mapped at the address.
    m->sld = sld_with("m.asm|1||0|4|32784|L|,target,\nm.asm|2||0|5|32800|L|,elsewhere,\n");
    const auto lines = m->disassemble(0x8000, 4);
    EXPECT_EQ(lines[0].text, "CALL 0x8010  ; target");
    // The JR also goes to 0x8010 (0x8005 + 0x0B), yet its line is expected to stay as it was
    // without labels.
    EXPECT_EQ(lines[1].text, plain[1].text);
    EXPECT_EQ(lines[2].text, "JP 0x8020");  // the label is in another page
    EXPECT_EQ(lines[3].text, "LD HL, 0x8010");
}

TEST(NextDisassembly, WrapsAtTheTopOfMemory) {
    auto m = blank_next();
    // Slot 0 holds ROM at first; a RAM page there lets the test place the operand bytes beyond the
    // wrap.
    m->write_nextreg(0x50, 20);
    poke(*m, 0xFFFF, {0x21});
    poke(*m, 0x0000, {0x34, 0x12, 0x00});
    const auto lines = m->disassemble(0xFFFF, 2);
    ASSERT_EQ(lines.size(), 2u);
    // The opcode at 0xFFFF takes its operand from 0x0000 and 0x0001, so the next instruction
    // starts at 0x0002.
    EXPECT_EQ(lines[0].bytes, "21 34 12");
    EXPECT_EQ(lines[1].address, 0x0002);
    EXPECT_TRUE(m->disassemble(0x8000, 0).empty());
}

// The documented Z80 instructions, each in an 8-byte slot padded with NOPs.
std::vector<std::vector<std::uint8_t>> standard_instructions() {
    std::vector<std::vector<std::uint8_t>> out;
    for (unsigned op = 0; op < 256; ++op) {
        // These four are prefixes, not instructions; the loops below cover them.
        if (op == 0xCB || op == 0xDD || op == 0xED || op == 0xFD) continue;
        // Two operand bytes suffice for the longest unprefixed instruction. After a shorter one
        // they decode as instructions of their own, which still shows where the first one ended.
        out.push_back({static_cast<std::uint8_t>(op), 0x12, 0x34});
    }
    for (unsigned op = 0; op < 256; ++op) {
        if (op >= 0x30 && op < 0x38) continue;  // SLL is undocumented
        out.push_back({0xCB, static_cast<std::uint8_t>(op)});
    }
    const std::vector<std::uint8_t> ed = {0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4D,
                                          0x4F, 0x50, 0x51, 0x52, 0x53, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x5E, 0x5F,
                                          0x60, 0x61, 0x62, 0x67, 0x68, 0x69, 0x6A, 0x6F, 0x72, 0x73, 0x78,
                                          0x79, 0x7A, 0x7B, 0xA0, 0xA1, 0xA2, 0xA3, 0xA8, 0xA9, 0xAA, 0xAB, 0xB0, 0xB1,
                                          0xB2, 0xB3, 0xB8, 0xB9, 0xBA, 0xBB};
    // Four bytes leave room for forms such as 0xED 0x43, which take a 16-bit address.
    for (std::uint8_t op : ed) out.push_back({0xED, op, 0x12, 0x34});
    const std::vector<std::uint8_t> indexed = {0x09, 0x19, 0x21, 0x22, 0x23, 0x29, 0x2A, 0x2B, 0x34, 0x35, 0x36,
                                               0x39, 0x46, 0x4E, 0x56, 0x5E, 0x66, 0x6E, 0x70, 0x71, 0x72, 0x73,
                                               0x74, 0x75, 0x77, 0x7E, 0x86, 0x8E, 0x96, 0x9E, 0xA6, 0xAE, 0xB6,
                                               0xBE, 0xE1, 0xE3, 0xE5, 0xE9, 0xF9};
    for (std::uint8_t prefix : {0xDD, 0xFD}) {
        for (std::uint8_t op : indexed) out.push_back({prefix, op, 0x12, 0x34});
        // The indexed bit operations have 6 in the low three bits of the opcode, which steps of 8
        // preserve. The displacement, here 0x05, comes before that opcode.
        for (unsigned op = 0x06; op < 0x100; op += 8) {
            if (op == 0x36) continue;  // SLL
            out.push_back({prefix, 0xCB, 0x05, static_cast<std::uint8_t>(op)});
        }
    }
    return out;
}

// Address of each instruction line in z80dasm's listing of `path` from 0x8000.
std::map<unsigned, std::string> z80dasm_lines(const std::filesystem::path& path) {
    std::string listing;
    EXPECT_EQ(test_support::run_command("z80dasm -a -t -g 0x8000 '" + path.string() + "'", &listing), 0);
    std::map<unsigned, std::string> lines;
    // Captures the instruction text and the four-digit address in the comment after it. Listing
    // lines without such an address are skipped.
    const std::regex line(R"(^\s+(\S.*?)\s*;([0-9a-f]{4})\s)", std::regex::icase);
    std::istringstream in(listing);
    for (std::string text; std::getline(in, text);) {
        std::smatch match;
        // The map sorts by address, which lets the caller take the following entry as the next
        // instruction.
        if (std::regex_search(text, match, line)) lines[std::stoul(match[2], nullptr, 16)] = match[1];
    }
    return lines;
}

TEST(NextDisassembly, LengthsAgreeWithZ80dasm) {
    // The longest instruction is 4 bytes, so at least four NOPs end each slot. Both disassemblers
    // are therefore back in step at the next slot, whatever came before.
    constexpr unsigned kSlot = 8;
    const auto instructions = standard_instructions();
    std::vector<std::uint8_t> binary(instructions.size() * kSlot, 0x00);
    for (std::size_t i = 0; i < instructions.size(); ++i) {
        std::copy(instructions[i].begin(), instructions[i].end(), binary.begin() + i * kSlot);
    }
    const auto path = test_support::scratch_dir("next-disassembly") / "standard.bin";
    test_support::write_file(path, binary);
    const auto listing = z80dasm_lines(path);
    ASSERT_FALSE(listing.empty());

    auto m = blank_next();
    // Written in pieces of at most 8K, the size of one memory slot; std::min cuts the last piece
    // to what is left.
    for (std::size_t i = 0; i < binary.size(); i += 0x2000) {
        poke(*m, static_cast<std::uint16_t>(0x8000 + i),
             std::vector<std::uint8_t>(binary.begin() + i, binary.begin() + std::min(binary.size(), i + 0x2000)));
    }
    // Only 0x8000 bytes lie between 0x8000 and the top of memory, so this keeps the addresses
    // below within 16 bits.
    ASSERT_LE(binary.size(), 0x8000u);
    for (std::size_t i = 0; i < instructions.size(); ++i) {
        const auto address = static_cast<unsigned>(0x8000 + i * kSlot);
        const auto ours = m->disassemble(static_cast<std::uint16_t>(address), 1).at(0);
        const auto here = listing.find(address);
        ASSERT_NE(here, listing.end()) << fmt::format("{:04X}", address);
        // z80dasm's length is the distance to its next listed line. The padding guarantees such a
        // line even after the last instruction.
        const auto next = std::next(here);
        ASSERT_NE(next, listing.end());
        const unsigned theirs = next->first - address;
        // n bytes print as 3n - 1 characters: "21 34 12" has 8, and (8 + 1) / 3 = 3.
        const unsigned length = static_cast<unsigned>((ours.bytes.size() + 1) / 3);
        EXPECT_EQ(length, theirs) << ours.bytes << " " << ours.text << " / " << here->second;
    }
}

}  // namespace
}  // namespace spectrum_next_test
