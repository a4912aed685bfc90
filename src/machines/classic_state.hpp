#pragma once
// Savestate payloads of the classic machines. Each bus lists its saved
// fields in savestate order (`saved_fields`); the encoder and decoder here
// walk such a list, one overload per field type, so the four models share
// one mechanism and differ only in their lists.
//
// The decoder reads into fresh values and keeps the reader's first error;
// range checks of values that index tables or bound loops refuse the
// payload with a message naming the value.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "common/state_encoding.hpp"
#include "machines/machine_kind.hpp"
#include "machines/memory.hpp"
#include "machines/ports.hpp"
#include "machines/ula_counters.hpp"
#include "machines/ula_port.hpp"
#include "spectrum/ay.hpp"
#include "spectrum/fdc.hpp"
#include "spectrum/tape_player.hpp"

namespace machines {

// What a payload must agree with on a model.
struct ModelRules {
    UlaTiming timing;
    bool port_1ffd = false;  // the model has the 0x1FFD paging port
};

class StateEncoder {
public:
    explicit StateEncoder(std::vector<std::uint8_t>& out) : out_(out) {}

    common::StateWriter& writer() { return out_; }
    // The first failure (a tape path that is not UTF-8), if any.
    const std::optional<common::Error>& error() const { return error_; }

    template <class... Fields>
    void fields(const std::tuple<Fields&...>& list) {
        std::apply([&](auto&... field) { (put(field), ...); }, list);
    }

    void put(const Memory16K& memory);
    void put(const Memory48K& memory);
    void put(const BankedMemory& memory);
    void put(const UlaPort& ula) { ula.serialize(out_); }
    void put(const UlaCounters& counters) { encode_counter_record(counters, out_); }
    void put(const UlaPlus& ulaplus);
    void put(const spectrum::Ay& ay) { ay.serialize(out_); }
    void put(const spectrum::TapeQueue& queue) { queue.serialize(out_); }
    void put(const spectrum::TapePlayer& player) { player.serialize(out_); }
    void put(const spectrum::Fdc& fdc) { fdc.serialize(out_); }
    void put(const JoystickButtons& joystick);
    void put(JoystickInterface interface) { out_.variant(static_cast<std::uint32_t>(interface)); }
    void put(spectrum::TapeMode mode) { out_.variant(static_cast<std::uint32_t>(mode)); }
    void put(const std::optional<std::string>& text);
    void put(const std::optional<std::filesystem::path>& path);
    void put(bool value) { out_.boolean(value); }
    void put(std::uint8_t value) { out_.u8(value); }
    void put(std::uint32_t value) { out_.u32(value); }
    void put(std::uint64_t value) { out_.u64(value); }

private:
    common::StateWriter out_;
    std::optional<common::Error> error_;
};

class StateDecoder {
public:
    StateDecoder(common::StateReader& in, const ModelRules& rules) : in_(in), rules_(rules) {}

    common::StateReader& reader() { return in_; }

    template <class... Fields>
    void fields(const std::tuple<Fields&...>& list) {
        std::apply([&](auto&... field) { (get(field), ...); }, list);
    }

    void get(Memory16K& memory);
    void get(Memory48K& memory);
    void get(BankedMemory& memory);
    void get(UlaPort& ula) { take(UlaPort::deserialize(in_), ula); }
    void get(UlaCounters& counters) { take(decode_counter_record(in_, rules_.timing), counters); }
    void get(UlaPlus& ulaplus);
    void get(spectrum::Ay& ay) { take(spectrum::Ay::deserialize(in_), ay); }
    void get(spectrum::TapeQueue& queue) { take(spectrum::TapeQueue::deserialize(in_), queue); }
    void get(spectrum::TapePlayer& player) { take(spectrum::TapePlayer::deserialize(in_), player); }
    void get(spectrum::Fdc& fdc) { take(spectrum::Fdc::deserialize(in_), fdc); }
    void get(JoystickButtons& joystick);
    void get(JoystickInterface& interface);
    void get(spectrum::TapeMode& mode);
    void get(std::optional<std::string>& text);
    void get(std::optional<std::filesystem::path>& path);
    void get(bool& value) { value = in_.boolean(); }
    void get(std::uint8_t& value) { value = in_.u8(); }
    void get(std::uint32_t& value) { value = in_.u32(); }
    void get(std::uint64_t& value) { value = in_.u64(); }

private:
    template <class T>
    void take(common::Result<T> decoded, T& out) {
        if (decoded) {
            out = std::move(*decoded);
        } else if (in_.ok()) {
            in_.fail(decoded.error().message());
        }
    }

    common::StateReader& in_;
    const ModelRules& rules_;
};

// Moves each field of `from` into the matching field of `to`.
template <class... Fields>
void move_fields(const std::tuple<Fields&...>& to, const std::tuple<Fields&...>& from) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((std::get<I>(to) = std::move(std::get<I>(from))), ...);
    }(std::index_sequence_for<Fields...>{});
}

}  // namespace machines
