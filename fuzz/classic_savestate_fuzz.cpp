// Savestate loading into each classic model. Byte 0 picks the model; with
// bit 7 of byte 1 set the rest is the whole savestate file, otherwise bytes
// 2-5 pick an offset into a valid payload of a busy machine and the rest
// replaces the payload from there, so every field is in reach. A refused load
// must leave the machine exactly as it was; an accepted one must run a frame
// and save again.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "machines/spectrum128k.hpp"
#include "machines/spectrum16k.hpp"
#include "machines/spectrum48k.hpp"
#include "machines/spectrum_plus2a.hpp"
#include "machines/state/savestate.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// di; ld sp,0x7f00; ld hl,0x5800; xor a; loop: inc a; and 7; out (0xfe),a; ld (hl),a; inc l; jr loop
constexpr std::array<std::uint8_t, 17> kRom{0xF3, 0x31, 0x00, 0x7F, 0x21, 0x00, 0x58, 0xAF, 0x3C,
                                            0xE6, 0x07, 0xD3, 0xFE, 0x77, 0x2C, 0x18, 0xF8};

template <class M>
void make_busy(M& m) {
    auto& bus = m.bus();
    bus.tape_queue.blocks.push_back({0xFF, Bytes(5, 0xAA), 0x55});
    if constexpr (requires { m.tape(); }) {
        m.tape().tape_name = "t.tap";
        m.tape().tape_path = "/t.tap";
        for (std::uint64_t i = 0; i < 4; ++i) m.tape().tape_player.edges.push_back({1000 * i, (i & 1) != 0});
    }
    if constexpr (requires { bus.ay; }) {
        bus.ay.select_register(8);
        bus.ay.write_register(15);
        bus.ay.select_register(13);
        bus.ay.write_register(0x0E);
    }
    if constexpr (requires { bus.fdc; }) {
        std::vector<spectrum::Track> tracks(1);
        tracks[0].sectors.push_back({0, 0, 1, 1, 0, 0, Bytes(256, 0xE5)});
        bus.fdc.insert_disk(spectrum::DiskImage(std::move(tracks), 1, true));
        bus.fdc.write_data(0x0F);
    }
    if constexpr (requires { bus.memory.port_7ffd(); }) bus.memory.write_7ffd(0x17);
    m.run_frame();
    for (int i = 0; i < 100; ++i) m.step_instruction();
}

struct Model {
    std::unique_ptr<machines::Machine> machine;
    Bytes pristine;  // the machine's raw savestate
};

template <class M>
Model model(std::unique_ptr<M> m) {
    make_busy(*m);
    auto saved = m->save_state(false);
    if (!saved) std::abort();
    return {std::move(m), std::move(*saved)};
}

std::array<Model, 5>& models() {
    static std::array<Model, 5> all = [] {
        const std::array<machines::RomImage, 4> roms{kRom, kRom, kRom, kRom};
        return std::array<Model, 5>{
            model(std::make_unique<machines::Spectrum16K>(kRom)),
            model(std::make_unique<machines::Spectrum48K>(kRom)),
            model(std::make_unique<machines::Spectrum128K>(kRom, kRom)),
            model(std::make_unique<machines::SpectrumPlus2A>(roms, false)),
            model(std::make_unique<machines::SpectrumPlus2A>(roms, true)),
        };
    }();
    return all;
}

constexpr std::size_t kHeader = 18;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    Model& target = models()[data[0] % 5];
    machines::Machine& m = *target.machine;

    Bytes file;
    if (data[1] & 0x80) {
        file.assign(data + 2, data + size);
    } else {
        if (size < 6) return 0;
        const std::uint32_t pick = data[2] | data[3] << 8 | data[4] << 16 | static_cast<std::uint32_t>(data[5]) << 24;
        const std::size_t payload_size = target.pristine.size() - kHeader;
        const std::size_t offset = kHeader + pick % (payload_size + 1);
        file.assign(target.pristine.begin(), target.pristine.begin() + static_cast<std::ptrdiff_t>(offset));
        file.insert(file.end(), data + 6, data + size);
    }

    if (!m.load_state(file)) {
        auto after = m.save_state(false);
        if (!after || *after != target.pristine) std::abort();  // a refused load changed the machine
        return 0;
    }
    m.run_frame();
    if (!m.save_state(false)) std::abort();
    if (!m.load_state(target.pristine)) std::abort();
    return 0;
}
