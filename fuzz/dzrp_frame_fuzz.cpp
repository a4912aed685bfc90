// DZRP request frames from a client, arriving in pieces of any size.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <span>

#include "common/little_endian.hpp"
#include "debugger/dzrp/commands.hpp"
#include "debugger/dzrp/framing.hpp"

// Plays a socket that delivers the input piece by piece: the reader says how many bytes it wants,
// gets at most that many, and each frame it completes goes on to the payload parsers. The first
// error from the reader ends the run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte sets the piece size, as a socket read would.
    const std::size_t piece = static_cast<std::size_t>(data[0]) + 1;
    std::span<const std::uint8_t> stream(data + 1, size - 1);
    debugger::dzrp::FrameReader reader;
    std::size_t framed = 0;
    while (!stream.empty()) {
        const std::size_t wanted = reader.wanted(piece);
        // A wish for 0 bytes would stall the outer loop. The floor of 6 matters for small pieces:
        // with piece 1 the reader may still ask for 6.
        if (wanted == 0 || wanted > std::max<std::size_t>(piece, 6)) std::abort();
        std::span<const std::uint8_t> input = stream.first(std::min(wanted, stream.size()));
        stream = stream.subspan(input.size());
        // Nothing else here shortens input, so the loop ends only because feed takes bytes off its
        // front.
        while (!input.empty()) {
            auto frame = reader.feed(input);
            if (!frame) return 0;
            if (!*frame) continue;
            if ((*frame)->payload.size() > debugger::dzrp::max_payload_length) std::abort();
            framed += 6 + (*frame)->payload.size();
            debugger::dzrp::parse_init((*frame)->payload);
            if (!(*frame)->payload.empty()) debugger::dzrp::escape_text(debugger::dzrp::read_cstring((*frame)->payload));
        }
    }
    // Each frame counts 6 bytes besides its payload; the total cannot exceed the stream, which is
    // the input without its first byte.
    if (framed > size - 1) std::abort();
    return 0;
}
