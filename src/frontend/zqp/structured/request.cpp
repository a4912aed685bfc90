/*
 * Reads one request from JSON text in a single streaming pass, without building a JSON tree.
 * CountingIterator feeds the bytes to the nlohmann parser and counts them in RequestReader::read,
 * and the reader's event handlers fill the Request field by field. Its main state is the field the
 * next value belongs to, set by key() in an object and by start_array() and took() in an array. A
 * handler that meets a fault records a message with line and column and returns false, which ends
 * the parse; finish() then gives the verdict.
 */
#include "frontend/zqp/structured/request.hpp"

#include <array>
#include <cstddef>
#include <iterator>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace frontend::zqp::structured {
namespace {

using json = nlohmann::json;

constexpr std::string_view kExpectedFields = "expected one of `id`, `command`, `controller`";
constexpr std::string_view kStruct = "struct Request";
constexpr std::string_view kArrayShape = "struct Request with 2 or 3 elements";

enum class Field : std::uint8_t { Id, Command, Controller };
// Indexed by Field, and also the order of elements in the array form, so the enum and this list
// must change together.
constexpr std::array<std::string_view, 3> kFieldNames{"id", "command", "controller"};

// Hands the text to the parser one byte at a time and counts the bytes read.
class CountingIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIterator() = default;
    CountingIterator(const char* at, std::size_t* read) : at_(at), read_(read) {}
    reference operator*() const { return *at_; }
    CountingIterator& operator++() {
        ++at_;
        // Copies share the counter, so a position is right only while the text is walked once.
        ++*read_;
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const CountingIterator& other) const { return at_ == other.at_; }

private:
    const char* at_ = nullptr;
    std::size_t* read_ = nullptr;
};

