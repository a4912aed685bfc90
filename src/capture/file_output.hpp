#pragma once
// Plain file output shared by the writers: whole writes at an offset.

#include <cstdint>
#include <span>

#include "common/result.hpp"

namespace capture {

// Writes every byte at `offset`, retrying short and interrupted writes, and
// advances `offset` by what was written.
common::Result<void> write_all_at(int fd, std::span<const std::uint8_t> bytes, std::uint64_t& offset);
// The same, returning 0 or the errno value; allocates nothing.
int write_all_at_errno(int fd, std::span<const std::uint8_t> bytes, std::uint64_t& offset);

}  // namespace capture
