/*
 * Holds the ULA port's outputs and keyboard reads, and turns host joystick buttons into Kempston
 * bits or key presses. A port write updates the border and logs its change, so the log together
 * with its first entry describes the border over the frame. The joystick functions keep no state:
 * they work from the buttons passed in, and the key interfaces share one table of key bits.
 */
#include "machines/ula_port.hpp"

namespace machines {
namespace {

// Enough for a busy frame without growing on the hot path.
constexpr std::size_t kLogReserve = 1024;

// Key bits cleared by right, left, down, up, fire: bits 0-4 for keys on the
// A11 half-row (1..5), bits 8-12 for keys on the A12 half-row (0, 9, 8, 7, 6).
constexpr std::uint16_t kA11(std::uint16_t bit) { return static_cast<std::uint16_t>(1u << bit); }
constexpr std::uint16_t kA12(std::uint16_t bit) { return static_cast<std::uint16_t>(1u << (bit + 8)); }

// Rows follow the JoystickInterface values and columns the button numbers, so reordering either
// breaks the lookups. Zero means no key.
constexpr std::uint16_t kInterfaceKeys[4][5] = {
    {0, 0, 0, 0, 0},
    {kA11(1), kA11(0), kA11(2), kA11(3), kA11(4)},
    {kA12(3), kA12(4), kA12(2), kA12(1), kA12(0)},
    {kA12(2), kA11(4), kA12(4), kA12(3), kA12(0)},
};

}  // namespace

UlaPort::UlaPort() {
    border_log.reserve(kLogReserve);
    attribute_log.reserve(kLogReserve);
}

void UlaPort::reset() {
    border = 0;
    mic = false;
    ear = false;
    ear_in = false;
    keyboard.fill(0xFF);
    // Must follow the border assignment, since the restarted log takes its first entry from
    // `border`.
    restart_logs();
}

void UlaPort::restart_logs() {
    border_log.clear();
    border_log.push_back({0, border});
    attribute_log.clear();
}

std::uint8_t UlaPort::read_keyboard(std::uint16_t port) const {
    std::uint8_t keys = 0x1F;
    const std::uint8_t lines = static_cast<std::uint8_t>(port >> 8);
    for (int row = 0; row < 8; ++row) {
        // Both address lines and keys are active low. With several lines low the rows are ANDed,
        // so a key held in any selected row reads as 0.
        if ((lines & (1u << row)) == 0) keys &= keyboard[row];
    }
    return static_cast<std::uint8_t>((keys & 0x1F) | (ear_in ? 0x40 : 0) | 0xA0);
}

void UlaPort::write(std::uint32_t tstate, std::uint8_t value) {
    const std::uint8_t colour = value & 7;
    if (colour != border) {
        border_log.push_back({tstate, colour});
        border = colour;
    }
    mic = (value & 0x08) != 0;
    ear = (value & 0x10) != 0;
}

JoystickInterface parse_joystick_interface(std::string_view keyword) {
    if (keyword == "sinclair1") return JoystickInterface::Sinclair1;
    if (keyword == "sinclair2") return JoystickInterface::Sinclair2;
    if (keyword == "cursor") return JoystickInterface::Cursor;
    return JoystickInterface::None;
}

JoystickInterface joystick_interface_from_byte(std::uint8_t value) {
    return value <= 3 ? static_cast<JoystickInterface>(value) : JoystickInterface::None;
}

PressedKey joystick_interface_key(JoystickInterface interface, std::size_t button) {
    // Buttons 5 to 7 have no column in the table and are turned away before the lookup.
    const std::uint16_t bits = button < 5 ? kInterfaceKeys[static_cast<std::size_t>(interface) & 3][button] : 0;
    if (bits == 0) return PressedKey{0, 0, false, kNoMatrixKey, 0};
    const bool a12 = bits > 0xFF;
    const unsigned mask = a12 ? bits >> 8 : bits;
    // Ends because each nonzero table entry has exactly one bit set. Sinclair2 fire is 0x100, so
    // the mask is 1 and the result is row 4, bit 0.
    std::uint8_t bit = 0;
    while ((mask >> bit) != 1) ++bit;
    return PressedKey{a12 ? std::size_t{4} : std::size_t{3}, bit, false, 0, 0};
}

std::uint8_t kempston_value(const JoystickButtons& joystick) {
    std::uint8_t value = 0;
    for (int i = 0; i < 5; ++i) value |= static_cast<std::uint8_t>(joystick[i] ? 1u << i : 0);
    return value;
}

std::uint8_t joystick_key_mask(JoystickInterface interface, const JoystickButtons& joystick,
                               std::uint16_t port) {
    std::uint16_t held = 0;
    const auto& keys = kInterfaceKeys[static_cast<std::size_t>(interface) & 3];
    for (int i = 0; i < 5; ++i) {
        if (joystick[i]) held |= keys[i];
    }
    std::uint8_t a11_mask = static_cast<std::uint8_t>(~held & 0x1F);
    std::uint8_t a12_mask = static_cast<std::uint8_t>(~(held >> 8) & 0x1F);
    // A half-row that the port does not select must not show its keys. Cursor left sets bit 4 of
    // the A11 half, so port 0xF7FE gives 0xEF, while a port with A11 high gives 0xFF.
    if (port & 0x0800) a11_mask = 0x1F;
    if (port & 0x1000) a12_mask = 0x1F;
    return static_cast<std::uint8_t>((a11_mask & a12_mask) | 0xE0);
}

}  // namespace machines
