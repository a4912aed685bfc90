/*
 * Turns the command-line words into a filled Cli, or into a ParseExit carrying an exit code and
 * the text to show. Parser::run() reads the words left to right through next_word(), take_option()
 * and check_and_store(), then fills in defaults, and last checks the finished values. A step
 * returns nullopt to go on and a ParseExit to stop, so the first problem met is the one reported.
 * Each value passes through Converted, which separates the checks by ValueKind from the storing by
 * field type. jaro_winkler() ranks names for the tips.
 */
#include "cli/options/parser.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <charconv>
#include <optional>
#include <type_traits>

#include <fmt/format.h>

#include "cli/options/help.hpp"
#include "cli/options/options.hpp"
#include "common/utf8.hpp"
#include "debugger/remote/socket.hpp"
#include "frontend/headless/input_script.hpp"

namespace cli::options {
namespace {

// Lowest score that earns a tip; a score equal to it still counts.
constexpr double kSimilar = 0.8;

// A value after its kind's checks.
struct Converted {
    Path path;
    std::string text;
    std::uint64_t number = 0;
    std::size_t word = 0;
};

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename T>
T make(const Converted& value) {
    if constexpr (std::is_same_v<T, Path>) {
        return value.path;
    } else if constexpr (std::is_same_v<T, std::string>) {
        return value.text;
    } else if constexpr (std::is_same_v<T, IpAddress>) {
        return IpAddress{value.text};
    } else if constexpr (std::is_enum_v<T>) {
        // The number match_word() returned becomes the enum value as is, so a word list and its
        // enum must agree.
        return static_cast<T>(value.word);
    } else {
        // The range check made for the option's kind keeps this narrowing lossless, so an 8-bit
        // field must go with Unsigned8.
        return static_cast<T>(value.number);
    }
}

template <typename T>
void assign(T& target, const Converted& value) {
    if constexpr (std::is_same_v<T, bool>) {
        target = true;
    } else if constexpr (std::is_same_v<T, std::vector<Path>>) {
        target.push_back(value.path);
    } else if constexpr (IsOptional<T>::value) {
        target = make<typename T::value_type>(value);
    } else {
        target = make<T>(value);
    }
}

// The visitor is compiled for every member type in Field, so a type added there must be one that
// assign() and make() can handle.
void store(const OptionSpec& option, const Converted& value, Cli& cli) {
    std::visit([&](auto member) { assign(cli.*member, value); }, option.field);
}

std::string shown(std::string_view bytes) { return common::escape_controls(common::utf8_lossy(bytes)); }

// The candidate most like `typed`, when one reaches the threshold; the first
// of equals wins.
template <typename Names>
std::optional<std::string_view> most_similar(std::string_view typed, const Names& names) {
    std::optional<std::string_view> best;
    double best_score = kSimilar;
    for (std::string_view name : names) {
        const double score = jaro_winkler(typed, name);
        // The first candidate may equal the threshold, later ones must beat the best so far:
        // scores of 0.80, 0.90 and 0.90 end with the second.
        if (score >= best_score && (!best || score > best_score)) {
            best = name;
            best_score = score;
        }
    }
    return best;
}

// Signed decimal first, then the range; the reasons of the integer reader.
std::optional<std::string> read_integer(std::string_view text, std::uint64_t max, std::uint64_t& out) {
    // Each text returned is the reason for a refusal, and `out` is written only on success. With a
    // max of 255, "+5" gives 5 and "-0" gives 0, while "-3" and "300" are out of range.
    if (text.empty()) return "cannot parse integer from empty string";
    const bool negative = text.front() == '-';
    std::string_view digits = text;
    if (digits.front() == '+' || digits.front() == '-') digits.remove_prefix(1);
    if (digits.empty()) return "invalid digit found in string";
    // from_chars stops at the first non-digit and still reports success, so "12x" would pass as 12
    // without this scan.
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return "invalid digit found in string";
    }
    std::uint64_t magnitude = 0;
    const auto error = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude).ec;
    constexpr std::uint64_t kSignedMax = 9223372036854775807ull;
    // An overflow leaves `magnitude` at 0, so the error code has to be tested as well. The
    // negative limit is one larger, as in a signed 64-bit integer, whose minimum is
    // -9223372036854775808.
    if (error == std::errc::result_out_of_range || magnitude > kSignedMax + (negative ? 1 : 0)) {
        return negative ? "number too small to fit in target type" : "number too large to fit in target type";
    }
    if (negative && magnitude != 0) return fmt::format("-{} is not in the range 0 to {}", magnitude, max);
    if (magnitude > max) return fmt::format("{} is not in the range 0 to {}", magnitude, max);
    out = magnitude;
    return std::nullopt;
}

