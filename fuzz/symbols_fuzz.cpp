// Symbol export text from outside.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "debugger/symbols.hpp"

// Reads the input as one symbol file into a fresh table, so nothing carries over between inputs.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    debugger::SymbolTable table;
    (void)debugger::add_symbols(table, std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.sym");
    return 0;
}
