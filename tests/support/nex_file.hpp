#pragma once
// .nex file fixtures built by the tests.

#include <algorithm>
#include <cstdint>
#include <vector>

namespace test_support {

// A .nex file holding `code` at the start of bank 2 (0x8000-0xBFFF), started
// at PC 0x8000 with SP 0xBFF0; the bank follows the 512-byte header.
inline std::vector<std::uint8_t> bank2_nex_file(const std::vector<std::uint8_t>& code) {
    std::vector<std::uint8_t> file(512, 0);
    const char signature[] = "NextV1.2";
    std::copy_n(signature, 8, file.begin());
    file[9] = 1;      // one bank
    file[12] = 0xF0;  // SP 0xBFF0
    file[13] = 0xBF;
    file[14] = 0x00;  // PC 0x8000
    file[15] = 0x80;
    file[18 + 2] = 1;  // bank 2 present
    std::vector<std::uint8_t> bank(16384, 0);
    std::copy(code.begin(), code.end(), bank.begin());
    file.insert(file.end(), bank.begin(), bank.end());
    return file;
}

}  // namespace test_support
