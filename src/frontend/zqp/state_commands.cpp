/*
 * Carries out `pmem`, `get` and `reg`, which read or change a machine's state from a line of
 * words. `pmem` goes through parse_request, which checks the whole request against the machine's
 * RAM before a byte is touched, and then reads or writes within one 8 KB page. `get` walks the
 * JSON debug state along a path, and `reg` maps a name to a register number and, for 8-bit names,
 * to one half of a pair. The `_words` entries at the end adapt the dispatcher's words to these
 * functions, which keep no state between calls.
 */
#include "frontend/zqp/state_commands.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include <fmt/format.h>

#include "common/ascii.hpp"
#include "debugger/text.hpp"
#include "frontend/zqp/readers.hpp"
#include "frontend/zqp/replies.hpp"

namespace frontend::zqp {
namespace physical {
namespace {

constexpr std::uint32_t kPageBytes = 8192;
// Caps only the cpu_page_count that memory_info reports; parse_request checks a page against the
// full page_count.
constexpr std::uint32_t kMaxCpuPages = 224;
constexpr std::uint32_t kMaxBytes = 4096;
constexpr std::uint16_t kDefaultLength = 16;

struct Place {
    std::uint16_t page = 0;
    std::uint16_t offset = 0;
};

// Splits the word at its first colon. Both numbers are held below 0x10000 so that the casts to 16
// bits lose nothing; whether the page exists and the offset lies inside it is left to
// parse_request.
std::variant<Place, std::string> read_place(const std::string* word) {
    if (word == nullptr || word->find(':') == std::string::npos) return std::string("physical page:offset required");
    const std::size_t colon = word->find(':');
    const auto page = parse_number(std::string_view(*word).substr(0, colon));
    if (!page || *page >= 0x10000) return std::string("invalid physical page");
    const auto offset = parse_number(std::string_view(*word).substr(colon + 1));
    if (!offset || *offset >= 0x10000) return std::string("invalid physical offset");
    return Place{static_cast<std::uint16_t>(*page), static_cast<std::uint16_t>(*offset)};
}

nlohmann::json place_json(std::uint16_t page, std::uint16_t offset) {
    // The page is widened to 32 bits before the multiplication: page 5, offset 16 gives 5 * 8192 +
    // 16 = 40976.
    return {{"offset", offset}, {"page", page}, {"physical_address", std::uint32_t{page} * kPageBytes + offset},
            {"view", "physical"}};
}

}  // namespace

std::optional<nlohmann::json> memory_info(const machines::Machine& machine) {
    const std::uint32_t ram = machine.debug_view().ram_size();
    if (machine.kind() != machines::MachineKind::SpectrumNext || ram == 0) return std::nullopt;
    // With 2 MB of RAM this gives 256 pages, of which cpu_page_count reports 224.
    const std::uint32_t pages = ram / kPageBytes;
    return nlohmann::json{{"cpu_page_count", std::min(pages, kMaxCpuPages)}, {"page_count", pages},
                          {"page_size", kPageBytes}};
}

// Stops at the first bad word, so a caller gets either every byte or a message. No words give an
// empty vector, which parse_request then refuses as a length of 0.
std::variant<std::vector<std::uint8_t>, std::string> parse_bytes(std::span<const std::string> words) {
    std::vector<std::uint8_t> bytes;
    for (std::string_view word : words) {
        if (word.starts_with("0x")) word.remove_prefix(2);
        if (word.starts_with('$')) word.remove_prefix(1);
        auto value = debugger::text::parse_integer(word, 16, 0, 0xFF);
        if (!value) return std::string("invalid physical memory byte");
        bytes.push_back(static_cast<std::uint8_t>(*value));
    }
    return bytes;
}

std::variant<PhysicalRequest, std::string> parse_request(std::span<const std::string> words,
                                                         const machines::Machine& machine) {
    const auto info = memory_info(machine);
    if (!info) return std::string("physical memory not supported by this machine");
    // A write word in second place moves the page:offset word from index 1 to index 2; what
    // follows it is the data of a write or the optional length of a read.
    const bool write = words.size() > 1 && is_write_word(words[1]);
    const std::size_t place_index = write ? 2 : 1;
    auto place = read_place(words.size() > place_index ? &words[place_index] : nullptr);
    if (auto* message = std::get_if<std::string>(&place)) return std::move(*message);
    const auto [page, offset] = std::get<Place>(place);
    // Page numbers start at 0, so one equal to page_count is already outside.
    if (page >= (*info)["page_count"].get<std::uint32_t>()) return std::string("physical page is outside machine RAM");

    const auto rest = words.subspan(std::min(words.size(), place_index + 1));
    std::vector<std::uint8_t> bytes;
    std::uint32_t length = kDefaultLength;
    if (write) {
        auto parsed = parse_bytes(rest);
        if (auto* message = std::get_if<std::string>(&parsed)) return std::move(*message);
        bytes = std::move(std::get<std::vector<std::uint8_t>>(parsed));
        // Clamping to 4097 keeps the narrowing to 32 bits from wrapping a huge size into the valid
        // range, while still failing the check below: 5000 bytes become 4097 and are refused.
        length = static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), kMaxBytes + 1));
    } else if (rest.size() > 1) {
        return std::string("one physical memory length expected");
    } else if (rest.size() == 1) {
        const auto count = parse_count(rest[0]);
        if (!count) return std::string("invalid physical memory length");
        length = *count;
    }
    if (length == 0 || length > kMaxBytes) return std::string("1..4096 physical memory bytes required");
    // Offset 8176 with 16 bytes ends exactly at 8192 and passes; with 17 it is refused. As the
    // length is at least 1 here, this also refuses any offset of 8192 or more.
    if (std::uint32_t{offset} + length > kPageBytes) return std::string("physical memory range crosses the page boundary");
    if (write) return PhysicalRequest{WriteRequest{page, offset, std::move(bytes)}};
    return PhysicalRequest{ReadRequest{page, offset, static_cast<std::uint16_t>(length)}};
}

