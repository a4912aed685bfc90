#pragma once
// The TCP ports this process listens on (debug servers, the UART bridge), so
// that network links opened for the emulated machine can refuse them, and
// the ports those links connect from, so that the listeners can too.

#include <cstdint>

namespace common::listening_ports {

// Records a port once a listener holds it; a port stays recorded for the
// life of the process.
void add(std::uint16_t port);

bool contains(std::uint16_t port);

// The local TCP ports of the connections the emulated machine's network
// links hold, from before they connect until they close, so that the
// listeners can turn such a connection away wherever it was addressed.
void add_guest_link(std::uint16_t port);
void remove_guest_link(std::uint16_t port);
bool is_guest_link(std::uint16_t port);

}  // namespace common::listening_ports
