/*
 * Wraps dlopen and dlsym so that a null result becomes an Error holding the loader's text.
 */
#include "common/shared_library.hpp"

#include <dlfcn.h>

namespace common::shared_library {

Result<void*> open(const std::string& name, Binding binding) {
    void* library = ::dlopen(name.c_str(), (binding == Binding::Now ? RTLD_NOW : RTLD_LAZY) | RTLD_LOCAL);
    if (library == nullptr) return Error(::dlerror());
    return library;
}

Result<void*> find(void* library, const char* symbol) {
    ::dlerror();
    void* address = ::dlsym(library, symbol);
    if (address == nullptr) {
        // The dlerror call before dlsym cleared older text, so null here means the symbol resolved
        // to a null address.
        const char* text = ::dlerror();
        return Error(text != nullptr ? text : std::string(symbol) + ": null symbol");
    }
    return address;
}

}  // namespace common::shared_library
