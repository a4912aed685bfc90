#include "sdcard/compressed.hpp"

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <zip.h>
#include <zlib.h>
#include <zstd.h>

#include "sdcard/image_file.hpp"

namespace sdcard {
namespace {

// The output of a decoder: grows by at most doubling, never past cap + 1
// bytes, and reports running out of memory instead of failing hard.
class OutputBuffer {
public:
    explicit OutputBuffer(std::uint64_t cap) : limit_(cap + 1) {}

    // Room for more output; empty once cap + 1 bytes have arrived. Fails only
    // when memory runs out.
    common::Result<std::span<std::uint8_t>> room() {
        if (used_ == limit_) return std::span<std::uint8_t>();
        if (used_ == bytes_.size()) {
            const std::uint64_t step = std::max<std::uint64_t>(used_, first_step);
            const std::uint64_t grown = std::min(limit_, used_ + step);
            try {
                bytes_.resize(static_cast<std::size_t>(grown));
            } catch (const std::bad_alloc&) {
                return common::Error("out of memory");
            } catch (const std::length_error&) {
                return common::Error("out of memory");
            }
        }
        return std::span<std::uint8_t>(bytes_).subspan(static_cast<std::size_t>(used_));
    }

    void commit(std::size_t n) { used_ += n; }
    std::uint64_t used() const { return used_; }

    std::vector<std::uint8_t> take() && {
        bytes_.resize(static_cast<std::size_t>(used_));
        return std::move(bytes_);
    }

private:
    static constexpr std::uint64_t first_step = 64 << 10;
    std::uint64_t limit_;
    std::uint64_t used_ = 0;
    std::vector<std::uint8_t> bytes_;
};

// Each decoder fills the buffer until its stream ends or the buffer is full,
// and fails with the codec's own error text.
using Decoded = common::Result<void>;

Decoded decode_zstd(std::span<const std::uint8_t> packed, OutputBuffer& out) {
    std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> ctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
    if (!ctx) return common::Error("cannot create a zstd decoder");
    ZSTD_inBuffer input{packed.data(), packed.size(), 0};
    for (;;) {
        auto room = out.room();
        if (!room) return room.take_error();
        if (room->empty()) return {};
        ZSTD_outBuffer output{room->data(), room->size(), 0};
        const std::size_t hint = ZSTD_decompressStream(ctx.get(), &output, &input);
        if (ZSTD_isError(hint)) return common::Error(ZSTD_getErrorName(hint));
        out.commit(output.pos);
        if (input.pos == input.size && output.pos < output.size) {
            if (hint != 0) return common::Error("truncated zstd frame");
            return {};
        }
    }
}

Decoded decode_gzip(std::span<const std::uint8_t> packed, OutputBuffer& out) {
    z_stream stream{};
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return common::Error("cannot create a gzip decoder");
    std::unique_ptr<z_stream, decltype(&inflateEnd)> guard(&stream, inflateEnd);
    const std::uint8_t* next = packed.data();
    std::uint64_t left = packed.size();
    for (;;) {
        auto room = out.room();
        if (!room) return room.take_error();
        if (room->empty()) return {};
        // zlib counts in 32 bits: feed it in bounded slices.
        const uInt in_slice = static_cast<uInt>(std::min<std::uint64_t>(left, 1u << 30));
        const uInt out_slice = static_cast<uInt>(std::min<std::size_t>(room->size(), 1u << 30));
        stream.next_in = const_cast<Bytef*>(next);
        stream.avail_in = in_slice;
        stream.next_out = room->data();
        stream.avail_out = out_slice;
        const int rc = inflate(&stream, Z_NO_FLUSH);
        const std::size_t consumed = in_slice - stream.avail_in;
        next += consumed;
        left -= consumed;
        out.commit(out_slice - stream.avail_out);
        if (rc == Z_STREAM_END) {
            if (left == 0) return {};
            inflateReset(&stream);  // another gzip member follows
            continue;
        }
        if (rc == Z_MEM_ERROR) return common::Error("out of memory");
        if (rc == Z_BUF_ERROR && left == 0) return common::Error("unexpected end of gzip stream");
        if (rc != Z_OK && rc != Z_BUF_ERROR) return common::Error(stream.msg ? stream.msg : "corrupt gzip stream");
    }
}

struct ZipArchive {
    zip_t* archive = nullptr;
    ~ZipArchive() {
        if (archive) zip_discard(archive);
    }
};

common::Error zip_failure(zip_error_t* error) {
    common::Error result(zip_error_strerror(error));
    zip_error_fini(error);
    return result;
}

common::Result<std::vector<std::uint8_t>> decompress_zip(std::span<const std::uint8_t> packed, std::uint64_t cap) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(packed.data(), packed.size(), 0, &error);
    if (!source) return zip_failure(&error).context("reading zip");
    ZipArchive zip;
    zip.archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!zip.archive) {
        zip_source_free(source);
        return zip_failure(&error).context("reading zip");
    }
    zip_error_fini(&error);

