#pragma once
// Encoders and checked decoders of the Next's device records in the
// savestate payload. Decoders read into the given value and keep the
// reader's first error, so a caller reads on and checks `ok()` once.

#include <cstdint>
#include <memory>
#include <string_view>

#include "common/state_encoding.hpp"
#include "machines/spectrum_next/state.hpp"
#include "sdcard/protocol.hpp"

namespace machines::spectrum_next::records {

// Fails the reader with "{field} {value} is out of range ({min} to {max})" outside those bounds.
void check_within(common::StateReader& in, std::string_view field, std::uint64_t value, std::uint64_t min,
                  std::uint64_t max);
void check_at_most(common::StateReader& in, std::string_view field, std::uint64_t value, std::uint64_t max);

void encode_sd_slot(const sdcard::SdCard* card, common::StateWriter& out);
std::unique_ptr<sdcard::SdCard> decode_sd_slot(common::StateReader& in);

void encode_multiface(const next::Multiface& mf, common::StateWriter& out);
void decode_multiface(common::StateReader& in, next::Multiface& mf);
void encode_mouse(const next::KempstonMouse& mouse, common::StateWriter& out);
void decode_mouse(common::StateReader& in, next::KempstonMouse& mouse);
void encode_dac(const spectrum::Dac& dac, common::StateWriter& out);
// Builds a new DAC at the saved rates with the saved channel values.
void decode_dac(common::StateReader& in, spectrum::Dac& dac);
void encode_ctc_channel(const next::Ctc::Channel& channel, common::StateWriter& out);
void decode_ctc_channel(common::StateReader& in, next::Ctc::Channel& channel);
void encode_dma(const next::Dma& dma, common::StateWriter& out);
void decode_dma(common::StateReader& in, next::Dma& dma);
void encode_dma_stream(const next::DmaStream& stream, common::StateWriter& out);
void decode_dma_stream(common::StateReader& in, next::DmaStream& stream);
void encode_im2(const next::Im2Device& im2, common::StateWriter& out);
void decode_im2(common::StateReader& in, next::Im2Device& im2);
void encode_uart(const next::Uart& uart, common::StateWriter& out);
void decode_uart(common::StateReader& in, next::Uart& uart);
void encode_rtc(const next::Ds1307& rtc, common::StateWriter& out);
void decode_rtc(common::StateReader& in, next::Ds1307& rtc);

// Layer 2 with the palettes and its working clip window.
void encode_layer2(const next::Layer2Paging& paging, const next::Layer2Display& display, const next::ClipWindow& clip,
                   const next::Palettes& palettes, common::StateWriter& out);
void decode_layer2(common::StateReader& in, next::Layer2Paging& paging, next::Layer2Display& display,
                   next::ClipWindow& clip, next::Palettes& palettes);
void encode_lores(const next::LoRes& lores, common::StateWriter& out);
void decode_lores(common::StateReader& in, next::LoRes& lores);
void encode_sprites(const next::Sprites& sprites, common::StateWriter& out);
void decode_sprites(common::StateReader& in, next::Sprites& sprites);
void encode_tilemap(const next::Tilemap& tilemap, const next::ClipWindow& clip, common::StateWriter& out);
void decode_tilemap(common::StateReader& in, next::Tilemap& tilemap, next::ClipWindow& clip);
void encode_copper(const next::Copper& copper, common::StateWriter& out);
void decode_copper(common::StateReader& in, next::Copper& copper);

// A clip window as its four coordinates, then its index byte.
void encode_clip(const next::ClipWindow& clip, common::StateWriter& out);
void decode_clip(common::StateReader& in, next::ClipWindow& clip, std::string_view field);

}  // namespace machines::spectrum_next::records
