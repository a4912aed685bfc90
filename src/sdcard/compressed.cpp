#include "sdcard/compressed.hpp"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>
#include <zip.h>
#include <zlib.h>

#include "common/zstd_stream.hpp"
#include "sdcard/image_file.hpp"

namespace sdcard {
namespace {

using common::ByteBuffer;
using common::Error;
using common::Result;

// Packed bytes handed to a decoder chunk by chunk; an empty chunk ends them.
class PackedInput {
public:
    virtual ~PackedInput() = default;
    virtual Result<std::span<const std::uint8_t>> next() = 0;
};

// Bytes in memory, in slices small enough for zlib's 32-bit counters.
class MemoryInput final : public PackedInput {
public:
    explicit MemoryInput(std::span<const std::uint8_t> bytes) : left_(bytes) {}
    Result<std::span<const std::uint8_t>> next() override {
        const auto slice = left_.first(std::min<std::size_t>(left_.size(), std::size_t{1} << 30));
        left_ = left_.subspan(slice.size());
        return slice;
    }

private:
    std::span<const std::uint8_t> left_;
};

// A file read from its start, one chunk at a time.
class FileInput final : public PackedInput {
public:
    explicit FileInput(const ImageFile& file) : file_(file), chunk_(std::size_t{1} << 20) {}
    Result<std::span<const std::uint8_t>> next() override {
        for (;;) {
            const ssize_t n = ::read(file_.fd(), chunk_.data(), chunk_.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return os_error(last_os_error());
            return std::span<const std::uint8_t>(chunk_.data(), static_cast<std::size_t>(n));
        }
    }

private:
    const ImageFile& file_;
    std::vector<std::uint8_t> chunk_;
};

// Each decoder fills `out` until its stream ends or `out` holds `limit`
// bytes, and fails with the codec's own error text.
using Decoded = Result<void>;

Decoded decode_zstd(PackedInput& input, ByteBuffer& out, std::uint64_t limit) {
    auto decoder = common::ZstdDecoder::create();
    if (!decoder) return decoder.take_error();
    for (;;) {
        auto chunk = input.next();
        if (!chunk) return chunk.take_error();
        if (chunk->empty()) break;
        if (Decoded decoded = decoder->decode(*chunk, out, limit); !decoded) return decoded;
        if (out.size() == limit) return {};
    }
    if (decoder->frame_open()) return Error("truncated zstd frame");
    return {};
}

Decoded decode_gzip(PackedInput& input, ByteBuffer& out, std::uint64_t limit) {
    z_stream stream{};
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return Error("out of memory");
    std::unique_ptr<z_stream, decltype(&inflateEnd)> guard(&stream, inflateEnd);
    bool member_open = false;  // a gzip member has begun and not ended
    bool any_member = false;
    for (;;) {
        auto chunk = input.next();
        if (!chunk) return chunk.take_error();
        if (chunk->empty()) break;
        stream.next_in = const_cast<Bytef*>(chunk->data());
        stream.avail_in = static_cast<uInt>(chunk->size());
        while (stream.avail_in > 0 || member_open) {
            auto room = out.room(limit);
            if (!room) return room.take_error();
            if (room->empty()) return {};
            if (!member_open) {
                if (any_member) inflateReset(&stream);  // another gzip member follows
                member_open = any_member = true;
            }
            const uInt out_slice = static_cast<uInt>(std::min<std::size_t>(room->size(), std::size_t{1} << 30));
            stream.next_out = room->data();
            stream.avail_out = out_slice;
            const int rc = inflate(&stream, Z_NO_FLUSH);
            out.commit(out_slice - stream.avail_out);
            if (rc == Z_STREAM_END) {
                member_open = false;
                continue;
            }
            if (rc == Z_MEM_ERROR) return Error("out of memory");
            if (rc != Z_OK && rc != Z_BUF_ERROR) return Error(stream.msg ? stream.msg : "corrupt gzip stream");
            if (stream.avail_in == 0 && stream.avail_out > 0) break;  // wants more input
        }
    }
    if (member_open || !any_member) return Error("unexpected end of gzip stream");
    return {};
}

struct ZipArchive {
    zip_t* archive = nullptr;
    ~ZipArchive() {
        if (archive) zip_discard(archive);
    }
};

Error zip_failure(zip_error_t* error) {
    Error result(zip_error_strerror(error));
    zip_error_fini(error);
    return result;
}

// The largest entry that opens (the later one among equals), read into `out`.
Decoded decode_zip(zip_t* archive, ByteBuffer& out, std::uint64_t limit) {
    std::optional<zip_uint64_t> chosen;
    zip_uint64_t chosen_size = 0;
    const zip_int64_t entries = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < entries; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_file_t* entry = zip_fopen_index(archive, index, 0);
        if (!entry) continue;
        zip_fclose(entry);
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) continue;
        if (!chosen || stat.size >= chosen_size) {
            chosen = index;
            chosen_size = stat.size;
        }
    }
    if (!chosen) return Error("zip archive is empty");

