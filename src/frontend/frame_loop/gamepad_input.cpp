#include "frontend/frame_loop/phases.hpp"

namespace frontend::frame_loop {

// Host gamepads and the desktop's joystick keys drive the joysticks from here.
void poll_gamepads(FrameLoop&, const DesktopIntake&) {}

}  // namespace frontend::frame_loop
