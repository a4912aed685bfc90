#pragma once
// Libraries opened at run time, so that a program does not pay for loading
// them (and everything they link) until it needs them. An opened library
// stays loaded for the rest of the process.

#include <string>

#include "common/result.hpp"

namespace common::shared_library {

// Lazy binds each function at its first call; Now binds every symbol at
// load, so that a missing one fails at once.
enum class Binding { Lazy, Now };

// A library by file name (searched as the dynamic loader does) or by path.
// The error is the loader's text, which names the file.
Result<void*> open(const std::string& name, Binding binding);

// The address of a symbol in an opened library, or the loader's text.
Result<void*> find(void* library, const char* symbol);

// Points `function` at `symbol` in an opened library.
template <typename Function>
Result<void> bind(void* library, const char* symbol, Function*& function) {
    auto address = find(library, symbol);
    if (!address) return address.take_error();
    function = reinterpret_cast<Function*>(*address);
    return success();
}

}  // namespace common::shared_library
