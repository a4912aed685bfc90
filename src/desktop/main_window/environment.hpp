#pragma once
// The environment the toolkit would change as it starts, set before any
// thread starts: setenv against a getenv on another thread (the audio and
// gamepad libraries read the environment) is undefined behaviour.

namespace desktop::main_window {

// Chooses the display route (GDK_BACKEND on the X11 route), sets
// G_FILENAME_ENCODING as the toolkit would, and takes DESKTOP_STARTUP_ID out
// of the environment for `give_startup_id`. Runs once: later calls do nothing.
void prepare_environment();

// Hands the startup-notification id taken from the environment to the
// toolkit's display, as GDK does with the variable itself; once the toolkit
// has opened the display and before the first window shows.
void give_startup_id();

}  // namespace desktop::main_window
