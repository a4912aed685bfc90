/*
 * Holds the text and noise bytes an ESP module sends at boot as one constant, and hands it out as
 * a view. The bytes are sent as they stand, so line ends and unprintable values are part of the
 * data.
 */
#include "frontend/esp/esp_at.hpp"

namespace frontend::esp {

namespace {

// The ROM's boot messages, the 74880-baud noise the guest sees at its own
// rate, then the firmware's ready line.
constexpr char boot_log[] =
    "\r\n"
    " ets Jan  8 2013,rst cause:2, boot mode:(3,7)\r\n"
    "\r\n"
    "load 0x40100000, len 2408, room 16 \r\n"
    "tail 8\r\n"
    "chksum 0xe5\r\n"
    "load 0x3ffe8000, len 776, room 0 \r\n"
    "tail 8\r\n"
    "chksum 0x84\r\n"
    "load 0x3ffe8310, len 632, room 0 \r\n"
    "tail 8\r\n"
    "chksum 0xd8\r\n"
    "csum 0xd8\r\n"
    "\r\n"
    "2nd boot version : 1.6\r\n"
    "  SPI Speed      : 40MHz\r\n"
    "  SPI Mode       : QIO\r\n"
    "  SPI Flash Size & Map: 8Mbit(512KB+512KB)\r\n"
    "jump to run user1 @ 1000\r\n"
    "\r\n"
    "\x8c\x1c\x02\x07\x12\x82\x6e\xc7\x12\x72\x90\xf2\x6e\x7c\xec\x0c"
    "\xc4\x0c\x24\x6c\x60\x02\x8c\x1c\x72\x12\x6c\xc4\x6c\x12\xe4\x0c"
    "\x0c\x0c\x6c\x60\x02\x8c\x1c\x72\x12\x6c\xc7\x6c\x12\xe4\x0c\x0c"
    "\x0c\x6c\x60\x02\x8c\x1c\x72\x12\x6c\x0c\x24\x12\xe4\x0c\x0c\x6c"
    "\x6c\x60\x02\x72\x6c\x24\x10\x72\x6c\x8c\x12\x62\x62\x0c\xc4\x8c"
    "\x62\x8c\x62\x0c\x62\x72\x02\x02\xec\x24\x0c\x12\x12\x62\x07\xf2"
    "\x6e\x27\x12\x6e\x6e\x82\x02\x0c\x02\x6c\x92\x1e\x02\x0c\x6c\x0c"
    "\xc4\x0c\x6c\x8c\x04\x6c\x6c\xcc\x6c\xc4\xe4\xc4\xec\x24\x60\x02"
    "\x80\x02\x6e\x02\x8c\x12\x62\x62\x0c\x6c\x0c\x6c\x24\x04\x62\x0c"
    "\x02\x02\x8c\x12\x62\x62\x0c\x6c\x0c\x8c\x62\x1c\x72\x6c\x72\x6c"
    "\r\nready\r\n";

// `sizeof` counts the terminating NUL, hence the minus one. The check stops the build if an edit
// adds or loses a byte.
static_assert(sizeof boot_log - 1 == 549);

}  // namespace

// The length is given explicitly, leaving out the NUL. The array has static storage, so the view
// stays valid for the whole run.
std::string_view esp_boot_log() { return {boot_log, sizeof boot_log - 1}; }

}  // namespace frontend::esp
