/*
 * Turns SLD text into an index from addresses to source positions and from names to labels.
 * SldParser feeds the lines of the given files into one shared SldIndex, so a later file can
 * replace or contradict what an earlier one said, and the first bad record ends the whole parse.
 * The position lookups then prefer a record for the exact page, fall back to a looser match, and
 * answer nothing when the address is ambiguous. SldMemoryModel converts between pages and RAM
 * offsets, which lets source_at start from the memory a machine has mapped at that moment.
 */
#include "debugger/sld.hpp"

#include <algorithm>
#include <limits>

#include "common/log.hpp"
#include "debugger/debug_view.hpp"
#include "debugger/text.hpp"

namespace debugger {
namespace {

const common::log::Logger& logger() {
    static const auto instance = common::log::get("debugger::sld");
    return instance;
}

std::string line_prefix(std::uint32_t line) { return "line " + std::to_string(line) + ": "; }

// Takes the full signed 64-bit range, because a negative page means "no page" and an EQU constant
// is stored unnarrowed.
common::Result<std::int64_t> parse_signed(std::string_view text) {
    return text::parse_integer(text, 10, std::numeric_limits<std::int64_t>::min(),
                               std::numeric_limits<std::int64_t>::max());
}

// With a minimum of 0, parse_integer does not accept a minus sign, so "-1" fails as an invalid
// digit.
common::Result<std::uint32_t> parse_u32(std::string_view text) {
    auto value = text::parse_integer(text, 10, 0, 0xFFFFFFFF);
    if (!value) return value.take_error();
    return static_cast<std::uint32_t>(value.value());
}

std::optional<std::uint16_t> page_of(std::int64_t page) {
    if (page < 0) return std::nullopt;
    return static_cast<std::uint16_t>(page);
}

// The fields of a record: at most eight, the last holding the rest of the line.
std::vector<std::string_view> split_fields(std::string_view line) {
    std::vector<std::string_view> fields;
    // Stopping at seven cuts leaves any further '|' inside the eighth field, so a comment such as
    // "a|b" stays whole. A line with six bars gives seven fields and no data field.
    while (fields.size() < 7) {
        const std::size_t bar = line.find('|');
        if (bar == std::string_view::npos) break;
        fields.push_back(line.substr(0, bar));
        line.remove_prefix(bar + 1);
    }
    fields.push_back(line);
    return fields;
}

// Returns at least one part, even for empty text, so callers may read parts[0] unchecked. Empty
// parts are kept, which label_record needs because the place of a part carries meaning.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t at = text.find(separator);
        // On the last part `at` is npos, and substr then takes the rest of the text.
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

// "<line>[:<column>[:<last column>]]", further parts ignored.
common::Result<SourcePosition> parse_source_position(std::string_view file, std::string_view field,
                                                     std::uint32_t line) {
    const auto parts = split(field, ':');
    auto number = parse_u32(parts[0]);
    if (!number) return number.take_error().context(line_prefix(line) + "bad source line '" + std::string(field) + "'");
    SourcePosition position{std::string(file), number.value(), std::nullopt};
    std::uint32_t columns[2] = {0, 0};
    for (std::size_t i = 1; i < parts.size() && i < 3; ++i) {
        auto column = parse_u32(parts[i]);
        if (!column) return column.take_error().context(line_prefix(line) + "bad column '" + std::string(parts[i]) + "'");
        columns[i - 1] = column.value();
    }
    if (parts.size() == 2) position.columns = std::pair{columns[0], columns[0]};
    if (parts.size() >= 3) position.columns = std::pair{columns[0], columns[1]};
    return position;
}

}  // namespace

std::string SourcePosition::to_string() const { return file + ":" + std::to_string(line); }

// Both numbers are parsed at 64 bits and the address is then narrowed to 16. An error names the
// record's line in the SLD file, given by `line`, not the source line the record describes.
common::Result<std::pair<std::optional<std::uint16_t>, std::uint16_t>> parse_page_and_value(
    std::string_view page, std::string_view value, std::uint32_t line) {
    auto page_number = parse_signed(page);
    if (!page_number) return page_number.take_error().context(line_prefix(line) + "bad page '" + std::string(page) + "'");
    auto value_number = parse_signed(value);
    if (!value_number) {
        return value_number.take_error().context(line_prefix(line) + "bad value '" + std::string(value) + "'");
    }
    return std::pair{page_of(page_number.value()), static_cast<std::uint16_t>(value_number.value())};
}

// One pass over the files of one program.
class SldParser {
public:
    // Keeps only a view of the sources, so they and their texts must stay alive until run() has
    // returned.
    explicit SldParser(std::span<const SldSource> files) : files_(files) {}

