// config.json as text: the strict reader and the fixed pretty writer.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <concepts>
#include <limits>
#include <span>

#include "common/json.hpp"
#include "common/utf8.hpp"
#include "frontend/config/config.hpp"

namespace frontend::config {
namespace {

using common::json::Kind;
using common::json::Member;
using common::json::Value;
namespace json = common::json;

// ---- reading ----

std::string found(const Value& value) {
    // Booleans and numbers are quoted as written; strings, arrays and objects are only named by
    // kind, which keeps their contents out of the message.
    switch (value.kind) {
        case Kind::Null: return "null";
        case Kind::Boolean: return value.boolean ? "true" : "false";
        case Kind::Number:
            // Number text is ASCII, so cutting after 24 bytes cannot split a character.
            if (value.text.size() > 24) return value.text.substr(0, 24) + "…";
            return value.text;
        case Kind::String: return "a string";
        case Kind::Array: return "an array";
        case Kind::Object: return "an object";
    }
    return {};
}

// Builds messages such as "invalid value for `scale`: expected an integer from 0 to 255, found
// true", placed at the value's position. An empty key, as the top-level record has, leaves out the
// "for" part.
Error invalid(const Value& value, std::string_view key, std::string_view expected) {
    std::string message = key.empty() ? std::string("invalid value") : "invalid value for `" + std::string(key) + "`";
    message += ": expected " + std::string(expected) + ", found " + found(value);
    return json::error_at(value.position, message);
}

// The power of ten of a JSON number's leading significant digit, which
// tells a number too small for a float from one too large.
std::int64_t decimal_order(std::string_view number) {
    // Expects a well-formed JSON number. "1234" gives 3, "0.0012" gives -3 and "0.001e5" gives -3
    // + 5 = 2.
    std::size_t at = number.starts_with('-') ? 1 : 0;
    std::int64_t order = 0;
    bool significant = false;
    for (; at < number.size() && number[at] >= '0' && number[at] <= '9'; ++at) {
        // Tested before the flag is set, so the leading digit itself does not count: in "1234"
        // only 2, 3 and 4 raise the order.
        if (significant) ++order;
        if (number[at] != '0' && !significant) significant = true;
    }
    if (at < number.size() && number[at] == '.') {
        for (++at; at < number.size() && number[at] >= '0' && number[at] <= '9'; ++at) {
            // Fraction digits matter only up to the first non-zero one. In "0.0012" the two zeros
            // and the 1 each lower the order, and the 2 changes nothing.
            if (significant) continue;
            --order;
            if (number[at] != '0') significant = true;
        }
    }
    // After the digits of a JSON number only an exponent can follow, so the character skipped here
    // is its 'e' or 'E'.
    if (at < number.size()) {  // exponent
        ++at;
        const bool negative = number[at] == '-';
        if (number[at] == '+' || number[at] == '-') ++at;
        std::int64_t exponent = 0;
        // The cap keeps an exponent of any length from overflowing the integer, and is still far
        // outside the range of a float.
        for (; at < number.size(); ++at) exponent = std::min<std::int64_t>(exponent * 10 + (number[at] - '0'), 1'000'000'000);
        order += negative ? -exponent : exponent;
    }
    return order;
}

// All overloads are declared before field() and the container templates, which call read_into for
// types known only when instantiated. For a float or a std::string, argument-dependent lookup does
// not search this namespace, so an overload declared further down would not be found. A new record
// type needs its declaration here too.
Result<void> read_into(const Value& value, std::string_view key, bool& target);
Result<void> read_into(const Value& value, std::string_view key, std::string& target);
Result<void> read_into(const Value& value, std::string_view key, std::filesystem::path& target);
Result<void> read_into(const Value& value, std::string_view key, float& target);
// bool is an integral type as well, but the plain overload above is preferred to a template, so
// booleans never come here.
template <std::integral Int>
Result<void> read_into(const Value& value, std::string_view key, Int& target);
template <typename T>
Result<void> read_into(const Value& value, std::string_view key, std::optional<T>& target);
Result<void> read_into(const Value& value, std::string_view key, std::vector<std::string>& target);
template <typename T>
Result<void> read_into(const Value& value, std::string_view key, std::map<std::string, T>& target);
Result<void> read_into(const Value& value, std::string_view key, Paths& target);
Result<void> read_into(const Value& value, std::string_view key, Audio& target);
Result<void> read_into(const Value& value, std::string_view key, View& target);
Result<void> read_into(const Value& value, std::string_view key, Input& target);
Result<void> read_into(const Value& value, std::string_view key, DeviceMapping& target);
Result<void> read_into(const Value& value, std::string_view key, Controller& target);
Result<void> read_into(const Value& value, std::string_view key, Emulation& target);
Result<void> read_into(const Value& value, std::string_view key, Debug& target);
Result<void> read_into(const Value& value, std::string_view key, Esp& target);
Result<void> read_into(const Value& value, std::string_view key, Update& target);
Result<void> read_into(const Value& value, std::string_view key, Overlay& target);
Result<void> read_into(const Value& value, std::string_view key, Window& target);

// One known key of a record.
struct Field {
    // A view, not a copy: the text must outlive the Field. The readers below pass string literals.
    std::string_view key;
    // Writes into the record member that was given to field().
    std::function<Result<void>(const Value&)> read;
    // Set by read_fields when the key turns up. It exposes a repeated key, and lets the Window
    // reader find a missing one.
    bool seen = false;
};

// Ties a key to the member it fills, with the read_into overload chosen from the member's type.
// The closure refers to `target`, so the Field must not outlive the record; each reader keeps its
// Fields in a local array for that reason.
template <typename T>
Field field(std::string_view key, T& target) {
    return {key, [key, &target](const Value& value) { return read_into(value, key, target); }};
}

// Where read_config collects the unknown keys of the text it reads.
thread_local std::vector<std::string>* unknown_keys = nullptr;

// Reads a record's known keys, each at most once; unknown keys are skipped
// (and collected as "record.key") and absent ones keep their defaults.
Result<void> read_fields(const Value& object, std::string_view key, std::span<Field> fields) {
    // `key` is the name this record has in its parent, and is empty for the whole file.
    if (object.kind != Kind::Object) return invalid(object, key, "an object");
    for (const Member& member : object.members) {
        auto known = std::ranges::find(fields, std::string_view(member.key), &Field::key);
        if (known == fields.end()) {
            // Only the nearest name is put in front: an unknown "colour" in the mapping of a
            // device "Pad" is reported as "Pad.colour", without "controller.devices".
            if (unknown_keys != nullptr) unknown_keys->push_back(key.empty() ? member.key : std::string(key) + "." + member.key);
            continue;
        }
        // Checked before reading, so a second value never overwrites the first.
        if (known->seen) return json::error_at(member.position, "duplicate field `" + member.key + "`");
        known->seen = true;
        // The first error ends the reading and may leave the record half filled. read_config then
        // returns the error and drops its Config.
        if (auto read = known->read(member.value); !read) return read;
    }
    return common::success();
}

Result<void> read_into(const Value& value, std::string_view key, bool& target) {
    // No conversions: 0, 1 and "true" in quotes are all refused.
    if (value.kind != Kind::Boolean) return invalid(value, key, "true or false");
    target = value.boolean;
    return common::success();
}

Result<void> read_into(const Value& value, std::string_view key, std::string& target) {
    if (value.kind != Kind::String) return invalid(value, key, "a string");
    target = value.text;
    return common::success();
}

Result<void> read_into(const Value& value, std::string_view key, std::filesystem::path& target) {
    if (value.kind != Kind::String) return invalid(value, key, "a path as a string");
    // The path is stored as written; Config::resolve_paths is a separate step that the loader runs
    // after reading.
    target = value.text;
    return common::success();
}

Result<void> read_into(const Value& value, std::string_view key, float& target) {
    if (value.kind != Kind::Number) return invalid(value, key, "a number");
    const char* end = value.text.data() + value.text.size();
    float number = 0;
    const auto [ptr, ec] = std::from_chars(value.text.data(), end, number);
    // std::from_chars reports this same error for both ends of the range and leaves `number`
    // unset, so the text decides. "1e-50" has order -50 and becomes zero; "1e50" has order 50 and
    // is refused.
    if (ec == std::errc::result_out_of_range) {
        // Too small rounds to zero; too large has no nearest float.
        if (decimal_order(value.text) >= 0) return invalid(value, key, "a number within the range of a 32-bit float");
        // The sign survives the rounding: "-1e-50" gives -0.0.
        number = value.text.starts_with('-') ? -0.0f : 0.0f;
    } else if (ec != std::errc() || ptr != end) {
        return invalid(value, key, "a number");
    }
    // Reached only on success, so a refused number leaves the default in place.
    target = number;
    return common::success();
}

template <std::integral Int>
Result<void> read_into(const Value& value, std::string_view key, Int& target) {
    // std::to_string turns the limits of an 8-bit type into numbers, not characters: for
    // std::uint8_t the text is "an integer from 0 to 255".
    const std::string expected = "an integer from " + std::to_string(std::numeric_limits<Int>::min()) + " to " +
                                 std::to_string(std::numeric_limits<Int>::max());
    // Whole values in another notation are refused too: neither 2.0 nor 1e2 passes as an integer.
    if (value.kind != Kind::Number || value.text.find_first_of(".eE") != std::string::npos) {
        return invalid(value, key, expected);
    }
    const char* end = value.text.data() + value.text.size();
    // Read into 64 signed bits first, so that -1 or 256 for an 8-bit field is seen as it is and
    // refused, not wrapped. This relies on the field being narrower: the records' integers have at
    // most 32 bits, and an unsigned 64-bit field would not fit the comparison below.
    std::int64_t number = 0;
    const auto [ptr, ec] = std::from_chars(value.text.data(), end, number);
    if (ec != std::errc() || ptr != end || number < std::numeric_limits<Int>::min() ||
        number > std::numeric_limits<Int>::max()) {
        return invalid(value, key, expected);
    }
    target = static_cast<Int>(number);
    return common::success();
}

template <typename T>
Result<void> read_into(const Value& value, std::string_view key, std::optional<T>& target) {
    // An explicit null clears the value, which is also how the writer shows an unset one.
    if (value.kind == Kind::Null) {
        target.reset();
        return common::success();
    }
    // Read into a fresh value, so a failure leaves `target` as it was and a half-read Window never
    // becomes the window.
    T inner{};
    if (auto read = read_into(value, key, inner); !read) return read;
    target = std::move(inner);
    return common::success();
}

Result<void> read_into(const Value& value, std::string_view key, std::vector<std::string>& target) {
    if (value.kind != Kind::Array) return invalid(value, key, "an array of strings");
    // The file's list replaces what was there; it is not added to it.
    target.clear();
    for (const Value& item : value.items) {
        // Each string is read straight into its new element. An error carries the array's key, as
        // items have no name of their own, but the position of the item.
        if (auto read = read_into(item, key, target.emplace_back()); !read) return read;
    }
    return common::success();
}

// A map keeps the later of two entries with the same name.
template <typename T>
Result<void> read_into(const Value& value, std::string_view key, std::map<std::string, T>& target) {
    // Unlike a record, a map takes any member name, so nothing in it counts as unknown or as a
    // duplicate field.
    if (value.kind != Kind::Object) return invalid(value, key, "an object");
    target.clear();
    for (const Member& member : value.members) {
        // Each entry starts from its defaults. When "Pad" appears twice, the second replaces the
        // first whole: if it lacks "port", the port is "none", not the one given earlier.
        T entry{};
        // The entry's own name is passed down as the key, so an error names the device or the
        // action concerned.
        if (auto read = read_into(member.value, member.key, entry); !read) return read;
        target.insert_or_assign(member.key, std::move(entry));
    }
    return common::success();
}

Result<void> read_into(const Value& value, std::string_view key, Paths& target) {
    // The two card paths are optional: an absent key and a null both leave them unset.
    Field fields[] = {field("sd0", target.sd0), field("sd1", target.sd1),
                      field("sd0_read_only", target.sd0_read_only), field("sd1_read_only", target.sd1_read_only)};
    return read_fields(value, key, fields);
}

Result<void> read_into(const Value& value, std::string_view key, Audio& target) {
    // Gains are checked for type and float range only; no limits are applied to them here.
    Field fields[] = {field("master", target.master), field("dac", target.dac), field("ay", target.ay),
                      field("beeper", target.beeper)};
    return read_fields(value, key, fields);
}

Result<void> read_into(const Value& value, std::string_view key, View& target) {
    // For the two numbers the type alone sets the limits, so 0 to 255 is accepted here.
    Field fields[] = {field("scale", target.scale),
                      field("maintain_aspect", target.maintain_aspect),
                      field("show_statusbar", target.show_statusbar),
                      field("show_toolbar", target.show_toolbar),
                      field("autohide_statusbar", target.autohide_statusbar),
                      field("fullscreen", target.fullscreen),
                      field("scanlines", target.scanlines)};
    return read_fields(value, key, fields);
}

Result<void> read_into(const Value& value, std::string_view key, Input& target) {
    // The words are taken as any string. Their meaning is settled by the code that uses them, so
    // an unfamiliar word does not make the file corrupt.
    Field fields[] = {field("cursor_mode", target.cursor_mode),
                      field("mouse_enabled", target.mouse_enabled),
                      field("next_joy_left", target.next_joy_left),
                      field("next_joy_right", target.next_joy_right),
                      field("classic_kempston_enabled", target.classic_kempston_enabled),
                      field("classic_interface", target.classic_interface)};
    return read_fields(value, key, fields);
}

Result<void> read_into(const Value& value, std::string_view key, DeviceMapping& target) {
    // "bindings" passes through the map reader and then, for each action, the string array reader.
    Field fields[] = {field("port", target.port), field("bindings", target.bindings)};
    return read_fields(value, key, fields);
}

Result<void> read_into(const Value& value, std::string_view key, Controller& target) {
    // Each entry of "devices" comes back through the map reader to the DeviceMapping reader above,
    // with the gamepad's name as its key.
    Field fields[] = {field("deadzone", target.deadzone), field("devices", target.devices)};
    return read_fields(value, key, fields);
}

Result<void> read_into(const Value& value, std::string_view key, Emulation& target) {
    // For "max_speed" null and 0 differ: null is uncapped, while 0 is the slowest setting.
    Field fields[] = {field("max_speed", target.max_speed), field("mem_wait", target.mem_wait),
                      field("im2_daisy", target.im2_daisy), field("rtc", target.rtc)};
    return read_fields(value, key, fields);
}

Result<void> read_into(const Value& value, std::string_view key, Debug& target) {
    // The port's type limits it to 0 to 65535; 65536 is an error, not port 0.
    Field fields[] = {field("protocol", target.protocol), field("zqp_port", target.zqp_port)};
    return read_fields(value, key, fields);
}

Result<void> read_into(const Value& value, std::string_view key, Esp& target) {
    Field fields[] = {field("endpoint", target.endpoint), field("port", target.port)};
    return read_fields(value, key, fields);
}

Result<void> read_into(const Value& value, std::string_view key, Update& target) {
    // "last_check" is kept as plain text; its date format is not checked here.
    Field fields[] = {field("check_enabled", target.check_enabled), field("interval", target.interval),
                      field("last_check", target.last_check), field("skip_version", target.skip_version)};
    return read_fields(value, key, fields);
}

Result<void> read_into(const Value& value, std::string_view key, Overlay& target) {
    Field fields[] = {field("zoom", target.zoom)};
    return read_fields(value, key, fields);
}

// Every key is required.
Result<void> read_into(const Value& value, std::string_view key, Window& target) {
    // The array is named because read_fields marks `seen` in these same elements, which the loop
    // below then inspects.
    Field fields[] = {field("x", target.x), field("y", target.y), field("width", target.width),
                      field("height", target.height)};
    if (auto read = read_fields(value, key, fields); !read) return read;
    for (const Field& known : fields) {
        // A missing key has no place in the text, so the error points at the window object itself.
        if (!known.seen) return json::error_at(value.position, "missing field `" + std::string(known.key) + "`");
    }
    return common::success();
}

Result<void> read_into(const Value& value, Config& target) {
    // A new setting needs an entry both here and in Writer::write. If it were only written, the
    // next load would treat it as an unknown key and its value would be lost.
    Field fields[] = {field("roms_dir", target.roms_dir),   field("default_machine", target.default_machine),
                      field("paths", target.paths),         field("audio", target.audio),
                      field("view", target.view),           field("input", target.input),
                      field("controller", target.controller), field("emulation", target.emulation),
                      field("debug", target.debug),         field("esp", target.esp),
                      field("update", target.update),       field("overlay", target.overlay),
                      field("window", target.window)};
    // The empty key keeps top-level names bare: an unknown "foo" is collected as "foo", not
    // ".foo".
    return read_fields(value, "", fields);
}

// ---- writing ----

// Builds the file's JSON tree; the first text that is not UTF-8 stops it.
class Writer {
public:
    // The tree gives every key of the record, unset values as null, in the order listed here,
    // which fixes the layout of the file. save_locked compares this text with the file to skip
    // needless writes, so equal records must give equal text.
    Result<std::string> write(const Config& config) {
        const Value tree = object({
            {"roms_dir", path(config.roms_dir)},
            {"default_machine", text(config.default_machine)},
            {"paths", paths(config.paths)},
            {"audio", object({{"master", f32(config.audio.master)},
                              {"dac", f32(config.audio.dac)},
                              {"ay", f32(config.audio.ay)},
                              {"beeper", f32(config.audio.beeper)}})},
            {"view", view(config.view)},
            {"input", input(config.input)},
            {"controller", controller(config.controller)},
            {"emulation", emulation(config.emulation)},
            {"debug", object({{"protocol", text(config.debug.protocol)}, {"zqp_port", integer(config.debug.zqp_port)}})},
            {"esp", object({{"endpoint", text(config.esp.endpoint)}, {"port", integer(config.esp.port)}})},
            {"update", update(config.update)},
            {"overlay", object({{"zoom", config.overlay.zoom ? f32(*config.overlay.zoom) : Value::null()}})},
            {"window", config.window ? window(*config.window) : Value::null()},
        });
        // The tree is built to its end even after a failure, and the error is looked at only here,
        // before any text is made. It is moved out, so one Writer serves one call.
        if (error_) return std::move(*error_);
        return json::write_pretty(tree);
    }

private:
    static Value object(std::initializer_list<std::pair<std::string_view, Value>> entries) {
        std::vector<Member> members;
        members.reserve(entries.size());
        // The elements of an initializer list are const, so each value is copied. The empty middle
        // part is the member's position, which means nothing for a tree that comes from no text.
        for (const auto& [key, value] : entries) members.push_back({std::string(key), {}, value});
        return Value::object(std::move(members));
    }

    // Taking 64 bits covers every integer field, and makes an 8-bit one print as a number.
    static Value integer(std::int64_t number) { return Value::number(std::to_string(number)); }

    // Shortest text that reads back to the same float, ".0" on whole numbers.
    static Value f32(float number) {
        // JSON has no literal for infinity or NaN.
        if (!std::isfinite(number)) return Value::null();
        char buffer[32];
        // The shortest form of a float takes far fewer than 32 characters, so the conversion
        // cannot run out of room and its error code is not examined.
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
        std::string literal(buffer, result.ptr);
        // 1 becomes "1.0" and 0.5 stays as it is. "1e+20" must stay too, since "1e+20.0" would not
        // be a number; hence the search for 'e'.
        if (literal.find_first_of(".e") == std::string::npos) literal += ".0";
        return Value::number(std::move(literal));
    }

    // Checks a text and hands the same reference back, so it can be used inside an expression.
    // Invalid text is handed back as well: the failure is recorded, and write() then gives no
    // output.
    const std::string& key(const std::string& value) {
        if (!common::is_utf8(value)) fail("text contains invalid UTF-8 characters");
        return value;
    }

    Value text(const std::string& value) { return Value::string(key(value)); }

    Value path(const std::optional<std::filesystem::path>& value) {
        if (!value) return Value::null();
        // A POSIX file name may hold any bytes but '/' and NUL, so a path that works on disk can
        // still be impossible to write as JSON text.
        if (!common::is_utf8(value->native())) fail("path contains invalid UTF-8 characters");
        return Value::string(value->native());
    }

    void fail(std::string message) {
        // Later failures are dropped, so the message is that of the first one met.
        if (!error_) error_ = Error(std::move(message));
    }

    Value paths(const Paths& paths) {
        return object({{"sd0", path(paths.sd0)},
                       {"sd1", path(paths.sd1)},
                       {"sd0_read_only", Value::of(paths.sd0_read_only)},
                       {"sd1_read_only", Value::of(paths.sd1_read_only)}});
    }

    // Static, like the emulation and window builders: these records hold no text, so nothing in
    // them can fail.
    static Value view(const View& view) {
        return object({{"scale", integer(view.scale)},
                       {"maintain_aspect", Value::of(view.maintain_aspect)},
                       {"show_statusbar", Value::of(view.show_statusbar)},
                       {"show_toolbar", Value::of(view.show_toolbar)},
                       {"autohide_statusbar", Value::of(view.autohide_statusbar)},
                       {"fullscreen", Value::of(view.fullscreen)},
                       {"scanlines", integer(view.scanlines)}});
    }

    Value input(const Input& input) {
        // Words are written as they are held, known or not, so a word this program does not
        // recognise survives a load and a save.
        return object({{"cursor_mode", text(input.cursor_mode)},
                       {"mouse_enabled", Value::of(input.mouse_enabled)},
                       {"next_joy_left", text(input.next_joy_left)},
                       {"next_joy_right", text(input.next_joy_right)},
                       {"classic_kempston_enabled", Value::of(input.classic_kempston_enabled)},
                       {"classic_interface", text(input.classic_interface)}});
    }

    // Maps are ordered by byte value of their names, as std::map keeps them.
    Value controller(const Controller& controller) {
        std::vector<Member> devices;
        for (const auto& [name, mapping] : controller.devices) {
            std::vector<Member> bindings;
            for (const auto& [action, inputs] : mapping.bindings) {
                std::vector<Value> items;
                // The stored order of the inputs is kept, unlike that of the actions and devices,
                // which follow the map.
                for (const std::string& input : inputs) items.push_back(text(input));
                // Action and device names are data from the file or the gamepad, so they go
                // through key() as values do; the fixed keys are literals and need no check.
                bindings.push_back({key(action), {}, Value::array(std::move(items))});
            }
            devices.push_back({key(name), {},
                               object({{"port", text(mapping.port)}, {"bindings", Value::object(std::move(bindings))}})});
        }
        return object({{"deadzone", f32(controller.deadzone)}, {"devices", Value::object(std::move(devices))}});
    }

    static Value emulation(const Emulation& emulation) {
        // Tests whether a speed is set, not its value, so a speed of 0 is written as 0 and not as
        // null.
        return object({{"max_speed", emulation.max_speed ? integer(*emulation.max_speed) : Value::null()},
                       {"mem_wait", Value::of(emulation.mem_wait)},
                       {"im2_daisy", Value::of(emulation.im2_daisy)},
                       {"rtc", Value::of(emulation.rtc)}});
    }

    Value update(const Update& update) {
        return object({{"check_enabled", Value::of(update.check_enabled)},
                       {"interval", text(update.interval)},
                       {"last_check", text(update.last_check)},
                       {"skip_version", text(update.skip_version)}});
    }

    static Value window(const Window& window) {
        // All four keys are written each time, as the reader refuses a window that lacks one.
        return object({{"x", integer(window.x)},
                       {"y", integer(window.y)},
                       {"width", integer(window.width)},
                       {"height", integer(window.height)}});
    }

    // Empty as long as every text and path so far was valid UTF-8.
    std::optional<Error> error_;
};

}  // namespace

Result<Config> read_config(std::string_view text, std::vector<std::string>* unknown) {
    auto tree = json::parse(text);
    // Text that is not JSON ends here, with `unknown` untouched.
    if (!tree) return tree.take_error();
    // Starts from the defaults, which is what gives an absent key its value.
    Config config;
    // The collector is reached through a thread-local pointer, so the many read_into overloads
    // need no extra parameter and threads do not mix their lists. Names are appended to the
    // caller's list, which is not cleared first and may hold some even when reading fails.
    unknown_keys = unknown;
    auto read = read_into(*tree, config);
    // Cleared before the result is looked at, so that on the error return too no pointer to the
    // caller's vector is left behind.
    unknown_keys = nullptr;
    if (!read) return read.take_error();
    return config;
}

// A new Writer for each call, as a recorded error stays in the object.
Result<std::string> write_config(const Config& config) { return Writer().write(config); }

}  // namespace frontend::config
