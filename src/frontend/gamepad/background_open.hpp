#pragma once
// A gamepad library opened on a thread of its own, so that a slow library
// (SDL loads some forty others) does not hold up the first frames.

#include <functional>
#include <memory>

#include "frontend/gamepad/gamepad.hpp"

namespace frontend::gamepad {

using LibraryOpener = std::function<std::unique_ptr<GamepadSource>()>;

// A source with no pads until `open` returns; from the first refresh after
// that, the library it returned (still no pads when it returned none).
// Destroying the source waits for `open` to end.
std::unique_ptr<GamepadSource> open_in_background(LibraryOpener open);

}  // namespace frontend::gamepad
