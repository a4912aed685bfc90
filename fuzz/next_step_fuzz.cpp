// Runs arbitrary bytes as Next guest code on one machine, given back its
// power-on registers, memory and beam and hard reset for each input, for at
// most 128 instructions and a bounded number of CPU cycles, and
// never past the end of the first frame (a requested reset ends one too).
// The first byte picks the boot ROM flag, the CPU speed, the timing row, the
// memory size, DivMMC traps and the stackless NMI; the rest is the program (and
// the boot ROM image), its first 8 KB placed at 0x8000 and in ROM 0, so that
// jumps and RSTs land in guest bytes too. NMIs arrive now and then. Seeds: the
// step benchmark's workload (bench/next_step_workload.s) under three settings
// bytes, NextREG and port traffic (fuzz/next_port_traffic.s) under three
// timings, the paging test program
// (tests/machines/spectrum_next/paging_program.s), zxnDMA programs
// (fuzz/next_dma_traffic.s) at 3.5 and 28 MHz and the +3 timing, and a soft
// reset (fuzz/next_reset.s) that ends the frame and takes the screenshot.
// The same bytes, from the last one back, arrive on the ESP UART through an
// endpoint that also swallows what the guest sends. After the run the
// debugger's page, sprite and screenshot operations run with arguments taken
// from the bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "common/log.hpp"
#include "machines/spectrum_next/machine_interface.hpp"
#include "z80/cpu.hpp"

namespace {

class FuzzedLine final : public next::SerialEndpoint {
public:
    explicit FuzzedLine(std::span<const std::uint8_t> bytes) : bytes_(bytes), left_(bytes.size()) {}
    void write_byte(std::uint8_t) override {}
    std::optional<std::uint8_t> read_byte() override {
        if (left_ == 0) return std::nullopt;
        return bytes_[--left_];
    }
    bool cts() override { return (left_ & 1) == 0; }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t left_;
};

// A little-endian word of up to eight bytes from `bytes`, starting at `at` and wrapping.
std::uint64_t word_at(std::span<const std::uint8_t> bytes, std::size_t at) {
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < 8; ++i) word |= std::uint64_t{bytes[(at + i) % bytes.size()]} << (8 * i);
    return word;
}

// Rendering a whole screen twice costs more than the rest of an input: about
// one input in kScreenshotShare does it, picked by the sum of its bytes so
// that most mutations of such an input do not.
constexpr unsigned kScreenshotShare = 256;

// A block of `count` bytes: a whole page when the count byte is all ones,
// else up to 2 KB, so that page loads, writes past a page's end and writes
// across slots all happen without every input moving kilobytes.
std::size_t block_size(std::uint8_t count) {
    return count == 0xFF ? next::physical::kPageSize : count * 8u;
}

void call_debugger_operations(machines::spectrum_next::SpectrumNextMachine& machine,
                              std::span<const std::uint8_t> bytes) {
    const std::size_t at = bytes.size() / 2;
    const std::uint64_t a = word_at(bytes, at);
    const std::uint64_t b = word_at(bytes, at + 8);
    const auto page = static_cast<std::uint16_t>(a);
    const auto offset = static_cast<std::uint16_t>(a >> 16);
    unsigned sum = 0;
    for (const std::uint8_t byte : bytes) sum += byte;
    if (sum % kScreenshotShare == kScreenshotShare - 1) (void)machine.bank_screenshot(b % 3 == 0 ? b : b % 512);
    (void)machine.read_ram_page(page, offset);
    (void)machine.read_physical(page, offset);
    // Up to 63 patterns of 256 bytes, enough to run past the 64 there are.
    (void)machine.sprite_patterns(static_cast<std::uint8_t>(a >> 32), static_cast<std::uint8_t>(a >> 42));
    (void)machine.sprite_attributes(static_cast<std::uint8_t>(a >> 48), static_cast<std::uint8_t>(a >> 56));
    const std::vector<std::uint8_t> block(block_size(static_cast<std::uint8_t>(b >> 8)), static_cast<std::uint8_t>(b));
    (void)machine.write_page(page, offset, block);
    (void)machine.load_page(static_cast<std::uint8_t>(b >> 16), block);
    (void)machine.set_mmu_slot(static_cast<std::uint8_t>(b >> 24) & 0x0F, static_cast<std::uint8_t>(b >> 32));
    machine.write_memory(static_cast<std::uint16_t>(b >> 40), block);
    (void)machine.call_stack();
    (void)machine.port_peek(static_cast<std::uint16_t>(b >> 48));
    (void)machine.port_latch(static_cast<std::uint16_t>(b >> 48));
}

