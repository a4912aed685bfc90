/*
 * Serves the bus's port traffic and reset, and runs drive A on top of the shared machine code. A
 * port read is answered by one source, while a port write can reach several devices because its
 * targets are bit flags. `is_plus3`, set by the constructor, steers both the port decoding and the
 * disk methods. The FDC holds the working disk and `disk_file_` a second copy of it as last read
 * or written; insert, save, eject and state loading keep that copy matched to the drive.
 */
#include "machines/spectrum_plus2a.hpp"

#include "machines/classic_machine_impl.hpp"

namespace machines {

static_assert(z80::Z80Bus<BusPlus2A>);

std::uint8_t BusPlus2A::read_port(z80::BusHandle& handle, std::uint16_t port) {
    check_watch(debugger::BreakKind::PortRead, port);
    switch (decode_port_read(model(), port, kempston_enabled, memory.paging_locked())) {
        case PortReadTarget::AyRegister:
            return ay.read_register();
        case PortReadTarget::Kempston:
            return read_kempston();
        case PortReadTarget::Ula:
            return read_ula_port(port);
        case PortReadTarget::Plus2AFloatingBus: {
            // No port cycle waits here: the data is taken in its last T-state.
            const auto offset = floating_bus_offset(counters.timing, handle.access_start + 3);
            // Bit 0 is forced to 1 on a display byte, so 0x46 reads as 0x47; the latched byte is
            // returned as it is. The display byte comes from the bank on display, wherever that is
            // paged.
            return offset ? static_cast<std::uint8_t>(memory.bank(memory.display_bank())[*offset] | 1)
                          : last_data_bus;
        }
        case PortReadTarget::FdcStatus:
            return fdc.read_status();
        case PortReadTarget::FdcData:
            return fdc.read_data();
        default:  // unattached
            return 0xFF;
    }
}

void BusPlus2A::write_port(z80::BusHandle&, std::uint16_t port, std::uint8_t value) {
    check_watch(debugger::BreakKind::PortWrite, port);
    // Separate tests rather than a switch, since more than one target bit may be set.
    const std::uint16_t targets = decode_port_write(model(), port);
    if (targets & port_write::paging_1ffd) {
        memory.write_1ffd(value);
        if (is_plus3) fdc.write_motor(value);  // even while paging is locked
    }
    if (targets & port_write::paging_7ffd) memory.write_7ffd(value);
    if (targets & port_write::ay_select) ay.select_register(value);
    if (targets & port_write::ay_data) ay.write_register(value);
    if (targets & port_write::ula) ula.write(frame_tstate, value);
    if (targets & port_write::fdc_data) fdc.write_data(value);
}

// `is_plus3` is left alone, so the machine stays the model it was built as.
void BusPlus2A::reset() {
    memory.reset();
    ay.reset();
    fdc.reset();
    last_data_bus = 0;
    reset_ula(kRules.timing, kInterruptLengthPlus2A);
}

template std::uint32_t step_cpu(z80::Cpu&, BusPlus2A&);
template class ClassicMachine<BusPlus2A>;

namespace {
constexpr std::array<std::string_view, 2> kSnapshotExtensions{"sna", "z80"};
constexpr std::array<std::string_view, 2> kDiskExtensions{"dsk", "edsk"};

}  // namespace

SpectrumPlus2A::SpectrumPlus2A(const std::array<RomImage, 4>& roms, bool plus3)
    : ClassicMachine({plus3 ? MachineKind::SpectrumPlus3 : MachineKind::SpectrumPlus2A,
                      plus3 ? spectrum::kAudioPlus3 : spectrum::kAudioPlus2A, true, kSnapshotExtensions},
                     roms) {
    // The bus belongs to the base class, so the flag can be set only once that is built.
    bus().is_plus3 = plus3;
}

std::span<const std::string_view> SpectrumPlus2A::disk_extensions() const {
    if (!bus().is_plus3) return {};
    return kDiskExtensions;
}

std::vector<spectrum::DriveEntry> SpectrumPlus2A::drive_status() const {
    if (!bus().is_plus3) return {};
    spectrum::DriveEntry drive = bus().fdc.drive_entry();
    // A drive that reports no sides has no file, whatever `disk_file_` holds.
    drive.has_file = drive.sides != 0 && disk_file_.has_value();
    return {drive};
}

bool SpectrumPlus2A::flip_disk() { return bus().fdc.flip_disk(); }

void SpectrumPlus2A::set_disk_write_protect(bool protect) { bus().fdc.set_write_protect(protect); }

Status SpectrumPlus2A::insert_media(std::uint8_t slot, const Path& path) {
    if (slot == kMediaTape) return insert_tape(path);
    if (slot != kMediaDriveA) return common::Error("unsupported media slot for " + name());
    if (!bus().is_plus3) return common::Error("Spectrum +2A has no floppy drive");
    auto image = spectrum::read_disk_image(path);
    // Returning here leaves the disk already in the drive, and its copy, as they were.
    if (!image) return image.take_error();
    // Copied first, because the next line moves the image away.
    disk_file_ = *image;
    bus().fdc.insert_disk(std::move(*image));
    return {};
}

void SpectrumPlus2A::eject_media(std::uint8_t slot) {
    if (slot != kMediaDriveA) return;
    bus().fdc.eject_disk();
    disk_file_.reset();
}

Status SpectrumPlus2A::save_disk(const Path& path) {
    if (!bus().is_plus3) return common::Error("Spectrum +2A has no floppy drive");
    std::optional<spectrum::DiskImage>& disk = bus().fdc.disk;
    if (!disk) return common::Error("no disk in drive A");
    if (auto written = spectrum::write_disk_image(path, *disk); !written) return written;
    // Reached only after a successful write, so a failed save leaves the disk marked as modified.
    // Clearing comes before the copy so that `disk_file_` is unmodified too.
    disk->modified = false;
    disk_file_ = *disk;
    return {};
}

Status SpectrumPlus2A::load_state(std::span<const std::uint8_t> bytes) {
    if (auto loaded = ClassicMachine<BusPlus2A>::load_state(bytes); !loaded) return loaded;
    const std::optional<spectrum::DiskImage>& disk = bus().fdc.disk;
    // Compared after the base has restored the drive. If a state is taken, then the disk changed
    // and saved, loading that state brings back older contents than the file's, and the link is
    // dropped.
    if (!disk || !disk_file_ || !disk->same_contents(*disk_file_)) disk_file_.reset();
    return {};
}

}  // namespace machines
