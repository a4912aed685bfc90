#pragma once
// The TCP ports this process listens on (debug servers, the UART bridge), so
// that network links opened for the emulated machine can refuse them.

#include <cstdint>

namespace common::listening_ports {

// Records a port once a listener holds it; a port stays recorded for the
// life of the process.
void add(std::uint16_t port);

bool contains(std::uint16_t port);

}  // namespace common::listening_ports
