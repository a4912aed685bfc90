/*
 * Builds the help, version and rejection texts as strings and prints nothing itself. Both help
 * screens walk the same rows, which entries() makes from the option table, so an option added
 * there appears in both. One puts each row on a single line with an aligned help column, the other
 * stacks its parts under the name.
 */
#include "cli/options/help.hpp"

#include <algorithm>

#include "cli/options/options.hpp"
#include "common/build_stamp/build_stamp.hpp"
#include "common/version.hpp"

namespace cli::options {
namespace {

constexpr std::string_view kAbout = "ZX Spectrum Next emulator + developer tooling";
constexpr std::string_view kUsage = "Usage: quorlan [OPTIONS]";
constexpr std::string_view kLongIndent = "          ";

struct Entry {
    std::string name;  // "-h, --help", "--machine <MACHINE>"
    std::string help;
    std::string default_text;
    WordList words;
};

std::vector<Entry> entries(std::string_view help_text) {
    std::vector<Entry> list;
    for (const OptionSpec& option : options) {
        // The four spaces stand where "-h, " does in the rows below, so the long names line up in
        // one column.
        list.push_back({"    " + display_name(option), std::string(option.help), std::string(option.default_text),
                        option.words});
    }
    // Help and version are not in the option table, as the parser handles them itself, so their
    // rows are added by hand.
    list.push_back({"-h, --help", std::string(help_text), {}, {}});
    list.push_back({"-V, --version", "Print version", {}, {}});
    return list;
}

// One described word is enough to switch the whole list to bullets in long_help().
bool has_descriptions(WordList words) {
    return std::any_of(words.begin(), words.end(), [](const WordEntry& entry) { return !entry.description.empty(); });
}

std::string header() { return std::string(kAbout) + "\n\n" + std::string(kUsage) + "\n\nOptions:\n"; }

}  // namespace

std::string short_help() {
    const auto list = entries("Print help (see more with '--help')");
    std::size_t width = 0;
    // The padding below subtracts each name's length from this maximum, which keeps the unsigned
    // subtraction from wrapping.
    for (const Entry& entry : list) width = std::max(width, entry.name.size());
    std::string text = header();
    for (const Entry& entry : list) {
        text += "  " + entry.name + std::string(width - entry.name.size() + 2, ' ') + entry.help;
        if (!entry.default_text.empty()) text += " [default: " + entry.default_text + "]";
        if (!entry.words.empty()) text += " " + possible_values(entry.words);
        text += "\n";
    }
    return text;
}

std::string long_help() {
    const auto list = entries("Print help (see a summary with '-h')");
    std::string text = header();
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Entry& entry = list[i];
        if (i > 0) text += "\n";
        text += "  " + entry.name + "\n";
        text += std::string(kLongIndent) + entry.help + "\n";
        if (!entry.default_text.empty()) text += "\n" + std::string(kLongIndent) + "[default: " + entry.default_text + "]\n";
        if (entry.words.empty()) continue;
        if (!has_descriptions(entry.words)) {
            text += "\n" + std::string(kLongIndent) + possible_values(entry.words) + "\n";
            continue;
        }
        text += "\n" + std::string(kLongIndent) + "Possible values:\n";
        for (const WordEntry& word : entry.words) {
            text += std::string(kLongIndent) + "- " + std::string(word.word) + ": " + std::string(word.description) + "\n";
        }
    }
    return text;
}

std::string version_screen() {
    return "Quorlan " + std::string(common::release) + " (" + std::string(common::build_stamp::build_date) + ", " +
           std::string(common::build_stamp::build_revision) + ")\n";
}

// The message may span several lines, since the parser appends its "tip:" lines to it.
std::string rejection(std::string_view message) {
    return "error: " + std::string(message) + "\n\n" + std::string(kUsage) + "\n\nFor more information, try '--help'.\n";
}

}  // namespace cli::options
