#pragma once
// The program's entry.

#include "cli/desktop_mode.hpp"

namespace cli {

// Sets up logging, resolves the command line into Args and runs the first
// mode that matches: snapshot inspection, the test runner, a headless
// capture, the headless server, else the desktop (`desktop`). Gives the exit
// status; help, version and rejections end here with their screens.
int main(int argc, char** argv, const DesktopRunner& desktop);

// The same with the desktop of the module beside the program, loaded only
// for desktop mode; a module that cannot be loaded logs why and gives 1.
int main(int argc, char** argv);

}  // namespace cli
