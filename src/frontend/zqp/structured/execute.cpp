/*
 * Turns one JSON request line into one JSON reply line. A line is parsed, its command and
 * controller name are checked, and the command is split into words for the argument check before
 * control::execute runs the original text. The text reply then goes through command_reply, which
 * turns it into an error or a result with data and status. Each check that fails returns its own
 * error reply at once, so a refused request does not reach control::execute.
 */
#include "frontend/zqp/structured/execute.hpp"

#include <cmath>
#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "common/ascii.hpp"
#include "frontend/zqp/control.hpp"
#include "frontend/zqp/replies.hpp"
#include "frontend/zqp/status.hpp"
#include "frontend/zqp/structured/checks.hpp"
#include "frontend/zqp/structured/classify.hpp"
#include "frontend/zqp/structured/data.hpp"
#include "frontend/zqp/structured/request.hpp"

namespace frontend::zqp::structured {
namespace {

using json = nlohmann::json;

constexpr std::size_t kMaxCommandBytes = 65536;
constexpr std::string_view kWhiteSpace = " \t\r\n\f\v";

std::string error_reply(const json& id, std::string_view code, std::string_view message) {
    return json_text({{"error", {{"code", code}, {"message", message}}}, {"id", id}});
}

// Below U+0020, U+007F, and U+0080 to U+009F (C2 80 to C2 9F).
bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) return true;
        if (byte == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

bool is_one_command(const Request& request) {
    const std::string_view command = request.command;
    // Tab, CR and LF count as control characters, so a command cannot carry a second line.
    if (command.size() > kMaxCommandBytes || has_control_character(command)) return false;
    const auto first = command.find_first_not_of(kWhiteSpace);
    // A blank command is refused, as is one starting with `{`, which would be a structured request
    // inside another.
    if (first == std::string_view::npos || command[first] == '{') return false;
    return control::is_valid_name(request.controller);
}

// Whole floats as integers, as every JSON reader writes them back.
void write_whole_floats_as_integers(json& value) {
    if (value.is_number_float()) {
        const double number = value.get<double>();
        constexpr double kExact = 9007199254740992.0;  // 2^53
        // 2.0 becomes 2, while 2.5, infinities and NaN stay floats; below 2^53 in size the cast to
        // int64 is exact.
        if (std::trunc(number) == number && std::fabs(number) < kExact) value = static_cast<std::int64_t>(number);
        return;
    }
    if (value.is_structured()) {
        for (json& item : value) write_whole_floats_as_integers(item);
    }
}

// The reply line to a command's text reply.
std::string command_reply(const json& id, const Words& words, const std::string& reply, CommandContext& context) {
    if (const auto code = classify_reply(words, reply)) return error_reply(id, *code, reply);
    json success{{"id", id},
                 {"result",
                  {{"data", command_data(words, reply, context)},
                   {"status", status_object(context.machine, context.session)},
                   {"text", reply}}}};
    write_whole_floats_as_integers(success);
    return json_text(success);
}

bool is_reserved(std::string_view controller) { return controller == control::kDesktop || controller == control::kDzrp; }

}  // namespace

std::string reply_without_machine(std::string_view line, std::string_view why) {
    auto read = read_request(line);
    if (!read) return error_reply(nullptr, "invalid_request", read.error().to_string());
    // Only the JSON request has been checked here, so even a blank command gets this answer.
    return error_reply(read->id, "command_failed", why);
}

std::string execute(std::string_view line, CommandContext& context) {
    auto read = read_request(line);
    // A failed read yields no id, so the reply carries null.
    if (!read) return error_reply(nullptr, "invalid_request", read.error().to_string());
    const Request& request = *read;
    const json id = request.id;
    if (!is_one_command(request)) return error_reply(id, "invalid_command", "one ZQP command expected");
    if (is_reserved(request.controller)) {
        return error_reply(id, "invalid_controller", "desktop and dzrp are reserved controller names");
    }
    const Words words = split_words(request.command);
    if (auto refused = check_command(words, context.machine, context.session)) {
        // The code hangs on the wording of check_command's message: text without "not supported"
        // is reported as invalid_arguments.
        const bool unsupported = refused->find("not supported") != std::string::npos;
        return error_reply(id, unsupported ? "unsupported" : "invalid_arguments", *refused);
    }
    // A command of nothing but wider Unicode space, such as U+3000, passes is_one_command yet
    // gives no words.
    const std::string w0 = words.empty() ? std::string() : common::lower_ascii(words[0]);
    if (w0 == "q" || w0 == "quit") return error_reply(id, "invalid_command", "close the transport to disconnect");
    // The reply may come after this function has returned, so the second lambda owns copies of id
    // and words; the first borrows locals and must run before the return.
    return finish_reply(
        context, [&] { return control::execute(request.controller, request.command, context); },
        [id, words](std::string reply, CommandContext& now) { return command_reply(id, words, reply, now); });
}

}  // namespace frontend::zqp::structured
