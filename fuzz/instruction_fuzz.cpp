// Decodes and formats arbitrary bytes: neither may crash, read past the
// input, or report a length that does not advance.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "debugger/disassembler.hpp"
#include "dez80/instruction.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);

    dez80::ByteSource source(bytes);
    const auto decoded = dez80::decode_instruction(source);
    if (source.position() > size) std::abort();
    if (std::holds_alternative<dez80::DecodedInstruction>(decoded) && source.position() == 0) std::abort();

    for (bool z80n : {false, true}) {
        const auto formatted = debugger::format_instruction(bytes, z80n);
        if (formatted.length == 0 || formatted.bytes.size() > 3 * formatted.length) std::abort();
    }
    return 0;
}
