#pragma once
// The Next's savestate payload: every saved member of the machine, decoded
// into a record of its own and checked whole before any of it replaces the
// running machine's state. Values that index tables, size buffers or bound
// loops are range-checked while decoding.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "common/state_encoding.hpp"
#include "machines/spectrum_next/frame.hpp"
#include "machines/spectrum_next/interrupts.hpp"
#include "machines/spectrum_next/media.hpp"
#include "next/copper.hpp"
#include "next/ctc.hpp"
#include "next/divmmc.hpp"
#include "next/dma.hpp"
#include "next/im2.hpp"
#include "next/kempston_mouse.hpp"
#include "next/layer2.hpp"
#include "next/layers.hpp"
#include "next/memory.hpp"
#include "next/multiface.hpp"
#include "next/nextreg.hpp"
#include "next/palettes.hpp"
#include "next/rtc.hpp"
#include "next/spi.hpp"
#include "next/sprites.hpp"
#include "next/uart.hpp"
#include "next/ula_port.hpp"
#include "spectrum/ay.hpp"
#include "spectrum/dac.hpp"
#include "spectrum/tape_player.hpp"
#include "z80/cpu.hpp"
#include "z80/cpu_state.hpp"

namespace machines::spectrum_next {

class SpectrumNext;

inline constexpr std::uint8_t kNextSavestateMarker = 6;

// The saved members, named as the machine names them.
struct NextState {
    z80::Cpu cpu{z80::CpuVariant::Z80n};
    bool int_level = false;

    struct Memory {
        std::span<const std::uint8_t> ram;  // a view of the payload decoded
        std::uint8_t rom_bank = 0;
        next::Mmu mmu{};
        next::MemorySize config = next::MemorySize::FourMb;
    } memory;
    next::UlaPort ula;
    std::array<std::uint8_t, 8> keys{};
    VideoTiming timing;
    next::NextregFile nextregs;
    next::SpiController spi;
    next::DivMmc divmmc;
    next::Multiface multiface;
    std::array<std::uint8_t, 2> joysticks{};
    next::KempstonMouse mouse;
    bool mouse_enabled = true;
    std::uint16_t extended_keys = 0;
    std::array<std::uint8_t, 8> host_keys{};
    std::array<std::uint8_t, 8> extended_key_matrix{};
    std::array<spectrum::Ay, 3> ay{};
    std::uint8_t ay_select = 0;
    bool turbosound_en = false;
    std::array<std::array<bool, 2>, 3> ay_stereo{};
    spectrum::Dac dac{3546900, 44100};
    std::array<next::Ctc::Channel, 4> ctc{};
    next::Copper copper;
    std::uint16_t copper_last_vc = 0;
    std::uint8_t im2_mode = 0;
    std::uint8_t im2_vector_base = 0;
    next::Dma dma;
    std::uint32_t frame_ts = 0;
    next::DmaStream dma_stream;
    std::array<next::ClipWindow, 4> working_clips{};
    std::uint8_t border = 0;
    next::PagingPorts paging;
    bool bootrom_active = false;
    std::vector<std::uint8_t> boot_rom = std::vector<std::uint8_t>(0x2000, 0);
    std::uint8_t port_bf3b_ulap_mode = 0;
    std::uint8_t port_bf3b_ulap_index = 0;
    next::Palettes palettes;
    next::Layer2Paging layer2;
    next::Layer2Display layer2_display;
    next::LoRes lores;
    next::Sprites sprites;
    next::Tilemap tilemap;
    std::uint8_t reset_request = 0;
    std::uint8_t nmi_pending = 0;
    bool nr02_gen_mf_nmi = false;
    bool nr02_gen_divmmc_nmi = false;
    std::uint8_t iotrap_cause = 0;
    bool stackless_retn_pending = false;
    next::Ds1307 rtc;
    std::array<next::Uart, 2> uarts{};
    next::Im2Device im2;

    std::uint32_t speed_fraction = 0;
    bool line_memory = false;
    std::uint32_t int_hold = 0;
    bool frame_started = false;
    std::uint32_t carried_frame_ts = 0;
    spectrum::TapePlayer tape_player;
    std::optional<std::string> tape_name;
    std::optional<std::filesystem::path> tape_path;
    bool tape_playing = false;
    std::uint64_t total_tstates = 0;
    std::uint64_t tape_start = 0;  // tape time origin on the `total_tstates` scale
    SdImageStamps sd_stamps{};  // the slots' image files when the state was saved
};

// The payload of a running machine; fails only on a tape path that is not UTF-8.
common::Result<std::vector<std::uint8_t>> encode_next_state(const SpectrumNext& machine);
// A whole payload, written in savestate format `format_version`, into a new
// record; the payload must end where the record does, and outlive it.
common::Result<std::unique_ptr<NextState>> decode_next_state(
    std::span<const std::uint8_t> payload, std::uint16_t format_version = common::StateReader::newest_format);

}  // namespace machines::spectrum_next
