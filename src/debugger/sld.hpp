#pragma once
// Source-level debug data read from SLD files: source positions of the
// assembled instructions, labels, annotated comments and the memory model.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "common/result.hpp"

namespace debugger {

struct SourcePosition {
    std::string file;
    std::uint32_t line = 0;
    // First and last column.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> columns;

    // "<file>:<line>"
    std::string to_string() const;
    bool operator==(const SourcePosition&) const = default;
};

struct SldMemoryModel {
    std::uint32_t page_size = 8192;
    std::uint32_t page_count = 256;
    std::uint32_t slot_count = 8;
    std::vector<std::uint16_t> slot_addresses{0x0000, 0x2000, 0x4000, 0x6000, 0x8000, 0xA000, 0xC000, 0xE000};
    bool operator==(const SldMemoryModel&) const = default;

    // Where byte `address` of page `page` lies in RAM, counted from RAM bank
    // 0 (the 128K's and the Next's 16 KB banks follow one another). The pages
    // of a model of 64 KB in all (a 48K's) sit at fixed addresses: the ROM,
    // then the RAM that the 128K and the Next keep in banks 5, 2 and 0. Any
    // other model's pages follow one another. None for the ROM.
    std::optional<std::uint64_t> ram_offset(std::uint16_t page, std::uint16_t address) const;
    // The page whose byte `address` lies at `offset` in RAM, the inverse of
    // ram_offset; none when no page of the model holds it.
    std::optional<std::uint16_t> page_holding(std::uint64_t offset, std::uint16_t address) const;
    // The same as a physical address: none without a page or past 32 bits.
    std::optional<std::uint32_t> physical_address(std::optional<std::uint16_t> page, std::uint16_t address) const;
};

struct SldAnnotation {
    std::string comment;
    SourcePosition position;
    std::optional<std::uint16_t> page;
    std::uint16_t address = 0;
};

struct LabelAddress {
    std::optional<std::uint16_t> page;
    std::uint16_t address = 0;
    bool operator==(const LabelAddress&) const = default;
};

struct LabelEqu {
    std::int64_t value = 0;
    bool operator==(const LabelEqu&) const = default;
};

// A label's value: a location in memory, or a constant.
struct LabelValue {
    using Address = LabelAddress;
    using Equ = LabelEqu;
    std::variant<Address, Equ> value;

    const Address* address() const { return std::get_if<Address>(&value); }
    const Equ* equ() const { return std::get_if<Equ>(&value); }
    bool operator==(const LabelValue&) const = default;
};

struct SldLabel {
    std::string name;
    std::array<std::string, 3> name_parts;
    std::vector<std::string> flags;
    SourcePosition position;
    LabelValue value;
};

struct PositionKey {
    std::optional<std::uint16_t> page;
    std::uint16_t address = 0;
    bool operator==(const PositionKey&) const = default;
};

struct PositionKeyHash {
    std::size_t operator()(const PositionKey& key) const {
        const std::uint64_t page = key.page ? (std::uint64_t{1} << 16 | *key.page) : 0;
        return std::hash<std::uint64_t>{}(page << 16 | key.address);
    }
};

// One SLD file's name (for messages) and its text.
struct SldSource {
    std::string name;
    std::string_view text;
};

class SldIndex {
public:
    // Parses the SLD files of one program, in order, into one index.
    static common::Result<SldIndex> parse(std::span<const SldSource> files);

    // The source position at an address, unless it is ambiguous or in several pages.
    std::optional<SourcePosition> lookup_address(std::uint16_t address) const;
    // The same, as the index's own record, or null.
    const SourcePosition* find_address(std::uint16_t address) const;
    // The source position at an address in a page.
    std::optional<SourcePosition> lookup_paged(std::uint16_t page, std::uint16_t address) const;
    // The source position at an address whose byte the CPU reads from RAM at
    // `ram_offset` (see SldMemoryModel::ram_offset): the page holding it, else
    // the page-less record; only other pages' records are never taken. Without
    // RAM there (ROM), by the address alone.
    std::optional<SourcePosition> lookup_mapped(std::optional<std::uint32_t> ram_offset, std::uint16_t address) const;
    // The label of exactly this full name.
    const SldLabel* lookup_name(std::string_view name) const;
    // An address label at (page, address), else the one page-less label there.
    static const SldLabel* find_by_page_address(const std::unordered_map<std::string, SldLabel>& labels,
                                                std::uint16_t page, std::uint16_t address);

    const SldMemoryModel& memory_model() const { return memory_model_; }
    const std::vector<SldAnnotation>& annotations() const { return annotations_; }
    const std::unordered_map<std::string, SldLabel>& labels() const { return labels_; }
    const std::unordered_map<PositionKey, SourcePosition, PositionKeyHash>& positions() const { return positions_; }
    const std::unordered_set<std::uint16_t>& ambiguous_addresses() const { return ambiguous_addresses_; }

private:
    friend class SldParser;

    // The page-less record at an address, unless the address is ambiguous.
    const SourcePosition* find_unpaged(std::uint16_t address) const;

    SldMemoryModel memory_model_;
    std::vector<SldAnnotation> annotations_;
    std::unordered_map<std::string, SldLabel> labels_;
    std::unordered_map<PositionKey, SourcePosition, PositionKeyHash> positions_;
    std::unordered_set<std::uint16_t> ambiguous_addresses_;
};

// The optional page (field 5; negative is none) and the address (field 6)
// of a K or T record.
common::Result<std::pair<std::optional<std::uint16_t>, std::uint16_t>> parse_page_and_value(
    std::string_view page, std::string_view value, std::uint32_t line);

class DebugView;

// The source position of the instruction at an address of a machine, through
// the RAM mapped there now; none without an SLD index.
std::optional<SourcePosition> source_at(const DebugView& machine, std::uint16_t address);

// Reads and parses the SLD files of one program.
common::Result<SldIndex> load_sld_files(std::span<const std::filesystem::path> paths);

}  // namespace debugger
