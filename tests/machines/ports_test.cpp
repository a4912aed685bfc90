/*
 * Checks how a port address picks a device on each Spectrum model, and what the devices around the
 * ULA then answer. The first tests feed model and address pairs to the read and write decoders: a
 * read has one target, while a write yields a bit set that can name several. The later ones take
 * the answers themselves: paging latches, floating bus fetches, keyboard rows, joystick masks, the
 * key matrix and ULAplus registers. Most work from tables of cases, and each test builds its own
 * state, so none depends on another having run.
 */
#include "machines/ports.hpp"

#include <gtest/gtest.h>

#include "machines/keyboard_matrix.hpp"
#include "machines/ula_port.hpp"

namespace machines {
namespace {

using K = MachineKind;
using T = PortReadTarget;

// The rows that matter most are those where one address fits two rules, because there the order of
// the rules decides. 0xFFFC is even, so it fits the ULA too, yet the AY must win on the +3. 0x2001
// fits the +3 FDC status pattern, yet an enabled Kempston must win.
TEST(PortDecodeTest, ReadRulesInOrder) {
    struct Case {
        const char* what;
        K model;
        std::uint16_t port;
        bool kempston;
        // Set in two rows: it turns the +2A's 0x0FFD from its floating bus to unattached, but
        // leaves the 128K floating bus as it is.
        bool locked;
        T target;
    } const cases[] = {
        {"ULAplus data on 48K", K::Spectrum48K, 0xFF3B, false, false, T::UlaPlusData},
        {"ULAplus data on 128K", K::Spectrum128K, 0xFF3B, true, false, T::UlaPlusData},
        {"no ULAplus on 16K", K::Spectrum16K, 0xFF3B, false, false, T::FloatingBus},
        {"no ULAplus on +2A", K::SpectrumPlus2A, 0xFF3B, false, false, T::Unattached},
        {"AY on 128K", K::Spectrum128K, 0xFFFD, true, false, T::AyRegister},
        {"AY before the ULA on an even port", K::SpectrumPlus3, 0xFFFC, false, false, T::AyRegister},
        {"no AY on 48K", K::Spectrum48K, 0xFFFD, false, false, T::FloatingBus},
        {"+2A AY data port reads the register", K::SpectrumPlus2A, 0xBFFD, false, false, T::AyRegister},
        {"+3 AY data port reads the register", K::SpectrumPlus3, 0xBFFD, false, false, T::AyRegister},
        {"128K AY data port reads the floating bus", K::Spectrum128K, 0xBFFD, false, false, T::FloatingBus},
        {"Kempston enabled", K::Spectrum16K, 0x001F, true, false, T::Kempston},
        {"Kempston disabled", K::Spectrum48K, 0x001F, false, false, T::FloatingBus},
        {"Kempston before the +3 FDC", K::SpectrumPlus3, 0x2001, true, false, T::Kempston},
        {"+3 FDC status", K::SpectrumPlus3, 0x2FFD, false, false, T::FdcStatus},
        {"+3 FDC data", K::SpectrumPlus3, 0x3FFD, false, false, T::FdcData},
        {"+2A has no FDC", K::SpectrumPlus2A, 0x2FFD, false, false, T::Unattached},
        {"+2A floating bus", K::SpectrumPlus2A, 0x0FFD, false, false, T::Plus2AFloatingBus},
        {"+2A floating bus locked", K::SpectrumPlus2A, 0x0FFD, false, true, T::Unattached},
        {"+2A other odd port", K::SpectrumPlus2A, 0x00FF, false, false, T::Unattached},
        {"128K floating bus", K::Spectrum128K, 0x00FF, false, true, T::FloatingBus},
        {"ULA on every model", K::SpectrumPlus3, 0xFEFE, true, false, T::Ula},
        {"ULA any even port", K::Spectrum16K, 0x0000, false, false, T::Ula},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_port_read(c.model, c.port, c.kempston, c.locked), c.target) << c.what;
    }
}

// Unlike a read, a write isn't settled by the first match. 0x7FFC on a 128K has A15 and A1 clear,
// which pages, and A0 clear, which is the ULA, so both bits are expected. ULAplus is the
// exception: its two ports end the search.
TEST(PortDecodeTest, WriteReachesEveryMatchingDevice) {
    namespace w = port_write;
    struct Case {
        const char* what;
        K model;
        std::uint16_t port;
        // An OR of port_write bits; 0 means that no device takes the write.
        std::uint16_t targets;
    } const cases[] = {
        {"ULAplus data stops", K::Spectrum48K, 0xFF3B, w::ulaplus_data},
        {"ULAplus index stops", K::Spectrum128K, 0xBF3B, w::ulaplus_index},
        {"16K has no ULAplus", K::Spectrum16K, 0xBF3B, 0},
        {"128K 0x7FFD", K::Spectrum128K, 0x7FFD, w::paging_7ffd},
        {"128K decodes A15 and A1 only", K::Spectrum128K, 0x0001, w::paging_7ffd},
        {"128K ULA port also pages", K::Spectrum128K, 0x7FFC, w::paging_7ffd | w::ula},
        {"+2A 0x7FFD", K::SpectrumPlus2A, 0x7FFD, w::paging_7ffd},
        {"+2A 0x1FFD", K::SpectrumPlus2A, 0x1FFD, w::paging_1ffd},
        {"+3 FDC data", K::SpectrumPlus3, 0x3FFD, w::fdc_data},
        {"AY select", K::Spectrum128K, 0xFFFD, w::ay_select},
        {"AY data", K::SpectrumPlus2A, 0xBFFD, w::ay_data},
        {"ULA with AY select", K::Spectrum128K, 0xFEFE, w::ula | w::ay_select},
        {"48K ULA", K::Spectrum48K, 0xFEFE, w::ula},
        {"48K odd port", K::Spectrum48K, 0x7FFD, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_port_write(c.model, c.port), c.targets) << c.what;
}

// A latch function gives a value only when the address decodes to its paging port. std::nullopt
// means no latch, which must stay distinct from a latched 0.
TEST(PortDecodeTest, PagingLatches) {
    EXPECT_EQ(port_latch_128k(0x7FFD, 0x17), 0x17);
    EXPECT_EQ(port_latch_128k(0x0001, 0x17), 0x17);
    // 0x7FFF differs from 0x7FFD only in A1, which is set here, so the 128K latch doesn't match.
    EXPECT_EQ(port_latch_128k(0x7FFF, 0x17), std::nullopt);
    // The port chooses between the two values passed: 0x1FFD gives the last argument, 0x7FFD the
    // one before it.
    EXPECT_EQ(port_latch_plus2a(0x1FFD, 0x10, 0x04), 0x04);
    EXPECT_EQ(port_latch_plus2a(0x7FFD, 0x10, 0x04), 0x10);
    EXPECT_EQ(port_latch_plus2a(0xFFFD, 0x10, 0x04), std::nullopt);
}

// The fetches repeat every 8 T-states: bitmap, attribute, next bitmap, next attribute, then four
// idle ones. Offset 122 past the first fetch is 15 groups and 2 T-states, hence the bitmap of
// column 31, 0x001F. Rows follow the screen layout: one line down adds 0x100, eight add 0x20 and
// 64 add 0x800.
TEST(FloatingBusTest, FetchAtTheReadTState) {
    // 48K: line 64 begins at 14336; its first contended T-state is 60 in.
    constexpr std::uint32_t kLine64 = 14336 + 60;
    struct Case {
        std::uint32_t tstate;
        // Relative to the start of screen memory; empty when the ULA fetches nothing at that
        // T-state.
        std::optional<std::uint16_t> offset;
    } const cases[] = {
        {kLine64 + 3, 0x0000},             // bitmap of column 0
        {kLine64 + 4, 0x1800},             // attribute of column 0
        {kLine64 + 5, 0x0001},             // bitmap of column 1
        {kLine64 + 6, 0x1801},
        {kLine64 + 7, std::nullopt},       // idle half of the group
        {kLine64 + 10, std::nullopt},
        {kLine64 + 11, 0x0002},            // next group
        {kLine64 + 2, std::nullopt},       // before the window
        {kLine64 + 224 + 11, 0x0102},      // next pixel row, column 2
        {kLine64 + 8 * 224 + 3, 0x0020},   // character row 1
        {kLine64 + 64 * 224 + 3, 0x0800},  // second third
        {kLine64 + 3 + 122, 0x001F},       // last bitmap of the line
        {kLine64 + 3 + 123, 0x181F},       // and its attribute
        {kLine64 + 3 + 124, std::nullopt},
        {kLine64 - 224 + 3, std::nullopt}, // line 63
        {kLine64 + 192 * 224 + 3, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(floating_bus_offset(kUlaTiming48K, c.tstate), c.offset) << "T-state " << c.tstate;
    }
    // 128K: line 64 begins at 14592, contended from 64 in.
    EXPECT_EQ(floating_bus_offset(kUlaTiming128K, 14592 + 64 + 4), 0x1800);
    // One T-state before the first fetch, as in the 48K table, so the window opens 3 T-states
    // after contention on both timings.
    EXPECT_EQ(floating_bus_offset(kUlaTiming128K, 14592 + 64 + 2), std::nullopt);
}

// A read joins three parts: bits 0-4 from the selected rows, bit 6 from ear_in, and bits 5 and 7
// always set. For row 0 at 0xFE that is 0x1E | 0xA0 = 0xBE, and ear_in adds 0x40 to make 0xFE.
TEST(UlaPortTest, KeyboardReads) {
    UlaPort ula;
    ula.keyboard[0] = 0xFE;  // CAPS SHIFT
    EXPECT_EQ(ula.read_keyboard(0xFEFE), 0xBE);
    ula.ear_in = true;
    EXPECT_EQ(ula.read_keyboard(0xFEFE), 0xFE);
    ula.ear_in = false;
    ula.keyboard[0] = 0xEE;  // CAPS SHIFT and V
    EXPECT_EQ(ula.read_keyboard(0xFEFE), 0xA0 | 0x0E);
    ula.keyboard[7] = 0xFD;  // SYMBOL SHIFT
    // A high byte of 0 selects every row. Row 0 gives 0x0E and row 7 gives 0x1D in the low five
    // bits, and their AND is 0x0C.
    EXPECT_EQ(ula.read_keyboard(0x00FE), 0xA0 | 0x0C);  // all rows ANDed
    // A high byte of 0xFF selects no row, so the five key bits read as released although keys are
    // held.
    EXPECT_EQ(ula.read_keyboard(0xFFFE), 0xBF);
}

// The log starts with the border colour at T-state 0, and a write adds an entry only if bits 0-2
// differ from the current colour. EAR (bit 4) and MIC (bit 3) follow each write but never add an
// entry.
TEST(UlaPortTest, BorderLogsOnlyChanges) {
    UlaPort ula;
    ula.write(100, 0x02);
    ula.write(200, 0x1A);  // same colour, EAR on
    ula.write(300, 0x05);
    EXPECT_EQ(ula.border_log, (std::vector<BorderChange>{{0, 0}, {100, 2}, {300, 5}}));
    EXPECT_FALSE(ula.ear);
    ula.write(400, 0x1D);
    EXPECT_TRUE(ula.ear);
    EXPECT_TRUE(ula.mic);
    // The new log must open with the colour in force, 5, or the next frame would not know its
    // border before the first change.
    ula.restart_logs();
    EXPECT_EQ(ula.border_log, (std::vector<BorderChange>{{0, 5}}));
}

TEST(JoystickTest, InterfaceKeysAndKempston) {
    // The order matters: these values index JoystickButtons, and the Kempston byte uses the same
    // numbers as bit positions.
    enum { Right, Left, Down, Up, Fire };
    struct Case {
        const char* what;
        JoystickInterface interface;
        int button;
        std::uint16_t port;
        // Active low, to be ANDed with the keyboard row: a 0 bit is a pressed key, and 0xFF leaves
        // the row alone.
        std::uint8_t mask;
    } const cases[] = {
        {"sinclair1 up is key 4", JoystickInterface::Sinclair1, Up, 0xF7FE, 0xF7},
        {"sinclair1 up leaves row 4", JoystickInterface::Sinclair1, Up, 0xEFFE, 0xFF},
        {"sinclair1 fire is key 5", JoystickInterface::Sinclair1, Fire, 0xF7FE, 0xEF},
        {"sinclair2 left is key 6", JoystickInterface::Sinclair2, Left, 0xEFFE, 0xEF},
        {"sinclair2 fire is key 0", JoystickInterface::Sinclair2, Fire, 0xEFFE, 0xFE},
        {"cursor left is key 5", JoystickInterface::Cursor, Left, 0xF7FE, 0xEF},
        {"cursor right is key 8", JoystickInterface::Cursor, Right, 0xEFFE, 0xFB},
        {"cursor right with both rows", JoystickInterface::Cursor, Right, 0xE7FE, 0xFB},
        {"no interface", JoystickInterface::None, Fire, 0x00FE, 0xFF},
    };
    for (const auto& c : cases) {
        JoystickButtons joystick{};
        joystick[c.button] = true;
        EXPECT_EQ(joystick_key_mask(c.interface, joystick, c.port), c.mask) << c.what;
    }
    JoystickButtons joystick{};
    joystick[Fire] = joystick[Right] = true;
    joystick[6] = true;  // a Next-only button
    // Right is bit 0 and Fire bit 4, giving 0x11; button 6 must not leak into the byte.
    EXPECT_EQ(kempston_value(joystick), 0x11);
    EXPECT_EQ(parse_joystick_interface("cursor"), JoystickInterface::Cursor);
    // Kempston answers on its own port and presses no keys, so as a key interface it parses to
    // None.
    EXPECT_EQ(parse_joystick_interface("kempston"), JoystickInterface::None);
}

// The matrix is computed afresh from the list of held keys, so two host keys that share a matrix
// key can't release each other.
TEST(KeyboardMatrixTest, RebuildsFromEveryHeldKey) {
    const PressedKey caps_v{0, 4, true, 0, 0};
    const PressedKey also_v{0, 4, false, 0, 0};
    const PressedKey comma{7, 3, false, 1, 0};
    const PressedKey extended_only{0, 0, false, kNoMatrixKey, 0x0100};
    const PressedKey next_key{3, 1, true, 0, 0x0002};

    const PressedKey held[] = {caps_v, also_v, comma, extended_only, next_key};
    const auto all = build_keyboard_matrix(held);
    // Row 0 loses bit 0 for CAPS SHIFT and bit 4 for V, once although two keys hold it. Row 7
    // loses bit 3 for the comma's key and bit 1 for SYMBOL SHIFT. Row 3 stays 0xFF because
    // next_key, which has extended bits, shows in the extended matrix instead.
    EXPECT_EQ(all.main, (std::array<std::uint8_t, 8>{0xEE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF5}));
    EXPECT_EQ(all.extended, (std::array<std::uint8_t, 8>{0xFE, 0xFF, 0xFF, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(all.extended_bits, 0x0102);

    const PressedKey one_released[] = {also_v};
    // V stays down through also_v, while the CAPS SHIFT that came with caps_v is gone.
    EXPECT_EQ(build_keyboard_matrix(one_released).main[0], 0xEF);
    EXPECT_EQ(build_keyboard_matrix({}).main[0], 0xFF);
}

// The index chooses what the data port reaches: 64 is the mode register and 5 a palette entry.
// Index 200 is neither, so its write is lost and it reads 0xFF.
TEST(UlaPlusTest, RegistersThroughData) {
    UlaPlus ulaplus;
    ulaplus.index = 64;
    ulaplus.write_data(1);
    EXPECT_TRUE(ulaplus.mode);
    EXPECT_EQ(ulaplus.read_data(), 1);
    ulaplus.index = 5;
    ulaplus.write_data(0xE3);
    EXPECT_EQ(ulaplus.read_data(), 0xE3);
    ulaplus.index = 200;
    ulaplus.write_data(0x12);
    EXPECT_EQ(ulaplus.read_data(), 0xFF);
}

}  // namespace
}  // namespace machines