    // Works once per parser, since the finished index is moved out at the end. An error in a later
    // file discards what the earlier files gave.
    common::Result<SldIndex> run() {
        for (std::size_t file = 0; file < files_.size(); ++file) {
            // The record handlers read file_ to tell a clash between two files from a repeat
            // within one, so it must be set before the lines are walked.
            file_ = file;
            auto result = text::for_each_line(files_[file].text, [this](std::uint32_t number, std::string_view line) {
                return record(number, line);
            });
            if (!result) return result.take_error();
        }
        // Without a Z record index_ still holds the default SldMemoryModel, so page lookups go on
        // with 8192 byte pages.
        if (!z_file_) {
            logger()->warn("SLD has no Z record; assuming {} byte pages", index_.memory_model_.page_size);
        }
        return std::move(index_);
    }

private:
    // Sends one line to the handler for its type. Of the fields, 0 is the source file, 1 the
    // source line, 4 the page, 5 the value, 6 the type and 7 the optional data. Blank lines and
    // lines that begin with '|' are skipped, and so are records of other types.
    common::Result<void> record(std::uint32_t number, std::string_view line) {
        if (text::trim(line).empty() || line.starts_with('|')) return {};
        const auto fields = split_fields(line);
        if (fields.size() < 7) {
            return common::Error(line_prefix(number) + "expected at least 7 fields, found " +
                                 std::to_string(fields.size()) + ": " + std::string(line));
        }
        // Runs before the type is looked at, so a bad source line fails the parse even for a Z
        // record or a type that is otherwise ignored.
        auto position = parse_source_position(fields[0], fields[1], number);
        if (!position) return position.take_error();
        const std::string_view data = fields.size() > 7 ? fields[7] : std::string_view{};
        const std::string_view type = fields[6];
        if (type == "T") return position_record(number, fields, std::move(position.value()));
        if (type == "K") return comment_record(number, fields, data, std::move(position.value()));
        if (type == "L") return label_record(number, fields, data, std::move(position.value()));
        if (type == "Z") return model_record(number, data);
        return {};
    }

    common::Result<void> position_record(std::uint32_t number, const std::vector<std::string_view>& fields,
                                         SourcePosition position) {
        auto key = parse_page_and_value(fields[4], fields[5], number);
        if (!key) return key.take_error();
        const auto [page, address] = key.value();
        // Only page-less records can make an address ambiguous: two that name different positions
        // mark it for good, and page-less lookups then refuse it. For example, a.asm:10 and
        // b.asm:20 both at 0x8000 without a page leave 0x8000 marked. A repeat of the same
        // position is harmless, and within a known page the later record simply wins.
        if (!page) {
            const auto existing = index_.positions_.find(PositionKey{std::nullopt, address});
            if (existing != index_.positions_.end() && existing->second != position) {
                index_.ambiguous_addresses_.insert(address);
            }
        }
        // Must follow the ambiguity test, which compares the new position with the stored one
        // before it is replaced here.
        index_.positions_[PositionKey{page, address}] = std::move(position);
        return {};
    }

    common::Result<void> comment_record(std::uint32_t number, const std::vector<std::string_view>& fields,
                                        std::string_view data, SourcePosition position) {
        auto key = parse_page_and_value(fields[4], fields[5], number);
        if (!key) return key.take_error();
        index_.annotations_.push_back({std::string(data), std::move(position), key->first, key->second});
        return {};
    }