    zip_file_t* entry = zip_fopen_index(archive, *chosen, 0);
    if (!entry) return Error(zip_strerror(archive)).context("reading zip entry");
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> entry_guard(entry, zip_fclose);
    for (;;) {
        auto room = out.room(limit);
        if (!room) return room.take_error().context("zip decode");
        if (room->empty()) return {};
        const zip_int64_t n = zip_fread(entry, room->data(), room->size());
        if (n < 0) return Error(zip_file_strerror(entry)).context("zip decode");
        if (n == 0) return {};
        out.commit(static_cast<std::size_t>(n));
    }
}

Decoded decode_zip_source(zip_source_t* source, ByteBuffer& out, std::uint64_t limit) {
    zip_error_t error;
    zip_error_init(&error);
    ZipArchive zip;
    zip.archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!zip.archive) {
        zip_source_free(source);
        return zip_failure(&error).context("reading zip");
    }
    zip_error_fini(&error);
    return decode_zip(zip.archive, out, limit);
}

Decoded decode_zip_bytes(std::span<const std::uint8_t> packed, ByteBuffer& out, std::uint64_t limit) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(packed.data(), packed.size(), 0, &error);
    if (!source) return zip_failure(&error).context("reading zip");
    return decode_zip_source(source, out, limit);
}

Decoded decode_zip_file(const ImageFile& file, ByteBuffer& out, std::uint64_t limit) {
    const int fd = ::dup(file.fd());
    if (fd < 0) return os_error(last_os_error()).context("reading zip");
    FILE* stream = ::fdopen(fd, "rb");
    if (!stream) {
        ::close(fd);
        return os_error(last_os_error()).context("reading zip");
    }
    zip_error_t error;
    zip_error_init(&error);
    // The source owns the stream from here on; length -1 reads to the end.
    zip_source_t* source = zip_source_filep_create(stream, 0, -1, &error);
    if (!source) {
        ::fclose(stream);
        return zip_failure(&error).context("reading zip");
    }
    return decode_zip_source(source, out, limit);
}

Decoded decode_stream(ContainerKind kind, PackedInput& input, ByteBuffer& out, std::uint64_t limit) {
    return kind == ContainerKind::zstd ? decode_zstd(input, out, limit) : decode_gzip(input, out, limit);
}

// The decoder's result with its context (zip errors carry their own), or
// the size error when more than `cap` bytes arrived.
Result<ByteBuffer> finish(ContainerKind kind, Decoded decoded, ByteBuffer out, std::uint64_t cap) {
    const std::string name(kind_name(kind));
    if (!decoded) {
        if (kind == ContainerKind::zip) return decoded.take_error();
        return decoded.take_error().context(name + " decode");
    }
    if (out.size() > cap) return Error(fmt::format("{}: decompressed image exceeds {} bytes", name, cap));
    return out;
}

}  // namespace

std::string_view kind_name(ContainerKind kind) {
    switch (kind) {
        case ContainerKind::zstd: return "zstd";
        case ContainerKind::gzip: return "gzip";
        case ContainerKind::zip: return "zip";
    }
    return "zip";
}


Result<ByteBuffer> decompress_image(ContainerKind kind, std::span<const std::uint8_t> packed, std::uint64_t cap) {
    ByteBuffer out;
    Decoded decoded;
    if (kind == ContainerKind::zip) {
        decoded = decode_zip_bytes(packed, out, cap + 1);
    } else {
        MemoryInput input(packed);
        decoded = decode_stream(kind, input, out, cap + 1);
    }
    return finish(kind, std::move(decoded), std::move(out), cap);
}

Result<DecompressedImage> load_compressed_image(const std::filesystem::path& path, ContainerKind kind) {
    auto file = ImageFile::open(path, ImageFile::Mode::read_only);
    if (!file) return opening_error(path, file.take_error());
    auto size = file->size();
    if (!size) return size.take_error().context("opening " + path.string());
    if (*size > max_packed_bytes) {
        return Error(fmt::format("{}: packed file exceeds {} bytes", kind_name(kind), max_packed_bytes));
    }
    ByteBuffer out;
    Decoded decoded;
    if (kind == ContainerKind::zip) {
        decoded = decode_zip_file(*file, out, max_image_bytes + 1);
    } else {
        FileInput input(*file);
        decoded = decode_stream(kind, input, out, max_image_bytes + 1);
    }
    auto bytes = finish(kind, std::move(decoded), std::move(out), max_image_bytes);
    if (!bytes) return bytes.take_error();
    DecompressedImage image;
    image.sectors = bytes->size() / 512;
    image.bytes = std::move(*bytes);
    return image;
}

}  // namespace sdcard
