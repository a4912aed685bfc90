/*
 * Loads the desktop's shared library and turns its entry function into a DesktopRunner. Both
 * symbols must be found before the preparation function is called, so a module lacking either one
 * fails without having changed anything through it.
 */
#include "cli/desktop_module.hpp"

#include <system_error>

#include "common/shared_library.hpp"

namespace cli {
namespace {

constexpr const char* kCannotLoad = "cannot load the desktop module";

}  // namespace

common::Result<DesktopRunner> load_desktop_module(const std::filesystem::path& module) {
    // Never closed: the toolkit does not survive being unloaded.
    auto library = common::shared_library::open(module.string(), common::shared_library::Binding::Now);
    if (!library) return common::Error(kCannotLoad, library.take_error());
    DesktopEntry* entry = nullptr;
    if (auto bound = common::shared_library::bind(*library, kDesktopEntry, entry); !bound) {
        return common::Error(kCannotLoad, bound.take_error());
    }
    DesktopPreparation* prepare = nullptr;
    if (auto bound = common::shared_library::bind(*library, kDesktopPreparation, prepare); !bound) {
        return common::Error(kCannotLoad, bound.take_error());
    }
    prepare();
    // The runner wraps a plain function pointer into the module, so it is valid only while the
    // module stays loaded.
    return DesktopRunner(entry);
}

common::Result<DesktopRunner> load_desktop_module() {
    std::error_code error;
    // The link names the running executable whatever the working directory: /opt/app/quorlan gives
    // /opt/app/quorlan_desktop.so.
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return common::Error(kCannotLoad, common::Error("the program's own path: " + error.message()));
    return load_desktop_module(program.parent_path() / kDesktopModuleFile);
}

}  // namespace cli
