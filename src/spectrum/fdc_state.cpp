/*
 * Turns the floppy controller and the disk in its drive into a savestate record and back. The
 * record holds bare values without field names, so the order of the calls is the format: a reader
 * must take the fields in exactly the order its writer put them, and a change on one side needs
 * the same change on the other. The controller's record embeds the disk's record when there is a
 * disk, then goes on with the transfer state. On the way back the command and result counters are
 * checked before the remaining fields are read.
 */
#include <optional>
#include <string>

#include "common/state_values.hpp"
#include "spectrum/fdc.hpp"

namespace spectrum {
namespace {

// Must equal the number of FdcPhase enumerators, 0 to 4: the decoded number is cast to the enum,
// and read_status indexes a five-entry table with it.
constexpr std::uint32_t kPhases = 5;
constexpr std::size_t kMinTrackBytes = 8;    // its sector count
constexpr std::size_t kMinSectorBytes = 14;  // six ID and status bytes, data count

void serialize_operation(const FdcOperation& op, common::StateWriter& out) {
    out.boolean(op.multi_track);
    out.boolean(op.mfm);
    out.boolean(op.skip_deleted);
    for (std::uint8_t field : {op.drive, op.head, op.id_head, op.id_cylinder, op.id_sector, op.id_size,
                               op.end_of_track, op.gap_length, op.data_length}) {
        out.u8(field);
    }
}

FdcOperation deserialize_operation(common::StateReader& in) {
    FdcOperation op;
    op.multi_track = in.boolean();
    op.mfm = in.boolean();
    op.skip_deleted = in.boolean();
    // Same order as the list in serialize_operation. All nine are single bytes, so a swapped pair
    // would load without an error into the wrong fields.
    for (std::uint8_t* field : {&op.drive, &op.head, &op.id_head, &op.id_cylinder, &op.id_sector, &op.id_size,
                                &op.end_of_track, &op.gap_length, &op.data_length}) {
        *field = in.u8();
    }
    return op;
}

// The command and result counters index fixed arrays; a restored record
// must keep them within those arrays.
std::optional<std::string> counter_out_of_range(const Fdc& fdc) {
    // The lengths are held to the array sizes first, so comparing each counter with its length is
    // enough to bound it too. Equality passes: length 9 with count 9 is accepted, length 2 with
    // count 3 is refused.
    if (fdc.command_length > fdc.command.size()) {
        return "FDC command length " + std::to_string(fdc.command_length) + " is out of range (0 to 9)";
    }
    if (fdc.command_count > fdc.command_length) {
        return "FDC command count " + std::to_string(fdc.command_count) + " is beyond the command length " +
               std::to_string(fdc.command_length);
    }
    if (fdc.result_length > fdc.result.size()) {
        return "FDC result length " + std::to_string(fdc.result_length) + " is out of range (0 to 7)";
    }
    if (fdc.result_index > fdc.result_length) {
        return "FDC result index " + std::to_string(fdc.result_index) + " is beyond the result length " +
               std::to_string(fdc.result_length);
    }
    return std::nullopt;
}

}  // namespace

void DiskImage::serialize(common::StateWriter& out) const {
    out.count(tracks.size());
    for (const Track& track : tracks) {
        out.count(track.sectors.size());
        for (const Sector& s : track.sectors) {
            for (std::uint8_t field : {s.cylinder, s.head, s.sector_id, s.size_code, s.st1, s.st2}) out.u8(field);
            out.bytes(s.data);
        }
    }
    out.u8(sides);
    out.boolean(writable);
}

common::Result<DiskImage> DiskImage::deserialize(common::StateReader& in) {
    DiskImage disk;
    const std::uint64_t track_count = in.count(kMinTrackBytes);
    // Both loops stop once the reader has failed, so a large count does not go on adding empty
    // entries.
    for (std::uint64_t t = 0; t < track_count && in.ok(); ++t) {
        Track& track = disk.tracks.emplace_back();
        const std::uint64_t sector_count = in.count(kMinSectorBytes);
        for (std::uint64_t i = 0; i < sector_count && in.ok(); ++i) {
            Sector& s = track.sectors.emplace_back();
            for (std::uint8_t* field : {&s.cylinder, &s.head, &s.sector_id, &s.size_code, &s.st1, &s.st2}) {
                *field = in.u8();
            }
            s.data = in.bytes();
        }
    }
    disk.sides = in.u8();
    disk.writable = in.boolean();
    return common::decoded(in, std::move(disk));
}

void Fdc::serialize(common::StateWriter& out) const {
    out.variant(static_cast<std::uint32_t>(phase));
    out.raw(command);
    out.u8(command_length);
    out.u8(command_count);
    out.raw(result);
    out.u8(result_length);
    out.u8(result_index);
    out.raw(cylinders);
    out.boolean(motor);
    // Written with or without a disk: the reader needs it to tell whether a disk record or the
    // buffer comes next.
    out.option_tag(disk.has_value());
    if (disk) disk->serialize(out);
    out.bytes(buffer);
    out.u64(buffer_pos);
    out.boolean(writing);
    serialize_operation(operation, out);
    common::encode_option_u8(pending_interrupt, out);
    out.u8(seek_cylinder);
    out.u8(activity);
    out.u8(flip);
}

common::Result<Fdc> Fdc::deserialize(common::StateReader& in) {
    Fdc fdc;
    fdc.phase = static_cast<FdcPhase>(in.variant(kPhases));
    in.raw(fdc.command);
    fdc.command_length = in.u8();
    fdc.command_count = in.u8();
    in.raw(fdc.result);
    fdc.result_length = in.u8();
    fdc.result_index = in.u8();
    // Skipped after a failed read, when the counters mean nothing and the earlier failure is the
    // one to report.
    if (in.ok()) {
        if (auto broken = counter_out_of_range(fdc)) in.fail(std::move(*broken));
    }
    in.raw(fdc.cylinders);
    fdc.motor = in.boolean();
    if (in.option_tag()) {
        auto disk = DiskImage::deserialize(in);
        // A disk that cannot be decoded ends the whole load with its own error.
        if (!disk) return disk.take_error();
        fdc.disk = std::move(*disk);
    }
    fdc.buffer = in.bytes();
    fdc.buffer_pos = in.u64();
    fdc.writing = in.boolean();
    fdc.operation = deserialize_operation(in);
    if (auto pending = common::decode_option_u8(in)) fdc.pending_interrupt = *pending;
    fdc.seek_cylinder = in.u8();
    fdc.activity = in.u8();
    fdc.flip = in.u8();
    return common::decoded(in, std::move(fdc));
}

}  // namespace spectrum
