// TAP and TZX readers and their conversion into tape edges.
#include <cstddef>
#include <cstdint>
#include <span>

#include "spectrum/tape_player.hpp"

// Loads each input four times, as tap and tzx with either machine's clock rate, then plays up to
// four blocks and empties the queue of trap blocks.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    for (const char* extension : {"tap", "tzx"}) {
        for (const bool is_48k : {true, false}) {
            auto tape = spectrum::load_tape(extension, bytes, is_48k ? 3500000 : 3546900, is_48k);
            if (!tape) continue;
            auto& player = tape->player;
            // The first blocks, each made as playback reaches it.
            for (int block = 0; block < 4 && player.edges_left() != 0; ++block) {
                player.for_each_edge_before(player.position + 1, [](const spectrum::TapeEdge&) {});
                // back() on an empty container is undefined, so playback stops here when no edges
                // were made.
                if (player.edges.empty()) break;
                player.advance(player.edges.back().time);
            }
            (void)player.progress();
            (void)player.seconds_left();
            if (tape->trap_blocks) {
                spectrum::TapeQueue queue{{tape->trap_blocks->begin(), tape->trap_blocks->end()}};
                // Asks for the front block's own flag each time. Only serve_ld_bytes can shorten
                // the queue, so the loop relies on it taking blocks off.
                while (!queue.blocks.empty()) {
                    (void)spectrum::serve_ld_bytes(queue, queue.blocks.front().flag, true, 0xFFF0, 0xFFFF,
                                                   [](std::uint16_t, std::uint8_t) {});
                }
            }
        }
    }
    return 0;
}
