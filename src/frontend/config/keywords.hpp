#pragma once
// The configuration's keyword values turned into numbers.

#include <cstdint>
#include <optional>
#include <string_view>

#include "machines/machine_kind.hpp"

namespace frontend::config {

// The value the Next's joystick mode register takes for one port.
enum class NextJoystickMode : std::uint8_t {
    Sinclair2 = 0,
    Kempston1 = 1,
    Cursor = 2,
    Sinclair1 = 3,
    Kempston2 = 4,
    MegaDrive1 = 5,
    MegaDrive2 = 6,
    UserIo = 7,
};

// A `default_machine` word: white space around it and the case of ASCII
// letters ignored; "16"/"16k", "48"/"48k", "128"/"128k", "2a"/"+2a"/"plus2a",
// "3"/"+3"/"plus3", "next".
std::optional<machines::MachineKind> machine_kind_from_word(std::string_view word);

// A joystick keyword compared exactly ("sinclair2", "kempston1", "cursor",
// "sinclair1", "kempston2", "md1", "md2", "io"); any other word is Sinclair 2.
NextJoystickMode parse_joystick_kind(std::string_view word);

}  // namespace frontend::config