bool is_ip_address(const std::string& text) {
    unsigned char buffer[16];
    return ::inet_pton(AF_INET, text.c_str(), buffer) == 1 || ::inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

// The highest CPU-speed selector: 28 MHz.
constexpr std::uint8_t kMaxSpeed = 3;

// The tip for a file given bare, by its extension: `quorlan game.sna` means
// `--load game.sna`; a +3 disk has no option and is opened in the window.
std::optional<std::string> file_tip(std::string_view word) {
    // Without a slash rfind gives npos, and adding 1 wraps to 0, which keeps the whole word.
    const std::string_view name = word.substr(word.rfind('/') + 1);
    const std::size_t dot = name.rfind('.');
    // A name such as ".sna" is a hidden file without an extension, so it gets no tip.
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    std::string extension(name.substr(dot + 1));
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (std::string_view program : {"nex", "fxi", "sna", "snx", "z80"}) {
        if (extension == program) return fmt::format("a program is given with an option: '--load {}'", shown(word));
    }
    if (extension == "tap" || extension == "tzx") {
        return fmt::format("a tape is given with an option: '--tape {}'", shown(word));
    }
    if (extension == "dsk" || extension == "edsk") {
        return std::string("a disk is opened in the window, not given with an option: File → Open or a drop on "
                           "the window switches to the +3 and inserts it");
    }
    return std::nullopt;
}

// The option table's own text for `name`, its long name or one of its aliases.
std::string_view spelling(const OptionSpec& option, std::string_view name) {
    // Returns a view of the table's literal rather than of the typed word, so it stays valid for
    // the whole run. `name` must already have matched this option; otherwise the long name comes
    // back.
    for (std::string_view alias : option.aliases) {
        if (alias == name) return alias;
    }
    return option.long_name;
}

bool is_number_kind(ValueKind kind) {
    return kind == ValueKind::Unsigned8 || kind == ValueKind::Unsigned16 || kind == ValueKind::Unsigned32 ||
           kind == ValueKind::Address;
}

// "-3": a negative number, taken as a value (and refused by its range)
// rather than read as an option.
bool looks_negative(std::string_view word) {
    // The length test matters: for "-" the range is empty and all_of would be true.
    return word.size() > 1 && word[0] == '-' &&
           std::all_of(word.begin() + 1, word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Works through one list of words once, as run() moves `cli_` out at the end. The words are views,
// so their text must outlive the parser.
class Parser {
public:
    explicit Parser(std::span<const std::string_view> words) : words_(words) {}

    ParseOutcome run() {
        while (at_ < words_.size()) {
            if (auto exit = next_word()) return *exit;
        }
        // Defaults come before the checks because the trace range compares both ends:
        // `--pc-trace-from 10` alone is measured against the default end, 4294967295.
        apply_defaults();
        if (auto exit = check_values()) return *exit;
        return std::move(cli_);
    }

private:
    std::optional<ParseExit> next_word() {
        const std::string_view word = words_[at_++];
        // Help and version answer as soon as they are reached, so later words are never looked at,
        // while an error met earlier in the line wins.
        if (word == "-h") return ParseExit{0, short_help(), {}};
        if (word == "-V") return ParseExit{0, version_screen(), {}};
        if (word == "--") {
            // There are no positional arguments, so a word after "--" is refused; a "--" at the
            // very end is accepted.
            if (at_ < words_.size()) return unexpected_argument(words_[at_], false);
            return std::nullopt;
        }
        if (!word.starts_with("--")) return unexpected_argument(word, false);

        const std::string_view body = word.substr(2);
        // Only the first '=' splits: `--script=a=b` gives the value "a=b", and `--script=` gives
        // an empty value rather than none.
        const std::size_t equals = body.find('=');
        const std::string_view name = body.substr(0, equals);
        std::optional<std::string_view> attached;
        if (equals != std::string_view::npos) attached = body.substr(equals + 1);

        if (name == "help" || name == "version") {
            if (attached) return rejected(fmt::format("unexpected value '{}' for '--{}' found; no more were expected",
                                                      shown(*attached), name));
            return name == "help" ? ParseExit{0, long_help(), {}} : ParseExit{0, version_screen(), {}};
        }
        const auto index = find_option(name);
        if (!index) return unexpected_argument(word, true);
        // The first spelling is kept: `--nex a --load b` records "nex".
        if (cli_.typed_names[*index].empty()) cli_.typed_names[*index] = spelling(options[*index], name);
        return take_option(*index, attached);
    }

    std::optional<ParseExit> take_option(std::size_t index, std::optional<std::string_view> attached) {
        const OptionSpec& option = options[index];
        // Aliases share an index, so `--sd a --sd0 b` counts as a repeat.
        if (option.action != Action::Append && cli_.given.test(index)) {
            return rejected(fmt::format("the argument '{}' cannot be used multiple times", display_name(option)));
        }
        cli_.given.set(index);
        if (option.kind == ValueKind::Flag) {
            if (attached) {
                return rejected(fmt::format("unexpected value '{}' for '{}' found; no more were expected",
                                            shown(*attached), display_name(option)));
            }
            store(option, {}, cli_);
            return std::nullopt;
        }
        std::optional<std::string_view> value = attached;
        if (!value && at_ < words_.size()) {
            const std::string_view next = words_[at_];
            const bool optional_value = !option.bare_value.empty();
            // Decides whether the next word is the value. A required value may be a lone "-" but
            // no longer word starting with '-'. An optional one may not start with '-' at all, so
            // `--auto-keys --headless` leaves `--headless` to be read as an option. Number options
            // also take "-3", so that it is judged as a value and not as an unknown option. Other
            // values that start with a dash have to be attached with '='.
            const bool takes_next = (optional_value ? !next.starts_with('-') : !(next.starts_with('-') && next.size() > 1)) ||
                                    (is_number_kind(option.kind) && looks_negative(next));
            if (takes_next) {
                value = next;
                ++at_;
            }
        }
        // Only a missing value is replaced: `--auto-keys=` keeps its empty text and fails as a
        // number.
        if (!value && !option.bare_value.empty()) value = option.bare_value;
        // An empty path counts as missing, while an empty Text value is accepted.
        if (!value || (value->empty() && option.kind == ValueKind::Path)) return missing_value(option);
        return check_and_store(option, *value);
    }

    std::optional<ParseExit> check_and_store(const OptionSpec& option, std::string_view raw) {
        Converted value;
        // Paths keep their raw bytes, as file names need not be UTF-8, and a word is compared with
        // its list instead.
        const bool needs_text = option.kind != ValueKind::Path && option.kind != ValueKind::Word;
        if (needs_text && !common::is_utf8(raw)) {
            return rejected("invalid UTF-8 was detected in one or more arguments");
        }
        const auto invalid = [&](std::string_view reason) {
            return rejected(fmt::format("invalid value '{}' for '{}': {}", shown(raw), display_name(option), reason));
        };
        switch (option.kind) {
        case ValueKind::Flag:
            break;
        case ValueKind::Path:
            value.path = Path(std::string(raw));
            break;
        case ValueKind::Text:
            value.text = std::string(raw);
            break;
        case ValueKind::Unsigned8:
        case ValueKind::Unsigned16:
        case ValueKind::Unsigned32: {
            const std::uint64_t max = option.kind == ValueKind::Unsigned8    ? 255
                                      : option.kind == ValueKind::Unsigned16 ? 65535
                                                                             : 4294967295ull;
            if (auto reason = read_integer(raw, max, value.number)) return invalid(*reason);
            break;
        }
        case ValueKind::IpAddress: {
            value.text = std::string(raw);
            if (!is_ip_address(value.text)) return invalid("invalid IP address syntax");
            if (auto usable = debugger::remote::check_listen_address(value.text); !usable) {
                return invalid(usable.error().to_string());
            }
            break;
        }
        case ValueKind::ExistingPath: {
            auto path = parse_existing_path(raw);
            if (!path) return invalid(path.error().message());
            value.path = std::move(*path);
            break;
        }
        case ValueKind::Address: {
            auto address = parse_address(raw);
            if (!address) return invalid(address.error().message());
            value.number = *address;
            break;
        }
        case ValueKind::Word: {
            const auto word = match_word(option.words, raw);
            if (!word) return invalid_word(option, raw);
            value.word = *word;
            break;
        }
        }
        store(option, value, cli_);
        return std::nullopt;
    }

    // Absent options with a default take it as if typed, without counting as given.
    void apply_defaults() {
        // Going through check_and_store() and not take_option() leaves the `given` bit clear. The
        // result is discarded, so a default in the table has to be valid.
        for (std::size_t i = 0; i < options.size(); ++i) {
            if (!cli_.given.test(i) && !options[i].default_text.empty()) {
                (void)check_and_store(options[i], options[i].default_text);
            }
        }
    }

    // What the help rules out beyond each value's kind: the speed selector's
    // range, an empty trace range and malformed input scripts.
    std::optional<ParseExit> check_values() const {
        const auto invalid = [](std::string_view long_name, std::string_view typed, std::string_view reason) {
            return rejected(fmt::format("invalid value '{}' for '{}': {}", shown(typed), display_name(option(long_name)),
                                        common::escape_controls(reason)));
        };
        // The kind has already limited this to 0 to 255, so 4 to 255 is refused here, while 256
        // was refused earlier with the wider range in its message.
        if (cli_.max_speed && *cli_.max_speed > kMaxSpeed) {
            const std::string typed = std::to_string(*cli_.max_speed);
            return invalid("max-speed", typed, fmt::format("{} is not in the range 0 to {}", typed, kMaxSpeed));
        }
        // Both ends are inclusive, so equal values pass and stand for a single frame.
        if (cli_.pc_trace_from > cli_.pc_trace_to) {
            return rejected(fmt::format("'--pc-trace-from {}' is after '--pc-trace-to {}': no frame would be traced",
                                        cli_.pc_trace_from, cli_.pc_trace_to));
        }
        if (cli_.keys) {
            // Parsed only for its errors: the result is dropped and `cli_` keeps the text.
            if (auto keys = frontend::headless::parse_keys_script(*cli_.keys); !keys) {
                return invalid("keys", *cli_.keys, keys.error().to_string() + " (see --help for the key names)");
            }
        }
        if (cli_.mouse) {
            if (auto mouse = frontend::headless::parse_mouse_script(*cli_.mouse); !mouse) {
                return invalid("mouse", *cli_.mouse, mouse.error().to_string());
            }
        }
        return std::nullopt;
    }

    // The name must be in the table, because the result of find_option() is dereferenced without a
    // test.
    static const OptionSpec& option(std::string_view long_name) { return options[*find_option(long_name)]; }

    // `offer_tip` may be true only for a word that starts with "--", as the substr(2) below relies
    // on it.
    ParseExit unexpected_argument(std::string_view word, bool offer_tip) {
        std::string message = fmt::format("unexpected argument '{}' found", shown(word));
        if (!offer_tip) {
            if (const auto tip = file_tip(word)) message += "\ntip: " + *tip;
        } else if (common::is_utf8(word)) {
            std::string_view typed = word.substr(2);
            typed = typed.substr(0, typed.find('='));
            std::vector<std::string_view> names;
            // Aliases are left out, so a tip names only the listed spellings; help and version are
            // added because the table lacks them.
            for (const OptionSpec& option : options) names.push_back(option.long_name);
            names.push_back("help");
            names.push_back("version");
            if (auto similar = most_similar(typed, names)) {
                message += fmt::format("\ntip: a similar argument exists: '--{}'", *similar);
            }
        }
        return rejected(message);
    }

    ParseExit missing_value(const OptionSpec& option) {
        std::string message = fmt::format("a value is required for '{}' but none was supplied", display_name(option));
        if (option.kind == ValueKind::Word) message += "\n" + possible_values(option.words);
        return rejected(message);
    }

    ParseExit invalid_word(const OptionSpec& option, std::string_view raw) {
        const std::string value = shown(raw);
        std::string message = fmt::format("invalid value '{}' for '{}'\n{}", value, display_name(option),
                                          possible_values(option.words));
        std::vector<std::string_view> words;
        for (const WordEntry& entry : option.words) words.push_back(entry.word);
        if (auto similar = most_similar(value, words)) {
            message += fmt::format("\ntip: a similar value exists: '{}'", *similar);
        }
        return rejected(message);
    }

    static ParseExit rejected(std::string_view message) { return ParseExit{2, {}, rejection(message)}; }

    std::span<const std::string_view> words_;
    std::size_t at_ = 0;
    Cli cli_;
};

}  // namespace

// `words` must not include the program name, which would be refused as an unexpected argument.
ParseOutcome parse_command_line(std::span<const std::string_view> words) { return Parser(words).run(); }

// Scores likeness from 0 to 1: the Jaro score, raised for a common start. "machin" against
// "machine" has window 2 and 6 matches, none out of order, so (6/6 + 6/7 + 6/6) / 3 = 0.952; the
// four shared leading letters add 0.4 * 0.048, giving 0.971.
double jaro_winkler(std::string_view a, std::string_view b) {
    if (a.empty() && b.empty()) return 1.0;
    if (a.empty() || b.empty()) return 0.0;
    // Raising the half to at least 1 keeps the subtraction from wrapping: a longest length of 1
    // gives window 0, and 7 gives 2.
    const std::size_t window = std::max<std::size_t>(std::max(a.size(), b.size()) / 2, 1) - 1;
    std::vector<bool> a_matched(a.size()), b_matched(b.size());
    std::size_t matches = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The test avoids an unsigned wrap near the start. If `a` is much longer than `b`, `from`
        // can pass `to`, and the inner loop does not run.
        const std::size_t from = i > window ? i - window : 0;
        const std::size_t to = std::min(i + window + 1, b.size());
        for (std::size_t j = from; j < to; ++j) {
            if (b_matched[j] || a[i] != b[j]) continue;
            a_matched[i] = b_matched[j] = true;
            ++matches;
            break;
        }
    }
    // Also keeps the division by `m` below from dividing by zero.
    if (matches == 0) return 0.0;
    std::size_t transpositions = 0;
    // Walks the matched characters of both strings in step. Both have the same number of them, so
    // the search in `b` needs no end test.
    for (std::size_t i = 0, j = 0; i < a.size(); ++i) {
        if (!a_matched[i]) continue;
        while (!b_matched[j]) ++j;
        if (a[i] != b[j]) ++transpositions;
        ++j;
    }
    const double m = static_cast<double>(matches);
    // Each swap shows up as two differing positions, hence the half. "tpae" against "tape" matches
    // 4 characters with 2 out of place, so (4/4 + 4/4 + 3/4) / 3 = 0.917.
    const double jaro = (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) +
                         (m - static_cast<double>(transpositions) / 2.0) / m) / 3.0;
    std::size_t prefix = 0;
    while (prefix < 4 && prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) ++prefix;
    return jaro + static_cast<double>(prefix) * 0.1 * (1.0 - jaro);
}

}  // namespace cli::options
