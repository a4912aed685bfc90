#pragma once
// This host's own network addresses, as the system lists them at the moment
// of asking, so that connections made for the emulated machine can tell
// when they would come back to this host.

#include <sys/socket.h>

namespace common {

// Whether the address (IPv4 or IPv6, an IPv4-mapped IPv6 address read as
// its IPv4 form) is one of this host's: loopback, unspecified, or an
// address of any of its interfaces. True as well when the interfaces
// cannot be listed.
bool is_host_address(const sockaddr_storage& address);

}  // namespace common
