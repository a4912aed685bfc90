// Directories: reading entries with long names, resolving paths and adding
// entries with generated short names.

#include <algorithm>
#include <ctime>
#include <set>

#include <fmt/format.h>

#include "common/little_endian.hpp"
#include "sdcard/fat.hpp"
#include "sdcard/fat_layout.hpp"

namespace sdcard::fat {

using common::Error;
using common::Result;
namespace lay = layout;

namespace {

using ShortName = std::array<std::uint8_t, 11>;

constexpr std::size_t chars_per_long_entry = 13;
// In UTF-16 units. 255 of them need 20 long-name entries, the most that parse_entries accepts.
constexpr std::size_t max_long_name_units = 255;
// At 32 bytes a slot this is 2 MiB. It also ends load_dir on a cluster chain that loops.
constexpr std::size_t max_directory_slots = 65536;
// Where the 13 UTF-16 units of a long-name entry lie.
constexpr std::array<std::uint8_t, chars_per_long_entry> long_name_offsets = {1,  3,  5,  7,  9,  14, 16,
                                                                                18, 20, 22, 24, 28, 30};
constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// Rotates the sum right by one bit and adds the next byte, modulo 256: after 'A' (0x41), 'B' gives
// 0x80 + 0x20 + 0x42 = 0xE2. Only the first 11 bytes count, so a whole directory entry may be
// passed.
std::uint8_t short_name_checksum(std::span<const std::uint8_t> name) {
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < 11; ++i) sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + name[i]);
    return sum;
}

// Bytes outside a-z pass unchanged, so names with non-ASCII letters match only when those letters
// are identical.
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                               [](char x, char y) { return ascii_upper(x) == ascii_upper(y); });
}

// Expects a code point that is no surrogate and at most 0x10FFFF; it checks neither. U+00E9
// becomes the bytes C3 A9.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string utf16_to_utf8(std::span<const char16_t> units) {
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        // The bound is tested before the next unit is read, as a name can end in half a pair.
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
            append_utf8(out, 0x10000 + ((char32_t{u} - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u < 0xE000) {
            // A lone surrogate turns into one replacement character, and the unit after it is
            // judged on its own.
            out += replacement_character;
        } else {
            append_utf8(out, u);
        }
    }
    return out;
}

// Decodes UTF-8 into code points; invalid sequences become U+FFFD.
std::u32string utf8_to_utf32(std::string_view text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<std::uint8_t>(text[i]);
        // The high bits of the lead byte give the sequence length; 0 marks a byte that cannot
        // start one, such as a stray continuation byte.
        const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
        char32_t c = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        // The length is checked against the remaining text first, so the loop below cannot read
        // past the end.
        bool valid = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<std::uint8_t>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            c = c << 6 | (next & 0x3F);
        }
        if (valid && (c > 0x10FFFF || (c >= 0xD800 && c < 0xE000))) valid = false;
        out += valid ? c : U'\uFFFD';
        // After an invalid sequence only its first byte is skipped, so a valid character hidden in
        // it survives: E2 28 A1 decodes to U+FFFD, '(' and U+FFFD.
        i += valid ? length : 1;
    }
    return out;
}

