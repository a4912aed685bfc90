#pragma once
// The dot-command stub: Z80 code at 0xBE00 that changes the esxDOS current
// directory, runs a command line through M_EXECCMD and parks at 0xBE59 with
// a status byte at 0xBE5B and a value byte after it.

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace machines::spectrum_next {

inline constexpr std::uint16_t kDotStubAddress = 0xBE00;
inline constexpr std::uint16_t kDotStubStatus = 0xBE5B;
inline constexpr std::uint16_t kDotStubPark = 0xBE59;
// Room for the directory and command line with their terminating zeros.
inline constexpr std::size_t kDotStubTextRoom = 387;

// The stub's bytes for this directory and command line, copied as given;
// an error when they do not fit.
common::Result<std::vector<std::uint8_t>> build_dot_command_stub(std::string_view directory,
                                                                 std::string_view command_line);

}  // namespace machines::spectrum_next
