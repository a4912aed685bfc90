#pragma once
// SD card media and bounded audio capture; both change only a paused machine.

#include <optional>
#include <span>
#include <string>

#include "frontend/zqp/dispatch.hpp"

namespace frontend::zqp {

namespace sd {
// Why the `sd` line (the command word first) cannot run, or none.
std::optional<std::string> check_arguments(std::span<const std::string> words, const machines::Machine& machine,
                                           bool paused);
std::string sd_command(std::span<const std::string> words, machines::Machine& machine, bool paused);
}  // namespace sd

namespace audio {
// Why the `audio` line (the command word first) cannot run, or none.
std::optional<std::string> check_arguments(std::span<const std::string> words, const machines::Machine& machine,
                                           bool paused);
std::string audio_command(std::span<const std::string> words, machines::Machine& machine,
                          session::DebugSession& session);
}  // namespace audio

// The dispatcher's entries.
std::string sd_words(const Words& words, CommandContext& context);
std::string audio_words(const Words& words, CommandContext& context);

}  // namespace frontend::zqp
