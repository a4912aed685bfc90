#include "cli/desktop_module.hpp"

#include <dlfcn.h>

#include <system_error>

namespace cli {
namespace {

constexpr const char* kCannotLoad = "cannot load the desktop module";

}  // namespace

common::Result<DesktopRunner> load_desktop_module(const std::filesystem::path& module) {
    // Never closed: the toolkit does not survive being unloaded.
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return common::Error(kCannotLoad, common::Error(::dlerror()));
    void* entry = ::dlsym(handle, kDesktopEntry);
    if (entry == nullptr) return common::Error(kCannotLoad, common::Error(::dlerror()));
    return DesktopRunner(reinterpret_cast<DesktopEntry*>(entry));
}

common::Result<DesktopRunner> load_desktop_module() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return common::Error(kCannotLoad, common::Error("the program's own path: " + error.message()));
    return load_desktop_module(program.parent_path() / kDesktopModuleFile);
}

}  // namespace cli