bool is_number_byte(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string float_text(double value) {
    std::string text = fmt::format("{}", value);
    // Keeps a whole double recognisable as a float: 2 becomes 2.0, while 1e+30, nan and inf pass
    // unchanged.
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

// The request's fields as the parser reports them, checked one event at a
// time; the first fault stops the parse.
class RequestReader final : public nlohmann::json_sax<json> {
public:
    explicit RequestReader(std::string_view text) : text_(text) {}

    std::size_t read = 0;  // bytes the parser has taken
    std::optional<std::string> fault;
    Request request;

    // The described fault, or none when the value is a complete request.
    std::optional<std::string> finish() {
        if (fault) return fault;
        if (!done_) return fail_text("EOF while parsing a value", read);
        // The parser takes a NUL byte for the end of the text.
        if (text_.find('\0', end_of_value_) != std::string_view::npos) {
            return fail_text("trailing characters", first_after(end_of_value_));
        }
        return std::nullopt;
    }

    bool null() override { return scalar("null", read); }
    bool boolean(bool value) override { return scalar(fmt::format("boolean `{}`", value), read); }
    bool number_integer(number_integer_t value) override {
        if (!at_field()) return scalar(fmt::format("integer `{}`", value), number_end());
        // The parser reports an integer here only when it has a minus sign, so an id of -1 is
        // described as a bad value, not a bad type.
        if (field_ == Field::Id) return fail_at(fmt::format("invalid value: integer `{}`, expected u64", value), number_end());
        return scalar(fmt::format("integer `{}`", value), number_end());
    }
    bool number_unsigned(number_unsigned_t value) override {
        if (at_field() && field_ == Field::Id) {
            request.id = value;
            return took(Field::Id);
        }
        return scalar(fmt::format("integer `{}`", value), number_end());
    }
    // An integer above the unsigned 64-bit range also arrives here as a double, so an id of
    // 18446744073709551616 is refused rather than wrapped.
    bool number_float(number_float_t value, const string_t&) override {
        return scalar(fmt::format("floating point `{}`", float_text(value)), number_end());
    }
    bool string(string_t& value) override {
        if (!at_field() || field_ == Field::Id) return scalar(fmt::format("string {}", json(value).dump(-1, ' ', false, json::error_handler_t::replace)), read);
        (field_ == Field::Command ? request.command : request.controller) = std::move(value);
        return took(*field_);
    }
    bool binary(binary_t&) override { return scalar("byte array", read); }

    bool start_object(std::size_t) override {
        if (shape_ == Shape::None) {
            shape_ = Shape::Object;
            return true;
        }
        // The opening brace has been read already; read - 1 places the fault just before it.
        return scalar("map", read - 1);
    }
    bool key(string_t& name) override {
        const auto known = field_named(name);
        if (!known) {
            return fail_at(fmt::format("unknown field `{}`, {}", name, kExpectedFields), read);
        }
        if (seen_[static_cast<std::size_t>(*known)]) return fail_at(fmt::format("duplicate field `{}`", name), read);
        field_ = known;
        return true;
    }
    bool end_object() override {
        // Nested objects stop the parse in start_object, so this is the outermost one; an absent
        // controller keeps the default from Request.
        for (const Field required : {Field::Id, Field::Command}) {
            if (!seen_[static_cast<std::size_t>(required)]) {
                return fail_at(fmt::format("missing field `{}`", kFieldNames[static_cast<std::size_t>(required)]), read);
            }
        }
        return complete();
    }

    bool start_array(std::size_t) override {
        if (shape_ == Shape::None) {
            shape_ = Shape::Array;
            field_ = Field::Id;
            return true;
        }
        return scalar("sequence", read - 1);
    }
    bool end_array() override {
        // Only too few elements show up here; a fourth element is refused by scalar() as soon as
        // it arrives.
        if (elements_ < 2) return fail_at(fmt::format("invalid length {}, expected {}", elements_, kArrayShape), read);
        return complete();
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
        // With the value complete, the parser can only be complaining about what follows it.
        if (done_) {
            fault = fail_text("trailing characters", first_after(end_of_value_));
            return false;
        }
        std::string_view what = error.what();
        // Cuts the library's own prefix and position up to the first ": ", since fail_text adds
        // the position counted here.
        if (const auto colon = what.find(": "); colon != std::string_view::npos) what.remove_prefix(colon + 2);
        fault = fail_text(what, read);
        return false;
    }

private:
    enum class Shape : std::uint8_t { None, Object, Array };

    std::string_view text_;
    Shape shape_ = Shape::None;
    std::optional<Field> field_;  // the field the next value fills
    std::array<bool, 3> seen_{};
    std::size_t elements_ = 0;
    bool done_ = false;
    std::size_t end_of_value_ = 0;

    static std::optional<Field> field_named(std::string_view name) {
        for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
            if (kFieldNames[i] == name) return static_cast<Field>(i);
        }
        return std::nullopt;
    }

    bool at_field() const { return shape_ != Shape::None && field_.has_value(); }

    // What a value of the wrong type is described as, for the place it stands.
    bool scalar(const std::string& unexpected, std::size_t at) {
        if (shape_ == Shape::None) return fail_at(fmt::format("invalid type: {}, expected {}", unexpected, kStruct), at);
        // Reached by a fourth array element: in [1,"a","b",2] the third ends at offset 10, the
        // comma is skipped, and the 2 gives column 12.
        if (!field_) return fail_at("trailing characters", first_after(last_element_end_));
        const std::string_view expected = *field_ == Field::Id ? "u64" : "a string";
        return fail_at(fmt::format("invalid type: {}, expected {}", unexpected, expected), at);
    }

    std::size_t last_element_end_ = 0;

    bool took(Field field) {
        seen_[static_cast<std::size_t>(field)] = true;
        field_.reset();
        if (shape_ == Shape::Array) {
            ++elements_;
            last_element_end_ = read;
            // After the id elements_ is 1, which selects Command; after the third element no field
            // is left.
            if (elements_ < kFieldNames.size()) field_ = static_cast<Field>(elements_);
        }
        return true;
    }

    bool complete() {
        done_ = true;
        end_of_value_ = read;
        return true;
    }

    // A number's last byte: the parser has read one byte past it unless the text ended.
    std::size_t number_end() const {
        // In {"id":-1} the parser has read 9 bytes, the last one `}`, so the number ends at 8; had
        // the text stopped after the digit, read would stand.
        return read > 0 && read <= text_.size() && !is_number_byte(text_[read - 1]) ? read - 1 : read;
    }

    // The offset just past the first byte after `from` that is not white space or a comma.
    std::size_t first_after(std::size_t from) const {
        std::size_t at = from;
        while (at < text_.size() && (is_space(text_[at]) || text_[at] == ',')) ++at;
        return std::min(at + 1, text_.size());
    }

    // Returns false so that a handler can record a fault and stop the parser in one statement.
    bool fail_at(std::string_view message, std::size_t bytes_read) {
        fault = fail_text(message, bytes_read);
        return false;
    }

    // "<message> at line L column C": the line of the last byte read and
    // its column, counted in bytes.
    std::string fail_text(std::string_view message, std::size_t bytes_read) const {
        std::size_t line = 1;
        std::size_t column = 0;
        for (std::size_t i = 0; i < std::min(bytes_read, text_.size()); ++i) {
            // A newline as the last byte counted gives column 0 of the next line.
            if (text_[i] == '\n') {
                ++line;
                column = 0;
            } else {
                ++column;
            }
        }
        return fmt::format("{} at line {} column {}", message, line, column);
    }
};

}  // namespace

common::Result<Request> read_request(std::string_view line) {
    RequestReader reader(line);
    try {
        // Strict mode makes the parser look past the value for further text. The returned flag is
        // not needed, as finish() judges by fault and done_.
        json::sax_parse(CountingIterator(line.data(), &reader.read), CountingIterator(line.data() + line.size(), &reader.read),
                        &reader, nlohmann::json::input_format_t::json, true);
    } catch (const std::exception& e) {
        // An exception brings no byte count to report, so its message stands alone.
        reader.fault = e.what();
    }
    if (auto fault = reader.finish()) return common::Error(std::move(*fault));
    return std::move(reader.request);
}

}  // namespace frontend::zqp::structured