// Splits code points from 0x10000 up into a surrogate pair, U+1F600 into D83D DE00. Input from
// utf8_to_utf32 holds no surrogates and nothing above 0x10FFFF, so the narrowing casts lose
// nothing.
std::u16string utf32_to_utf16(std::u32string_view text) {
    std::u16string out;
    for (char32_t c : text) {
        if (c >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

// Builds "NAME.EXT" from the padded 8 + 3 bytes, without the trailing spaces of either part. Flag
// 0x08 shows the base in lower case and 0x10 the extension, so "README  TXT" with 0x10 reads
// "README.txt".
std::string short_name_text(const ShortName& raw, std::uint8_t case_flags) {
    auto part = [&](std::size_t from, std::size_t length, bool lower) {
        std::string text;
        for (std::size_t i = from; i < from + length; ++i) {
            std::uint8_t c = raw[i];
            // A name whose first byte equals the deleted mark is stored with 0x05 instead, or its
            // slot would count as deleted.
            if (i == 0 && c == 0x05) c = lay::entry_deleted;
            // Bytes from 0x80 up depend on a code page that is not known here, so each becomes a
            // replacement character.
            if (c >= 0x80) {
                text += replacement_character;
            } else {
                text += lower && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
            }
        }
        while (!text.empty() && text.back() == ' ') text.pop_back();
        return text;
    };
    std::string name = part(0, 8, (case_flags & 0x08) != 0);
    const std::string extension = part(8, 3, (case_flags & 0x10) != 0);
    if (!extension.empty()) name += "." + extension;
    return name;
}

// Accepts upper-case letters only and no dot; make_short_name converts case and handles dots
// before relying on it.
bool valid_short_char(char32_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || std::u32string_view(U"$%'-_@~`!(){}^#&").find(c) !=
                                                                     std::u32string_view::npos;
}

// "." and ".." are refused because create_dir writes those entries itself. The listed characters
// include both slashes.
bool valid_long_name(std::u32string_view name) {
    if (name.empty() || name == U"." || name == U"..") return false;
    return std::none_of(name.begin(), name.end(), [](char32_t c) {
        return c < 0x20 || std::u32string_view(U"\"*/:<>?\\|").find(c) != std::u32string_view::npos;
    });
}

// The short name for `name`: its own upper-case form when it is one and free,
// else a basis name with a numeric tail ("LONGFI~1.TXT") not in `taken`.
// Also reports whether long-name entries are needed.
Result<std::pair<ShortName, bool>> make_short_name(std::u32string_view name, const std::set<ShortName>& taken) {
    std::u32string upper;
    // Set when the 8.3 form drops or alters more than letter case. Such a name always gets a
    // numeric tail: "My File.tar.gz" becomes MYFILETAR plus GZ, is cut to MYFILETA and ends as
    // "MYFILE~1.GZ".
    bool lossy = false;
    for (char32_t c : name) {
        if (c >= 'a' && c <= 'z') c = c - 'a' + 'A';
        if (c == ' ') {
            lossy = true;
        } else if (c == '.' || valid_short_char(c)) {
            upper += c;
        } else {
            upper += '_';
            lossy = true;
        }
    }
    // For a name made of dots alone this is npos, hence the clamp in the erase below. ".profile"
    // loses its dot and becomes "PROFIL~1".
    const std::size_t leading_dots = upper.find_first_not_of(U'.');
    if (leading_dots != 0) lossy = true;
    upper.erase(0, std::min(leading_dots, upper.size()));
    // The last dot starts the extension; any earlier ones are removed from the base. Without a
    // dot, npos makes the whole text the base.
    const std::size_t dot = upper.rfind(U'.');
    std::u32string base = upper.substr(0, dot);
    std::u32string extension = dot == std::u32string::npos ? U"" : upper.substr(dot + 1);
    if (std::erase(base, U'.') != 0) lossy = true;
    if (base.size() > 8 || extension.size() > 3) lossy = true;
    if (base.empty()) base = U"_";
    base.resize(std::min<std::size_t>(base.size(), 8));
    extension.resize(std::min<std::size_t>(extension.size(), 3));

    auto compose = [&](std::u32string_view stem) {
        ShortName raw;
        raw.fill(' ');
        for (std::size_t i = 0; i < stem.size(); ++i) raw[i] = static_cast<std::uint8_t>(stem[i]);
        for (std::size_t i = 0; i < extension.size(); ++i) raw[8 + i] = static_cast<std::uint8_t>(extension[i]);
        return raw;
    };
    if (!lossy) {
        const ShortName raw = compose(base);
        if (!taken.contains(raw)) {
            // An upper-case name is fully held by its short entry. "readme.txt" gets README.TXT as
            // well, but needs long-name entries to keep its case.
            const bool exact = std::u32string(name) == upper;
            return std::pair{raw, !exact};
        }
    }
    // The largest tail, "~999999", is seven characters long, so at least one character of the base
    // remains.
    for (std::uint32_t n = 1; n < 1000000; ++n) {
        const std::string tail = fmt::format("~{}", n);
        // The base gives way to the tail so that both fit in eight characters: MYFILETA with "~10"
        // becomes MYFIL~10.
        std::u32string stem = base.substr(0, 8 - tail.size());
        stem.append(tail.begin(), tail.end());
        const ShortName raw = compose(stem);
        if (!taken.contains(raw)) return std::pair{raw, true};
    }
    return Error("no free short name");
}

std::vector<std::string> split_path(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        // A missing separator yields npos, which is clamped to the path's end; the next start then
        // lies past the end and stops the loop. "/a//b/" yields "a" and "b".
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (end > start) parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Joins the first `count` parts, so that an error can name just the portion of a path that was
// reached.
std::string join_path(const std::vector<std::string>& parts, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += "/" + parts[i];
    return text.empty() ? "/" : text;
}

// FAT date and time words for now, in local time.
std::pair<std::uint16_t, std::uint16_t> dos_now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // The date word has seven bits for the years since 1980, so a clock outside 1980 to 2107 is
    // clamped rather than spilling out of its field.
    const int year = std::clamp(local.tm_year + 1900, 1980, 2107);
    const auto date = static_cast<std::uint16_t>((year - 1980) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
    // Five bits hold the seconds, so they are stored halved: 14:30:50 packs as 14, 30 and 25,
    // which is 0x73D9.
    const auto time = static_cast<std::uint16_t>(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
    return {date, time};
}

// The size field stays 0, which suits a new empty file as well as a directory. The cluster number
// is split over two 16-bit fields.
std::array<std::uint8_t, lay::entry_size> short_entry(const ShortName& name, std::uint8_t attributes,
                                                      std::uint32_t cluster) {
    std::array<std::uint8_t, lay::entry_size> entry{};
    std::copy(name.begin(), name.end(), entry.begin());
    entry[lay::entry_attributes] = attributes;
    const auto [date, time] = dos_now();
    common::write_u16le(entry, lay::entry_create_time, time);
    common::write_u16le(entry, lay::entry_create_date, date);
    common::write_u16le(entry, lay::entry_access_date, date);
    common::write_u16le(entry, lay::entry_write_time, time);
    common::write_u16le(entry, lay::entry_write_date, date);
    common::write_u16le(entry, lay::entry_cluster_high, static_cast<std::uint16_t>(cluster >> 16));
    common::write_u16le(entry, lay::entry_cluster_low, static_cast<std::uint16_t>(cluster));
    return entry;
}

// Pads "." or ".." by hand, since make_short_name would strip the dots.
ShortName dot_name(std::string_view dots) {
    ShortName raw;
    raw.fill(' ');
    std::copy(dots.begin(), dots.end(), raw.begin());
    return raw;
}

// Entries of a loaded directory, long names joined to their short entries.
std::vector<DirEntry> parse_entries(std::span<const std::uint8_t> bytes, auto slot_offset) {
    // A long name is stored in front of its short entry with its last part first. A 30-character
    // name has the first bytes 0x43, 0x02 and 0x01, taking `long_next` from 3 to 0; anything out
    // of turn resets it to -1, and the short name is used instead.
    std::vector<DirEntry> entries;
    std::array<char16_t, 20 * chars_per_long_entry> units{};
    int long_next = -1;  // sequence number expected next; 0 when a long name is complete
    std::size_t long_count = 0;
    std::uint8_t long_checksum = 0;
    for (std::size_t slot = 0; slot < bytes.size() / lay::entry_size; ++slot) {
        const auto entry = bytes.subspan(slot * lay::entry_size, lay::entry_size);
        // Slots after the end marker may hold stale bytes and are not looked at.
        if (entry[0] == lay::entry_end) break;
        if (entry[0] == lay::entry_deleted) {
            long_next = -1;
            continue;
        }
        const std::uint8_t attributes = entry[lay::entry_attributes];
        // Has to precede the volume-label test, because the long-name attribute value contains the
        // label bit as well.
        if ((attributes & 0x3F) == attr_long_name) {
            const int sequence = entry[0] & 0x1F;
            if ((entry[0] & 0x40) != 0) {
                long_next = sequence;
                long_count = static_cast<std::size_t>(sequence);
                long_checksum = entry[13];
            }
            // The range test keeps the index into `units` within its 20 parts, as five bits could
            // give up to 31. A gap in the sequence or a different checksum means the parts do not
            // belong together.
            if (sequence == 0 || sequence > 20 || sequence != long_next || entry[13] != long_checksum) {
                long_next = -1;
                continue;
            }
            for (std::size_t i = 0; i < chars_per_long_entry; ++i) {
                units[(sequence - 1) * chars_per_long_entry + i] =
                    static_cast<char16_t>(common::read_u16le(entry, long_name_offsets[i]));
            }
            long_next = sequence - 1;
            continue;
        }
        if ((attributes & attr_volume_id) != 0) {
            long_next = -1;
            continue;
        }
        DirEntry parsed;
        std::copy_n(entry.begin(), 11, parsed.short_name.begin());
        // The checksum ties the long name to this very short entry. If the short entry was
        // replaced without its long entries being updated, it differs and they are ignored.
        if (long_next == 0 && short_name_checksum(entry) == long_checksum) {
            // Limited to the parts of this name, because `units` may still hold text from a longer
            // one before it. A name that fills its last part has no terminator, and the whole span
            // is used.
            const std::span<const char16_t> name(units.data(), long_count * chars_per_long_entry);
            parsed.name = utf16_to_utf8(name.first(std::find(name.begin(), name.end(), u'\0') - name.begin()));
        }
        if (parsed.name.empty()) parsed.name = short_name_text(parsed.short_name, entry[lay::entry_case]);
        parsed.attributes = attributes;
        parsed.first_cluster = static_cast<std::uint32_t>(common::read_u16le(entry, lay::entry_cluster_high)) << 16 |
                               common::read_u16le(entry, lay::entry_cluster_low);
        parsed.size = common::read_u32le(entry, lay::entry_size_field);
        parsed.entry_offset = slot_offset(slot);
        entries.push_back(std::move(parsed));
        long_next = -1;
    }
    return entries;
}

}  // namespace

std::uint32_t Volume::directory_cluster(const DirEntry& entry) const {
    // ".." of a directory in the root holds cluster 0.
    return entry.first_cluster == 0 ? root_cluster() : entry.first_cluster;
}

// Reads the whole directory and records the device offset of each chunk, so that
// LoadedDir::slot_offset can turn a slot back into a place to write. With 4096-byte clusters, slot
// 130 is byte 4160, so it lies 64 bytes into the second chunk. Cluster 0 stands for the fixed
// root.
Result<Volume::LoadedDir> Volume::load_dir(std::uint32_t cluster) {
    LoadedDir dir;
    dir.first_cluster = cluster;
    if (cluster == 0) {
        dir.bytes.resize(root_bytes_);
        dir.chunk_offsets.push_back(root_offset_);
        // The fixed root is one chunk; at least 1, because slot_offset divides by it.
        dir.chunk_bytes = static_cast<std::uint32_t>(std::max<std::uint64_t>(root_bytes_, 1));
        if (auto read = device_->read(root_offset_, dir.bytes); !read) return read.take_error();
        return dir;
    }
    if (cluster < 2 || cluster > cluster_count_ + 1) return Error(fmt::format("invalid directory cluster {}", cluster));
    dir.chunk_bytes = cluster_bytes_;
    std::optional<std::uint32_t> current = cluster;
    while (current) {
        // Tested before each cluster is added, so a looping chain fails here instead of consuming
        // memory without end.
        if (dir.bytes.size() + cluster_bytes_ > max_directory_slots * lay::entry_size) {
            return Error(fmt::format("directory at cluster {} is longer than a directory can be", cluster));
        }
        const std::size_t at = dir.bytes.size();
        dir.bytes.resize(at + cluster_bytes_);
        dir.chunk_offsets.push_back(cluster_offset(*current));
        if (auto read = device_->read(cluster_offset(*current), std::span(dir.bytes).subspan(at)); !read) {
            return read.take_error();
        }
        auto next = next_cluster(*current);
        if (!next) return next.take_error();
        current = *next;
    }
    return dir;
}

Result<std::optional<DirEntry>> Volume::find_entry(std::uint32_t dir_cluster, std::string_view name) {
    auto dir = load_dir(dir_cluster);
    if (!dir) return dir.take_error();
    for (DirEntry& entry :
         parse_entries(dir->bytes, [&](std::size_t slot) { return dir->slot_offset(slot); })) {
        // The short name matches too, so a file can be opened as "MYFILE~1.GZ" as well as by its
        // long name. Case flags do not matter, since the comparison ignores case.
        if (same_name(entry.name, name) || same_name(short_name_text(entry.short_name, 0), name)) {
            return std::optional<DirEntry>(std::move(entry));
        }
    }
    return std::optional<DirEntry>{};
}

// Walks down from the root, loading one directory per component. ".." needs no special case, as it
// is an ordinary entry whose cluster 0 directory_cluster maps to the root.
Result<std::uint32_t> Volume::resolve_dir(const std::vector<std::string>& components) {
    std::uint32_t cluster = root_cluster();
    for (std::size_t i = 0; i < components.size(); ++i) {
        auto found = find_entry(cluster, components[i]);
        if (!found) return found.take_error().context("reading " + join_path(components, i));
        if (!*found) return Error("no such directory: " + join_path(components, i + 1));
        if (!(*found)->is_directory()) return Error("not a directory: " + join_path(components, i + 1));
        cluster = directory_cluster(**found);
    }
    return cluster;
}

Result<std::vector<DirEntry>> Volume::read_dir(std::string_view path) {
    auto cluster = resolve_dir(split_path(path));
    if (!cluster) return cluster.take_error();
    auto dir = load_dir(*cluster);
    if (!dir) return dir.take_error();
    return parse_entries(dir->bytes, [&](std::size_t slot) { return dir->slot_offset(slot); });
}

// Writes the long-name entries and the short entry into free slots, extending the directory when
// there is no room. It does not look for an existing entry of the same name; callers do so first
// with find_entry. The volume must be writable.
Result<DirEntry> Volume::add_entry(std::uint32_t dir_cluster, std::string_view name, std::uint8_t attributes,
                                   std::uint32_t first_cluster) {
    const std::u32string wide = utf8_to_utf32(name);
    const std::u16string units = utf32_to_utf16(wide);
    // The length limit applies to UTF-16 units, not to the bytes of `name`.
    if (!valid_long_name(wide) || units.size() > max_long_name_units) {
        return Error(fmt::format("invalid file name '{}'", name));
    }
    auto dir = load_dir(dir_cluster);
    if (!dir) return dir.take_error();
    std::set<ShortName> taken;
    for (const DirEntry& entry : parse_entries(dir->bytes, [&](std::size_t slot) { return dir->slot_offset(slot); })) {
        taken.insert(entry.short_name);
    }
    auto short_name = make_short_name(wide, taken);
    if (!short_name) return short_name.take_error();
    const auto& [raw_name, with_long_name] = *short_name;
    // Rounded up: 27 units need three long-name entries, and with the short entry four consecutive
    // slots.
    const std::size_t long_entries = with_long_name ? (units.size() + chars_per_long_entry - 1) / chars_per_long_entry : 0;
    const std::size_t needed = long_entries + 1;

    // The first run of free slots long enough, counting every slot after the end marker as free.
    std::size_t run_start = 0;
    std::size_t run_length = 0;
    bool past_end = false;
    for (std::size_t slot = 0; slot < dir->slot_count() && run_length < needed; ++slot) {
        const std::uint8_t first = dir->bytes[slot * lay::entry_size];
        // Stays set once the end marker is seen, so that stale bytes behind it cannot break the
        // run.
        past_end = past_end || first == lay::entry_end;
        if (past_end || first == lay::entry_deleted) {
            if (run_length++ == 0) run_start = slot;
        } else {
            run_length = 0;
        }
    }
    // Free slots at the end of the directory still count here, so a run may start in the old last
    // cluster and continue in a new one.
    while (run_length < needed) {
        // The fixed root of FAT12/16 has no cluster chain and cannot grow.
        if (dir_cluster == 0) return Error("the root directory is full");
        if (dir->slot_count() + cluster_bytes_ / lay::entry_size > max_directory_slots) {
            return Error("the directory is full");
        }
        std::uint32_t last = dir_cluster;
        for (std::optional<std::uint32_t> next = last; next;) {
            last = *next;
            auto step = next_cluster(last);
            if (!step) return step.take_error();
            next = *step;
        }
        auto added = allocate_cluster(last);
        if (!added) return added.take_error();
        // The old contents of a reused cluster would otherwise be parsed as directory entries;
        // zeros read as end markers.
        if (auto zeroed = zero_cluster(*added); !zeroed) return zeroed.take_error();
        if (run_length == 0) run_start = dir->slot_count();
        run_length += cluster_bytes_ / lay::entry_size;
        // The loaded copy grows along with the chain, so slot_offset also works for the new slots.
        dir->chunk_offsets.push_back(cluster_offset(*added));
        dir->bytes.resize(dir->bytes.size() + cluster_bytes_, 0);
        past_end = true;
    }

    const std::uint8_t checksum = short_name_checksum(raw_name);
    for (std::size_t i = 0; i < long_entries; ++i) {
        // The part with the highest number comes first and carries the 0x40 flag, the order that
        // parse_entries expects.
        const std::size_t sequence = long_entries - i;
        std::array<std::uint8_t, lay::entry_size> entry{};
        entry[0] = static_cast<std::uint8_t>(sequence | (i == 0 ? 0x40 : 0));
        entry[lay::entry_attributes] = attr_long_name;
        entry[13] = checksum;
        for (std::size_t k = 0; k < chars_per_long_entry; ++k) {
            const std::size_t at = (sequence - 1) * chars_per_long_entry + k;
            // One zero unit ends the name and 0xFFFF fills the rest. A name of exactly 13 or 26
            // units has neither.
            const std::uint16_t unit = at < units.size() ? units[at] : at == units.size() ? 0x0000 : 0xFFFF;
            common::write_u16le(entry, long_name_offsets[k], unit);
        }
        // Written slot by slot because neighbouring slots may lie in clusters that are far apart
        // on the device.
        if (auto written = device_->write(dir->slot_offset(run_start + i), entry); !written) return written.take_error();
    }
    const std::size_t short_slot = run_start + long_entries;
    const auto entry = short_entry(raw_name, attributes, first_cluster);
    // The short entry follows its long-name entries, which list nothing by themselves.
    if (auto written = device_->write(dir->slot_offset(short_slot), entry); !written) return written.take_error();
    // Slots after the old end marker may hold stale bytes: keep the directory ending here.
    if (past_end && short_slot + 1 < dir->slot_count() && dir->bytes[(short_slot + 1) * lay::entry_size] != 0) {
        const std::array<std::uint8_t, 1> end{lay::entry_end};
        if (auto written = device_->write(dir->slot_offset(short_slot + 1), end); !written) return written.take_error();
    }

    DirEntry added;
    added.name = std::string(name);
    added.short_name = raw_name;
    added.attributes = attributes;
    added.first_cluster = first_cluster;
    // File::flush later rewrites the entry at this offset.
    added.entry_offset = dir->slot_offset(short_slot);
    return added;
}

Result<void> Volume::create_dir(std::string_view path) {
    if (auto writable = require_writable(); !writable) return writable;
    auto components = split_path(path);
    if (components.empty()) return common::success();
    const std::string name = components.back();
    components.pop_back();
    auto parent = resolve_dir(components);
    if (!parent) return parent.take_error();
    auto existing = find_entry(*parent, name);
    if (!existing) return existing.take_error();
    if (*existing) {
        if ((*existing)->is_directory()) return common::success();
        return Error(fmt::format("'{}' exists and is not a directory", name));
    }
    // The new directory is cleared and given its "." and ".." before the parent refers to it, so a
    // failure up to then leaves no entry for a half-made directory.
    auto cluster = allocate_cluster(0);
    if (!cluster) return cluster.take_error();
    auto added = zero_cluster(*cluster);
    if (added) {
        const auto dot = short_entry(dot_name("."), attr_directory, *cluster);
        // A parent that is the root is stored as 0, even on FAT32, where the root has a cluster
        // number of its own; directory_cluster reverses this.
        const auto dotdot = short_entry(dot_name(".."), attr_directory, *parent == root_cluster() ? 0 : *parent);
        added = device_->write(cluster_offset(*cluster), dot);
        if (added) added = device_->write(cluster_offset(*cluster) + lay::entry_size, dotdot);
    }
    if (added) {
        auto entry = add_entry(*parent, name, attr_directory, *cluster);
        if (!entry) added = entry.take_error();
    }
    // Gives the new cluster back and reports the first error; a failure of the release itself is
    // dropped.
    if (!added) {
        (void)release_chain(*cluster);
        return added;
    }
    return write_fs_info();
}

// A missing last component is not an error: `entry` stays empty, and open_file creates the file
// while read_file refuses. A missing parent or a directory at the end of the path fails.
Result<Volume::Located> Volume::locate(std::string_view path) {
    auto components = split_path(path);
    if (components.empty()) return Error("no file name");
    Located located;
    located.name = components.back();
    components.pop_back();
    auto parent = resolve_dir(components);
    if (!parent) return parent.take_error();
    located.parent = *parent;
    auto entry = find_entry(located.parent, located.name);
    if (!entry) return entry.take_error();
    located.entry = std::move(*entry);
    if (located.entry && located.entry->is_directory()) {
        return Error(fmt::format("'{}' is a directory", located.name));
    }
    return located;
}

// Existing files also open on FAT12, where only creating one is refused. The position starts at 0,
// so writing replaces the old bytes from the front and keeps the rest unless truncate is called
// first. A new file has cluster 0 until its first write.
Result<File> Volume::open_file(std::string_view path) {
    auto located = locate(path);
    if (!located) return located.take_error();
    if (located->entry) return File(*this, *located->entry);
    if (auto writable = require_writable(); !writable) return writable.take_error();
    auto entry = add_entry(located->parent, located->name, attr_archive, 0);
    if (!entry) return entry.take_error();
    return File(*this, *entry);
}

Result<std::vector<std::uint8_t>> Volume::read_file(std::string_view path, std::uint32_t max_size) {
    auto located = locate(path);
    if (!located) return located.take_error();
    if (!located->entry) return Error(fmt::format("no such file: {}", path));
    // Checked before read_contents allocates a buffer of the size the entry claims.
    if (located->entry->size > max_size) {
        return Error(fmt::format("{} holds {} bytes, more than {}", path, located->entry->size, max_size));
    }
    auto bytes = read_contents(*located->entry);
    if (!bytes) return bytes.take_error().context("reading " + std::string(path));
    return bytes;
}

// Must follow write or truncate, or the device keeps the old size and first cluster. The entry is
// read back and only some fields are replaced, so its name, case flags and creation time are kept.
Result<void> File::flush() {
    if (auto writable = volume_->require_writable(); !writable) return writable;
    std::array<std::uint8_t, lay::entry_size> entry{};
    if (auto read = volume_->device_->read(entry_offset_, entry); !read) return read;
    const auto [date, time] = dos_now();
    entry[lay::entry_attributes] |= attr_archive;
    common::write_u16le(entry, lay::entry_write_time, time);
    common::write_u16le(entry, lay::entry_write_date, date);
    common::write_u16le(entry, lay::entry_access_date, date);
    common::write_u16le(entry, lay::entry_cluster_high, static_cast<std::uint16_t>(first_cluster_ >> 16));
    common::write_u16le(entry, lay::entry_cluster_low, static_cast<std::uint16_t>(first_cluster_));
    common::write_u32le(entry, lay::entry_size_field, size_);
    if (auto written = volume_->device_->write(entry_offset_, entry); !written) return written;
    return volume_->write_fs_info();
}

}  // namespace sdcard::fat