    // The first three parts of the data are name parts and the later ones that start with '+' are
    // flags. "main,loop,,+equ" gives the parts "main", "loop" and "", the full name "main.loop"
    // and the flag "equ". Later parts without a '+' are dropped.
    common::Result<void> label_record(std::uint32_t number, const std::vector<std::string_view>& fields,
                                      std::string_view data, SourcePosition position) {
        const auto parts = split(data, ',');
        SldLabel label;
        for (std::size_t i = 0; i < 3 && i < parts.size(); ++i) label.name_parts[i] = std::string(parts[i]);
        for (std::size_t i = 3; i < parts.size(); ++i) {
            if (parts[i].starts_with('+')) label.flags.emplace_back(parts[i].substr(1));
        }
        for (const std::string& part : label.name_parts) {
            if (part.empty()) continue;
            if (!label.name.empty()) label.name += '.';
            label.name += part;
        }
        // A label without a name is dropped before its numbers are read, so a bad value there does
        // not fail the parse.
        if (label.name.empty()) return {};

        auto value = parse_signed(fields[5]);
        if (!value) return value.take_error().context(line_prefix(number) + "bad value '" + std::string(fields[5]) + "'");
        auto page = parse_signed(fields[4]);
        if (!page) return page.take_error().context(line_prefix(number) + "bad page '" + std::string(fields[4]) + "'");
        const bool equ = std::find(label.flags.begin(), label.flags.end(), "equ") != label.flags.end();
        // An EQU keeps its full 64-bit value and no page, though its page field must still parse.
        // Any other label becomes an address, with a negative page stored as none.
        if (equ) label.value.value = LabelValue::Equ{value.value()};
        else label.value.value = LabelValue::Address{page_of(page.value()), static_cast<std::uint16_t>(value.value())};
        label.position = std::move(position);

        // Remembers which file last defined each name. A second definition in the same file
        // replaces the first silently; one from another file is logged if its value differs.
        const auto [definer, first] = defined_by_.try_emplace(label.name, file_);
        if (!first) {
            const auto stored = index_.labels_.find(label.name);
            if (definer->second != file_ && stored != index_.labels_.end() &&
                stored->second.value != label.value) {
                logger()->warn("sld: {} defines {} at somewhere else than {} does; the later definition is used",
                               files_[file_].name, label.name, files_[definer->second].name);
            }
            // Updated only after the warning, which still has to name the earlier file.
            definer->second = file_;
        }
        // The key needs its own copy, because the label that holds the name is moved from in the
        // same call.
        std::string name = label.name;
        index_.labels_.insert_or_assign(std::move(name), std::move(label));
        return {};
    }

    // Starts from an empty model instead of the defaults, so a record that omits a key leaves that
    // field at zero or empty.
    common::Result<void> model_record(std::uint32_t number, std::string_view data) {
        SldMemoryModel model{0, 0, 0, {}};
        for (const std::string_view item : split(data, ',')) {
            const std::size_t colon = item.find(':');
            if (colon == std::string_view::npos) {
                // A list of slot addresses is itself split at the commas: "slots.adr:0,16384"
                // arrives as "slots.adr:0" and a bare "16384", and both end up in slot_addresses.
                // A bare item that is not a number is ignored.
                if (auto bare = parse_u32(item)) model.slot_addresses.push_back(static_cast<std::uint16_t>(bare.value()));
                continue;
            }
            const std::string_view key = item.substr(0, colon);
            const std::string_view digits = item.substr(colon + 1);
            // Parsed before the key is compared, so even an unknown key needs a numeric value.
            auto value = parse_u32(digits);
            if (!value) {
                return value.take_error().context(line_prefix(number) + "bad " + std::string(key) + " '" +
                                                  std::string(digits) + "'");
            }
            if (key == "pages.size") model.page_size = value.value();
            else if (key == "pages.count") model.page_count = value.value();
            else if (key == "slots.count") model.slot_count = value.value();
            else if (key == "slots.adr") model.slot_addresses.push_back(static_cast<std::uint16_t>(value.value()));
        }
        // ram_offset divides by the page size, so a model without one is refused here.
        if (model.page_size == 0) {
            return common::Error(line_prefix(number) + "Z record has no pages.size: " + std::string(data));
        }
        const SldMemoryModel& current = index_.memory_model_;
        // Files of one program must agree on the whole model, slot addresses included, because the
        // index holds a single one. A repeated Z record within one file just replaces the earlier
        // model.
        if (z_file_ && *z_file_ != file_ && model != current) {
            return common::Error(files_[file_].name + " line " + std::to_string(number) + ": memory model " +
                                 std::to_string(model.page_size) + " byte pages in " +
                                 std::to_string(model.slot_count) + " slots does not match " +
                                 std::to_string(current.page_size) + " byte pages in " +
                                 std::to_string(current.slot_count) + " slots from " + files_[*z_file_].name);
        }
        index_.memory_model_ = std::move(model);
        z_file_ = file_;
        return {};
    }

