/*
 * Unpacks a zstd, gzip or zip image, either into memory or into a file in a chosen folder. For
 * zstd and gzip a PackedInput supplies packed chunks, while libzip reads zip archives itself; the
 * decoders write straight into the window of an Output, which passes full windows to an ImageSink.
 * The Output's limit is one byte above the permitted size, so an image that just fits can be told
 * from one that is too large. A decoder also returns success when it runs out of room, so finish
 * must follow it to find the real outcome and hand on the last partial window.
 */
#include "sdcard/compressed.hpp"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>
#include <zip.h>
#include <zlib.h>

#include "common/log.hpp"
#include "common/zstd_stream.hpp"
#include "sdcard/image_file.hpp"
#include "sdcard/unpacked_file.hpp"

namespace sdcard {
namespace {

using common::ByteBuffer;
using common::Error;
using common::Result;

const common::log::Logger& card_log() {
    // Looked up on the first call and kept for later ones.
    static const auto log = common::log::get("sdcard");
    return log;
}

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
        // 2.5 GiB of input comes out as 1 GiB, 1 GiB and 0.5 GiB, then as the empty slice that
        // marks the end.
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
    // Holds a reference, so the file must outlive this object. The returned chunks point into
    // chunk_ and are overwritten by the next call.
    explicit FileInput(const ImageFile& file) : file_(file), chunk_(std::size_t{1} << 20) {}
    Result<std::span<const std::uint8_t>> next() override {
        for (;;) {
            // A read interrupted by a signal is repeated. At the end of the file read returns 0,
            // which becomes the empty chunk that ends the input.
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

// Where decoded bytes go, a window at a time.
class ImageSink {
public:
    virtual ~ImageSink() = default;
    // A complete message on failure; the unpacking then ends.
    virtual Result<void> take(std::span<const std::uint8_t> bytes) = 0;
};

// A fixed window that decoders fill, handed to the sink whenever it is full;
// no room is left once `limit` bytes came out or the sink failed.
class Output {
public:
    Output(ImageSink& sink, std::uint64_t limit) : sink_(sink), limit_(limit), window_(std::size_t{1} << 20) {}

    std::span<std::uint8_t> room() {
        if (!failure_.ok()) return {};
        // The window is never left full, because commit empties it at once; an empty room
        // therefore means a failure or the limit. With a limit of 1 MiB + 1 the rooms are 1 MiB,
        // then 1 byte, then none.
        const std::uint64_t left = std::min<std::uint64_t>(window_.size() - used_, limit_ - size());
        return std::span(window_).subspan(used_, static_cast<std::size_t>(left));
    }
    void commit(std::size_t n) {
        // n must not exceed the room last returned, or the subtractions in room would wrap.
        used_ += n;
        if (used_ == window_.size()) hand_on();
    }
    // Hands on what is left; the sink's error, if it failed.
    Result<void> flush() {
        if (used_ > 0) hand_on();
        // Moves the stored result out, so this is the last call made on an Output.
        return std::move(failure_);
    }
    const Result<void>& failure() const { return failure_; }
    std::uint64_t size() const { return handed_ + used_; }

private:
    void hand_on() {
        // After a failure the sink is not called again, but the bytes are still counted and the
        // window is cleared.
        if (failure_.ok()) failure_ = sink_.take(std::span(window_).first(used_));
        handed_ += used_;
        used_ = 0;
    }

    ImageSink& sink_;
    std::uint64_t limit_;
    std::vector<std::uint8_t> window_;
    std::size_t used_ = 0;
    std::uint64_t handed_ = 0;
    Result<void> failure_;
};

// Each decoder fills `out` until its stream ends or `out` has no room left,
// and fails with the codec's own error text.
using Decoded = Result<void>;

Decoded decode_zstd(PackedInput& input, Output& out) {
    auto decoder = common::ZstdDecoder::create();
    if (!decoder) return decoder.take_error();
    for (;;) {
        auto chunk = input.next();
        if (!chunk) return chunk.take_error();
        if (chunk->empty()) break;
        std::span<const std::uint8_t> left = *chunk;
        for (;;) {
            const auto room = out.room();
            // Not yet a success: finish tells a failed sink from an image over the limit.
            if (room.empty()) return {};
            auto written = decoder->decode_step(left, room);
            if (!written) return written.take_error();
            out.commit(*written);
            // All input can be consumed while decoded bytes still wait for room, so the decoder
            // must be drained as well before the next chunk is fetched.
            if (left.empty() && decoder->drained(*written, room.size())) break;
        }
    }
    // The input ended in the middle of a frame.
    if (decoder->frame_open()) return Error("truncated zstd frame");
    return {};
}

Decoded decode_gzip(PackedInput& input, Output& out) {
    z_stream stream{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return Error("out of memory");
    // Releases zlib's state on each return path below.
    std::unique_ptr<z_stream, decltype(&inflateEnd)> guard(&stream, inflateEnd);
    bool member_open = false;  // a gzip member has begun and not ended
    bool any_member = false;
    for (;;) {
        auto chunk = input.next();
        if (!chunk) return chunk.take_error();
        if (chunk->empty()) break;
        // zlib declares its input pointer non-const but does not write through it.
        stream.next_in = const_cast<Bytef*>(chunk->data());
        stream.avail_in = static_cast<uInt>(chunk->size());
        // An open member keeps the loop going even without input, since inflate may hold output
        // that did not fit into the last room.
        while (stream.avail_in > 0 || member_open) {
            const auto room = out.room();
            if (room.empty()) return {};
            if (!member_open) {
                // Clears the stream state but keeps the position in the input, so concatenated
                // members decode into one continuous image.
                if (any_member) inflateReset(&stream);  // another gzip member follows
                member_open = any_member = true;
            }
            // The narrowing is lossless, as a room is at most the 1 MiB window.
            const auto out_slice = static_cast<uInt>(room.size());
            stream.next_out = room.data();
            stream.avail_out = out_slice;
            const int rc = inflate(&stream, Z_NO_FLUSH);
            out.commit(out_slice - stream.avail_out);
            if (rc == Z_STREAM_END) {
                member_open = false;
                // Bytes left in the chunk start another member; with none left the loop ends and
                // the next chunk is fetched.
                continue;
            }
            if (rc == Z_MEM_ERROR) return Error("out of memory");
            // Z_BUF_ERROR only says that no progress was possible with these buffers, so it is not
            // treated as corruption. zlib may leave msg null, hence the fallback text.
            if (rc != Z_OK && rc != Z_BUF_ERROR) return Error(stream.msg ? stream.msg : "corrupt gzip stream");
            // Spare output space shows that inflate has nothing held back. If the output was
            // filled exactly, another pass with a fresh room comes first.
            if (stream.avail_in == 0 && stream.avail_out > 0) break;  // wants more input
        }
    }
    // Covers both a member cut short and input with no member at all.
    if (member_open || !any_member) return Error("unexpected end of gzip stream");
    return {};
}

struct ZipArchive {
    zip_t* archive = nullptr;
    ~ZipArchive() {
        // Closes the archive without writing anything back and releases its source too.
        if (archive) zip_discard(archive);
    }
};

Error zip_failure(zip_error_t* error) {
    // The text belongs to the error object, so the message is built before that object is
    // released.
    Error result(zip_error_strerror(error));
    zip_error_fini(error);
    return result;
}

// The largest entry that opens (the later one among equals), read into `out`.
Decoded decode_zip(zip_t* archive, Output& out) {
    std::optional<zip_uint64_t> chosen;
    zip_uint64_t chosen_size = 0;
    const zip_int64_t entries = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < entries; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        // A trial opening, which leaves out entries libzip cannot read, such as encrypted ones
        // without a password.
        zip_file_t* entry = zip_fopen_index(archive, index, 0);
        if (!entry) continue;
        zip_fclose(entry);
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) continue;
        // With sizes 10, 40 and 40 the entry at index 2 is chosen.
        if (!chosen || stat.size >= chosen_size) {
            chosen = index;
            chosen_size = stat.size;
        }
    }
    // Also reached when there are entries but none of them opens and reports its size.
    if (!chosen) return Error("zip archive is empty");

    zip_file_t* entry = zip_fopen_index(archive, *chosen, 0);
    if (!entry) return Error(zip_strerror(archive)).context("reading zip entry");
    // Closes the entry on return, before the caller's ZipArchive discards the archive it belongs
    // to.
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> entry_guard(entry, zip_fclose);
    for (;;) {
        const auto room = out.room();
        if (room.empty()) return {};
        const zip_int64_t n = zip_fread(entry, room.data(), room.size());
        if (n < 0) return Error(zip_file_strerror(entry)).context("zip decode");
        // Zero bytes mark the end of the entry.
        if (n == 0) return {};
        out.commit(static_cast<std::size_t>(n));
    }
}

Decoded decode_zip_source(zip_source_t* source, Output& out) {
    zip_error_t error;
    zip_error_init(&error);
    ZipArchive zip;
    // On success the archive takes over the source, and ZipArchive releases both. On failure the
    // source still belongs to this function, so it is freed by hand.
    zip.archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!zip.archive) {
        zip_source_free(source);
        return zip_failure(&error).context("reading zip");
    }
    zip_error_fini(&error);
    return decode_zip(zip.archive, out);
}

Decoded decode_zip_bytes(std::span<const std::uint8_t> packed, Output& out) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer; it stays the caller's and must last until
    // decoding is done.
    zip_source_t* source = zip_source_buffer_create(packed.data(), packed.size(), 0, &error);
    if (!source) return zip_failure(&error).context("reading zip");
    return decode_zip_source(source, out);
}

Decoded decode_zip_file(const ImageFile& file, Output& out) {
    // Closing the stream closes its descriptor, so it gets a duplicate and the ImageFile keeps its
    // own.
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
    // Without a source nobody else owns the stream; closing it also closes the duplicated
    // descriptor.
    if (!source) {
        ::fclose(stream);
        return zip_failure(&error).context("reading zip");
    }
    return decode_zip_source(source, out);
}

Decoded decode_stream(ContainerKind kind, PackedInput& input, Output& out) {
    // Callers deal with zip before this, so whatever is not zstd here is gzip.
    return kind == ContainerKind::zstd ? decode_zstd(input, out) : decode_gzip(input, out);
}

// The sink's failure, the decoder's error with its context (zip errors carry
// their own), or the size error when more than `cap` bytes arrived; else
// the rest of the output handed on.
Result<void> finish(ContainerKind kind, Decoded decoded, Output& out, std::uint64_t cap) {
    const std::string name(kind_name(kind));
    // Checked first, because a decoder stopped by a failed sink reports success.
    if (!out.failure().ok()) return out.flush().take_error().context(name);
    if (!decoded) {
        if (kind == ContainerKind::zip) return decoded.take_error();
        return decoded.take_error().context(name + " decode");
    }
    // Comes before the flush, so the tail of an oversized image is not handed on. With a cap of
    // 1000 the decoder may produce 1001 bytes: 1000 passes and 1001 is refused.
    if (out.size() > cap) return Error(fmt::format("{}: decompressed image exceeds {} bytes", name, cap));
    // The last partial window reaches the sink only here, so the sink can still fail at this
    // point.
    if (auto handed = out.flush(); !handed) return handed.take_error().context(name);
    return {};
}

// Decoded bytes gathered in memory.
class MemorySink final : public ImageSink {
public:
    Result<void> take(std::span<const std::uint8_t> bytes) override {
        // The buffer may offer less room than is needed, so the bytes are copied piece by piece.
        while (!bytes.empty()) {
            auto room = image.room(max_image_bytes + 1);
            if (!room) return room.take_error();
            const std::size_t n = std::min(room->size(), bytes.size());
            std::copy_n(bytes.data(), n, room->data());
            image.commit(n);
            bytes = bytes.subspan(n);
        }
        return {};
    }

