// Programs and snapshots into the running Next: `.nex` files, `.fxi` images
// and SNA/Z80 snapshots. Loading never resets the hardware: a `.nex` or a
// snapshot resets the CPU and a fixed set of state, an `.fxi` patches memory,
// maybe the MMU, and PC.

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/file.hpp"
#include "common/log.hpp"
#include "common/utf8.hpp"
#include "machines/cpu_control.hpp"
#include "machines/spectrum_next/machine.hpp"
#include "machines/spectrum_next/original_roms.hpp"

namespace machines::spectrum_next {

namespace {

const common::log::Logger& snapshots_log() {
    static const common::log::Logger logger = common::log::get("machines::spectrum_next::snapshots");
    return logger;
}

constexpr std::array<std::uint8_t, 8> kDefaultSlots = {0xFF, 0xFF, 0x0A, 0x0B, 0x04, 0x05, 0x00, 0x01};

// Registers a `.nex` load sets before its banks, in this order.
constexpr std::pair<std::uint8_t, std::uint8_t> kNexRegisters[] = {
    {0x12, 0x09}, {0x13, 0x0C}, {0x14, 0xE3}, {0x15, 0x01}, {0x16, 0x00}, {0x17, 0x00}, {0x2D, 0x00},
    {0x32, 0x00}, {0x33, 0x00}, {0x42, 0x0F}, {0x43, 0x00}, {0x4A, 0x00}, {0x4B, 0xE3},
};

std::string path_text(const std::filesystem::path& path) { return common::utf8_lossy(path.native()); }

common::Error snapshot_read_error(const std::filesystem::path& path, const common::Error& error) {
    return common::Error(fmt::format("reading {}: {}", path_text(path), error.to_string()));
}

common::Error with_path(const std::filesystem::path& path, const common::Error& error) {
    return common::Error(fmt::format("{}: {}", path_text(path), error.to_string()));
}

// The path's extension lower-cased; empty when it has none or it is not UTF-8.
std::string file_extension(const std::filesystem::path& path) {
    const std::optional<std::string> extension = spectrum::snapshot::path_extension(path);
    if (!extension || !common::is_utf8(*extension)) return {};
    return spectrum::snapshot::normalise_extension(*extension);
}

// The part of a .nex file its loader reads: the header, then up to the end
// of the last bank. A header the parser refuses comes back alone for it to
// report.
common::Result<std::vector<std::uint8_t>> read_nex_start(const std::filesystem::path& path) {
    auto head = common::read_file_start(path, spectrum::nex::header_size);
    if (!head) return head;
    const auto header = spectrum::nex::check_header(*head);
    if (!header) return head;
    return common::read_file_start(path, spectrum::nex::loaded_size(*header));
}

// SNX snapshots are the Next's own and keep its modes.
bool is_legacy_snapshot(std::string_view extension) { return extension != "snx"; }

// A program or snapshot starts outside DivMMC's memory, wherever the CPU
// stopped before the load.
void unmap_divmmc(next::DivMmc& divmmc) {
    divmmc.conmem = false;
    divmmc.end_automap();
}

std::string hex4(std::uint16_t value) { return fmt::format("${:04X}", value); }

// Every region ends inside the 64 KB address space.
common::Result<void> check_region_bounds(const spectrum::FxiImage& image) {
    for (std::size_t i = 0; i < image.regions.size(); ++i) {
        const spectrum::FxiRegion& region = image.regions[i];
        if (std::uint32_t{region.address} + region.size > 0x10000) {
            return common::Error(fmt::format("region {} at {} runs past $FFFF", i, hex4(region.address)));
        }
    }
    return common::success();
}

}  // namespace

common::Result<void> SpectrumNext::load_file(const std::filesystem::path& path) {
    const std::string extension = file_extension(path);
    if (extension == "nex" || extension == "fxi") {
        auto bytes =
            extension == "nex" ? read_nex_start(path) : common::read_file(path, spectrum::fxi::largest_file_size);
        if (!bytes) return snapshot_read_error(path, bytes.error());
        if (extension == "nex") {
            auto program = spectrum::nex::load(*bytes);
            if (!program) return with_path(path, program.error());
            load_nex(*program);
            return common::success();
        }
        auto images = spectrum::fxi::parse(*bytes);
        if (!images) return with_path(path, images.error());
        auto loaded = load_fxi_image(*images, false);
        if (!loaded) return with_path(path, loaded.error());
        return common::success();
    }
    auto snapshot = spectrum::load_snapshot_file(path);
    if (!snapshot) return snapshot.take_error();
    apply_snapshot(*snapshot, is_legacy_snapshot(extension));
    return common::success();
}

common::Result<void> SpectrumNext::load_snapshot(std::string_view extension, std::span<const std::uint8_t> bytes) {
    const std::string ext = spectrum::snapshot::normalise_extension(extension);
    if (ext == "nex") {
        auto program = spectrum::nex::load(bytes);
        if (!program) return program.take_error();
        load_nex(*program);
        return common::success();
    }
    if (ext == "fxi") return load_fxi(bytes, false);
    if (auto snapshot = spectrum::snapshot::load_into_128k(ext, bytes)) {
        apply_snapshot(spectrum::LoadedSnapshot(std::move(*snapshot)), is_legacy_snapshot(ext));
        return common::success();
    }
    auto snapshot = spectrum::snapshot::load_into_48k(ext, bytes);
    if (!snapshot) return snapshot.take_error();
    apply_snapshot(spectrum::LoadedSnapshot(std::move(*snapshot)), is_legacy_snapshot(ext));
    return common::success();
}

common::Result<void> SpectrumNext::load_fxi(std::span<const std::uint8_t> bytes, bool reset_mmu) {
    auto images = spectrum::fxi::parse(bytes);
    if (!images) return images.take_error();
    return load_fxi_image(*images, reset_mmu);
}

void SpectrumNext::load_nex(const spectrum::NexFile& program) {
    bootrom_active = false;
    nextregs.nr_03_config_mode = 0;
    z80::reset(cpu);
    unmap_divmmc(divmmc);
    // Store and effect only: no picture catch-up, no event, nr_pre kept.
    const auto set_register = [this](std::uint8_t reg, std::uint8_t value) {
        nextregs.store_at(reg, value);
        apply_nextreg_effect(reg);
    };
    for (const auto& [reg, value] : kNexRegisters) set_register(reg, value);
    for (const spectrum::NexBank& bank : program.banks) {
        const std::uint32_t base = next::physical::kRam + bank.number * next::physical::kBankSize;
        if (base + bank.data.size() <= memory.ram.size()) {
            std::copy(bank.data.begin(), bank.data.end(), memory.ram.begin() + base);
        }
    }
    for (unsigned s = 0; s < 8; ++s) nextregs[static_cast<std::uint8_t>(0x50 + s)] = kDefaultSlots[s];
    memory.mmu.slots = kDefaultSlots;
    const spectrum::NexHeader& header = program.header;
    set_register(0x56, static_cast<std::uint8_t>(2 * header.entry_bank));
    set_register(0x57, static_cast<std::uint8_t>(2 * header.entry_bank + 1));
    // The ROM NextZXOS's loader leaves paged: the 48K BASIC ROM, whose RST 8
    // entry maps DivMMC for the esxDOS calls.
    paging.port_7ffd_rom_bit = 1;
    paging.port_1ffd_rom_bit = 1;
    update_legacy_rom();
    recompute_overlay();

    border = header.border;
    ula.port_ff = header.timex_hires_colour;
    cpu.registers.sp = header.sp;
    if (header.pc != 0) z80::set_pc(cpu, header.pc);
    cpu.registers.bc = 0x00FF;

    if (snapshots_log()->should_log(spdlog::level::info)) {
        std::vector<unsigned> banks;
        for (const spectrum::NexBank& bank : program.banks) banks.push_back(bank.number);
        std::sort(banks.begin(), banks.end());
        snapshots_log()->info(".nex loaded: PC={:04X} SP={:04X} entry_bank={} border={} screen={:02X} banks=[{}]",
                              header.pc, header.sp, header.entry_bank, header.border, header.screen_flags,
                              fmt::join(banks, ", "));
    }
}

common::Result<void> SpectrumNext::load_fxi_image(std::span<const spectrum::FxiImage> images, bool reset_mmu) {
    if (images.empty()) return common::Error("the .fxi holds no image");
    if (reset_mmu) {
        for (unsigned s = 0; s < 8; ++s) nextregs[static_cast<std::uint8_t>(0x50 + s)] = kDefaultSlots[s];
        memory.mmu.slots = kDefaultSlots;
    }
    for (std::size_t n = 0; n < images.size(); ++n) {
        const spectrum::FxiImage& image = images[n];
        if (auto checked = place_fxi_image(image); !checked) {
            return common::Error(fmt::format("fxi image {}", n), checked.take_error());
        }
    }
    z80::set_pc(cpu, images.front().entry);
    return common::success();
}

// Checks one image's regions against the address space, its page's slot and
// the ROM slots, then copies it.
common::Result<void> SpectrumNext::place_fxi_image(const spectrum::FxiImage& image) {
    if (auto bounds = check_region_bounds(image); !bounds) return bounds;
    const auto regions = std::span<const spectrum::FxiRegion>(image.regions);
    if (image.page) {
        const unsigned slot = image.page_address >> 13;
        for (std::size_t i = 0; i < regions.size(); ++i) {
            const spectrum::FxiRegion& region = regions[i];
            if (region.size == 0) continue;
            const unsigned last = (region.address + region.size - 1u) >> 13;
            if ((region.address >> 13) != slot || last != slot) {
                return common::Error(fmt::format("region {} at {} lies outside slot {}, which page {} is mapped into",
                                                 i, hex4(region.address), slot, *image.page));
            }
        }
        nextregs[static_cast<std::uint8_t>(0x50 + slot)] = *image.page;
        memory.mmu.slots[slot] = *image.page;
    }
    for (std::size_t i = 0; i < regions.size(); ++i) {
        const spectrum::FxiRegion& region = regions[i];
        if (region.size == 0) continue;
        const unsigned last = (region.address + region.size - 1u) >> 13;
        for (unsigned slot = region.address >> 13; slot <= last; ++slot) {
            if (nextregs[static_cast<std::uint8_t>(0x50 + slot)] >= next::physical::kFirstNoRamSlotValue) {
                return common::Error(
                    fmt::format("region {} at {} covers slot {}, which holds ROM", i, hex4(region.address), slot));
            }
        }
    }
    for (const spectrum::FxiRegion& region : regions) {
        const std::size_t stored = std::min<std::size_t>(region.data.size(), region.size);
        for (std::size_t k = 0; k < region.size; ++k) {
            write_through_slots(static_cast<std::uint16_t>(region.address + k), k < stored ? region.data[k] : 0);
        }
    }
    return common::success();
}

void SpectrumNext::write_through_slots(std::uint16_t address, std::uint8_t value) {
    const std::uint8_t page = memory.mmu.slots[address >> 13];
    if (page >= memory.writable_ram_pages()) return;
    memory.write(next::ram_page_address(page) + (address & 0x1FFFu), value);
}

void SpectrumNext::apply_snapshot(const spectrum::LoadedSnapshot& snapshot, bool legacy) {
    bootrom_active = false;
    nextregs.nr_03_config_mode = 0;
    z80::reset(cpu);
    unmap_divmmc(divmmc);

    const bool is_48k = std::holds_alternative<spectrum::Snapshot48>(snapshot);
    // A legacy 48K snapshot runs with 0x7FFD locked, as on a 48K.
    std::uint8_t p = legacy ? 0x30 : 0x10;
    if (const auto* s128 = std::get_if<spectrum::Snapshot128>(&snapshot)) {
        std::copy(s128->ram.begin(), s128->ram.end(), memory.ram.begin() + next::physical::kRam);
        p = s128->port_7ffd;
    } else {
        const auto& ram = std::get<spectrum::Snapshot48>(snapshot).ram;
        constexpr std::uint32_t kBankOf16k[3] = {5, 2, 0};
        for (std::size_t i = 0; i < 3; ++i) {
            const auto from = ram.begin() + static_cast<std::ptrdiff_t>(i * next::physical::kBankSize);
            std::copy(from, from + next::physical::kBankSize,
                      memory.ram.begin() + next::physical::kRam + kBankOf16k[i] * next::physical::kBankSize);
        }
    }

    if (legacy) nextregs.store_at(0x8C, install_original_roms(is_48k));

    for (unsigned s = 0; s < 6; ++s) nextregs[static_cast<std::uint8_t>(0x50 + s)] = kDefaultSlots[s];
    memory.mmu.slots = kDefaultSlots;
    paging.port_7ffd_bank_lo = p & 7;
    paging.port_dffd_bank_hi = 0;
    ula.shadow_screen = (p & 0x08) != 0;
    paging.port_7ffd_locked = (p >> 5) & 1;
    paging.port_7ffd_rom_bit = is_48k ? 1 : (p >> 4) & 1;
    // NextZXOS's loader leaves the +3's ROM bit set for a 128K snapshot too.
    paging.port_1ffd_rom_bit = is_48k || legacy ? 1 : 0;
    // The legacy paging update without its ROM-in-slots-0/1 step.
    update_legacy_rom();
    update_legacy_bank();
    recompute_overlay();

    const auto& s = std::visit([](const auto& v) -> const spectrum::SnapshotRegisters& { return v; }, snapshot);
    load_snapshot_registers(cpu, s);
    cpu.registers.wz = 0;
    z80::set_pc(cpu, s.pc);
    border = s.border;
    if (legacy) enter_legacy_mode(is_48k);
}

std::uint8_t SpectrumNext::install_original_roms(bool is_48k) {
    using next::physical::kAltRom;
    using next::physical::kBankSize;
    auto rom = find_original_rom(is_48k, spi.sd0.get(), rom_dir);
    const char* model = is_48k ? "48K" : "128K";
    if (!rom) {
        bool& logged = original_rom_missing_logged[is_48k ? 0 : 1];
        if (!logged) {
            snapshots_log()->warn("no original {} ROM ({}); {} snapshots get the Next's own ROM 3 for 48 BASIC",
                                  model, rom.error().to_string(), model);
            logged = true;
        }
        // A 48K snapshot's ROM bits already select ROM 3. A 128K one gets the
        // Next's editor and 48 BASIC as its pair, so that 0x7FFD bit 4 still
        // chooses between them.
        if (is_48k) return 0x00;
        auto ram = memory.ram.begin();
        std::copy_n(ram, kBankSize, ram + kAltRom);
        std::copy_n(ram + 3 * kBankSize, kBankSize, ram + kAltRom + kBankSize);
        return 0x80;
    }
    // The 48K ROM goes where a 128K's 48 BASIC goes: alternate ROM 1.
    const std::uint32_t at = kAltRom + (is_48k ? kBankSize : 0);
    std::copy(rom->bytes.begin(), rom->bytes.end(), memory.ram.begin() + at);
    snapshots_log()->info("{} snapshot on the original ROM from {}", model, rom->source);
    // Enabled for reads; a 48K snapshot keeps alternate ROM 1 whatever 0x7FFD says.
    return is_48k ? 0xA0 : 0x80;
}

void SpectrumNext::enter_legacy_mode(bool is_48k) {
    nextregs[0x07] &= 0xFC;
    nextregs.cpu_speed_actual = effective_speed();
    nextregs[0x08] &= static_cast<std::uint8_t>(~0x40);
    contention_off_latch = false;
    // The timing takes effect at once, not at the end of the frame; the
    // interrupt positions move with it.
    nextregs.nr_03_machine_timing = is_48k ? 1 : 2;
    timing.apply_row(nextregs.nr_03_machine_timing, timing.hz60);
    quiet_until = 0;
    dma.zxn_mode = false;
    nextregs[0x14] = 0;
    // The ports and devices NextZXOS's snapshot loader leaves on: no Timex,
    // +3, DMA or Layer 2 ports, the AY only for a 128K (in AY mode), no I/O
    // traps and no DivMMC entry points, so that RST 8 and the frame
    // interrupt reach the program's ROM; its palette index back at 0.
    const std::uint8_t is_128k = is_48k ? 0 : 1;  // 0x7FFD and the AY
    const std::pair<std::uint8_t, std::uint8_t> loader_registers[] = {
        {0x82, static_cast<std::uint8_t>(0xC0 | is_128k << 1)},
        {0x83, 0x3F},
        {0x84, is_128k},
        {0x85, 0x01},
        {0x06, static_cast<std::uint8_t>((nextregs[0x06] & 0xFC) | 0x01)},
        {0xB8, 0x00},
        {0xD8, 0x00},
        {0x40, 0x00},
    };
    for (const auto& [reg, value] : loader_registers) {
        nextregs.store_at(reg, value);
        apply_nextreg_effect(reg);
    }
}

}  // namespace machines::spectrum_next
