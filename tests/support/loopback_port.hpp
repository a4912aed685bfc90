#pragma once
// TCP ports of 127.0.0.1 for tests of listeners. Tests of one build tree and
// of the trees `make test` runs side by side run at the same time: a test
// listens on a port no other test can take, or waits its turn for a fixed one.

#include <cstdint>
#include <string>

#include "common/fd.hpp"

namespace test_support {

// A port held for the test while this lives: a socket with SO_REUSEADDR
// bound to it on every address, never listening. The system then gives the
// port to no bind of port 0 and to no outgoing connection, while a listener
// that sets SO_REUSEADDR too (each of the program's does) binds it, and binds
// it again after closing it.
class ReservedPort {
public:
    ReservedPort();
    std::uint16_t number() const { return number_; }

private:
    common::Fd socket_;
    std::uint16_t number_ = 0;
};

// A fixed port shared by the tests of every tree (the DZRP port), taken in
// turn: an exclusive flock on "quorlan-test-port-<port>.lock" in the system's
// temporary folder, waited for and held while this lives. Once it is held, a
// listener on the port is another program's, named by `holder`.
class FixedPortTurn {
public:
    explicit FixedPortTurn(std::uint16_t port);
    // Empty when the port is free; else why the test cannot have it.
    const std::string& holder() const { return holder_; }

private:
    common::Fd lock_;
    std::string holder_;
};

// A connected client socket, or none when nothing accepts on the port.
common::Fd connect_to(std::uint16_t port);

}  // namespace test_support
