/*
 * Encodes and decodes the savestate field types that need more than a one-line call. Each `get`
 * must read in the order its `put` writes, so a change to one side needs the same change on the
 * other. Failures don't stop the walk: they are kept in the encoder's `error_` or in the reader,
 * and the caller must check them afterwards.
 */
#include "machines/classic_state.hpp"

#include "common/state_values.hpp"

namespace machines {
namespace {

// Bounds the value before it is cast to the enum, so it must grow along with the enumerators.
constexpr std::uint32_t kJoystickInterfaces = 4;
constexpr std::uint32_t kTapeModes = 2;

}  // namespace

void StateEncoder::put(const Memory16K& memory) {
    out_.bytes(memory.rom);
    out_.bytes(memory.ram);
}

void StateEncoder::put(const Memory48K& memory) {
    out_.bytes(memory.rom);
    out_.bytes(memory.ram);
}

void StateEncoder::put(const BankedMemory& memory) {
    out_.bytes(memory.rom);
    out_.bytes(memory.ram);
    out_.u8(memory.port_7ffd());
    out_.boolean(memory.paging_locked());
    out_.u8(memory.port_1ffd());
}

void StateEncoder::put(const UlaPlus& ulaplus) {
    out_.raw(ulaplus.palette);
    out_.u8(ulaplus.index);
    out_.boolean(ulaplus.mode);
}

void StateEncoder::put(const JoystickButtons& joystick) { common::encode_flags8(joystick, out_); }

void StateEncoder::put(const std::optional<std::string>& text) { common::encode_option_string(text, out_); }

void StateEncoder::put(const std::optional<std::filesystem::path>& path) {
    auto written = common::encode_option_path(path, out_);
    // Only the first failure is kept; a later bad path doesn't replace it.
    if (!written && !error_) error_ = written.take_error();
}

void StateDecoder::get(Memory16K& memory) {
    in_.exact_bytes(memory.rom);
    in_.exact_bytes(memory.ram);
}

void StateDecoder::get(Memory48K& memory) {
    in_.exact_bytes(memory.rom);
    in_.exact_bytes(memory.ram);
}

void StateDecoder::get(BankedMemory& memory) {
    in_.exact_bytes(memory.rom);
    in_.exact_bytes(memory.ram);
    const std::uint8_t port_7ffd = in_.u8();
    const bool locked = in_.boolean();
    const std::uint8_t port_1ffd = in_.u8();
    // Testing `ok()` first keeps an earlier read error from being masked. With `port_1ffd` false,
    // a stored 4 is refused and 0 passes.
    if (in_.ok() && port_1ffd != 0 && !rules_.port_1ffd) {
        in_.fail("port 0x1FFD value " + std::to_string(port_1ffd) + " on a model without that port (expected 0)");
    }
    // Saved order is 0x7FFD, lock, 0x1FFD, but the arguments go port, port, lock. This runs even
    // after a failure, so the memory counts only if the reader is still ok.
    memory.set_paging(port_7ffd, port_1ffd, locked);
}

void StateDecoder::get(UlaPlus& ulaplus) {
    in_.raw(ulaplus.palette);
    ulaplus.index = in_.u8();
    ulaplus.mode = in_.boolean();
}

// On failure `take` leaves the target as it was.
void StateDecoder::get(JoystickButtons& joystick) { take(common::decode_flags8(in_), joystick); }

void StateDecoder::get(JoystickInterface& interface) {
    interface = static_cast<JoystickInterface>(in_.variant(kJoystickInterfaces));
}

void StateDecoder::get(spectrum::TapeMode& mode) { mode = static_cast<spectrum::TapeMode>(in_.variant(kTapeModes)); }

void StateDecoder::get(std::optional<std::string>& text) { take(common::decode_option_string(in_), text); }

void StateDecoder::get(std::optional<std::filesystem::path>& path) { take(common::decode_option_path(in_), path); }

}  // namespace machines
