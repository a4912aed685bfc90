/*
 * Models the floppy disk controller as a state machine driven by the bytes the CPU reads and
 * writes. Written bytes gather in `command` until its length is reached; execute_command then goes
 * idle, sets a result or opens a transfer. A transfer moves one sector at a time through `buffer`:
 * prepare_sector loads it, read_data or write_data empties or fills it, and next_sector goes on
 * until the last sector or an error gives a result. Commands finish at once in emulated time, and
 * formatting uses the same buffer for its sector IDs.
 */
#include "spectrum/fdc.hpp"

#include <algorithm>

namespace spectrum {
namespace {

namespace code {
constexpr std::uint8_t specify = 3;
constexpr std::uint8_t sense_drive_status = 4;
constexpr std::uint8_t write_data = 5;
constexpr std::uint8_t read_data = 6;
constexpr std::uint8_t recalibrate = 7;
constexpr std::uint8_t sense_interrupt_status = 8;
constexpr std::uint8_t read_id = 10;
constexpr std::uint8_t format_track = 13;
constexpr std::uint8_t seek = 15;
}  // namespace code

// Bytes a command takes, by its first byte with MT, MF and SK masked off;
// anything unknown is a one-byte invalid command.
std::uint8_t command_length_of(std::uint8_t first) {
    switch (first & 0x1F) {
        case code::specify: return 3;
        case code::sense_drive_status: return 2;
        case code::write_data: return 9;
        case code::read_data: return 9;
        case code::recalibrate: return 2;
        case code::sense_interrupt_status: return 1;
        case code::read_id: return 2;
        case code::format_track: return 6;
        case code::seek: return 3;
        default: return 1;
    }
}

constexpr std::uint8_t kInvalid = 0x80;
constexpr std::uint8_t kAbnormal = 0x40;
constexpr std::uint8_t kNotReadyDrive = 0x48;  // abnormal termination, not ready
constexpr std::uint8_t kSeekFailed = 0xE8;
constexpr std::uint8_t kSeekEnd = 0x20;
constexpr std::uint8_t kNoData = 0x05;  // missing address mark, no data
constexpr std::uint8_t kEndOfCylinder = 0x80;
constexpr std::uint8_t kNotWritable = 0x02;
constexpr std::uint8_t kMissingAddressMark = 0x01;
constexpr std::uint8_t kDeletedMark = 0x40;

}  // namespace

// The disk and its flip state are not touched: a reset leaves the disk in the drive, unsaved
// changes included.
void Fdc::reset() {
    phase = FdcPhase::Idle;
    command.fill(0);
    command_length = 0;
    command_count = 0;
    result.fill(0);
    result_length = 0;
    result_index = 0;
    cylinders.fill(0);
    motor = false;
    buffer.clear();
    buffer_pos = 0;
    writing = false;
    operation = FdcOperation{};
    pending_interrupt.reset();
    seek_cylinder = 0;
    activity = 0;
}

std::uint8_t Fdc::read_data() {
    switch (phase) {
        case FdcPhase::ResultBytes: {
            const std::uint8_t value = result_index < result.size() ? result[result_index] : 0;
            ++result_index;
            // The index runs to result_length, not to the array's size, so a one-byte result is
            // over after one read.
            if (result_index >= result_length) phase = FdcPhase::Idle;
            return value;
        }
        case FdcPhase::ExecutionRead: {
            const std::uint8_t value = buffer_pos < buffer.size() ? buffer[buffer_pos] : 0xFF;
            ++buffer_pos;
            // The last byte loads the next sector, or sets the result, within the same read.
            // `value` was taken beforehand because next_sector may replace the buffer.
            if (buffer_pos >= buffer.size()) next_sector();
            return value;
        }
        default:
            return 0xFF;
    }
}

void Fdc::write_data(std::uint8_t value) {
    switch (phase) {
        case FdcPhase::Idle:
            // The first byte fixes the length and then falls through to be stored as command[0],
            // so a one-byte command runs at once.
            command_length = command_length_of(value);
            command_count = 0;
            phase = FdcPhase::CommandBytes;
            [[fallthrough]];
        case FdcPhase::CommandBytes:
            if (command_count < command.size()) command[command_count] = value;
            ++command_count;
            if (command_count >= command_length) execute_command();
            return;
        case FdcPhase::ExecutionWrite:
            if (buffer_pos < buffer.size()) buffer[buffer_pos++] = value;
            // Nothing reaches the disk until the buffer is full. A write broken off halfway, such
            // as by the motor going off, leaves the sector as it was.
            if (buffer_pos < buffer.size()) return;
            if ((command[0] & 0x1F) == code::format_track) {
                complete_format();
            } else {
                complete_write();
            }
            return;
        case FdcPhase::ExecutionRead:
        case FdcPhase::ResultBytes:
            return;
    }
}

void Fdc::write_motor(std::uint8_t port_1ffd) {
    motor = (port_1ffd & 0x08) != 0;
    // Stopping the motor drops whatever is under way, unread result bytes included. A pending seek
    // interrupt survives.
    if (!motor) phase = FdcPhase::Idle;
}

void Fdc::execute_command() {
    // Bits 0-1 of the second byte are the drive and bit 2 is the head. One-byte commands leave an
    // older value here, and their cases do not use it.
    const std::uint8_t drive = command[1] & 3;
    const std::uint8_t head = (command[1] >> 2) & 1;
    // Drives 0 and 1 share the one disk; only the head position is kept per drive. Cases that
    // index `cylinders` test this first.
    const bool drive_present = drive < 2;
    switch (command[0] & 0x1F) {
        case code::specify:  // step rates and DMA mode do not apply
            phase = FdcPhase::Idle;
            return;
        case code::sense_drive_status: {
            // Drive 0 at cylinder 0 with the motor on and a writable disk gives 0x08 + 0x10 + 0x20
            // = 0x38; write protection makes it 0x78.
            std::uint8_t st3 = 0x08 | drive;
            if (drive_present && cylinders[drive] == 0) st3 |= 0x10;
            if (motor && disk && drive_present) st3 |= 0x20;
            if (disk && !disk->writable) st3 |= 0x40;
            set_short_result(st3, 0, 1);
            return;
        }
        case code::read_data:
        case code::write_data: {
            const bool write = (command[0] & 0x1F) == code::write_data;
            // Bytes 2 to 5 carry the ID as C, H, R, N. `head`, from byte 1, selects the side that
            // is read, while `id_head`, from byte 3, is only handed back in results.
            operation = FdcOperation{
                .multi_track = (command[0] & 0x80) != 0,
                .mfm = (command[0] & 0x40) != 0,
                .skip_deleted = (command[0] & 0x20) != 0,
                .drive = drive,
                .head = head,
                .id_head = command[3],
                .id_cylinder = command[2],
                .id_sector = command[4],
                .id_size = command[5],
                .end_of_track = command[6],
                .gap_length = command[7],
                .data_length = command[8],
            };
            if (!disk) return set_result(kNotReadyDrive, 0, 0, 0, 0, 0, 0);
            // Refused before the transfer opens, so the CPU is not asked for data that could not
            // be stored.
            if (write && !disk->writable) {
                return set_result(kAbnormal, kNotWritable, 0, command[2], command[3], command[4], command[5]);
            }
            return prepare_sector(write);
        }
        case code::recalibrate:
        case code::seek: {
            const bool seek = (command[0] & 0x1F) == code::seek;
            const std::uint8_t target = seek ? command[2] : 0;
            std::uint8_t st0 = kSeekFailed | drive;
            if (drive_present && motor && disk) {
                cylinders[drive] = target;
                st0 = kSeekEnd | drive;
            }
            // The seek is already done, but its outcome waits here for a sense interrupt command.
            // A seek of drive 0 to cylinder 39 is then reported as 0x20, 39. Another seek before
            // that overwrites it.
            pending_interrupt = st0;
            seek_cylinder = target;
            phase = FdcPhase::Idle;
            return;
        }
        case code::sense_interrupt_status:
            if (pending_interrupt) {
                set_short_result(*pending_interrupt, seek_cylinder, 2);
                // Each seek is reported once; asking again gives the single byte 0x80.
                pending_interrupt.reset();
            } else {
                set_short_result(kInvalid, 0, 1);
            }
            return;
        case code::read_id: {
            if (!drive_present || !disk) return set_result(kNotReadyDrive, kMissingAddressMark, 0, 0, 0, 0, 0);
            // A disk is in: a track without sectors (unformatted, or beyond
            // the disk) has no address mark, which +3DOS formats.
            const Track* track = disk->track(cylinders[drive], physical_side(head));
            if (track == nullptr || track->sectors.empty()) {
                return set_result(kAbnormal, kMissingAddressMark, 0, 0, 0, 0, 0);
            }
            // There is no rotation: repeated commands on a track return the same first ID.
            const Sector& first = track->sectors.front();
            return set_result(0, 0, 0, first.cylinder, first.head, first.sector_id, first.size_code);
        }
        case code::format_track: {
            const std::uint8_t size = command[2];
            const std::uint8_t sectors = command[3];
            if (!drive_present || !motor || !disk) return set_result(kNotReadyDrive, 0, 0, 0, 0, 0, 0);
            if (!disk->writable) return set_result(kAbnormal, kNotWritable, 0, 0, 0, 0, size);
            // With no IDs to wait for, the buffer would be empty and the execution phase would
            // have nothing to receive.
            if (sectors == 0) return set_result(kAbnormal, kMissingAddressMark, 0, 0, 0, 0, 0);
            // The CPU sends four bytes, C, H, R and N, for each sector: 36 for a track of nine.
            buffer.assign(std::size_t{sectors} * 4, 0);
            buffer_pos = 0;
            writing = true;
            activity = kActivityFrames;
            phase = FdcPhase::ExecutionWrite;
            return;
        }
        default:
            set_short_result(kInvalid, 0, 1);
            return;
    }
}

std::uint8_t Fdc::physical_side(std::uint8_t head) const {
    // Flipping swaps the sides of a two-sided disk: head 0 gives (0 + 1) & 1 = 1. A single-sided
    // disk ignores it, and head 1 finds no track there.
    const std::uint8_t turned = disk && disk->side_count() >= 2 ? flip : 0;
    return (head + turned) & 1;
}

// A sector stored longer than its ID's size (several copies of a weak sector, or
// a copy-protection track) moves one sector of the command's size: the first
// copy is read, and a write leaves that one copy.
std::size_t Fdc::transfer_length(const Sector& sector, std::uint8_t size_code) {
    const std::size_t stored = sector.data.size();
    // A sector of size code 2 that stores 1536 bytes moves 512 for a command of size 2 and 1024
    // for size 3. One that stores 300 bytes moves all 300.
    if (stored <= (std::size_t{128} << (sector.size_code & 7))) return stored;
    return std::min(stored, std::size_t{128} << (size_code & 7));
}

// The track comes from the command's C, not from where a seek left the head, and the sector is
// matched by R alone; among duplicates the first in the list wins. The pointer leads into the
// disk's own vectors, so callers look it up again after a transfer instead of keeping it.
Sector* Fdc::find_sector() {
    if (!disk) return nullptr;
    Track* track = disk->track(operation.id_cylinder, physical_side(operation.head));
    if (track == nullptr) return nullptr;
    const auto found = std::find_if(track->sectors.begin(), track->sectors.end(),
                                    [&](const Sector& s) { return s.sector_id == operation.id_sector; });
    return found == track->sectors.end() ? nullptr : &*found;
}

void Fdc::prepare_sector(bool write) {
    FdcOperation& op = operation;
    Sector* sector = find_sector();
    // Deleted sectors under SK move the read on to the next one.
    while (!write && sector != nullptr && (sector->st2 & kDeletedMark) != 0 && op.skip_deleted) {
        // The same order as in next_sector: up to the end of track, then sector 1 of head 1 under
        // multi-track.
        if (op.id_sector < op.end_of_track) {
            ++op.id_sector;
        } else if (op.multi_track && op.head == 0) {
            op.head = 1;
            op.id_head = 1;
            op.id_sector = 1;
        } else {
            return set_standard_result(kAbnormal, kEndOfCylinder);
        }
        sector = find_sector();
    }
    if (sector == nullptr) return set_standard_result(kAbnormal, kNoData);
    // Stored error bits end a read before any byte is transferred. That includes a deleted mark
    // when the command does not ask to skip such sectors.
    if (!write && (sector->st1 != 0 || sector->st2 != 0)) {
        return set_result(kAbnormal, sector->st1, sector->st2, op.id_cylinder, op.id_head, op.id_sector,
                          op.id_size);
    }

    std::size_t count = transfer_length(*sector, op.id_size);
    // The command's data length counts only with size code 0: a 128-byte sector and a length of 80
    // move 80 bytes.
    if (op.id_size == 0 && op.data_length < count) count = op.data_length;
    // An empty buffer would have no last byte to end the transfer on.
    if (count == 0) return set_result(kAbnormal, kMissingAddressMark, 0, 0, 0, 0, 0);
    if (write) {
        buffer.assign(count, 0);
    } else {
        buffer.assign(sector->data.begin(), sector->data.begin() + static_cast<std::ptrdiff_t>(count));
    }
    buffer_pos = 0;
    writing = write;
    activity = kActivityFrames;
    phase = write ? FdcPhase::ExecutionWrite : FdcPhase::ExecutionRead;
}

void Fdc::next_sector() {
    FdcOperation& op = operation;
    // The strict comparison also keeps R from wrapping past 255.
    if (op.id_sector < op.end_of_track) {
        ++op.id_sector;
    } else if (op.multi_track && op.head == 0) {
        op.head = 1;
        op.id_head = 1;
        op.id_sector = 1;
    } else {
        // This is also how a transfer that moved all its sectors ends. With R = 1 and an end of
        // track of 9, sectors 1 to 9 move and the result is 0x40, 0x80 with R = 9.
        return set_standard_result(kAbnormal, kEndOfCylinder);
    }
    prepare_sector(writing);
}

void Fdc::complete_write() {
    // The disk may have been ejected during the transfer. Nothing is stored then, and next_sector
    // brings the transfer to an error result.
    if (Sector* sector = find_sector()) {
        // This only ever shortens: a sector holding several copies is cut to one before the new
        // data goes in.
        sector->data.resize(transfer_length(*sector, operation.id_size));
        const std::size_t count = std::min(buffer.size(), sector->data.size());
        std::copy_n(buffer.begin(), count, sector->data.begin());
        // Where the data length cut the transfer to 80 of 128 bytes, the other 48 become zero.
        std::fill(sector->data.begin() + static_cast<std::ptrdiff_t>(count), sector->data.end(), 0);
        disk->modified = true;
    }
    next_sector();
}

void Fdc::complete_format() {
    const std::uint8_t filler = command[5];
    std::vector<Sector> sectors;
    sectors.reserve(buffer.size() / 4);
    for (std::size_t i = 0; i + 4 <= buffer.size(); i += 4) {
        const std::uint8_t size_code = buffer[i + 3];
        // Each ID becomes a sector without error bits, filled to the length its own size code
        // gives, whatever size the command named.
        sectors.push_back(Sector{buffer[i], buffer[i + 1], buffer[i + 2], size_code, 0, 0,
                                 std::vector<std::uint8_t>(std::size_t{128} << (size_code & 7), filler)});
    }
    // A restored record may hold a buffer without one whole ID.
    if (sectors.empty()) return set_result(kAbnormal, kMissingAddressMark, 0, 0, 0, 0, 0);
    // Worked out before `sectors` is moved into the track below. Nine sectors give 32, so
    // buffer[32] to buffer[34] are returned.
    const std::size_t last = sectors.size() * 4 - 4;  // C, H, R of the last ID go into the result

    const std::uint8_t drive = command[1] & 3;
    // Looked up only now because the disk may have changed while the IDs came in. The position is
    // the one the last seek left, and a cylinder beyond the image gives null: formatting does not
    // add tracks.
    Track* track = drive < 2 && disk ? disk->track(cylinders[drive], physical_side((command[1] >> 2) & 1)) : nullptr;
    std::uint8_t s0 = kAbnormal;
    std::uint8_t s1 = kNoData;
    if (track != nullptr) {
        // The old sector list goes as a whole, so sectors missing from the new IDs are gone.
        track->sectors = std::move(sectors);
        disk->modified = true;
        s0 = 0;
        s1 = 0;
    }
    set_result(s0, s1, 0, buffer[last], buffer[last + 1], buffer[last + 2], command[2]);
}

void Fdc::set_result(std::uint8_t s0, std::uint8_t s1, std::uint8_t s2, std::uint8_t c, std::uint8_t h,
                     std::uint8_t r, std::uint8_t n) {
    result = {s0, s1, s2, c, h, r, n};
    result_length = 7;
    result_index = 0;
    phase = FdcPhase::ResultBytes;
}

void Fdc::set_standard_result(std::uint8_t s0, std::uint8_t s1) {
    set_result(s0, s1, 0, operation.id_cylinder, operation.id_head, operation.id_sector, operation.id_size);
}

void Fdc::set_short_result(std::uint8_t first, std::uint8_t second, std::uint8_t length) {
    result = {first, second, 0, 0, 0, 0, 0};
    // read_data stops after `length` bytes, so the zeros behind them are not seen.
    result_length = length;
    result_index = 0;
    phase = FdcPhase::ResultBytes;
}

void Fdc::insert_disk(DiskImage image) {
    // Each disk goes in writable, whatever the image said; set_write_protect applies only to the
    // disk then present.
    image.writable = true;
    disk = std::move(image);
    flip = 0;
}

void Fdc::eject_disk() {
    // Clearing the flag first keeps DiskImage from warning, so unsaved changes are dropped
    // silently; a caller that wants them must save before this.
    if (disk) disk->modified = false;
    disk.reset();
    flip = 0;
}

bool Fdc::flip_disk() {
    if (!disk || disk->side_count() < 2) return false;
    // Takes effect from the next sector lookup, since physical_side reads it each time.
    flip ^= 1;
    return true;
}

void Fdc::set_write_protect(bool protect) {
    if (disk) disk->writable = !protect;
}

DriveEntry Fdc::drive_entry() const {
    const bool turned = disk && disk->side_count() >= 2 && flip == 1;
    return DriveEntry{turned ? 'B' : 'A', motor, activity != 0, disk ? disk->side_count() : std::uint8_t{0},
                      disk && disk->modified};
}

}  // namespace spectrum
