#pragma once
// An SD card in SPI mode, one byte at a time: the SPI controller reads
// output_byte() and clocks a byte in with sd_spi_transfer(). The card is a
// block-addressed high-capacity card (CSD 2.0); host CRCs are ignored. A
// copy-on-write card keeps written blocks in write_overlay and never writes
// its store.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "sdcard/store.hpp"

namespace sdcard {

namespace phase {
struct Idle {};
struct Collecting {
    std::uint8_t count = 0;  // bytes of the command frame received
    std::array<std::uint8_t, 6> buf{};
};
struct Responding {
    std::vector<std::uint8_t> data;
    std::uint64_t pos = 0;  // index of the byte presented
};
struct ReadMulti {
    std::uint32_t sector = 0;
    std::vector<std::uint8_t> chunk;  // the block being sent
    std::uint64_t pos = 0;
};
struct WriteSingle {
    std::uint32_t sector = 0;
    bool got_token = false;
    std::vector<std::uint8_t> buf;  // bytes received after the token
};
struct WriteMulti {
    std::uint32_t sector = 0;
    bool got_token = false;
    std::vector<std::uint8_t> buf;
};
}  // namespace phase

using Phase = std::variant<phase::Idle, phase::Collecting, phase::Responding, phase::ReadMulti, phase::WriteSingle,
                           phase::WriteMulti>;

namespace pending {
struct Idle {};
struct ReadMulti {
    std::uint32_t sector = 0;
};
struct WriteSingle {
    std::uint32_t sector = 0;
};
struct WriteMulti {
    std::uint32_t sector = 0;
};
}  // namespace pending

using PendingTransfer = std::variant<pending::Idle, pending::ReadMulti, pending::WriteSingle, pending::WriteMulti>;

// R1 bits and tokens the card uses.
inline constexpr std::uint8_t r1_illegal_command = 0x04;
inline constexpr std::uint8_t r1_parameter_error = 0x40;
inline constexpr std::uint8_t r2_error = 0x04;
inline constexpr std::uint8_t data_accepted = 0x05;
inline constexpr std::uint8_t data_write_error = 0x0D;
inline constexpr std::uint8_t error_token_error = 0x01;
inline constexpr std::uint8_t error_token_out_of_range = 0x08;
inline constexpr std::size_t data_block_size = 516;  // FF FE, 512 bytes, CRC16
inline constexpr std::uint32_t flush_interval = 1024;  // store writes between flushes

// SD CRC7 (x^7 + x^3 + 1) and data CRC16 (0x1021), both from 0, MSB first.
std::uint8_t crc7(std::span<const std::uint8_t> bytes);
std::uint16_t crc16(std::span<const std::uint8_t> bytes);

// The most sectors the CSD's 22-bit C_SIZE describes (2 TiB; the sectors
// of a last partial 512 KiB unit are never reported).
inline constexpr std::uint64_t max_card_sectors = ((std::uint64_t{1} << 22) + 1) * 1024 - 1;

// The CSD (version 2.0) for a store of `sectors` sectors, and the fixed CID.
std::array<std::uint8_t, 16> make_csd(std::uint64_t sectors);
const std::array<std::uint8_t, 16>& card_cid();

struct SdCard {
    SdCard(std::unique_ptr<SectorStore> store, bool read_only, std::optional<std::filesystem::path> image_path = {},
           bool has_fat_partition = false);

    // The byte the card presents now; does not change the card.
    std::uint8_t output_byte() const;
    // The card receives one byte.
    void sd_spi_transfer(std::uint8_t byte);
    // The select line went inactive.
    void deselect();

    // A 516-byte data block, or FF and an error token when the sector cannot be read.
    std::vector<std::uint8_t> read_block(std::uint32_t sector);
    // False when the block could not be stored.
    bool write_block(std::uint32_t sector, SectorBytes bytes);

    // Saved state, in savestate order.
    Phase phase;
    PendingTransfer pending;
    bool app_cmd = false;
    bool idle = true;
    bool init_complete = false;
    std::uint32_t sectors_read = 0;
    std::uint32_t sectors_written = 0;
    bool read_only = false;
    std::map<std::uint32_t, std::vector<std::uint8_t>> write_overlay;
    std::array<std::uint8_t, 16> csd{};
    std::optional<std::uint8_t> last_command;

    // Not saved.
    std::optional<std::filesystem::path> image_path;
    std::unique_ptr<SectorStore> store;
    std::uint32_t writes_since_flush = 0;
    bool flush_requested = false;
    bool has_fat_partition = false;
    // Why a card opened for writing came out copy-on-write; empty otherwise.
    std::string copy_on_write_cause;

private:
    bool busy() const;
    bool sector_in_range(std::uint32_t sector) const;
    void begin_frame(std::uint8_t byte);
    void execute_command(const std::array<std::uint8_t, 6>& frame);
    std::vector<std::uint8_t> application_reply(std::uint8_t index, std::uint32_t arg);
    std::vector<std::uint8_t> normal_reply(std::uint8_t index, std::uint32_t arg);
    void start_pending();
    void receive_block_byte(std::uint32_t sector, bool multi, std::vector<std::uint8_t>& buf, std::uint8_t byte);
    void request_flush_if_written();
    std::uint8_t r1() const { return idle ? 0x01 : 0x00; }
};

}  // namespace sdcard
