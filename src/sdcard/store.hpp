#pragma once
// Sector stores: an SD image seen as 512-byte sectors. MemoryImage holds a
// whole image given as bytes and is never written; RawImageFile reads and
// writes the image file in place and leaves durability to its write-back
// worker. Sectors at or past the end of the image are refused.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/byte_buffer.hpp"
#include "sdcard/image_file.hpp"
#include "sdcard/writeback.hpp"

namespace sdcard {

inline constexpr std::size_t sector_size = 512;
using SectorBuffer = std::span<std::uint8_t, sector_size>;
using SectorBytes = std::span<const std::uint8_t, sector_size>;

class SectorStore {
public:
    virtual ~SectorStore() = default;

    // True when all 512 bytes were read.
    virtual bool read_sector(std::uint32_t sector, SectorBuffer buffer) = 0;
    // True when the sector was written.
    virtual bool write_sector(std::uint32_t sector, SectorBytes bytes) = 0;
    // Asks for everything written so far to reach stable storage; does not wait.
    virtual void flush() = 0;
    // A requested flush has not finished yet.
    virtual bool flush_pending() const = 0;
    // Blocks until every requested flush has finished.
    virtual void wait_flushed() = 0;
    virtual std::uint64_t sector_count() const = 0;
    virtual bool is_read_only() const = 0;
    // A flush of this store has failed at some point (sticky).
    virtual bool sync_failed() const = 0;
    // The image file whose advisory lock the store holds; none when it holds none.
    virtual const ImageFile* locked_file() const { return nullptr; }
};

class MemoryImage final : public SectorStore {
public:
    explicit MemoryImage(common::ByteBuffer data);

    bool read_sector(std::uint32_t sector, SectorBuffer buffer) override;
    bool write_sector(std::uint32_t, SectorBytes) override { return false; }
    void flush() override {}
    bool flush_pending() const override { return false; }
    void wait_flushed() override {}
    std::uint64_t sector_count() const override { return sectors; }
    bool is_read_only() const override { return true; }
    bool sync_failed() const override { return false; }

    common::ByteBuffer data;  // bytes after the last whole sector are never read
    std::uint64_t sectors = 0;

private:
    bool warned_past_end_ = false;
};

class RawImageFile final : public SectorStore {
public:
    // A writable store without a worker syncs synchronously in flush().
    RawImageFile(std::shared_ptr<const ImageFile> file, std::uint64_t sectors, bool read_only,
                 std::unique_ptr<WritebackWorker> worker);
    // Stops the worker (which finishes a pending flush) and syncs once more.
    ~RawImageFile() override;

    bool read_sector(std::uint32_t sector, SectorBuffer buffer) override;
    bool write_sector(std::uint32_t sector, SectorBytes bytes) override;
    void flush() override;
    bool flush_pending() const override;
    void wait_flushed() override;
    std::uint64_t sector_count() const override { return sectors; }
    bool is_read_only() const override { return read_only; }
    bool sync_failed() const override;
    // A writable image was locked when it was opened.
    const ImageFile* locked_file() const override { return read_only ? nullptr : file.get(); }

    bool has_worker() const { return worker != nullptr; }

    std::shared_ptr<const ImageFile> file;
    std::uint64_t sectors = 0;
    std::unique_ptr<WritebackWorker> worker;
    bool read_only = false;

private:
    bool in_range(std::uint32_t sector);

    bool warned_past_end_ = false;
    bool writes_failing_ = false;  // the last write failed and was reported
    bool sync_failed_ = false;      // a synchronous flush failed
};

// Makes the data written to every writable image open now durable, from any
// thread, without the stores' owners: for a program that exits without them.
void sync_writable_images();

}  // namespace sdcard
