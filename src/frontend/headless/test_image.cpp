/*
 * Decides how a test's program image is to be loaded, and decodes or bounds-checks it where the
 * machine has no loader of its own. The file name's extension picks the kind, on which
 * load_test_image in the header branches. Intel HEX text is split into lines, and read_record
 * checks each one and appends its data or signals the end; one bad line before that end rejects
 * the whole image.
 */
#include "frontend/headless/test_image.hpp"

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "common/utf8.hpp"
#include "debugger/text.hpp"

namespace frontend::headless {
namespace {

using common::Error;
using common::Result;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The characters of a UTF-8 text, each as its bytes.
std::vector<std::string_view> characters(std::string_view text) {
    std::vector<std::string_view> out;
    for (std::size_t i = 0; i < text.size();) {
        // UTF-8 continuation bytes have the form 10xxxxxx, so a two-byte letter such as C3 A9
        // comes out as one piece.
        std::size_t length = 1;
        while (i + length < text.size() && (static_cast<std::uint8_t>(text[i + length]) & 0xC0) == 0x80) ++length;
        out.push_back(text.substr(i, length));
        i += length;
    }
    return out;
}

// One trimmed, non-empty line; `end` is set by the end-of-file record.
Result<void> read_record(std::string_view line, std::vector<HexRecord>& records, bool& end) {
    if (line.front() != ':') return Error("no `:`");
    const auto chars = characters(line.substr(1));
    constexpr const char* kLengthMismatch = "record length does not match its count";
    // Two characters guarantee at least one decoded byte, which the read of bytes[0] below relies
    // on.
    if (chars.size() < 2) return Error(kLengthMismatch);

    std::vector<std::uint8_t> bytes;
    // An odd last character is skipped here and caught by the parity test that follows.
    for (std::size_t i = 0; i + 1 < chars.size(); i += 2) {
        const int high = chars[i].size() == 1 ? hex_digit(chars[i][0]) : -1;
        const int low = chars[i + 1].size() == 1 ? hex_digit(chars[i + 1][0]) : -1;
        if (high < 0 || low < 0) return Error("not hexadecimal");
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    // Counts the colon too, so a valid record has an odd length. Count, two address bytes, type
    // and checksum make 5 bytes, hence at least 11 characters; a count of 2 needs 7 bytes, or 15
    // characters.
    const std::size_t length = 1 + chars.size();
    if (length % 2 == 0 || length < 11 || bytes.size() != static_cast<std::size_t>(bytes[0]) + 5) {
        return Error(kLengthMismatch);
    }
    // The checksum byte brings the sum to zero modulo 256: for ":00000001FF", 01 + FF is 0x100,
    // which wraps to 0.
    std::uint8_t sum = 0;
    for (const std::uint8_t byte : bytes) sum = static_cast<std::uint8_t>(sum + byte);
    if (sum != 0) return Error("checksum mismatch");

    const std::uint8_t type = bytes[3];
    if (type == 0x01) {
        end = true;
    } else if (type == 0x00) {
        const auto address = static_cast<std::uint16_t>(bytes[1] << 8 | bytes[2]);
        records.push_back({address, {bytes.begin() + 4, bytes.end() - 1}});
    } else {
        // Extended address records are refused as well, so addresses stay within 16 bits.
        return Error(fmt::format("record type {:02X} is not data or end of file", type));
    }
    return {};
}

}  // namespace

std::string image_extension(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    const std::size_t dot = name.rfind('.');
    // "a.b.NEX" gives "nex", while ".nex" and "a." give an empty extension.
    if (dot == std::string::npos || dot == 0) return {};
    std::string extension = name.substr(dot + 1);
    for (char& c : extension) c = lower(c);
    return extension;
}

ImageKind image_kind(const std::filesystem::path& path) {
    const std::string extension = image_extension(path);
    if (extension == "nex" || extension == "sna" || extension == "snx" || extension == "z80") return ImageKind::Snapshot;
    if (extension == "fxi") return ImageKind::Fxi;
    if (extension == "hex" || extension == "ihx") return ImageKind::IntelHex;
    return ImageKind::Flat;
}

Result<std::vector<HexRecord>> parse_intel_hex(std::span<const std::uint8_t> bytes) {
    if (!common::check_utf8(bytes).complete) return Error("not a text file");
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());

    std::vector<HexRecord> records;
    bool end = false;
    std::size_t line_number = 0;
    // Lines after the end record are not read. Text without an end record is accepted, with the
    // records found up to its last line.
    for (std::size_t start = 0; start <= text.size() && !end;) {
        const std::size_t feed = text.find('\n', start);
        const std::size_t stop = feed == std::string_view::npos ? text.size() : feed;
        // Blank lines count too, so the number in an error matches the file.
        ++line_number;
        const std::string_view line = debugger::text::trim(text.substr(start, stop - start));
        if (!line.empty()) {
            if (auto read = read_record(line, records, end); !read) {
                return Error("line " + std::to_string(line_number) + ": " + read.error().message());
            }
        }
        if (feed == std::string_view::npos) break;
        start = feed + 1;
    }
    return records;
}

Result<std::uint16_t> flat_image_origin(const std::filesystem::path& path, std::uint64_t length,
                                        std::optional<std::uint16_t> origin) {
    if (!origin) return Error(path.string() + " is a flat image with no load address: give it with --image-org");
    // The sum is 64 bits wide and cannot wrap at 0x10000. At origin 0x8000, a length of 0x8000
    // just fits and one byte more is refused.
    if (*origin + length > 0x10000) {
        return Error(fmt::format("{} is {} bytes and does not fit at 0x{:04X}", path.string(), length, *origin));
    }
    return *origin;
}

}  // namespace frontend::headless