    ByteBuffer image;
};

// Decoded bytes written into a sparse file, with a progress line each
// interval and the stop flag looked at each window.
class FileSink final : public ImageSink {
public:
    FileSink(const ImageFile& file, const std::filesystem::path& packed, const UnpackOptions& options)
        : writer(file), packed_(packed), options_(options), next_report_(Clock::now() + options.progress_interval) {}

    Result<void> take(std::span<const std::uint8_t> bytes) override {
        // Looked at once per window, so a cancel takes effect after at most 1 MiB more output.
        // Relaxed order is enough for a lone flag that guards no other data.
        if (options_.stop && options_.stop->load(std::memory_order_relaxed)) return Error("unpacking cancelled");
        if (const std::error_code error = writer.write(bytes)) {
            return os_error(error).context("writing the unpacked image in " + options_.folder.string());
        }
        if (const auto now = Clock::now(); now >= next_report_) {
            // Counted from now rather than from the missed deadline, so a long stall gives one
            // line and not a burst.
            next_report_ = now + options_.progress_interval;
            card_log()->info("[sdcard] unpacking {}: {} MiB so far", packed_.string(), writer.size() >> 20);
        }
        return {};
    }

    SparseWriter writer;

private:
    using Clock = std::chrono::steady_clock;

    // The path and options are references; both must outlive the sink.
    const std::filesystem::path& packed_;
    const UnpackOptions& options_;
    Clock::time_point next_report_;
};

// Guards program_options, which is read and replaced only under this lock.
std::mutex options_mutex;
UnpackOptions program_options;

}  // namespace

