/*
 * Encodes and decodes small values shared by savestate records on top of StateWriter and
 * StateReader. Decoders read without checking between steps, because a failed reader yields empty
 * or zero values, and then pass through decoded, which swaps the value for the reader's error.
 * Each pair must keep the same field order.
 */
#include "common/state_values.hpp"

namespace common {

void encode_flags8(const Flags8& flags, StateWriter& out) {
    // No count is written: the array size is fixed, so the flags take exactly eight bytes.
    for (const bool flag : flags) out.boolean(flag);
}

Result<Flags8> decode_flags8(StateReader& in) {
    Flags8 flags{};
    for (bool& flag : flags) flag = in.boolean();
    return decoded(in, flags);
}

Result<Page16K> decode_fixed_array(StateReader& in) {
    Page16K page{};
    in.exact_bytes(page);
    return decoded(in, page);
}

void encode_option_u8(std::optional<std::uint8_t> value, StateWriter& out) {
    out.option_tag(value.has_value());
    if (value) out.u8(*value);
}

Result<std::optional<std::uint8_t>> decode_option_u8(StateReader& in) {
    std::optional<std::uint8_t> value;
    // A failed or invalid tag reads as false, so no value is read, and decoded returns the error
    // instead of an empty optional.
    if (in.option_tag()) value = in.u8();
    return decoded(in, value);
}

Result<std::string> decode_string(StateReader& in) {
    std::string text = in.text();
    return decoded(in, std::move(text));
}

void encode_option_string(const std::optional<std::string>& text, StateWriter& out) {
    out.option_tag(text.has_value());
    if (text) out.text(*text);
}

Result<std::optional<std::string>> decode_option_string(StateReader& in) {
    std::optional<std::string> text;
    if (in.option_tag()) text = in.text();
    return decoded(in, std::move(text));
}

Result<void> encode_option_path(const std::optional<std::filesystem::path>& path, StateWriter& out) {
    out.option_tag(path.has_value());
    // The tag is already in the output when a path is refused, so a failure leaves a tag with no
    // text after it.
    return path ? out.path(*path) : success();
}

Result<std::optional<std::filesystem::path>> decode_option_path(StateReader& in) {
    std::optional<std::filesystem::path> path;
    if (in.option_tag()) path = in.path();
    return decoded(in, std::move(path));
}

}  // namespace common
