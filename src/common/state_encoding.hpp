#pragma once
// The compact binary encoding of savestate records: little-endian integers,
// bools as 0/1, u64 counts before variable-length values, u8 option tags,
// u32 enumeration indexes. Records are their fields in declaration order.
//
// The reader keeps the first error: after a failure every read returns a zero
// value, so a record decoder reads straight through and checks `ok()` once
// before using what it decoded.

#include <bit>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/utf8.hpp"

namespace common {

class StateWriter {
public:
    explicit StateWriter(std::vector<std::uint8_t>& out) : out_(out) {}

    void u8(std::uint8_t v) { out_.push_back(v); }
    void u16(std::uint16_t v) { little_endian(v); }
    void u32(std::uint32_t v) { little_endian(v); }
    void u64(std::uint64_t v) { little_endian(v); }
    void i8(std::int8_t v) { u8(static_cast<std::uint8_t>(v)); }
    void i16(std::int16_t v) { u16(static_cast<std::uint16_t>(v)); }
    void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
    void i64(std::int64_t v) { u64(static_cast<std::uint64_t>(v)); }
    void f32(float v) { u32(std::bit_cast<std::uint32_t>(v)); }
    void f64(double v) { u64(std::bit_cast<std::uint64_t>(v)); }
    void boolean(bool v) { u8(v ? 1 : 0); }

    // Count, then the bytes.
    void bytes(std::span<const std::uint8_t> v) {
        count(v.size());
        raw(v);
    }
    // The bytes alone: a fixed-size array.
    void raw(std::span<const std::uint8_t> v) { out_.insert(out_.end(), v.begin(), v.end()); }
    void count(std::uint64_t n) { u64(n); }
    void text(std::string_view v) {
        count(v.size());
        out_.insert(out_.end(), v.begin(), v.end());
    }
    // A host path as text; fails when it is not valid UTF-8.
    Result<void> path(const std::filesystem::path& p);
    void option_tag(bool present) { u8(present ? 1 : 0); }
    void variant(std::uint32_t index) { u32(index); }

private:
    template <typename T>
    void little_endian(T v) {
        for (std::size_t i = 0; i < sizeof(T); ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }

    std::vector<std::uint8_t>& out_;
};

class StateReader {
public:
    // Records whose encoding changed read `format_version`: the savestate
    // format the input was written in, the newest when not given.
    static constexpr std::uint16_t newest_format = 0xFFFF;
    explicit StateReader(std::span<const std::uint8_t> input, std::uint16_t format_version = newest_format)
        : input_(input), format_version_(format_version) {}

    std::uint16_t format_version() const { return format_version_; }

    bool ok() const { return !error_.has_value(); }
    const Error& error() const { return *error_; }
    // Records a decoder-level error (a range check); the first error wins.
    void fail(std::string message);
    std::size_t remaining() const { return input_.size() - position_; }

    std::uint8_t u8() { return little_endian<std::uint8_t>(); }
    std::uint16_t u16() { return little_endian<std::uint16_t>(); }
    std::uint32_t u32() { return little_endian<std::uint32_t>(); }
    std::uint64_t u64() { return little_endian<std::uint64_t>(); }
    std::int8_t i8() { return static_cast<std::int8_t>(u8()); }
    std::int16_t i16() { return static_cast<std::int16_t>(u16()); }
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    std::int64_t i64() { return static_cast<std::int64_t>(u64()); }
    float f32() { return std::bit_cast<float>(u32()); }
    double f64() { return std::bit_cast<double>(u64()); }
    bool boolean();

    // A counted byte vector; fails before reserving anything when the count
    // exceeds the input left.
    std::vector<std::uint8_t> bytes();
    // A counted byte block that must hold exactly `size` bytes.
    void exact_bytes(std::span<std::uint8_t> out);
    // A fixed-size array with no count.
    void raw(std::span<std::uint8_t> out);
    // The same as a view of the input: empty after a failure.
    std::span<const std::uint8_t> view(std::size_t size);
    // A sequence count for elements of at least `min_element_size` bytes;
    // fails when the input cannot hold that many.
    std::uint64_t count(std::size_t min_element_size = 1);
    std::string text();
    std::filesystem::path path() { return std::filesystem::path(text()); }
    bool option_tag();
    // An enumeration index below `variants`.
    std::uint32_t variant(std::uint32_t variants);

private:
    template <typename T>
    T little_endian() {
        if (!take(sizeof(T))) return 0;
        T v = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(static_cast<T>(input_[position_ + i]) << (8 * i));
        position_ += sizeof(T);
        return v;
    }
    // True when `n` more bytes are there; otherwise records an unexpected end.
    bool take(std::uint64_t n);

    std::span<const std::uint8_t> input_;
    std::uint16_t format_version_;
    std::size_t position_ = 0;
    std::optional<Error> error_;
};

}  // namespace common
