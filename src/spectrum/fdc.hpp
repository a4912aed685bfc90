#pragma once
// The +3's µPD765 floppy controller with its one drive. Commands arrive as
// bytes on the data register; sector data moves through the same register
// during the execution phase and results are read back after it. Transfers
// are instantaneous: the main status register always grants the next byte.
// The controller raises no interrupt; seeks report through SENSE INTERRUPT
// STATUS.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/result.hpp"
#include "common/state_encoding.hpp"
#include "spectrum/disk_image.hpp"

namespace spectrum {

enum class FdcPhase : std::uint8_t {
    Idle = 0,
    CommandBytes = 1,
    ExecutionRead = 2,
    ExecutionWrite = 3,
    ResultBytes = 4,
};

// The read, write or format in progress, as the command gave it.
struct FdcOperation {
    bool multi_track = false;   // MT
    bool mfm = false;           // MF, stored only
    bool skip_deleted = false;  // SK
    std::uint8_t drive = 0;
    std::uint8_t head = 0;      // physical head before the disk's flip
    std::uint8_t id_head = 0;   // H
    std::uint8_t id_cylinder = 0;  // C
    std::uint8_t id_sector = 1;    // R
    std::uint8_t id_size = 0;      // N
    std::uint8_t end_of_track = 9;  // EOT
    std::uint8_t gap_length = 0;    // GPL, stored only
    std::uint8_t data_length = 0xFF;  // DTL

    bool operator==(const FdcOperation&) const = default;
};

// Drive A as the status bar shows it.
struct DriveEntry {
    char side = 'A';  // 'B' while a two-sided disk is turned over
    bool motor_on = false;
    bool active = false;
    std::uint8_t sides = 0;  // 0: no disk
    bool modified = false;   // written since it was read or saved
    bool has_file = false;   // the disk is what its file holds: put in from it or saved to it

    bool operator==(const DriveEntry&) const = default;
};

struct Fdc {
    static constexpr std::uint8_t kActivityFrames = 50;

    // Saved state, in savestate order.
    FdcPhase phase = FdcPhase::Idle;
    std::array<std::uint8_t, 9> command{};
    std::uint8_t command_length = 0;
    std::uint8_t command_count = 0;
    std::array<std::uint8_t, 7> result{};
    std::uint8_t result_length = 0;
    std::uint8_t result_index = 0;
    std::array<std::uint8_t, 2> cylinders{};  // present cylinder of drives 0 and 1
    bool motor = false;
    std::optional<DiskImage> disk;
    std::vector<std::uint8_t> buffer;  // the sector bytes of the execution phase
    std::uint64_t buffer_pos = 0;
    bool writing = false;
    FdcOperation operation;
    std::optional<std::uint8_t> pending_interrupt;  // ST0 for SENSE INTERRUPT STATUS
    std::uint8_t seek_cylinder = 0;
    std::uint8_t activity = 0;  // frames the drive still shows as active
    std::uint8_t flip = 0;      // 1: the disk is turned over

    // Power-on state of the controller; the disk and its flip stay.
    void reset();

    // Main status register (0x2FFD).
    std::uint8_t read_status() const { return kStatusByPhase[static_cast<std::uint8_t>(phase)]; }
    // Data register (0x3FFD).
    std::uint8_t read_data();
    void write_data(std::uint8_t value);
    // Bit 3 of 0x1FFD drives the motor; stopping it abandons any command.
    void write_motor(std::uint8_t port_1ffd);
    // Once per frame.
    void end_frame() {
        if (activity != 0) --activity;
    }

    // Drive A.
    void insert_disk(DiskImage image);
    // Its changes go with it unannounced: whoever ejects has asked or told.
    void eject_disk();
    // Turns a disk of two or more sides over; false when there is none.
    bool flip_disk();
    void set_write_protect(bool protect);
    DriveEntry drive_entry() const;

    // Savestate record: the saved fields above in order, the disk with every
    // sector's data. Decoding refuses a phase outside FdcPhase.
    void serialize(common::StateWriter& out) const;
    static common::Result<Fdc> deserialize(common::StateReader& in);

private:
    static constexpr std::array<std::uint8_t, 5> kStatusByPhase{0x80, 0x90, 0xF0, 0xB0, 0xD0};

    void execute_command();
    void prepare_sector(bool write);
    void next_sector();
    void complete_write();
    void complete_format();
    Sector* find_sector();
    std::uint8_t physical_side(std::uint8_t head) const;
    static std::size_t transfer_length(const Sector& sector, std::uint8_t size_code);
    void set_result(std::uint8_t s0, std::uint8_t s1, std::uint8_t s2, std::uint8_t c, std::uint8_t h,
                    std::uint8_t r, std::uint8_t n);
    void set_standard_result(std::uint8_t s0, std::uint8_t s1);
    void set_short_result(std::uint8_t first, std::uint8_t second, std::uint8_t length);
};

}  // namespace spectrum
