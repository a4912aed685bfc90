#pragma once

namespace desktop::display_watch {

// The vertical density of the X server's screen from its size in
// millimetres; 0 without an X server.
double x_screen_ppi();

}  // namespace desktop::display_watch
