#pragma once
// TZX files: a header and a list of typed blocks (data, tones, pulses, flow
// control, information). The reader keeps what playback needs.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/result.hpp"

namespace spectrum {
namespace tzx {

// Pulse lengths are T-states, pauses milliseconds; `used_bits` is the number
// of bits of the last data byte that are played, most significant first.

struct StandardData {  // 0x10
    std::uint16_t pause = 0;
    std::vector<std::uint8_t> data;
};

struct TurboData {  // 0x11
    std::uint16_t pilot_pulse = 0;
    std::uint16_t sync1_pulse = 0;
    std::uint16_t sync2_pulse = 0;
    std::uint16_t zero_pulse = 0;
    std::uint16_t one_pulse = 0;
    std::uint16_t pilot_count = 0;
    std::uint16_t pause = 0;
    std::uint8_t used_bits = 8;
    std::vector<std::uint8_t> data;
};

struct PureTone {  // 0x12
    std::uint16_t pulse = 0;
    std::uint16_t count = 0;
};

struct PulseSequence {  // 0x13
    std::vector<std::uint16_t> pulses;
};

struct PureData {  // 0x14
    std::uint16_t zero_pulse = 0;
    std::uint16_t one_pulse = 0;
    std::uint16_t pause = 0;
    std::uint8_t used_bits = 8;
    std::vector<std::uint8_t> data;
};

struct DirectRecording {  // 0x15
    std::uint16_t tstates_per_sample = 0;
    std::uint16_t pause = 0;
    std::uint8_t used_bits = 8;
    std::vector<std::uint8_t> samples;
};

// A symbol is the pulse lengths played for it, in order (possibly none).
using Symbol = std::vector<std::uint16_t>;

struct PilotEntry {
    std::uint8_t symbol = 0;
    std::uint16_t repetitions = 0;
};

struct GeneralizedData {  // 0x19
    std::uint16_t pause = 0;
    std::uint32_t data_symbol_count = 0;  // TOTD
    std::uint8_t bits_per_symbol = 1;     // NB
    std::vector<Symbol> pilot_symbols;
    std::vector<PilotEntry> pilot_stream;
    std::vector<Symbol> data_symbols;
    std::vector<std::uint8_t> data_stream;  // NB-bit symbol indices, most significant first
};

// A generalized data block as the tape holds it: out of line, since such
// blocks are rare and their tables large, so that every other block costs
// little more than its bytes.
class GeneralizedBlock {
public:
    GeneralizedBlock(GeneralizedData block) : block_(std::make_shared<const GeneralizedData>(std::move(block))) {}
    const GeneralizedData& operator*() const { return *block_; }
    const GeneralizedData* operator->() const { return block_.get(); }

private:
    std::shared_ptr<const GeneralizedData> block_;
};

struct Pause {  // 0x20; 0 ms stops the tape
    std::uint16_t duration = 0;
};

struct GroupStart {  // 0x21
    std::string name;
};

struct GroupEnd {};  // 0x22

struct Jump {  // 0x23
    std::int16_t offset = 0;
};

struct LoopStart {  // 0x24
    std::uint16_t repetitions = 0;
};

struct LoopEnd {};  // 0x25

struct CallSequence {  // 0x26
    std::vector<std::int16_t> offsets;
};

struct Return {};          // 0x27
struct SelectBlock {};     // 0x28
struct StopIf48K {};       // 0x2A

struct SetSignalLevel {  // 0x2B
    bool level = false;
};

struct EmulationInfo {};  // 0x34
struct Info {};           // 0x30-0x33, 0x35, 0x5A

struct Unrecognised {
    std::uint8_t id = 0;
};

}  // namespace tzx

using TzxBlock = std::variant<tzx::StandardData, tzx::TurboData, tzx::PureTone, tzx::PulseSequence, tzx::PureData,
                              tzx::DirectRecording, tzx::GeneralizedBlock, tzx::Pause, tzx::GroupStart, tzx::GroupEnd,
                              tzx::Jump, tzx::LoopStart, tzx::LoopEnd, tzx::CallSequence, tzx::Return,
                              tzx::SelectBlock, tzx::StopIf48K, tzx::SetSignalLevel, tzx::EmulationInfo, tzx::Info,
                              tzx::Unrecognised>;

namespace tzx {

// A TZX of more blocks is refused: playback visits at most this many blocks.
inline constexpr std::size_t max_blocks = std::size_t{1} << 22;

// Splits a whole TZX file into its blocks, in file order.
common::Result<std::vector<TzxBlock>> parse(std::span<const std::uint8_t> bytes);

}  // namespace tzx
}  // namespace spectrum
