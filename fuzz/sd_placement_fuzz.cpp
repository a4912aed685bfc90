// Places a host file on a card whose sector 0 and partition sectors come
// from the input, held in the card's overlay over a blank store of an
// input-chosen size. Every store access must lie inside the card, the store
// is never written, and every sector the placement writes lies inside the
// partition that sector 0 names.

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <span>
#include <vector>

#include "common/little_endian.hpp"
#include "common/log.hpp"
#include "machines/spectrum_next/machine.hpp"
#include "sdcard/mbr.hpp"

namespace {

// Blank sectors; anything outside the card or any write is a fault.
class CheckedStore final : public sdcard::SectorStore {
public:
    explicit CheckedStore(std::uint64_t sectors) : sectors_(sectors) {}

    bool read_sector(std::uint32_t sector, sdcard::SectorBuffer buffer) override {
        if (sector >= sectors_) __builtin_trap();
        std::fill(buffer.begin(), buffer.end(), 0);
        return true;
    }
    bool write_sector(std::uint32_t, sdcard::SectorBytes) override { __builtin_trap(); }
    void flush() override {}
    bool flush_pending() const override { return false; }
    void wait_flushed() override {}
    std::uint64_t sector_count() const override { return sectors_; }
    bool is_read_only() const override { return true; }
    bool sync_failed() const override { return false; }

private:
    std::uint64_t sectors_;
};

std::filesystem::path host_file() {
    char dir[] = "/tmp/sd-placement-fuzz-XXXXXX";
    if (::mkdtemp(dir) == nullptr) __builtin_trap();
    const std::filesystem::path path = std::filesystem::path(dir) / "game.nex";
    std::ofstream(path, std::ios::binary) << std::string(1500, 'x');
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path host = host_file();
    static machines::spectrum_next::SpectrumNext machine = [] {
        common::log::set_level(spdlog::level::off);
        return machines::spectrum_next::SpectrumNext(std::vector<std::uint8_t>(8192, 0xFF), false);
    }();
    if (size < 4 + sdcard::sector_size) return 0;
    const std::uint64_t sectors = 1 + (common::read_u32le(std::span(data, 4), 0) & 0x01FFFFFF);
    const std::span<const std::uint8_t> sector0(data + 4, sdcard::sector_size);
    const sdcard::PartitionEntry entry = sdcard::partition_entry0(sector0.first<512>());

    auto card = std::make_unique<sdcard::SdCard>(std::make_unique<CheckedStore>(sectors), true);
    card->write_overlay[0].assign(sector0.begin(), sector0.end());
    std::uint32_t sector = entry.lba;
    for (std::size_t at = 4 + sdcard::sector_size; at < size; at += sdcard::sector_size, ++sector) {
        std::vector<std::uint8_t> block(sdcard::sector_size, 0);
        std::copy_n(data + at, std::min(size - at, block.size()), block.begin());
        card->write_overlay[sector] = std::move(block);
    }
    std::set<std::uint32_t> seeded;
    for (const auto& kept : card->write_overlay) seeded.insert(kept.first);
    machine.spi.sd0 = std::move(card);

    (void)machine.place_files_on_sd(host);

    const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{entry.lba} + entry.count, sectors);
    for (const auto& [written, block] : machine.spi.sd0->write_overlay) {
        if (block.size() != sdcard::sector_size) __builtin_trap();
        if (!seeded.contains(written) && (written < entry.lba || written >= end)) __builtin_trap();
    }
    return 0;
}
