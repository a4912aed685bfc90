#pragma once
// The help, version and usage screens.

#include <string>

namespace cli::options {

// The one-line summaries (-h).
std::string short_help();
// Each help text under its option, with the word descriptions (--help).
std::string long_help();
// "Quorlan <release> (<build date>, <revision>)" and a line break.
std::string version_screen();
// A rejection: "error: " and the message, then the usage line and the hint.
std::string rejection(std::string_view message);

}  // namespace cli::options
