/*
 * Computes the hash as a tree: the input is cut into chunks of 1024 bytes, each chunk is
 * compressed block by block into a chaining value, and pairs of values are joined by parent nodes
 * up to one root. The root's compression carries a flag of its own, so a Node keeps the inputs of
 * its last compression until it is known which kind is wanted. blake3() walks the chunks from left
 * to right with a stack of finished subtrees, and holds the last chunk back because it may itself
 * be the root.
 */
#include "frontend/headless/blake3.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/little_endian.hpp"

namespace frontend::headless {
namespace {

constexpr std::size_t kBlockLength = 64;
constexpr std::size_t kChunkLength = 1024;

// The flags are combined by OR. An input of up to 64 bytes is one block that is start, end and
// root together: 1 | 2 | 8 = 11.
constexpr std::uint32_t kChunkStart = 1;
constexpr std::uint32_t kChunkEnd = 2;
constexpr std::uint32_t kParent = 4;
constexpr std::uint32_t kRoot = 8;

constexpr std::array<std::uint32_t, 8> kIv = {
    0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A, 0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19,
};

constexpr std::array<std::size_t, 16> kPermutation = {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8};

using Words8 = std::array<std::uint32_t, 8>;
using Words16 = std::array<std::uint32_t, 16>;

// n must lie between 1 and 31, since a shift by 32 is undefined.
constexpr std::uint32_t rotate_right(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void mix(Words16& v, std::size_t a, std::size_t b, std::size_t c, std::size_t d, std::uint32_t x, std::uint32_t y) {
    v[a] = v[a] + v[b] + x;
    v[d] = rotate_right(v[d] ^ v[a], 16);
    v[c] = v[c] + v[d];
    v[b] = rotate_right(v[b] ^ v[c], 12);
    v[a] = v[a] + v[b] + y;
    v[d] = rotate_right(v[d] ^ v[a], 8);
    v[c] = v[c] + v[d];
    v[b] = rotate_right(v[b] ^ v[c], 7);
}

// The first four calls mix the columns of the 4 by 4 state and the last four its diagonals, so a
// change spreads between columns. Each message word is used once a round.
void round(Words16& v, const Words16& m) {
    mix(v, 0, 4, 8, 12, m[0], m[1]);
    mix(v, 1, 5, 9, 13, m[2], m[3]);
    mix(v, 2, 6, 10, 14, m[4], m[5]);
    mix(v, 3, 7, 11, 15, m[6], m[7]);
    mix(v, 0, 5, 10, 15, m[8], m[9]);
    mix(v, 1, 6, 11, 12, m[10], m[11]);
    mix(v, 2, 7, 8, 13, m[12], m[13]);
    mix(v, 3, 4, 9, 14, m[14], m[15]);
}

// The first eight words of the compression output: the chaining value.
Words8 compress(const Words8& cv, const Words16& block, std::uint64_t counter, std::uint32_t block_length,
                std::uint32_t flags) {
    Words16 v = {cv[0], cv[1], cv[2], cv[3], cv[4], cv[5], cv[6], cv[7],
                 kIv[0], kIv[1], kIv[2], kIv[3],
                 static_cast<std::uint32_t>(counter), static_cast<std::uint32_t>(counter >> 32), block_length, flags};
    Words16 m = block;
    for (int r = 0; r < 7; ++r) {
        round(v, m);
        // Seven rounds need six permutations, so the last round leaves before reordering the
        // words.
        if (r == 6) break;
        Words16 permuted;
        // Goes through a second array, as writing into m would overwrite words still to be read.
        for (std::size_t i = 0; i < 16; ++i) permuted[i] = m[kPermutation[i]];
        m = permuted;
    }
    Words8 out;
    for (std::size_t i = 0; i < 8; ++i) out[i] = v[i] ^ v[i + 8];
    return out;
}

// Takes at most 64 bytes and fills up with zeros; the true length goes into the compression
// separately, so "abc" and "abc" plus a zero byte differ by 3 against 4.
Words16 block_words(std::span<const std::uint8_t> bytes) {
    std::array<std::uint8_t, kBlockLength> padded{};
    std::copy(bytes.begin(), bytes.end(), padded.begin());
    Words16 words;
    for (std::size_t i = 0; i < 16; ++i) words[i] = common::read_u32le(padded, 4 * i);
    return words;
}

// A node whose compression is held back until it is known whether it is the root.
struct Node {
    Words8 cv;
    Words16 block;
    std::uint64_t counter = 0;
    std::uint32_t block_length = 0;
    std::uint32_t flags = 0;

    Words8 chaining_value() const { return compress(cv, block, counter, block_length, flags); }
    Words8 root() const { return compress(cv, block, counter, block_length, flags | kRoot); }
};

// All blocks of a chunk but the last are compressed; the last is returned.
Node chunk_node(std::span<const std::uint8_t> chunk, std::uint64_t chunk_index) {
    Words8 cv = kIv;
    std::size_t offset = 0;
    std::uint32_t start = kChunkStart;
    // The strict comparison holds back a full last block too: a 1024-byte chunk compresses 15
    // blocks here and leaves the 64 bytes at offset 960.
    while (chunk.size() - offset > kBlockLength) {
        cv = compress(cv, block_words(chunk.subspan(offset, kBlockLength)), chunk_index, kBlockLength, start);
        offset += kBlockLength;
        // Just the first block carries the start flag. A chunk of one block skips the loop and so
        // keeps it for the returned node.
        start = 0;
    }
    const auto last = chunk.subspan(offset);
    return {cv, block_words(last), chunk_index, static_cast<std::uint32_t>(last.size()), start | kChunkEnd};
}

Node parent_node(const Words8& left, const Words8& right) {
    Node node{kIv, {}, 0, kBlockLength, kParent};
    std::copy(left.begin(), left.end(), node.block.begin());
    std::copy(right.begin(), right.end(), node.block.begin() + 8);
    return node;
}

}  // namespace

std::array<std::uint8_t, 32> blake3(std::span<const std::uint8_t> bytes) {
    // Rounds up, with empty input still counted as one chunk: 1024 bytes give 1, 1025 give 2.
    const std::uint64_t chunk_count = std::max<std::uint64_t>(1, (bytes.size() + kChunkLength - 1) / kChunkLength);
    // Chaining values of complete subtrees, merged as soon as a pair forms.
    std::vector<Words8> stack;
    for (std::uint64_t i = 0; i + 1 < chunk_count; ++i) {
        Words8 cv = chunk_node(bytes.subspan(i * kChunkLength, kChunkLength), i).chaining_value();
        // `total` is the number of chunks finished, and each trailing zero bit in it means one
        // pair to merge. After the fourth chunk total is 4, binary 100, so two merges leave one
        // subtree of four chunks; after the third there is none.
        for (std::uint64_t total = i + 1; (total & 1) == 0; total >>= 1) {
            cv = parent_node(stack.back(), cv).chaining_value();
            stack.pop_back();
        }
        stack.push_back(cv);
    }
    Node node = chunk_node(bytes.subspan((chunk_count - 1) * kChunkLength), chunk_count - 1);
    // Joins the waiting subtrees from the right, smallest first. With four chunks the stack holds
    // the pair 0-1 and chunk 2: chunk 3 joins 2, and that parent joins the pair as the root.
    while (!stack.empty()) {
        node = parent_node(stack.back(), node.chaining_value());
        stack.pop_back();
    }
    const Words8 root = node.root();
    std::array<std::uint8_t, 32> hash;
    for (std::size_t i = 0; i < 8; ++i) common::write_u32le(hash, 4 * i, root[i]);
    return hash;
}

std::string blake3_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : blake3(bytes)) {
        // The high half comes first: 0x1F becomes "1f".
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
    }
    return text;
}

}  // namespace frontend::headless
