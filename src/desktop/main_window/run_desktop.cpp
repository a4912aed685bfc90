/*
 * Runs the wxWidgets desktop and blocks until its event loop ends. The shared state goes first to
 * the raw-mouse scan, then into the application object, which hands it on to the main window when
 * the toolkit has started. The toolkit needs an argument list, which the caller does not pass, so
 * it is read back from Linux's /proc. The log target and the application instance must be set
 * before wxEntry, which starts the toolkit and runs the loop.
 */
#include "desktop/main_window/run_desktop.hpp"

#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include "common/log.hpp"
#include "desktop/main_window/environment.hpp"
#include "desktop/main_window/main_window.hpp"
#include "desktop/raw_mouse/raw_mouse.hpp"

namespace desktop::main_window {

namespace {

class DesktopApp final : public wxApp {
public:
    explicit DesktopApp(std::shared_ptr<frontend::session::SharedState> shared) : shared_(std::move(shared)) {}

    // Called by wxEntry once the toolkit is up; returning false would end the program before its
    // event loop. The exchange leaves shared_ null, so the application object holds no reference
    // to the state while the loop runs.
    bool OnInit() override {
        give_startup_id();
        build_main_window(std::exchange(shared_, nullptr));
        return true;
    }

private:
    std::shared_ptr<frontend::session::SharedState> shared_;
};

// The process's own arguments, for the toolkit; "quorlan" alone when there
// are none.
std::vector<std::string> process_arguments() {
    // The kernel gives one run of NUL-terminated strings: "a\0b\0" yields two arguments, and its
    // last NUL adds no empty third. A file that cannot be opened reads as empty.
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    const std::string all{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    std::vector<std::string> arguments;
    for (std::size_t start = 0; start < all.size();) {
        const std::size_t end = all.find('\0', start);
        arguments.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (arguments.empty()) arguments.emplace_back("quorlan");
    return arguments;
}

}  // namespace

bool run_desktop(std::shared_ptr<frontend::session::SharedState> shared) {
    static const common::log::Logger logger = common::log::get("desktop::main_window");
    // Done already, before any thread started, when the program loaded the desktop.
    prepare_environment();
    if (raw_mouse::scan_raw_mice(*raw_mouse::system_device_source(), shared) == 0) {
        logger->info(
            "mouse: no readable input devices, so motion comes from the window. Reading /dev/input needs membership "
            "of the `input` group.");
    }

    std::vector<std::string> arguments = process_arguments();
    // These pointers lead into the strings of `arguments`, which must stay unchanged until wxEntry
    // returns. The closing null is not counted in argc.
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(arguments.size());
    // The toolkit's own complaints, a failed start among them, go to stderr.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    // wxWidgets owns the application object from here and deletes it when wxEntry cleans up.
    wxApp::SetInstance(new DesktopApp(std::move(shared)));
    return wxEntry(argc, argv.data()) == 0;
}

}  // namespace desktop::main_window
