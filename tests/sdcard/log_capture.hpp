#pragma once
// Collects the lines the SD card code logs while a test runs.

#include "support/log_capture.hpp"

namespace sdcard_test {

using test_support::LogLine;

class LogCapture : public test_support::LogCapture {
public:
    LogCapture()
        : test_support::LogCapture({"sdcard", "sdcard::mbr", "sdcard::store", "sdcard::writeback", "sdcard::protocol"}) {}
};

}  // namespace sdcard_test
