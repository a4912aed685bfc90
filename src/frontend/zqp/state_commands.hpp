#pragma once
// Physical RAM by page, fields of the machine's debug state, and registers.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "frontend/zqp/dispatch.hpp"

namespace frontend::zqp {

namespace physical {

struct ReadRequest {
    std::uint16_t page = 0;
    std::uint16_t offset = 0;
    std::uint16_t length = 0;  // 1 to 4096
};

struct WriteRequest {
    std::uint16_t page = 0;
    std::uint16_t offset = 0;
    std::vector<std::uint8_t> bytes;  // 1 to 4096
};

// Never crosses its 8 KB page.
using PhysicalRequest = std::variant<ReadRequest, WriteRequest>;

// {"cpu_page_count", "page_count", "page_size"} of a Next with page RAM, else none.
std::optional<nlohmann::json> memory_info(const machines::Machine& machine);

// The request of a `pmem` line (the command word first), or the message why not.
std::variant<PhysicalRequest, std::string> parse_request(std::span<const std::string> words,
                                                         const machines::Machine& machine);

// Hexadecimal bytes, each less a leading "0x" and then "$"; any other word
// gives "invalid physical memory byte".
std::variant<std::vector<std::uint8_t>, std::string> parse_bytes(std::span<const std::string> words);

nlohmann::json bytes_json(std::span<const std::uint8_t> bytes);

std::string pmem_command(std::span<const std::string> words, machines::Machine& machine, bool paused);

}  // namespace physical

// `get <path>`: a field of the machine's debug state by dotted path.
std::string get_command(const std::optional<std::string>& path, const machines::Machine& machine);

// `reg [name[=value]]`.
std::string reg_command(const std::optional<std::string>& word, machines::Machine& machine);

// The dispatcher's entries.
std::string pmem_words(const Words& words, CommandContext& context);
std::string get_words(const Words& words, CommandContext& context);
std::string reg_words(const Words& words, CommandContext& context);

}  // namespace frontend::zqp
