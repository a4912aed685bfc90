// Savestate loading into the Next. The base is a real save of a busy Next
// (cards mid-transfer, DMA stream, copper, UART bytes, tape). Byte 0 picks
// the mode: bit 7 makes the rest the whole savestate file; otherwise bytes
// 1-4 pick an offset into the payload (bit 6 of byte 0 lets it fall into the
// 4 MB memory image, which it otherwise skips) and the rest replaces the
// payload from there (bit 5 clear) or overwrites it in place (bit 5 set). A
// refused load must leave the machine exactly as it was; an accepted one
// must run a frame and save again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "machines/spectrum_next/machine.hpp"
#include "machines/state/savestate.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using machines::spectrum_next::SpectrumNext;

constexpr std::size_t kCpuAndRamCount = 120;  // an upper bound of the processor element and the count

Bytes card_image() {
    Bytes image(64 * 512);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i / 512);
    return image;
}

void send(sdcard::SdCard& card, const Bytes& bytes) {
    for (std::uint8_t b : bytes) card.sd_spi_transfer(b);
}

std::unique_ptr<SpectrumNext> busy_next() {
    auto m = std::make_unique<SpectrumNext>(Bytes(8192, 0xFF), false);
    m->timing.apply_row(3, false);  // the row a restore derives, so that saves repeat
    m->rtc.clock = [] { return next::LocalTime{}; };
    if (!m->attach_sd_image(0, card_image()) || !m->attach_sd_image(1, card_image())) std::abort();
    // ei; halt; jr -3 at 0x8000
    const Bytes program{0xFB, 0x76, 0x18, 0xFD};
    for (std::size_t i = 0; i < program.size(); ++i) m->write_mapped_byte(static_cast<std::uint16_t>(0x8000 + i), program[i]);
    m->cpu.registers.pc = 0x8000;
    m->cpu.registers.sp = 0xFF00;
    m->tape_player.edges = {{1000, true}, {3000, false}, {9000, true}};
    m->tape_player.total_edges = 3;
    m->tape_name = "t.tap";
    m->tape_path = "/t.tap";
    m->tape_playing = true;
    m->run_frame();
    for (std::uint8_t b : {0x80, 0x64, 0x4A, 0x1C, 0xFF, 0xFF}) m->write_nextreg(0x60, b);
    m->write_nextreg(0x62, 0xC0);
    m->dma_stream = {true, 0xC000, 0xC800, false, false, 1, 1, 300, 400, 0xC000, 0xC800, true, 200, 40, 8, 0};
    for (std::uint8_t b : {'A', 'T', '\r'}) m->uarts.channels[0].write_data(b);
    send(*m->spi.sd0, {0x40, 0, 0, 0, 0, 0x95, 0xFF, 0xFF, 0xFF, 0x77, 0, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF});
    send(*m->spi.sd0, {0x69, 0x40, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0x52, 0, 0, 0, 3, 1});
    for (int i = 0; i < 100; ++i) m->spi.sd0->sd_spi_transfer(0xFF);
    send(*m->spi.sd1, {0x51, 0x00, 0x00});
    const Bytes block(512, 0x5A);
    m->spi.sd0->write_block(7, sdcard::SectorBytes(block.data(), 512));
    m->spi.sd0->write_block(2, sdcard::SectorBytes(block.data(), 512));
    m->rtc.bits = 3;
    return m;
}

struct Target {
    std::unique_ptr<SpectrumNext> machine = busy_next();
    Bytes pristine = [this] {
        auto saved = machine->save_state(false);
        if (!saved) std::abort();
        return std::move(*saved);
    }();
    std::size_t header = 9 + pristine[6];
};

Target& target() {
    static Target t;
    return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    Target& t = target();
    SpectrumNext& m = *t.machine;

    Bytes file;
    if (data[0] & 0x80) {
        file.assign(data + 1, data + size);
    } else {
        if (size < 5) return 0;
        const std::uint32_t pick = data[1] | data[2] << 8 | data[3] << 16 | static_cast<std::uint32_t>(data[4]) << 24;
        const std::size_t payload = t.pristine.size() - t.header;
        std::size_t offset;
        if (data[0] & 0x40) {
            offset = pick % (payload + 1);
        } else {
            const std::size_t ram_end = kCpuAndRamCount + next::physical::kSize;
            offset = pick % (payload - ram_end + kCpuAndRamCount + 1);
            if (offset >= kCpuAndRamCount) offset += next::physical::kSize;
        }
        offset += t.header;
        file = t.pristine;
        if (data[0] & 0x20) {
            const std::size_t n = std::min(size - 5, file.size() - offset);
            std::copy_n(data + 5, n, file.begin() + static_cast<std::ptrdiff_t>(offset));
        } else {
            file.resize(offset);
            file.insert(file.end(), data + 5, data + size);
        }
    }

    if (!m.load_state(file)) {
        auto after = m.save_state(false);
        if (!after || *after != t.pristine) std::abort();  // a refused load changed the machine
        return 0;
    }
    m.run_frame();
    if (!m.save_state(false)) std::abort();
    if (!m.load_state(t.pristine)) std::abort();
    return 0;
}