nlohmann::json bytes_json(std::span<const std::uint8_t> bytes) {
    nlohmann::json array = nlohmann::json::array();
    for (const std::uint8_t byte : bytes) array.push_back(byte);
    return array;
}

// Reads are answered while the machine runs; writes need it paused. The request is parsed first,
// so a malformed write reports its own error even when the machine is running.
std::string pmem_command(std::span<const std::string> words, machines::Machine& machine, bool paused) {
    auto parsed = parse_request(words, machine);
    if (auto* message = std::get_if<std::string>(&parsed)) return "error: " + *message;
    auto& request = std::get<PhysicalRequest>(parsed);
    if (const auto* read = std::get_if<ReadRequest>(&request)) {
        const debugger::DebugView& view = machine.debug_view();
        std::vector<std::uint8_t> bytes;
        bytes.reserve(read->length);
        for (std::uint16_t i = 0; i < read->length; ++i) {
            // A byte for which the view gives no value is reported as 0, so the reply has exactly
            // `length` bytes. The sum stays below 8192 because parse_request keeps the range
            // inside the page.
            bytes.push_back(view.read_ram_page(read->page, static_cast<std::uint16_t>(read->offset + i)).value_or(0));
        }
        nlohmann::json reply = place_json(read->page, read->offset);
        reply["bytes"] = bytes_json(bytes);
        return json_text(reply);
    }
    const auto& write = std::get<WriteRequest>(request);
    if (!paused) return "error: pause before writing physical memory";
    if (!machine.write_page(write.page, write.offset, write.bytes)) return "error: physical memory write failed";
    nlohmann::json reply = place_json(write.page, write.offset);
    reply["written"] = write.bytes.size();
    return json_text(reply);
}

}  // namespace physical

namespace {

// Which bits of the machine's register an 8-bit name stands for.
enum class Half : std::uint8_t { Whole, High, Low };

// Maps a typed name to a register number and the part of it that the name covers. Several names
// may share a number: `af`, `a` and `f` all have 2 and differ in `half`.
struct RegisterName {
    std::string_view name;
    std::uint8_t number;  // the machine's set_register index
    Half half = Half::Whole;
    bool byte = false;  // takes 00..FF
};

// Names are in lower case because reg_command lowers the typed name before the search. The numbers
// must match the order of the array in register_value and stay within its 14 entries.
constexpr std::array<RegisterName, 30> kRegisterNames{{
    {"pc", 0}, {"sp", 1}, {"af", 2}, {"bc", 3}, {"de", 4}, {"hl", 5}, {"ix", 6}, {"iy", 7},
    {"af'", 8}, {"af2", 8}, {"bc'", 9}, {"bc2", 9}, {"de'", 10}, {"de2", 10}, {"hl'", 11}, {"hl2", 11},
    {"i", 12, Half::Whole, true}, {"r", 13, Half::Whole, true},
    {"a", 2, Half::High, true}, {"f", 2, Half::Low, true}, {"b", 3, Half::High, true}, {"c", 3, Half::Low, true},
    {"d", 4, Half::High, true}, {"e", 4, Half::Low, true}, {"h", 5, Half::High, true}, {"l", 5, Half::Low, true},
    {"ixh", 6, Half::High, true}, {"ixl", 6, Half::Low, true}, {"iyh", 7, Half::High, true},
    {"iyl", 7, Half::Low, true},
}};

std::uint16_t register_value(const debugger::RegisterSnapshot& r, std::uint8_t number) {
    // The position in this array is the register number of kRegisterNames, so the order must not
    // change on its own: entry 2 is AF, entry 12 is I.
    const std::array<std::uint16_t, 14> values{r.pc, r.sp, r.af, r.bc, r.de, r.hl, r.ix, r.iy,
                                               r.af2, r.bc2, r.de2, r.hl2, r.i, r.r};
    return values[number];
}

std::uint16_t half_of(std::uint16_t whole, Half half) {
    if (half == Half::High) return whole >> 8;
    if (half == Half::Low) return whole & 0xFF;
    return whole;
}

// Replaces one half and keeps the other: with AF at 0x12F0, High and 0x34 give 0x34F0. For Low the
// value must already fit 8 bits, or its upper bits would mix into the kept half; reg_command
// checks this through `byte`.
std::uint16_t with_half(std::uint16_t whole, Half half, std::uint16_t value) {
    if (half == Half::High) return static_cast<std::uint16_t>((whole & 0x00FF) | value << 8);
    if (half == Half::Low) return static_cast<std::uint16_t>((whole & 0xFF00) | value);
    return value;
}

}  // namespace