    // The largest entry that opens; the later one among equals.
    std::optional<zip_uint64_t> chosen;
    zip_uint64_t chosen_size = 0;
    const zip_int64_t entries = zip_get_num_entries(zip.archive, 0);
    for (zip_int64_t i = 0; i < entries; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_file_t* entry = zip_fopen_index(zip.archive, index, 0);
        if (!entry) continue;
        zip_fclose(entry);
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(zip.archive, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) continue;
        if (!chosen || stat.size >= chosen_size) {
            chosen = index;
            chosen_size = stat.size;
        }
    }
    if (!chosen) return common::Error("zip archive is empty");

    zip_file_t* entry = zip_fopen_index(zip.archive, *chosen, 0);
    if (!entry) return common::Error(zip_strerror(zip.archive)).context("reading zip entry");
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> entry_guard(entry, zip_fclose);

    OutputBuffer out(cap);
    for (;;) {
        auto room = out.room();
        if (!room) return room.take_error().context("zip decode");
        if (room->empty()) break;
        const zip_int64_t n = zip_fread(entry, room->data(), room->size());
        if (n < 0) return common::Error(zip_file_strerror(entry)).context("zip decode");
        if (n == 0) break;
        out.commit(static_cast<std::size_t>(n));
    }
    return std::move(out).take();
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

common::Result<std::vector<std::uint8_t>> decompress_image(ContainerKind kind, std::span<const std::uint8_t> packed,
                                                           std::uint64_t cap) {
    const std::string name(kind_name(kind));
    std::vector<std::uint8_t> bytes;
    if (kind == ContainerKind::zip) {
        auto unpacked = decompress_zip(packed, cap);
        if (!unpacked) return unpacked.take_error();
        bytes = std::move(*unpacked);
    } else {
        OutputBuffer out(cap);
        Decoded decoded = kind == ContainerKind::zstd ? decode_zstd(packed, out) : decode_gzip(packed, out);
        if (!decoded) return decoded.take_error().context(name + " decode");
        bytes = std::move(out).take();
    }
    if (bytes.size() > cap) return common::Error(fmt::format("{}: decompressed image exceeds {} bytes", name, cap));
    return bytes;
}

common::Result<DecompressedImage> load_compressed_image(const std::filesystem::path& path, ContainerKind kind) {
    auto file = ImageFile::open(path, ImageFile::Mode::read_only);
    if (!file) return file.take_error().context("opening " + path.string());
    auto size = file->size();
    if (!size) return size.take_error().context("opening " + path.string());
    std::vector<std::uint8_t> packed;
    try {
        packed.resize(static_cast<std::size_t>(*size));
    } catch (const std::bad_alloc&) {
        return common::Error("out of memory").context(std::string(kind_name(kind)) + " decode");
    }
    if (!file->read_at(0, packed)) {
        return common::Error("short read").context("reading " + path.string()).context(std::string(kind_name(kind)) + " decode");
    }
    auto bytes = decompress_image(kind, packed, max_image_bytes);
    if (!bytes) return bytes.take_error();
    DecompressedImage image;
    image.sectors = bytes->size() / 512;
    image.bytes = std::move(*bytes);
    return image;
}

}  // namespace sdcard
