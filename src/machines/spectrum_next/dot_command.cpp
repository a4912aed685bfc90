#include "machines/spectrum_next/dot_command.hpp"

#include <fmt/format.h>

#include "common/log.hpp"
#include "machines/spectrum_next/machine.hpp"

namespace machines::spectrum_next {

namespace {

const common::log::Logger& dot_log() {
    static const common::log::Logger logger = common::log::get("machines::spectrum_next::dot_command");
    return logger;
}

// The fixed code from 0xBE00 to 0xBE5A; the command line's address goes to
// offsets 0x41-0x42.
constexpr std::uint8_t kStubCode[] = {
    0xF3,                          // DI
    0x31, 0xFE, 0xBD,              // LD SP,0xBDFE
    0x21, 0x4C, 0xBE,              // LD HL,0xBE4C: the error catcher
    0xE5,                          // PUSH HL
    0xED, 0x73, 0x3D, 0x5C,        // LD (ERR_SP),SP
    0xFD, 0x21, 0x3A, 0x5C,        // LD IY,ERR_NR
    0x3A, 0x5C, 0x5B,              // LD A,(BANKM)
    0xE6, 0xE8,                    // AND 0xE8
    0xF6, 0x10,                    // OR 0x10
    0x32, 0x5C, 0x5B,              // LD (BANKM),A
    0x01, 0xFD, 0x7F,              // LD BC,0x7FFD
    0xED, 0x79,                    // OUT (C),A: bank 0, ROM bit set
    0x3A, 0x67, 0x5B,              // LD A,(BANK678)
    0xE6, 0xF8,                    // AND 0xF8
    0xF6, 0x04,                    // OR 0x04
    0x32, 0x67, 0x5B,              // LD (BANK678),A
    0x06, 0x1F,                    // LD B,0x1F
    0xED, 0x79,                    // OUT (C),A: ROM 3
    0xED, 0x56,                    // IM 1
    0xFB,                          // EI
    0x3E, 0x2A,                    // LD A,'*'
    0xDD, 0x21, 0x5D, 0xBE,        // LD IX,directory
    0xDD, 0xE5,                    // PUSH IX
    0xE1,                          // POP HL
    0xCF, 0xA9,                    // RST 8: F_CHDIR
    0x06, 0x01,                    // LD B,1
    0x38, 0x12,                    // JR C,store
    0xDD, 0x21, 0x00, 0x00,        // LD IX,command line
    0xDD, 0xE5,                    // PUSH IX
    0xE1,                          // POP HL
    0xCF, 0x8F,                    // RST 8: M_EXECCMD
    0x06, 0x02,                    // LD B,2
    0x18, 0x05,                    // JR store
    0x3A, 0x3A, 0x5C,              // catcher: LD A,(ERR_NR)
    0x06, 0x03,                    // LD B,3
    0x32, 0x5C, 0xBE,              // store: LD (value),A
    0x78,                          // LD A,B
    0x32, 0x5B, 0xBE,              // LD (status),A
    0xF3,                          // DI
    0x18, 0xFE,                    // park: JR park
};
static_assert(sizeof(kStubCode) == 91);

}  // namespace

common::Result<std::vector<std::uint8_t>> build_dot_command_stub(std::string_view directory,
                                                                 std::string_view command_line) {
    const std::size_t needed = directory.size() + command_line.size() + 2;
    if (needed > kDotStubTextRoom) {
        return common::Error(fmt::format("the directory and command line take {} bytes, and the stub has room for {}",
                                         needed, kDotStubTextRoom));
    }
    std::vector<std::uint8_t> stub(std::begin(kStubCode), std::end(kStubCode));
    const auto command_address = static_cast<std::uint16_t>(0xBE5E + directory.size());
    stub[0x41] = static_cast<std::uint8_t>(command_address & 0xFF);
    stub[0x42] = static_cast<std::uint8_t>(command_address >> 8);
    stub.push_back(0);  // status
    stub.push_back(0);  // value
    stub.insert(stub.end(), directory.begin(), directory.end());
    stub.push_back(0);
    stub.insert(stub.end(), command_line.begin(), command_line.end());
    stub.push_back(0);
    return stub;
}

common::Result<void> SpectrumNext::start_dot_command(std::string_view directory, std::string_view command_line) {
    auto stub = build_dot_command_stub(directory, command_line);
    if (!stub) return stub.take_error();
    for (std::size_t k = 0; k < stub->size(); ++k) {
        write_through_slots(static_cast<std::uint16_t>(kDotStubAddress + k), (*stub)[k]);
    }
    z80::set_pc(cpu, kDotStubAddress);
    // A CPU parked in HALT would never reach the stub.
    z80::set_halted(cpu, false);
    dot_command_pending = true;
    dot_command_status_addr = kDotStubStatus;
    dot_command_park_pc = kDotStubPark;
    dot_log()->info("started .{} in {}", command_line, directory);
    return common::success();
}

std::pair<std::uint8_t, std::uint8_t> SpectrumNext::dot_command_result() const {
    constexpr std::uint8_t kNone = 255;
    const std::uint16_t pc = cpu.registers.pc;
    if (!dot_command_pending || (pc != dot_command_park_pc && pc != dot_command_park_pc + 1)) return {kNone, 0};
    const std::uint8_t status = peek_mapped_byte(dot_command_status_addr);
    const std::uint8_t value = peek_mapped_byte(static_cast<std::uint16_t>(dot_command_status_addr + 1));
    if (status >= 1 && status <= 3) return {static_cast<std::uint8_t>(status - 1), value};
    return {kNone, value};
}

}  // namespace machines::spectrum_next
