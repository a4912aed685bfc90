#pragma once
// SD media of the Next beyond the machine's own methods: the desktop's slot
// description and the hand-over of open images when a saved state is restored.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "machines/services.hpp"
#include "next/spi.hpp"
#include "sdcard/lib.hpp"
#include "sdcard/protocol.hpp"

namespace machines::spectrum_next {

// The desktop's description of an occupied slot.
SdSlotInfo slot_info(const sdcard::SdCard& card);

// The image files of both slots as they are now, recorded in a savestate.
using SdImageStamps = std::array<std::optional<sdcard::ImageStamp>, 2>;
SdImageStamps sd_image_stamps(const next::SpiController& spi);

// What a restore makes of each slot; the media stay what they are. Where
// both controllers hold a card, the restored card takes the running card's
// store, image path, read-only flag, partition flag and counters; its
// protocol state and overlay stay as restored. A writable card whose
// restored overlay holds sectors, or whose restored CSD differs from the
// running card's, stays copy-on-write until it is ejected, so that the image
// is never written with stale guest state; an image that is no longer the
// one `saved` recorded is warned of. A restored card with no running card
// has no image here: the slot is left empty. A running card whose slot the
// state has empty is taken out, its copy-on-write changes told as
// discarded. Each warning is logged and returned.
std::vector<std::string> restore_sd_slots(const SdImageStamps& saved, next::SpiController& restored,
                                          next::SpiController& running);

}  // namespace machines::spectrum_next
