#pragma once
// The Next's state as one JSON document for people and tools: one builder per
// member, each reading one part of the machine and changing nothing. Object
// keys come out in byte order (plain `nlohmann::json`); an enumeration
// without data is its name, one with data an object keyed by its name.
// Member names are those of the savestate record (state.cpp).

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>

#include <nlohmann/json.hpp>

#include "next/copper.hpp"
#include "next/ctc.hpp"
#include "next/divmmc.hpp"
#include "next/dma.hpp"
#include "next/im2.hpp"
#include "next/kempston_mouse.hpp"
#include "next/layer2.hpp"
#include "next/layers.hpp"
#include "next/multiface.hpp"
#include "next/nextreg.hpp"
#include "next/palettes.hpp"
#include "next/rtc.hpp"
#include "next/spi.hpp"
#include "next/sprites.hpp"
#include "next/uart.hpp"
#include "sdcard/protocol.hpp"
#include "spectrum/ay.hpp"
#include "spectrum/dac.hpp"
#include "z80/cpu.hpp"

namespace machines::spectrum_next::debug_json {

using nlohmann::json;

// Inside `bus` no array is longer than this; a longer one is written as its length.
inline constexpr std::size_t kLongestArray = 512;

// {"_elided_len": length}
json elided(std::size_t length);
// Replaces every array of more than `kLongestArray` elements, at any depth,
// by `elided` of its length; shorter arrays are examined element by element.
void elide_large_arrays(json& value);

// A list of numbers, or only its length when longer than `kLongestArray`:
// a long list is never built.
template <class Range>
json listed(const Range& values) {
    const std::size_t length = std::size(values);
    if (length > kLongestArray) return elided(length);
    json list = json::array();
    list.get_ref<json::array_t&>().reserve(length);
    for (const auto& value : values) list.push_back(value);
    return list;
}

// A present byte, or null.
json optional_byte(const std::optional<std::uint8_t>& value);
// A finite double keeps its fraction when written; NaN and the infinities are null.
json real(double value);

// The processor: `core` with its 28 members, `int_active` and `frame_ts`.
json cpu(const z80::Cpu& core, bool int_active, std::uint32_t frame_ts);

// Storage, DMA, timer, serial and interrupt devices (debug_state_devices.cpp).
json spi(const next::SpiController& spi);
json sd_card(const sdcard::SdCard& card);
json divmmc(const next::DivMmc& divmmc);
json multiface(const next::Multiface& multiface);
json dma(const next::Dma& dma);
json dma_stream(const next::DmaStream& stream);
json ctc(const next::Ctc& ctc);
json uart(const next::UartPair& uarts);
json rtc(const next::Ds1307& rtc);
json im2(const next::Im2Device& im2);

// Video, sound and input devices (debug_state_video_sound.cpp).
json layer2(const next::Layer2Paging& paging, const next::Layer2Display& display, const next::ClipWindow& clip,
            const next::Palettes& palettes);
json lores(const next::LoRes& lores);
json sprites(const next::Sprites& sprites);
json tilemap(const next::Tilemap& tilemap, const next::ClipWindow& clip);
json copper(const next::Copper& copper);
json ay(const spectrum::Ay& chip);
json ay_pan(const std::array<std::array<bool, 2>, 3>& enables);
json dac(const spectrum::Dac& dac);
// Joystick bits 0-7: right, left, down, up, fire, fire2, a, start.
json kempston(std::uint8_t bits);
json mouse(const next::KempstonMouse& mouse);

}  // namespace machines::spectrum_next::debug_json