// Follows the path one dotted segment at a time, each a field name, an index in brackets, or both.
// `bus.memory.mmu.slots[2]` enters four objects by name and then takes element 2 of the last. An
// empty path names nothing and so replies with the whole state.
std::string get_command(const std::optional<std::string>& path, const machines::Machine& machine) {
    if (!path) return "usage: get <path>  (e.g. get bus.memory.mmu.slots)";
    const nlohmann::json state = machine.debug_state();
    if (state.is_null()) return "state interrogation not supported by this machine";
    // Points into `state` and moves down without copying subtrees, so `state` must live until the
    // reply is built.
    const nlohmann::json* current = &state;
    std::string_view rest = *path;
    while (true) {
        const std::size_t dot = rest.find('.');
        const std::string_view segment = rest.substr(0, dot);
        const std::size_t bracket = segment.find('[');
        const std::string name(segment.substr(0, bracket));
        std::optional<std::uint32_t> index;
        if (bracket != std::string_view::npos && segment.ends_with(']')) {
            // For `slots[2]` the bracket is at 5 and the size is 8, so one character is taken from
            // position 6: the "2".
            index = parse_count(segment.substr(bracket + 1, segment.size() - bracket - 2));
        }
        if (!name.empty()) {
            // The presence test must come before the lookup: operator[] on a const JSON object
            // requires that the key exists.
            if (!current->is_object() || !current->contains(name)) return "no such field: " + name;
            current = &(*current)[name];
        }
        if (index) {
            if (!current->is_array() || *index >= current->size()) return fmt::format("index {} out of range", *index);
            current = &(*current)[*index];
        }
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    return json_text(*current);
}

// Without a word it lists the registers, with a name it reads one, and with name=value it writes
// one. Replies repeat the name as typed.
std::string reg_command(const std::optional<std::string>& word, machines::Machine& machine) {
    if (!word) {
        const auto r = machine.registers();
        return fmt::format("af={:04X} bc={:04X} de={:04X} hl={:04X} ix={:04X} iy={:04X} sp={:04X} pc={:04X} "
                           "af'={:04X} bc'={:04X} de'={:04X} hl'={:04X} i={:02X} r={:02X}{}",
                           r.af, r.bc, r.de, r.hl, r.ix, r.iy, r.sp, r.pc, r.af2, r.bc2, r.de2, r.hl2, r.i, r.r,
                           r.halted != 0 ? " halt" : "");
    }
    const std::size_t equals = word->find('=');
    const std::string name = word->substr(0, equals);
    std::optional<std::uint32_t> value;
    if (equals != std::string::npos) {
        // The value is read before the name is looked up, so a bad value is reported even when the
        // register is unknown too.
        value = parse_number(std::string_view(*word).substr(equals + 1));
        if (!value) return "error: invalid register value";
    }
    const std::string lowered = common::lower_ascii(name);
    const auto found = std::find_if(kRegisterNames.begin(), kRegisterNames.end(),
                                    [&](const RegisterName& r) { return r.name == lowered; });
    if (found == kRegisterNames.end()) return "unknown register '" + name + "'";
    // The full 16 bits are needed for a write as well: setting `h` to 0x40 while HL is 0x1234 must
    // store 0x4034.
    const std::uint16_t whole = register_value(machine.registers(), found->number);
    if (value) {
        if (found->byte && *value > 0xFF) {
            return fmt::format("error: {} is an 8-bit register: {:X} does not fit", name, *value);
        }
        machine.set_register(found->number, with_half(whole, found->half, static_cast<std::uint16_t>(*value)));
        // Moving execution elsewhere ends a HALT: the next step runs there.
        if (found->number == 0) machine.set_halted(false);
        return fmt::format("{} = {:04X}", name, *value);
    }
    return fmt::format("{} = {:04X}", name, half_of(whole, found->half));
}

std::string pmem_words(const Words& words, CommandContext& context) {
    // The command word is passed on too, because parse_request counts its positions from it.
    return physical::pmem_command(words, context.machine, context.session.paused);
}

std::string get_words(const Words& words, CommandContext& context) {
    return get_command(words.size() > 1 ? std::optional(words[1]) : std::nullopt, context.machine);
}

std::string reg_words(const Words& words, CommandContext& context) {
    // A value goes after "=": "reg pc 0" would read PC and drop the 0 unseen.
    if (words.size() > 2) return "error: usage: reg [name[=val]]";
    return reg_command(words.size() > 1 ? std::optional(words[1]) : std::nullopt, context.machine);
}

}  // namespace frontend::zqp
