/*
 * Decodes savestate fields from a byte span with one sticky error, and writes paths once they pass
 * a UTF-8 check. Reads go through take, which checks the length but leaves it to the caller to
 * advance position_. The first failure is kept and moves position_ to the end, so later reads find
 * nothing and fall back to empty or zero results.
 */
#include "common/state_encoding.hpp"

#include <algorithm>

namespace common {

// The check comes before text, so a rejected path adds nothing to the output.
Result<void> StateWriter::path(const std::filesystem::path& p) {
    const std::string& native = p.native();
    if (!is_utf8(native)) return Error("path contains invalid UTF-8 characters");
    text(native);
    return success();
}

void StateReader::fail(std::string message) {
    if (!error_) error_ = Error(std::move(message));
    // Skipping to the end makes remaining() zero, so even code that looks only at the bytes left
    // stops.
    position_ = input_.size();
}

bool StateReader::take(std::uint64_t n) {
    if (error_) return false;
    // Comparing with remaining() rather than adding n to position_ cannot overflow, however large
    // a count the input claims.
    if (n > remaining()) {
        fail("unexpected end of input: " + std::to_string(n - remaining()) + " more bytes needed");
        return false;
    }
    return true;
}

bool StateReader::boolean() {
    std::uint8_t v = u8();
    if (v > 1) fail("invalid value " + std::to_string(v) + " for a boolean (expected 0 or 1)");
    return v == 1;
}

std::vector<std::uint8_t> StateReader::bytes() {
    std::uint64_t n = u64();
    if (!take(n)) return {};
    // take has bounded n by the input's size, so the casts and the allocation below are bounded
    // too.
    auto from = input_.begin() + static_cast<std::ptrdiff_t>(position_);
    std::vector<std::uint8_t> out(from, from + static_cast<std::ptrdiff_t>(n));
    position_ += n;
    return out;
}

// The count must match before anything is copied; on a bad or unreadable count `out` keeps what it
// held, while raw zeroes it when bytes run short.
void StateReader::exact_bytes(std::span<std::uint8_t> out) {
    std::uint64_t n = u64();
    if (!ok()) return;
    if (n != out.size()) {
        fail("expected " + std::to_string(out.size()) + " elements, got " + std::to_string(n));
        return;
    }
    raw(out);
}

void StateReader::raw(std::span<std::uint8_t> out) {
    if (!take(out.size())) {
        std::fill(out.begin(), out.end(), 0);
        return;
    }
    std::copy_n(input_.begin() + static_cast<std::ptrdiff_t>(position_), out.size(), out.begin());
    position_ += out.size();
}

// The view points into the reader's input, so it is usable only as long as that memory lives.
std::span<const std::uint8_t> StateReader::view(std::size_t size) {
    if (!take(size)) return {};
    const auto block = input_.subspan(position_, size);
    position_ += size;
    return block;
}

std::uint64_t StateReader::count(std::size_t min_element_size) {
    std::uint64_t n = u64();
    if (!ok()) return 0;
    // Dividing avoids the overflow that n * min_element_size could cause. With 20 bytes left and
    // 4-byte elements, 5 fit, so a count of 10 fails with 20 more bytes needed. A minimum size of
    // 0 is treated as 1.
    std::uint64_t fits = remaining() / std::max<std::size_t>(min_element_size, 1);
    if (n > fits) {
        // The element count cannot be there: report the bytes it would need.
        unsigned __int128 needed = static_cast<unsigned __int128>(n) * std::max<std::size_t>(min_element_size, 1);
        unsigned __int128 missing = needed - remaining();
        std::uint64_t shown = missing > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(missing);
        fail("unexpected end of input: " + std::to_string(shown) + " more bytes needed");
        return 0;
    }
    return n;
}

std::string StateReader::text() {
    std::vector<std::uint8_t> b = bytes();
    if (!ok()) return {};
    Utf8Check check = check_utf8(b);
    if (!check.complete) {
        // For the bytes 61 FF the message gives 1 valid byte and error length 1; for 61 E2 82 the
        // text ends inside a character, so there is no length.
        std::string detail = check.error_length ? "error length " + std::to_string(*check.error_length)
                                                : "incomplete character at the end";
        fail("invalid UTF-8: " + std::to_string(check.valid_up_to) + " valid bytes, " + detail);
        return {};
    }
    return std::string(b.begin(), b.end());
}

bool StateReader::option_tag() {
    std::uint8_t tag = u8();
    if (tag > 1) fail("invalid option tag " + std::to_string(tag) + ", expected 0..=1");
    return tag == 1;
}

std::uint32_t StateReader::variant(std::uint32_t variants) {
    std::uint32_t index = u32();
    // After an earlier failure u32 has already returned 0, so the range test runs only on an index
    // really read.
    if (ok() && index >= variants) {
        fail("invalid value: integer `" + std::to_string(index) + "`, expected variant index 0 <= i < " +
             std::to_string(variants));
        return 0;
    }
    return index;
}

}  // namespace common
