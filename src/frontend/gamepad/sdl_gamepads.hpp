#pragma once
// Gamepads read through SDL2's game-controller layer: a pad's name is SDL's
// game-controller name; south, east, west and north are SDL's A, B, X and Y;
// "c" and "z" have no SDL button and are never pressed; the triggers are axes
// from 0 to 1; the vertical stick axes are turned so that up is positive.

#include <cstdint>
#include <memory>

#include "frontend/gamepad/gamepad.hpp"

namespace frontend::gamepad {

// Opens SDL subsystems by their flags; 0 on success (SDL_InitSubSystem).
using SubsystemInit = int (*)(std::uint32_t flags);

// The connected game controllers, or none when the controller subsystem
// cannot be opened (logged under frontend::gamepad). One source at a time.
std::unique_ptr<GamepadSource> open_sdl_gamepads();
std::unique_ptr<GamepadSource> open_sdl_gamepads(SubsystemInit init);

// SDL connects to the D-Bus session bus as it starts. With none to find and
// an X display set, libdbus would launch one by forking the whole program;
// pads need no bus. Then DBUS_SESSION_BUS_ADDRESS is set to an address that
// launches nothing; a session with a bus is left as it is. It sets the
// environment: call before any thread starts.
void leave_no_session_bus_to_launch();

}  // namespace frontend::gamepad
