// The typed reading of a test description file over the generic JSON values:
// records as objects or as arrays of their fields, strict integer ranges, and
// messages that name the offending key or value and where it is.

#include <functional>
#include <limits>
#include <span>
#include <string>

#include "common/json.hpp"
#include "frontend/test_runner/test_file.hpp"

namespace frontend::test_runner {
namespace {

using common::Error;
using common::Result;
namespace json = common::json;
using json::Kind;
using json::Value;

// In the order of CommandKind. The index is cast to the enum in read_command and the enum to the
// index in command_kind_name, so a new kind must be added at the same place in both.
constexpr std::string_view kCommandKinds[] = {
    "init_reg", "assert_reg", "init_mem", "assert_mem", "assert_checksum", "assert_cycles", "init_cycle_limit",
};

// Errors inside `ready` are read after the whole file and carry no position.
struct Reader {
    bool positions = true;

    Error fail(json::Position at, const std::string& message) const {
        return positions ? json::error_at(at, message) : Error(message);
    }
};

// Goes by spelling, not by value: `1.0` and `1e3` are not integers here, though both are whole
// numbers.
bool is_integer_literal(std::string_view literal) { return literal.find_first_of(".eE") == std::string_view::npos; }

// Describes the value found for an error message; scalars are quoted with their content, while
// arrays and objects are named by kind alone.
std::string unexpected(const Value& value) {
    switch (value.kind) {
        case Kind::Null: return "null";
        case Kind::Boolean: return std::string("boolean `") + (value.boolean ? "true" : "false") + "`";
        case Kind::Number:
            return (is_integer_literal(value.text) ? "integer `" : "floating point `") + value.text + "`";
        case Kind::String: return "string \"" + value.text + "\"";
        case Kind::Array: return "sequence";
        case Kind::Object: return "map";
    }
    return "value";
}

// Gives, for example, "invalid type: integer `5`, expected a string", with the position of the
// value when the reader reports positions.
Error invalid_type(const Reader& reader, const Value& value, std::string_view expected) {
    return reader.fail(value.position, "invalid type: " + unexpected(value) + ", expected " + std::string(expected));
}

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`"
std::string expectation(std::span<const std::string_view> names) {
    if (names.size() == 1) return "`" + std::string(names[0]) + "`";
    if (names.size() == 2) return "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
    std::string text = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += ", ";
        text += "`" + std::string(names[i]) + "`";
    }
    return text;
}

template <typename T>
constexpr std::string_view unsigned_name() {
    // Picked by size alone, so that messages name the range a number has to fit.
    if constexpr (sizeof(T) == 1) return "u8";
    if constexpr (sizeof(T) == 2) return "u16";
    if constexpr (sizeof(T) == 4) return "u32";
    return "u64";
}

// Reads an integer literal digit by digit into the range of T. A wrong kind or spelling is an
// invalid type; a proper integer that does not fit is an invalid value.
template <typename T>
Result<T> read_unsigned(const Reader& reader, const Value& value) {
    constexpr std::string_view name = unsigned_name<T>();
    if (value.kind != Kind::Number || !is_integer_literal(value.text)) return invalid_type(reader, value, name);
    const std::string& literal = value.text;
    const auto out_of_range = [&] {
        return reader.fail(value.position, "invalid value: integer `" + literal + "`, expected " + std::string(name));
    };
    // A minus sign is accepted for zero only: `-0` reads as 0 and `-1` is out of range.
    if (literal[0] == '-') {
        if (literal != "-0") return out_of_range();
        return T{0};
    }
    std::uint64_t number = 0;
    // Sign, fraction and exponent have been dealt with above, so only digits are left.
    for (const char digit : literal) {
        const auto d = static_cast<std::uint64_t>(digit - '0');
        // Tested before multiplying, so the number cannot overflow. For u8 with 25 read so far, a
        // next digit of 5 gives (255 - 5) / 10 = 25 and passes as 255; a 6 gives 24 and is
        // refused.
        if (number > (std::numeric_limits<T>::max() - d) / 10) return out_of_range();
        number = number * 10 + d;
    }
    return static_cast<T>(number);
}

Result<std::string> read_string(const Reader& reader, const Value& value) {
    if (value.kind != Kind::String) return invalid_type(reader, value, "a string");
    return value.text;
}

Result<bool> read_boolean(const Reader& reader, const Value& value) {
    if (value.kind != Kind::Boolean) return invalid_type(reader, value, "a boolean");
    return value.boolean;
}

// Stores a result in its field or passes its error on, leaving the field untouched. It lets the
// field readers below be one return for each key. Assigning to an optional field also marks it as
// present.
template <typename Out, typename T>
Result<void> assign(Out& out, Result<T> result) {
    if (!result) return result.take_error();
    out = std::move(*result);
    return {};
}

// Reads the items in order with `read_item` and stops at the first error, dropping what was read
// before it.
template <typename T>
Result<std::vector<T>> read_list(const Reader& reader, const Value& value,
                                 Result<T> (*read_item)(const Reader&, const Value&)) {
    if (value.kind != Kind::Array) return invalid_type(reader, value, "a sequence");
    std::vector<T> items;
    items.reserve(value.items.size());
    for (const Value& item : value.items) {
        auto read = read_item(reader, item);
        if (!read) return read.take_error();
        items.push_back(std::move(*read));
    }
    return items;
}

// Says what an absent or null field means. A null in a Required field is not passed over: it goes
// to the field's reader, which refuses it as a wrong type.
enum class Presence : std::uint8_t {
    Required,
    Optional,   // absent or null: left as it is
    Defaulted,  // optional, and may also be missing from the end of the array form
};

// Reject makes an unlisted key of the object form an error; Skip ignores it together with its
// value. The array form has no keys and refuses surplus elements either way.
enum class UnknownKeys : std::uint8_t { Reject, Skip };

// Describes a record for read_record. `keys` and `presence` run in parallel and must have the same
// length; the position of a key is the index the field reader gets and its place in the array
// form. The spans own nothing, so the arrays behind them must outlive the call.
struct Shape {
    std::string_view name;
    std::span<const std::string_view> keys;
    std::span<const Presence> presence;
    UnknownKeys unknown;
};

using FieldReader = std::function<Result<void>(std::size_t, const Value&)>;

// Calls `read_field` with each present field's index and value, in document
// order, then checks that every required field was there.
Result<void> read_record(const Reader& reader, const Value& value, const Shape& shape, const FieldReader& read_field) {
    const std::size_t field_count = shape.keys.size();
    if (value.kind == Kind::Array) {
        // Only Defaulted fields at the end may be left out. RawTest has nine fields with the last
        // one Defaulted, so 8 or 9 elements will do; RawSpan has six Optional ones and needs all
        // 6, with null for those not used.
        std::size_t minimum = field_count;
        while (minimum > 0 && shape.presence[minimum - 1] == Presence::Defaulted) --minimum;
        const std::size_t count = value.items.size();
        if (count < minimum || count > field_count) {
            return reader.fail(value.position, "invalid length " + std::to_string(count) + ", expected struct " +
                                                   std::string(shape.name) + " with " + std::to_string(field_count) +
                                                   " elements");
        }
        for (std::size_t i = 0; i < count; ++i) {
            // The field keeps the default its record was built with, just as if the key were
            // absent from an object.
            if (shape.presence[i] != Presence::Required && value.items[i].kind == Kind::Null) continue;
            if (auto read = read_field(i, value.items[i]); !read) return read;
        }
        // No search for missing fields is needed: the length check made sure that the required
        // ones are there.
        return {};
    }
    if (value.kind != Kind::Object) return invalid_type(reader, value, "struct " + std::string(shape.name));

    // One flag for each key, used both to refuse duplicates and to find missing fields at the end.
    std::vector<bool> seen(field_count, false);
    for (const json::Member& member : value.members) {
        std::size_t index = 0;
        while (index < field_count && shape.keys[index] != member.key) ++index;
        if (index == field_count) {
            if (shape.unknown == UnknownKeys::Skip) continue;
            return reader.fail(member.position, "unknown field `" + member.key + "`, expected " + expectation(shape.keys));
        }
        if (seen[index]) return reader.fail(member.position, "duplicate field `" + member.key + "`");
        // Set before the null test, so a null counts as an occurrence: `fill` given as null and
        // then as 1 is a duplicate field.
        seen[index] = true;
        if (shape.presence[index] != Presence::Required && member.value.kind == Kind::Null) continue;
        if (auto read = read_field(index, member.value); !read) return read;
    }
    // Runs after the members were read, so an error inside a present field is reported ahead of a
    // missing one. A missing field is placed at the start of its record, having no position of its
    // own.
    for (std::size_t i = 0; i < field_count; ++i) {
        if (!seen[i] && shape.presence[i] == Presence::Required) {
            return reader.fail(value.position, "missing field `" + std::string(shape.keys[i]) + "`");
        }
    }
    return {};
}

constexpr Presence R = Presence::Required;
constexpr Presence O = Presence::Optional;
constexpr Presence D = Presence::Defaulted;

Result<RawImage> read_image(const Reader& reader, const Value& value) {
    static constexpr std::string_view keys[] = {"file", "blake3"};
    static constexpr Presence presence[] = {R, R};
    RawImage image;
    auto read = read_record(reader, value, {"RawImage", keys, presence, UnknownKeys::Reject},
                            [&](std::size_t i, const Value& field) -> Result<void> {
                                if (i == 1) return assign(image.blake3, read_string(reader, field));
                                // May hold a type error instead of a string. The NUL test then
                                // lets it through and assign passes it on.
                                auto file = read_string(reader, field);
                                // A path ends at a NUL byte: the file opened would not be the one named.
                                if (file && file->find('\0') != std::string::npos) {
                                    return reader.fail(field.position, "the image `file` holds a NUL byte");
                                }
                                return assign(image.file, std::move(file));
                            });
    if (!read) return read.take_error();
    return image;
}

// parse_test_file calls this with a reader that reports no positions, and puts the name `ready` in
// front of the message.
Result<Ready> read_ready(const Reader& reader, const Value& value) {
    static constexpr std::string_view keys[] = {"address", "cycle_limit"};
    static constexpr Presence presence[] = {R, R};
    Ready ready;
    auto read = read_record(reader, value, {"Ready", keys, presence, UnknownKeys::Reject},
                            [&](std::size_t i, const Value& field) -> Result<void> {
                                if (i == 0) return assign(ready.address, read_unsigned<std::uint16_t>(reader, field));
                                return assign(ready.cycle_limit, read_unsigned<std::uint64_t>(reader, field));
                            });
    if (!read) return read.take_error();
    return ready;
}

Result<std::array<std::uint8_t, 8>> read_slots(const Reader& reader, const Value& value) {
    constexpr std::string_view expected = "an array of length 8";
    if (value.kind != Kind::Array) return invalid_type(reader, value, expected);
    // The element index is the slot number, so the list has to be complete: neither a shorter nor
    // a longer one is taken.
    if (value.items.size() != 8) {
        return reader.fail(value.position,
                           "invalid length " + std::to_string(value.items.size()) + ", expected " + std::string(expected));
    }
    std::array<std::uint8_t, 8> slots{};
    for (std::size_t i = 0; i < 8; ++i) {
        if (auto read = assign(slots[i], read_unsigned<std::uint8_t>(reader, value.items[i])); !read) {
            return read.take_error();
        }
    }
    return slots;
}

// Keys other than these three are skipped, so a state with more in it still reads.
Result<RawState> read_state(const Reader& reader, const Value& value) {
    static constexpr std::string_view keys[] = {"sp", "slots", "interrupts"};
    static constexpr Presence presence[] = {R, R, R};
    RawState state;
    auto read = read_record(reader, value, {"RawState", keys, presence, UnknownKeys::Skip},
                            [&](std::size_t i, const Value& field) -> Result<void> {
                                switch (i) {
                                    case 0: return assign(state.sp, read_unsigned<std::uint16_t>(reader, field));
                                    case 1: return assign(state.slots, read_slots(reader, field));
                                    default: return assign(state.interrupts, read_boolean(reader, field));
                                }
                            });
    if (!read) return read.take_error();
    return state;
}

// In the array form the order is file, line, offset, text.
Result<RawAnnotation> read_annotation(const Reader& reader, const Value& value) {
    static constexpr std::string_view keys[] = {"file", "line", "offset", "text"};
    static constexpr Presence presence[] = {R, R, R, R};
    RawAnnotation annotation;
    auto read = read_record(reader, value, {"RawAnnotation", keys, presence, UnknownKeys::Skip},
                            [&](std::size_t i, const Value& field) -> Result<void> {
                                switch (i) {
                                    case 0: return assign(annotation.file, read_string(reader, field));
                                    case 1: return assign(annotation.line, read_unsigned<std::uint32_t>(reader, field));
                                    case 2: return assign(annotation.offset, read_unsigned<std::uint16_t>(reader, field));
                                    default: return assign(annotation.text, read_string(reader, field));
                                }
                            });
    if (!read) return read.take_error();
    return annotation;
}

// Checks the types only. Whether the register exists is decided later by find_register, and the
// value may use 16 bits whatever the name.
Result<RawReg> read_reg(const Reader& reader, const Value& value) {
    static constexpr std::string_view keys[] = {"register", "value"};
    static constexpr Presence presence[] = {R, R};
    RawReg reg;
    auto read = read_record(reader, value, {"RawReg", keys, presence, UnknownKeys::Reject},
                            [&](std::size_t i, const Value& field) -> Result<void> {
                                if (i == 0) return assign(reg.name, read_string(reader, field));
                                return assign(reg.value, read_unsigned<std::uint16_t>(reader, field));
                            });
    if (!read) return read.take_error();
    return reg;
}

Result<RawValue> read_value(const Reader& reader, const Value& value) {
    static constexpr std::string_view keys[] = {"value"};
    static constexpr Presence presence[] = {R};
    RawValue raw;
    auto read = read_record(reader, value, {"RawValue", keys, presence, UnknownKeys::Reject},
                            [&](std::size_t, const Value& field) -> Result<void> {
                                return assign(raw.value, read_unsigned<std::uint64_t>(reader, field));
                            });
    if (!read) return read.take_error();
    return raw;
}

// Takes any mix of keys; parse_memory_span and parse_checksum_span decide which ones make sense.
// As an array, [32768, null, null, null, null, 7] sets `address` and `value`, which converts to a
// single byte at 0x8000.
Result<RawSpan> read_span(const Reader& reader, const Value& value) {
    static constexpr std::string_view keys[] = {"address", "phys", "length", "fill", "bytes", "value"};
    static constexpr Presence presence[] = {O, O, O, O, O, O};
    RawSpan span;
    auto read = read_record(reader, value, {"RawSpan", keys, presence, UnknownKeys::Reject},
                            [&](std::size_t i, const Value& field) -> Result<void> {
                                switch (i) {
                                    case 0: return assign(span.address, read_unsigned<std::uint16_t>(reader, field));
                                    case 1: return assign(span.phys, read_unsigned<std::uint32_t>(reader, field));
                                    case 2: return assign(span.length, read_unsigned<std::uint32_t>(reader, field));
                                    case 3: return assign(span.fill, read_unsigned<std::uint8_t>(reader, field));
                                    case 4: return assign(span.bytes, read_string(reader, field));
                                    default: return assign(span.value, read_unsigned<std::uint32_t>(reader, field));
                                }
                            });
    if (!read) return read.take_error();
    return span;
}

// An object with one key, the kind, holding the kind's record.
Result<RawCommand> read_command(const Reader& reader, const Value& value) {
    // The index in the name table is the value of the enum.
    const auto kind_of = [](std::string_view name) -> std::optional<CommandKind> {
        for (std::size_t i = 0; i < std::size(kCommandKinds); ++i) {
            if (kCommandKinds[i] == name) return static_cast<CommandKind>(i);
        }
        return std::nullopt;
    };
    const auto unknown_variant = [&](json::Position at, const std::string& name) {
        return reader.fail(at, "unknown variant `" + name + "`, expected " + expectation(kCommandKinds));
    };
    // A bare string cannot carry the record a command needs. It is an error either way, but a
    // known name gets a different message from an unknown one.
    if (value.kind == Kind::String) {
        if (!kind_of(value.text)) return unknown_variant(value.position, value.text);
        return reader.fail(value.position, "invalid type: unit variant, expected newtype variant");
    }
    if (value.kind != Kind::Object) return invalid_type(reader, value, "enum RawCommand");
    // Makes the access to the first member below valid, and refuses an object that names two
    // commands at once.
    if (value.members.size() != 1) {
        return reader.fail(value.position, "invalid length " + std::to_string(value.members.size()) +
                                               ", expected a map with a single key");
    }
    const json::Member& member = value.members.front();
    const auto kind = kind_of(member.key);
    if (!kind) return unknown_variant(member.position, member.key);

    RawCommand command;
    command.kind = *kind;
    // Each kind fills one of `reg`, `span` and `value`. convert_command relies on the same
    // grouping when it picks the record to read.
    switch (*kind) {
        case CommandKind::InitReg:
        case CommandKind::AssertReg:
            if (auto read = assign(command.reg, read_reg(reader, member.value)); !read) return read.take_error();
            break;
        case CommandKind::InitMem:
        case CommandKind::AssertMem:
        case CommandKind::AssertChecksum:
            if (auto read = assign(command.span, read_span(reader, member.value)); !read) return read.take_error();
            break;
        case CommandKind::AssertCycles:
        case CommandKind::InitCycleLimit:
            if (auto read = assign(command.value, read_value(reader, member.value)); !read) return read.take_error();
            break;
    }
    return command;
}

// Reads one test from a parsed value; the overload with a TestText parses the text first and then
// calls this one.
Result<RawTest> read_test(const Reader& reader, const Value& value) {
    static constexpr std::string_view keys[] = {"name", "file", "line", "address", "body",
                                                "state", "commands", "cycle_limit", "annotations"};
    // `address` may be absent or null, which leaves the test without one; check_fits refuses it
    // later. `annotations` may also be missing from the end of the array form.
    static constexpr Presence presence[] = {R, R, R, O, R, R, R, R, D};
    RawTest test;
    auto read = read_record(reader, value, {"RawTest", keys, presence, UnknownKeys::Skip},
                            [&](std::size_t i, const Value& field) -> Result<void> {
                                switch (i) {
                                    case 0: return assign(test.name, read_string(reader, field));
                                    case 1: return assign(test.file, read_string(reader, field));
                                    case 2: return assign(test.line, read_unsigned<std::uint32_t>(reader, field));
                                    case 3: return assign(test.address, read_unsigned<std::uint16_t>(reader, field));
                                    case 4: return assign(test.body, read_string(reader, field));
                                    case 5: return assign(test.state, read_state(reader, field));
                                    case 6: return assign(test.commands, read_list(reader, field, read_command));
                                    case 7: return assign(test.cycle_limit, read_unsigned<std::uint64_t>(reader, field));
                                    default: return assign(test.annotations, read_list(reader, field, read_annotation));
                                }
                            });
    if (!read) return read.take_error();
    return test;
}

}  // namespace

// `kind` must be one of the enumerators, as the table is indexed without a check.
std::string_view command_kind_name(CommandKind kind) { return kCommandKinds[static_cast<std::size_t>(kind)]; }

// Works in phases that fix which error wins: malformed JSON first, then the records in document
// order, then `ready`, and last the first test that does not convert. Tests are read while the
// JSON is being parsed, so their errors are held back until their turn comes.
Result<RawFile> parse_test_file(std::string_view text) {
    static constexpr std::string_view keys[] = {"image", "ready", "tests"};
    static constexpr Presence presence[] = {R, O, R};
    const Reader reader;
    RawFile file;
    std::optional<Error> test_error;     // the first test that does not read
    std::optional<Error> convert_error;  // the first that does not convert
    // Streams the elements of `tests` to `take`. `key` and `index` point at the same entry of
    // `keys`, by name for the object form and by place for the array form, and must follow it if
    // the order changes.
    const json::ElementStream tests{
        .key = keys[2],
        .index = 2,
        .take = [&](Value&& element, std::string_view element_text, std::size_t occurrence) {
            // A repeated `tests` is refused as such below.
            if (occurrence > 0 || test_error) return;
            auto test = read_test(reader, element);
            // Only the first reading error is kept; later elements are then passed over.
            if (!test) {
                test_error = test.take_error();
                return;
            }
            // `element_text` is a view into `text`, so the difference of the two pointers is the
            // offset at which read_test finds the element again.
            file.tests.push_back({static_cast<std::size_t>(element_text.data() - text.data()), element_text.size()});
            // Later tests are still read after a conversion error, because a reading error in one
            // of them takes precedence; they are just not converted.
            if (convert_error) return;
            // The converted test is dropped here; load_test produces it again when it is wanted.
            if (auto converted = convert_test(*test); !converted) convert_error = converted.take_error();
        },
    };
    auto document = json::parse(text, tests);
    if (!document) return document.take_error();

    // Points into `document`, which lives to the end of the function. It stays null when `ready`
    // is absent or null, and the file then has no ready point.
    const Value* ready = nullptr;  // read once the rest of the file is known good
    auto read = read_record(reader, *document, {"RawFile", keys, presence, UnknownKeys::Reject},
                            [&](std::size_t i, const Value& field) -> Result<void> {
                                switch (i) {
                                    case 0: return assign(file.image, read_image(reader, field));
                                    case 1: ready = &field; return {};
                                    default:
                                        // Its elements went to `tests` as they were read.
                                        if (field.kind != Kind::Array) return invalid_type(reader, field, "a sequence");
                                        // Handed out at the place of `tests` in the document, so
                                        // an error in a field ahead of it is reported instead.
                                        if (test_error) return *test_error;
                                        return {};
                                }
                            });
    if (!read) return read.take_error();
    if (ready != nullptr) {
        auto point = read_ready(Reader{.positions = false}, *ready);
        if (!point) return Error("`ready`: " + point.error().message());
        file.ready = *point;
    }
    // Comes last, so a file with both kinds of trouble reports the reading error.
    if (convert_error) return *convert_error;
    return file;
}

// `text` must be the same text that gave `place`; an offset past its end makes substr throw. The
// element is parsed on its own, so positions in errors count from the start of the test, not of
// the file.
Result<RawTest> read_test(std::string_view text, const TestText& place) {
    auto element = json::parse(text.substr(place.offset, place.size));
    if (!element) return element.take_error();
    return read_test(Reader{}, *element);
}

// Parses and converts anew on each call and keeps nothing between calls, so the caller holds only
// the tests it asked for.
Result<TestCase> load_test(std::string_view text, const TestText& place) {
    auto test = read_test(text, place);
    if (!test) return test.take_error();
    return convert_test(*test);
}

}  // namespace frontend::test_runner
