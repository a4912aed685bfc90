/*
 * Splits a command line into words in one pass over its bytes, with one flag for being inside
 * quotes and one for having begun a word.
 */
#include "frontend/zqp/words.hpp"

#include "debugger/text.hpp"

namespace frontend::zqp {

Words split_words(std::string_view line) {
    Words words;
    std::string word;
    bool started = false;
    bool quoted = false;
    std::size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (!quoted) {
            if (const std::size_t space = debugger::text::leading_space_length(line.substr(i))) {
                if (started) words.push_back(std::move(word));
                // A moved-from string has no specified content, so it is emptied before reuse.
                word.clear();
                started = false;
                i += space;
                continue;
            }
        }
        if (c == '"') {
            quoted = !quoted;
            started = true;
        } else if (c == '\\' && quoted) {
            // The rest of a multi-byte character follows as ordinary bytes.
            if (i + 1 < line.size()) word += line[++i];
        } else {
            word += c;
            started = true;
        }
        ++i;
    }
    // The last word may have no space after it to end it.
    if (started) words.push_back(std::move(word));
    return words;
}

}  // namespace frontend::zqp
