/*
 * Checks and runs the `sd` and `audio` command lines. Each command first calls its own
 * check_arguments, which returns the refusal text or none, and reads its words without further
 * tests once that passes, so the checks and the reads must change together. Status queries are
 * answered while the machine runs; the forms that change something need it paused. Success ends in
 * a JSON status taken after the change, while failures come back as text beginning with `error: `.
 */
#include "frontend/zqp/media_commands.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "frontend/zqp/readers.hpp"
#include "frontend/zqp/replies.hpp"

namespace frontend::zqp {

namespace sd {

// The shape is tested first, then machine kind, slot and pause, so the first mismatch in that
// order is the one reported. A bare `sd` passes and behaves as `sd status`, on any machine kind.
std::optional<std::string> check_arguments(std::span<const std::string> words, const machines::Machine& machine,
                                           bool paused) {
    const std::size_t n = words.size();
    if (n < 2) return std::nullopt;
    const std::string& sub = words[1];
    if (sub == "status" && n == 2) return std::nullopt;
    const bool unmount = sub == "unmount" && n == 3;
    const bool mount = sub == "mount" && n == 5 && (words[4] == "writable" || words[4] == "read_only_overlay");
    if (!unmount && !mount) {
        return "usage: sd status | sd mount <0|1> <path> <read_only_overlay|writable> | sd unmount <0|1>";
    }
    if (machine.kind() != machines::MachineKind::SpectrumNext) return "SD mounting not supported by this machine";
    if (words[2] != "0" && words[2] != "1") return "SD slot must be 0 or 1";
    if (!paused) return "pause execution before changing SD media";
    return std::nullopt;
}

std::string sd_command(std::span<const std::string> words, machines::Machine& machine, bool paused) {
    if (auto refused = check_arguments(words, machine, paused)) return "error: " + *refused;
    if (words.size() > 2) {
        // The check has left just 0 and 1, so the comparison yields the slot number itself.
        const auto slot = static_cast<std::uint8_t>(words[2] == "1");
        if (words[1] == "mount") {
            if (auto mounted = machine.mount_sd(slot, words[3], words[4] == "read_only_overlay"); !mounted) {
                return "error: SD mount failed: " + mounted.error().to_string();
            }
        } else {
            machine.eject_sd(slot);
        }
    }
    return json_text(machine.sd_status());
}

}  // namespace sd

namespace audio {
namespace {

// The position in this list is the source number handed to the machine: `mixed` is 0 and `dac` is
// 3, so reordering the names changes the numbers sent.
constexpr std::array<std::string_view, 4> kSources{"mixed", "beeper", "ay", "dac"};
constexpr std::uint32_t kMaxFrames = 10000;

std::optional<std::uint8_t> source_number(std::string_view name) {
    const auto found = std::find(kSources.begin(), kSources.end(), name);
    if (found == kSources.end()) return std::nullopt;
    return static_cast<std::uint8_t>(found - kSources.begin());
}

// The capture status with its keys sorted, as every JSON reply has them.
nlohmann::json sorted(const std::optional<nlohmann::ordered_json>& status) {
    // No capture to report becomes JSON null, so the `capture` key is still present.
    if (!status) return nullptr;
    // ordered_json keeps insertion order while nlohmann::json sorts its keys, so a round trip
    // through text does the sorting.
    return nlohmann::json::parse(status->dump());
}

std::string status_reply(const machines::Machine& machine) {
    const std::vector<std::string> sources = machine.audio_sources();
    const nlohmann::json reply = {
        {"capture", sorted(machine.audio_capture_status())},
        {"sources", sources},
        {"supported", !sources.empty()},
    };
    return json_text(reply);
}

}  // namespace

std::optional<std::string> check_arguments(std::span<const std::string> words, const machines::Machine& machine,
                                           bool paused) {
    const std::size_t n = words.size();
    if (n < 2) return std::nullopt;
    const std::string& sub = words[1];
    if (sub == "status" && n == 2) return std::nullopt;
    const bool finish = sub == "finish" && n == 2;
    const bool capture = sub == "capture" && n == 5;
    if (!finish && !capture) {
        return "usage: audio status | audio capture <mixed|beeper|ay|dac> <frames> <path> | audio finish";
    }
    if (capture) {
        if (!source_number(words[2])) return "unknown audio source";
        // A known source name may still be absent on this machine, hence a second test with its
        // own message.
        const auto offered = machine.audio_sources();
        if (std::find(offered.begin(), offered.end(), words[2]) == offered.end()) {
            return "audio source not supported by this machine";
        }
        const auto frames = parse_decimal(words[3]);
        // Zero frames pass here; 10001 and words such as `$10` do not.
        if (!frames || *frames > kMaxFrames) return "audio frames must be 0..10000 in decimal";
        if (machine.audio_capture_active()) return "audio capture already active";
    }
    if (!paused) return "pause execution before changing audio capture";
    return std::nullopt;
}

std::string audio_command(std::span<const std::string> words, machines::Machine& machine,
                          session::DebugSession& session) {
    if (auto refused = check_arguments(words, machine, session.paused)) return "error: " + *refused;
    if (words.size() == 2 && words[1] == "finish") {
        (void)machine.finish_audio_capture("stop");
    } else if (words.size() == 5) {
        // This and the source number are dereferenced untested because the check has read the same
        // words.
        const std::uint32_t frames = *parse_decimal(words[3]);
        if (auto started = machine.start_audio_capture(words[4], *source_number(words[2]), frames); !started) {
            return "error: audio capture failed: " + started.error().message();
        }
        // The capture starts before the run that fills it; when the run is refused, the capture is
        // finished at once so that it is not left open without a run.
        if (auto run = session.start_bounded_run(frames, machine.frame_count()); !run) {
            (void)machine.finish_audio_capture("start_failed");
            return "error: " + run.error().message();
        }
    }
    return status_reply(machine);
}

}  // namespace audio

std::string sd_words(const Words& words, CommandContext& context) {
    return sd::sd_command(words, context.machine, context.session.paused);
}

std::string audio_words(const Words& words, CommandContext& context) {
    return audio::audio_command(words, context.machine, context.session);
}

}  // namespace frontend::zqp
