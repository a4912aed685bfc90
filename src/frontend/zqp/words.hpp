#pragma once
// The word splitting shared by every ZQP layer.

#include <string>
#include <string_view>
#include <vector>

namespace frontend::zqp {

using Words = std::vector<std::string>;

// Words end at Unicode white space outside double quotes. A quote toggles
// quoting and starts a word without entering it, so `""` is one empty word and
// `a"b c"d` the one word `ab cd`. Inside quotes a backslash takes the next
// character as it is (a backslash ending the line is dropped); outside quotes
// it is an ordinary character. An unterminated quote runs to the line's end.
Words split_words(std::string_view line);

}  // namespace frontend::zqp
