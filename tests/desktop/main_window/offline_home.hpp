#pragma once
// A home folder of the test's own whose configuration turns the main
// window's start-up update check off: no test reaches the network.

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "frontend/config/config.hpp"
#include "support/paths.hpp"

namespace desktop::main_window::test {

inline void use_offline_home(const std::string& name) {
    setenv("HOME", test_support::scratch_dir(name).c_str(), 1);
    ASSERT_TRUE(
        frontend::config::update([](frontend::config::Config& config) { config.update.check_enabled = false; }));
}

}  // namespace desktop::main_window::test
