#pragma once
// The ULA's port: keyboard matrix, EAR input, border and MIC/EAR outputs,
// with the frame's border-change and attribute-write logs; and the host
// joystick as the Kempston port and the Sinclair and cursor key interfaces.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/state_encoding.hpp"
#include "machines/keyboard_matrix.hpp"

namespace machines {

// A border colour change at a frame T-state.
struct BorderChange {
    std::uint32_t tstate = 0;
    std::uint8_t colour = 0;
    bool operator==(const BorderChange&) const = default;
};

// One CPU write into an attribute area during the current frame.
struct AttributeWrite {
    std::uint32_t t_state = 0;
    std::uint16_t offset = 0;  // 0..767
    std::uint8_t bank = 0;
    std::uint8_t value = 0;
    bool operator==(const AttributeWrite&) const = default;
};

struct UlaPort {
    std::uint8_t border = 0;
    bool mic = false;
    bool ear = false;
    bool ear_in = false;
    std::array<std::uint8_t, 8> keyboard{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

    // Not saved: the current frame's logs.
    std::vector<BorderChange> border_log{BorderChange{}};
    std::vector<AttributeWrite> attribute_log;

    UlaPort();

    // Power-on state: keys up, outputs and border 0, logs restarted.
    void reset();
    // The border log becomes the single entry (0, border); the attribute log empties.
    void restart_logs();

    // Keyboard read of an even port: the half-rows whose address line
    // A8..A15 is low ANDed into bits 0-4, EAR input in bit 6, bits 5 and 7 set.
    std::uint8_t read_keyboard(std::uint16_t port) const;
    // Border (logged at `tstate` when it changes), MIC and EAR outputs.
    void write(std::uint32_t tstate, std::uint8_t value);

    // Savestate record: border, mic, ear, ear_in, keyboard (12 bytes). A
    // border above 7 is refused; the decoded port's logs start afresh.
    void serialize(common::StateWriter& out) const;
    static common::Result<UlaPort> deserialize(common::StateReader& in);
};

// The host joystick: 0 right, 1 left, 2 down, 3 up, 4 fire; 5..7 kept, unread.
using JoystickButtons = std::array<bool, 8>;

enum class JoystickInterface : std::uint8_t {
    None = 0,
    Sinclair1 = 1,  // keys 1..5
    Sinclair2 = 2,  // keys 6..0
    Cursor = 3,     // keys 5..8, fire 0
};

// The configuration keyword: "sinclair1", "sinclair2", "cursor"; any other
// word is None.
JoystickInterface parse_joystick_interface(std::string_view keyword);
// Clamps a stored byte to an interface (values above 3 are None).
JoystickInterface joystick_interface_from_byte(std::uint8_t value);

// The key the interface reads as held for joystick button `button` (0 right,
// 1 left, 2 down, 3 up, 4 fire); None and buttons above 4 have no key.
PressedKey joystick_interface_key(JoystickInterface interface, std::size_t button);

// The Kempston port value: right | left << 1 | down << 2 | up << 3 | fire << 4.
std::uint8_t kempston_value(const JoystickButtons& joystick);

// The mask a keyboard read of `port` is ANDed with so that the interface's
// keys read as held for the pressed directions and fire (bits 5-7 set).
std::uint8_t joystick_key_mask(JoystickInterface interface, const JoystickButtons& joystick,
                               std::uint16_t port);

}  // namespace machines