    std::span<const SldSource> files_;
    std::size_t file_ = 0;
    SldIndex index_;
    std::optional<std::size_t> z_file_;
    std::unordered_map<std::string, std::size_t> defined_by_;
};

common::Result<SldIndex> SldIndex::parse(std::span<const SldSource> files) { return SldParser(files).run(); }

std::optional<std::uint32_t> SldMemoryModel::physical_address(std::optional<std::uint16_t> page,
                                                              std::uint16_t address) const {
    if (!page) return std::nullopt;
    const std::optional<std::uint64_t> offset = ram_offset(*page, address);
    if (!offset || *offset > 0xFFFFFFFFu) return std::nullopt;
    return static_cast<std::uint32_t>(*offset);
}

// In a model of 64 KB in all, the linear position selects a RAM bank. With four 16 KB pages, page
// 1 and address 0x5B00 give at = 0x5B00, which lies in bank 5, so the result is 5 * 0x4000 +
// 0x1B00 = 0x15B00. Page 0 is ROM and gives none. In other models page 10 of 8 KB with address
// 0xC005 gives 0x14005.
std::optional<std::uint64_t> SldMemoryModel::ram_offset(std::uint16_t page, std::uint16_t address) const {
    if (page_size == 0) return std::nullopt;
    const std::uint64_t at = std::uint64_t{page} * page_size + address % page_size;
    if (std::uint64_t{page_count} * page_size != 0x10000) return at;
    constexpr std::uint64_t kBank = 0x4000;
    constexpr std::array<std::uint64_t, 3> kRamBanks = {5, 2, 0};  // at 0x4000, 0x8000, 0xC000
    if (at < kBank || at >= 0x10000) return std::nullopt;
    return kRamBanks[at / kBank - 1] * kBank + at % kBank;
}

std::optional<SourcePosition> SldIndex::lookup_address(std::uint16_t address) const {
    const SourcePosition* found = find_address(address);
    if (found == nullptr) return std::nullopt;
    return *found;
}

// Scans all the records, since the map is keyed by page and address together. Two records at the
// address give null even if their positions are equal. The pointer refers into the index and must
// not outlive it.
const SourcePosition* SldIndex::find_address(std::uint16_t address) const {
    if (ambiguous_addresses_.contains(address)) return nullptr;
    const SourcePosition* found = nullptr;
    for (const auto& [key, position] : positions_) {
        if (key.address != address) continue;
        if (found != nullptr) return nullptr;
        found = &position;
    }
    return found;
}

std::optional<std::uint16_t> SldMemoryModel::page_holding(std::uint64_t offset, std::uint16_t address) const {
    if (page_size == 0) return std::nullopt;
    // A 64 KB model's pages sit at fixed addresses.
    const bool fixed = std::uint64_t{page_count} * page_size == 0x10000;
    const std::uint64_t page = (fixed ? address : offset) / page_size;
    // The division only proposes a page; converting it back confirms it. With 8 KB pages, offset
    // 0x14005 proposes page 10, which fits address 0xC005 but not 0xC006. ROM has no offset, so it
    // never matches. The range test comes first because the cast would cut off the high bits.
    if (page > 0xFFFF || ram_offset(static_cast<std::uint16_t>(page), address) != offset) return std::nullopt;
    return static_cast<std::uint16_t>(page);
}

std::optional<SourcePosition> SldIndex::lookup_paged(std::uint16_t page, std::uint16_t address) const {
    if (const auto exact = positions_.find(PositionKey{page, address}); exact != positions_.end()) {
        return exact->second;
    }
    // With 8 KB pages a miss may fall back only to a page-less record. With other page sizes a
    // record from a different page is also accepted, provided it is the only one at the address.
    if (memory_model_.page_size != 8192) return lookup_address(address);
    if (const SourcePosition* unpaged = find_unpaged(address)) return *unpaged;
    return std::nullopt;
}

std::optional<SourcePosition> SldIndex::lookup_mapped(std::optional<std::uint32_t> ram_offset,
                                                      std::uint16_t address) const {
    if (!ram_offset) return lookup_address(address);
    if (const auto page = memory_model_.page_holding(*ram_offset, address)) {
        if (const auto exact = positions_.find(PositionKey{page, address}); exact != positions_.end()) {
            return exact->second;
        }
    }
    if (const SourcePosition* unpaged = find_unpaged(address)) return *unpaged;
    return std::nullopt;
}

// Reads the page-less key directly, so unlike find_address it needs no scan and ignores records
// that have a page.
const SourcePosition* SldIndex::find_unpaged(std::uint16_t address) const {
    if (ambiguous_addresses_.contains(address)) return nullptr;
    const auto unpaged = positions_.find(PositionKey{std::nullopt, address});
    return unpaged == positions_.end() ? nullptr : &unpaged->second;
}

std::optional<SourcePosition> source_at(const DebugView& machine, std::uint16_t address) {
    const SldIndex* sld = machine.sld();
    if (sld == nullptr) return std::nullopt;
    return sld->lookup_mapped(machine.ram_offset_at(address), address);
}

const SldLabel* SldIndex::lookup_name(std::string_view name) const {
    const auto found = labels_.find(std::string(name));
    return found == labels_.end() ? nullptr : &found->second;
}

// EQU labels are skipped even when their constant equals the address. A label in the right page
// beats a page-less one, and two or more page-less labels give null because nothing tells them
// apart.
const SldLabel* SldIndex::find_by_page_address(const std::unordered_map<std::string, SldLabel>& labels,
                                               std::uint16_t page, std::uint16_t address) {
    // Among several labels in the page, the first by name, so the answer is stable.
    const SldLabel* paged = nullptr;
    const SldLabel* unpaged = nullptr;
    int unpaged_count = 0;
    for (const auto& [name, label] : labels) {
        const auto* location = label.value.address();
        if (location == nullptr || location->address != address) continue;
        if (location->page) {
            if (*location->page == page && (paged == nullptr || name < paged->name)) paged = &label;
        } else {
            unpaged = &label;
            ++unpaged_count;
        }
    }
    if (paged != nullptr) return paged;
    return unpaged_count == 1 ? unpaged : nullptr;
}

common::Result<SldIndex> load_sld_files(std::span<const std::filesystem::path> paths) {
    std::vector<std::string> texts;
    texts.reserve(paths.size());
    for (const auto& path : paths) {
        auto text = text::read_utf8_file(path);
        if (!text) return text.take_error().context("failed to read SLD file: " + path.string());
        texts.push_back(std::move(text.value()));
    }
    // The sources view the strings in `texts`, so they are built only after that vector has
    // stopped growing. The index copies what it keeps, so the texts may go once parse returns.
    std::vector<SldSource> sources;
    for (std::size_t i = 0; i < paths.size(); ++i) sources.push_back({paths[i].string(), texts[i]});
    return SldIndex::parse(sources);
}

}  // namespace debugger
