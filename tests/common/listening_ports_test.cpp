#include "common/listening_ports.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// A detached link thread may end while the process exits: its port must find
// the registry whole. The exit handler is registered before the registry is
// first used, so it runs after the registry's statics would be destroyed.
TEST(ListeningPorts, AGuestLinkCanLeaveWhileTheProcessExits) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atexit([] {
                const bool held = common::listening_ports::is_guest_link(4242);
                common::listening_ports::remove_guest_link(4242);
                std::_Exit(held && !common::listening_ports::is_guest_link(4242) ? 0 : 1);
            });
            common::listening_ports::add_guest_link(4242);
            std::exit(2);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