std::string_view kind_name(ContainerKind kind) {
    switch (kind) {
        case ContainerKind::zstd: return "zstd";
        case ContainerKind::gzip: return "gzip";
        case ContainerKind::zip: return "zip";
    }
    return "zip";
}


void set_unpack_options(UnpackOptions options) {
    std::lock_guard lock(options_mutex);
    program_options = std::move(options);
}

UnpackOptions unpack_options() {
    std::lock_guard lock(options_mutex);
    // A copy, so an unpacking that has begun keeps its options when they are replaced later.
    return program_options;
}

Result<ByteBuffer> decompress_image(ContainerKind kind, std::span<const std::uint8_t> packed, std::uint64_t cap) {
    MemorySink sink;
    Output out(sink, cap + 1);
    Decoded decoded;
    if (kind == ContainerKind::zip) {
        decoded = decode_zip_bytes(packed, out);
    } else {
        MemoryInput input(packed);
        decoded = decode_stream(kind, input, out);
    }
    if (auto finished = finish(kind, std::move(decoded), out, cap); !finished) return finished.take_error();
    // A member is not moved implicitly on return; without the move the image would have to be
    // copied.
    return std::move(sink.image);
}

Result<UnpackedImage> load_compressed_image(const std::filesystem::path& path, ContainerKind kind,
                                            const UnpackOptions& options) {
    auto file = ImageFile::open(path, ImageFile::Mode::read_only);
    if (!file) return opening_error(path, file.take_error());
    auto size = file->size();
    if (!size) return size.take_error().context("opening " + path.string());
    // Refused before any output file is created.
    if (*size > max_packed_bytes) {
        return Error(fmt::format("{}: packed file exceeds {} bytes", kind_name(kind), max_packed_bytes));
    }
    // A copy, so the default folder can be filled in without touching the caller's options. It is
    // declared before the sink, which refers to it.
    UnpackOptions place = options;
    if (place.folder.empty()) place.folder = std::filesystem::temp_directory_path();
    auto unpacked = create_unlinked_file(place.folder);
    if (!unpacked) return unpacked.take_error();
    FileSink sink(*unpacked, path, place);
    Output out(sink, max_image_bytes + 1);
    Decoded decoded;
    if (kind == ContainerKind::zip) {
        decoded = decode_zip_file(*file, out);
    } else {
        FileInput input(*file);
        decoded = decode_stream(kind, input, out);
    }
    if (auto finished = finish(kind, std::move(decoded), out, max_image_bytes); !finished) return finished.take_error();
    // Must follow the finish above, which hands the last window to this writer, and precede moving
    // the file out below.
    if (const std::error_code error = sink.writer.finish()) {
        return os_error(error).context(fmt::format("{}: writing the unpacked image in {}", kind_name(kind),
                                                   place.folder.string()));
    }
    // The size is given in whole units of 512 bytes: 1 MiB gives 2048, and a remainder is dropped.
    return UnpackedImage{std::move(*unpacked), sink.writer.size() / 512};
}

}  // namespace sdcard