// An input runs at most this many instructions and CPU cycles (the DMA's
// included), and stops at the end of a frame, which renders the whole picture.
constexpr std::uint32_t kInstructionBudget = 128;
constexpr std::uint32_t kCycleBudget = 1u << 15;
// Longest zxnDMA block: one moved at once takes all its bytes inside one
// instruction, each through the memory and port decodes, so a longer length
// is cut to this before each instruction.
constexpr std::uint16_t kDmaBlockBytes = 1024;
// An NMI arrives in the middle of each such run of instructions (a power of
// two), its kinds taken in turn from one picked by the input's length.
constexpr std::uint32_t kNmiInterval = 64;
// Bytes of the program placed in memory: one 8 KB slot.
constexpr std::size_t kProgramBytes = next::physical::kPageSize;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    static const bool quiet = (common::log::set_level(spdlog::level::warn), true);
    (void)quiet;
    using machines::spectrum_next::SpectrumNext;
    // Built once, and hard reset for each input with fresh UARTs and the
    // input's boot ROM.
    static machines::spectrum_next::SpectrumNextMachine machine(SpectrumNext({}, false));
    SpectrumNext& m = machine.next();
    // A reset keeps the registers and memory and moves the beam on from where
    // it was, in the frame in progress: each input starts from the power-on
    // ones and a new frame instead, so that it runs much as it would alone.
    static const z80::Cpu power_on_cpu = m.cpu;
    static const machines::spectrum_next::VideoTiming power_on_timing = m.timing;
    m.cpu = power_on_cpu;
    m.timing = power_on_timing;
    m.frame_started = false;
    std::ranges::fill(m.memory.ram, std::uint8_t{0});
    m.boot_rom.assign(data + 1, data + std::min(size, 1 + machines::spectrum_next::kBootRomSize));
    m.boot_rom.resize(machines::spectrum_next::kBootRomSize, 0xFF);
    m.uarts = next::UartPair{};
    m.hard_reset();
    m.bootrom_active = (data[0] & 0x80) != 0;
    m.recompute_overlay();
    const std::uint8_t settings = data[0];
    m.nextregs[0x07] = settings & 3;
    m.timing.apply_row(static_cast<std::uint8_t>((settings >> 2) & 7), (settings & 0x20) != 0);
    m.memory.config = next::MemorySize::FourMb;
    if (settings & 0x40) {
        m.memory.config = next::MemorySize::OneMb;
        m.nextregs[0x0A] = 0x11;
        m.nextregs[0xC0] = 0x08;
    }
    const std::span<const std::uint8_t> program(data + 1, std::min(size - 1, kProgramBytes));
    std::ranges::copy(program, m.memory.ram.begin() + next::ram_page_address(m.memory.mmu.slots[4]));
    std::ranges::copy(program, m.memory.ram.begin());
    // Memory writes are watched in a 256-byte window and ports in a list of
    // one, both picked by the last bytes: watching everything, each DMA block
    // would record thousands of events.
    const auto watched = static_cast<std::uint16_t>(data[size - 1] << 8);
    machines::IoWatch port;
    port.mode = machines::IoWatch::Mode::List;
    port.ports = {static_cast<std::uint16_t>(data[size - 2] | data[size - 1] << 8)};
    m.set_event_hooks(0x03FF, std::pair<std::uint16_t, std::uint16_t>{watched, watched | 0xFF}, port);
    m.attach_uart(std::make_unique<FuzzedLine>(std::span<const std::uint8_t>(data, size)));
    m.uarts.channels[0].prescalar_lsb = 1;
    m.cpu.registers.pc = 0x8000;
    const std::span<const std::uint8_t> bytes(data, size);
    std::uint32_t cycles = 0;
    for (std::uint32_t steps = 0; steps < kInstructionBudget && cycles < kCycleBudget; ++steps) {
        if ((steps & (kNmiInterval - 1)) == kNmiInterval / 2) {
            m.nmi_pending = static_cast<std::uint8_t>(1 + (steps / kNmiInterval + size) % 3);
        }
        m.dma.block_len = std::min(m.dma.block_len, kDmaBlockBytes);
        cycles += m.step_instruction();
        if (!m.frame_started) break;
    }
    (void)m.take_events();
    call_debugger_operations(machine, bytes);
    return 0;
}
