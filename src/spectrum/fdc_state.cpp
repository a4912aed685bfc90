#include "spectrum/fdc.hpp"

namespace spectrum {
namespace {

constexpr std::uint32_t kPhases = 5;
constexpr std::size_t kMinTrackSize = 8;    // its sector count
constexpr std::size_t kMinSectorSize = 14;  // six ID and status bytes, data count

void save_disk(common::StateWriter& out, const DiskImage& disk) {
    out.count(disk.tracks.size());
    for (const Track& track : disk.tracks) {
        out.count(track.sectors.size());
        for (const Sector& s : track.sectors) {
            for (std::uint8_t field : {s.cylinder, s.head, s.sector_id, s.size_code, s.st1, s.st2}) out.u8(field);
            out.bytes(s.data);
        }
    }
    out.u8(disk.sides);
    out.boolean(disk.writable);
}

DiskImage load_disk(common::StateReader& in) {
    DiskImage disk;
    const std::uint64_t tracks = in.count(kMinTrackSize);
    disk.tracks.resize(tracks);
    for (Track& track : disk.tracks) {
        track.sectors.resize(in.count(kMinSectorSize));
        for (Sector& s : track.sectors) {
            for (std::uint8_t* field : {&s.cylinder, &s.head, &s.sector_id, &s.size_code, &s.st1, &s.st2}) {
                *field = in.u8();
            }
            s.data = in.bytes();
        }
    }
    disk.sides = in.u8();
    disk.writable = in.boolean();
    return disk;
}

void save_operation(common::StateWriter& out, const FdcOperation& op) {
    out.boolean(op.multi_track);
    out.boolean(op.mfm);
    out.boolean(op.skip_deleted);
    for (std::uint8_t field : {op.drive, op.head, op.id_head, op.id_cylinder, op.id_sector, op.id_size,
                               op.end_of_track, op.gap_length, op.data_length}) {
        out.u8(field);
    }
}

FdcOperation load_operation(common::StateReader& in) {
    FdcOperation op;
    op.multi_track = in.boolean();
    op.mfm = in.boolean();
    op.skip_deleted = in.boolean();
    for (std::uint8_t* field : {&op.drive, &op.head, &op.id_head, &op.id_cylinder, &op.id_sector, &op.id_size,
                                &op.end_of_track, &op.gap_length, &op.data_length}) {
        *field = in.u8();
    }
    return op;
}

}  // namespace

void save_fdc(common::StateWriter& out, const Fdc& fdc) {
    out.variant(static_cast<std::uint32_t>(fdc.phase));
    out.raw(fdc.command);
    out.u8(fdc.command_length);
    out.u8(fdc.command_count);
    out.raw(fdc.result);
    out.u8(fdc.result_length);
    out.u8(fdc.result_index);
    out.raw(fdc.cylinders);
    out.boolean(fdc.motor);
    out.option_tag(fdc.disk.has_value());
    if (fdc.disk) save_disk(out, *fdc.disk);
    out.bytes(fdc.buffer);
    out.u64(fdc.buffer_pos);
    out.boolean(fdc.writing);
    save_operation(out, fdc.operation);
    out.option_tag(fdc.pending_interrupt.has_value());
    if (fdc.pending_interrupt) out.u8(*fdc.pending_interrupt);
    out.u8(fdc.seek_cylinder);
    out.u8(fdc.activity);
    out.u8(fdc.flip);
}

Fdc load_fdc(common::StateReader& in) {
    Fdc fdc;
    fdc.phase = static_cast<FdcPhase>(in.variant(kPhases));
    in.raw(fdc.command);
    fdc.command_length = in.u8();
    fdc.command_count = in.u8();
    in.raw(fdc.result);
    fdc.result_length = in.u8();
    fdc.result_index = in.u8();
    in.raw(fdc.cylinders);
    fdc.motor = in.boolean();
    if (in.option_tag()) fdc.disk = load_disk(in);
    fdc.buffer = in.bytes();
    fdc.buffer_pos = in.u64();
    fdc.writing = in.boolean();
    fdc.operation = load_operation(in);
    if (in.option_tag()) fdc.pending_interrupt = in.u8();
    fdc.seek_cylinder = in.u8();
    fdc.activity = in.u8();
    fdc.flip = in.u8();
    return fdc;
}

}  // namespace spectrum
