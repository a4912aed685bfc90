#pragma once
// SD media of the Next beyond the machine's own methods: the desktop's slot
// description and the hand-over of open images when a saved state is restored.

#include <array>
#include <optional>

#include "machines/services.hpp"
#include "next/spi.hpp"
#include "sdcard/lib.hpp"
#include "sdcard/protocol.hpp"

namespace machines::spectrum_next {

// The desktop's description of an occupied slot.
SdSlotInfo slot_info(const sdcard::SdCard& card);

// For each slot where both controllers hold a card, the restored card takes
// the running card's store, image path, read-only flag and partition flag;
// its protocol state, counters and overlay stay as restored. A writable card
// whose restored overlay holds sectors, or whose restored CSD differs from
// the running card's, stays copy-on-write until it is ejected, so that the
// image is never written with stale guest state.
void carry_sd_media_over(next::SpiController& restored, next::SpiController& running);

// The image files of both slots as they are now, recorded in a savestate.
using SdImageStamps = std::array<std::optional<sdcard::ImageStamp>, 2>;
SdImageStamps sd_image_stamps(const next::SpiController& spi);

// Warns for each slot where a restored card meets a running card whose image
// is no longer the one the state recorded: the restored guest's view of the
// card's file system is older than the card.
void warn_of_changed_sd_images(const SdImageStamps& saved, const next::SpiController& restored,
                               const next::SpiController& running);

}  // namespace machines::spectrum_next
