// Raw DEFLATE (RFC 1951) for mod archives: the output size is known from the
// archive's directory, so the decoder writes into a buffer of exactly that
// size and refuses anything that would not fill it exactly.
#include <cstring>

#include "mod_packages.h"

namespace VexilCastV4 {

namespace {

// Indexed by length symbol minus 257: the match length is the base plus the value of that many
// extra bits. Symbol 266 has index 9, base 13 and one extra bit, so it means 13 or 14.
constexpr std::uint16_t length_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Used in the same way, but indexed by the distance symbol itself; index 4 has base 5 and one
// extra bit, giving 5 or 6.
constexpr std::uint16_t distance_base[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                             33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                             1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t distance_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                             6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// Position in the stream to code length symbol. dynamic_tables reads the lengths in this order,
// and those not sent stay 0.
constexpr std::uint8_t code_length_order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// The next bit of input is the lowest bit of buffer, and new bytes are placed above the count
// valid ones. The bits above count must be zero for the OR to work, which the right shifts
// elsewhere ensure. Up to 56 bits, another whole byte fits in the 64. At the end of input it just
// stops; callers check count.
void refill(DeflateBits &bits) {
    while (bits.count <= 56 && bits.next < bits.end) {
        bits.buffer |= std::uint64_t(*bits.next++) << bits.count;
        bits.count += 8;
    }
}

// Bits come lowest first. With n of 0 it gives 0 and consumes nothing, which is what symbols
// without extra bits rely on.
bool take_bits(DeflateBits &bits, int n, std::uint32_t &value) {
    if (bits.count < n) refill(bits);
    if (bits.count < n) return false;
    value = static_cast<std::uint32_t>(bits.buffer & ((std::uint64_t(1) << n) - 1));
    bits.buffer >>= n;
    bits.count -= n;
    return true;
}

// Lengths above 15, an all-zero set and over-subscribed codes are refused;
// an incomplete code is accepted.
bool build_huffman(DeflateHuffman &table, const std::uint8_t *lengths, int n) {
    std::memset(table.counts, 0, sizeof(table.counts));
    for (int i = 0; i < n; ++i) {
        if (lengths[i] > 15) return false;
        ++table.counts[lengths[i]];
    }
    if (table.counts[0] == n) return false;
    int left = 1;
    for (int len = 1; len <= 15; ++len) {
        // left is the number of codes of this length still free. Three codes of length 1 give 2 -
        // 3 = -1 and are refused; two codes of length 2 leave 2 free and are accepted.
        left = (left << 1) - table.counts[len];
        if (left < 0) return false;
    }
    std::uint16_t offsets[16] = {};
    // offsets[len] is where the symbols of that length start in the table. Lengths {2, 1, 0, 2}
    // give offsets 0 and 1 for lengths 1 and 2.
    for (int len = 1; len < 15; ++len) offsets[len + 1] = static_cast<std::uint16_t>(offsets[len] + table.counts[len]);
    table.symbols.assign(static_cast<std::size_t>(n - table.counts[0]), 0);
    // Going through the symbols in ascending order keeps them sorted within each length, as
    // canonical codes need. The lengths {2, 1, 0, 2} give the table 1, 0, 3.
    for (int symbol = 0; symbol < n; ++symbol)
        if (lengths[symbol] != 0) table.symbols[offsets[lengths[symbol]]++] = static_cast<std::uint16_t>(symbol);
    return true;
}

// Canonical decoding, one code length at a time; -1 when no code matches
// within 15 bits or the input ends inside the code.
int decode_symbol(DeflateBits &bits, const DeflateHuffman &table) {
    if (bits.count < 15) refill(bits);
    std::uint64_t pending = bits.buffer;
    // first is the lowest code of the current length and index the table position of its symbol.
    // With the table 1, 0, 3, the bits 1, 1 miss at length 1; then index is 1, first is 2 and code
    // is 3, so the result is entry 1 + 3 - 2 = 2, symbol 3.
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= 15; ++len) {
        // Near the end of input fewer than 15 bits may be left, which is fine as long as the code
        // itself is complete.
        if (len > bits.count) return -1;
        code |= static_cast<int>(pending & 1);
        pending >>= 1;
        const int count = table.counts[len];
        if (code - first < count) {
            // Bits are consumed only on a match.
            bits.buffer >>= len;
            bits.count -= len;
            return table.symbols[static_cast<std::size_t>(index + code - first)];
        }
        index += count;
        first = (first + count) << 1;
        code <<= 1;
    }
    return -1;
}

// The write position, shared by all blocks of a stream. data belongs to the caller's vector, which
// must not be resized while decoding, and size stays at or below limit.
struct Output {
    std::uint8_t *data;
    std::size_t size;
    std::size_t limit;
};

// Decodes literals and matches until the end-of-block symbol 256. Running out of input, an invalid
// symbol or output past the limit makes it false.
bool decode_codes(DeflateBits &bits, Output &out, const DeflateHuffman &literals, const DeflateHuffman &distances) {
    for (;;) {
        const int symbol = decode_symbol(bits, literals);
        if (symbol < 0) return false;
        if (symbol < 256) {
            if (out.size >= out.limit) return false;
            out.data[out.size++] = static_cast<std::uint8_t>(symbol);
            continue;
        }
        if (symbol == 256) return true;
        const int length_index = symbol - 257;
        // Symbols 286 and 287 can have codes, as in the fixed table, but no entry in the length
        // tables.
        if (length_index >= 29) return false;
        std::uint32_t extra = 0;
        if (!take_bits(bits, length_extra[length_index], extra)) return false;
        const std::size_t length = length_base[length_index] + extra;
        const int distance_symbol = decode_symbol(bits, distances);
        // A dynamic table can define up to 32 distance symbols, while the distance tables have 30
        // entries.
        if (distance_symbol < 0 || distance_symbol >= 30) return false;
        if (!take_bits(bits, distance_extra[distance_symbol], extra)) return false;
        const std::size_t distance = distance_base[distance_symbol] + extra;
        // A match may reach back into earlier blocks but not before the first output byte.
        // Comparing with the room left avoids a sum that could overflow.
        if (distance > out.size || length > out.limit - out.size) return false;
        // Byte by byte: an overlapping match repeats its pattern.
        std::uint8_t *to = out.data + out.size;
        // After the output "ab", distance 2 and length 5 append "ababa"; a block copy would read
        // bytes not written yet.
        const std::uint8_t *from = to - distance;
        for (std::size_t i = 0; i < length; ++i) to[i] = from[i];
        out.size += length;
    }
}

bool stored_block(DeflateBits &bits, Output &out) {
    // A stored block starts on a byte boundary, so the rest of the partly read byte is dropped.
    // With 61 bits buffered after the 3 header bits, 5 go and 56 stay.
    bits.buffer >>= bits.count & 7;
    bits.count &= ~7;
    std::uint32_t length = 0, complement = 0;
    if (!take_bits(bits, 16, length) || !take_bits(bits, 16, complement)) return false;
    if ((length ^ 0xFFFFu) != complement) return false;
    if (length > out.limit - out.size) return false;
    // Part of the data may already sit in the bit buffer, so both places count as available input.
    const std::size_t available = static_cast<std::size_t>(bits.count / 8) + static_cast<std::size_t>(bits.end - bits.next);
    if (length > available) return false;
    // Buffered bytes come first in the stream and must be written before the direct copy. If data
    // is still missing after this loop, the buffer is empty, so moving next keeps the reader in
    // step.
    while (length > 0 && bits.count >= 8) {
        out.data[out.size++] = static_cast<std::uint8_t>(bits.buffer);
        bits.buffer >>= 8;
        bits.count -= 8;
        --length;
    }
    if (length > 0) std::memcpy(out.data + out.size, bits.next, length);
    bits.next += length;
    out.size += length;
    return true;
}

// Reads the lengths of a small code first, then uses that code to read the lengths of the literal
// and distance codes.
bool dynamic_tables(DeflateBits &bits, DeflateHuffman &literals, DeflateHuffman &distances) {
    std::uint32_t hlit = 0, hdist = 0, hclen = 0;
    if (!take_bits(bits, 5, hlit) || !take_bits(bits, 5, hdist) || !take_bits(bits, 4, hclen)) return false;
    const int literal_count = static_cast<int>(hlit) + 257, distance_count = static_cast<int>(hdist) + 1;
    // Large enough for the maximum counts, 288 literal and 32 distance lengths.
    std::uint8_t lengths[320] = {};
    for (std::uint32_t i = 0; i < hclen + 4; ++i) {
        std::uint32_t length = 0;
        if (!take_bits(bits, 3, length)) return false;
        lengths[code_length_order[i]] = static_cast<std::uint8_t>(length);
    }
    DeflateHuffman code_lengths;
    if (!build_huffman(code_lengths, lengths, 19)) return false;
    const int total = literal_count + distance_count;
    std::memset(lengths, 0, sizeof(lengths));
    // Both sets are read as one sequence, so a repeat may run from the literal lengths into the
    // distance lengths.
    for (int index = 0; index < total;) {
        const int symbol = decode_symbol(bits, code_lengths);
        if (symbol < 0) return false;
        if (symbol < 16) {
            lengths[index++] = static_cast<std::uint8_t>(symbol);
            continue;
        }
        std::uint8_t value = 0;
        std::uint32_t repeat = 0;
        if (symbol == 16) {
            // Symbol 16 repeats the previous length, so it cannot come first.
            if (index == 0 || !take_bits(bits, 2, repeat)) return false;
            value = lengths[index - 1];
            repeat += 3;
        } else if (symbol == 17) {
            if (!take_bits(bits, 3, repeat)) return false;
            repeat += 3;
        } else {
            if (!take_bits(bits, 7, repeat)) return false;
            repeat += 11;
        }
        // Checked before the fill: one run can be as long as 127 + 11 = 138 entries.
        if (static_cast<int>(repeat) > total - index) return false;
        std::memset(lengths + index, value, repeat);
        index += static_cast<int>(repeat);
    }
    return build_huffman(literals, lengths, literal_count) &&
           build_huffman(distances, lengths + literal_count, distance_count);
}

struct FixedTables {
    DeflateHuffman literals;
    DeflateHuffman distances;
};

// Built on first use and then shared; initialisation of a function's static is thread-safe.
const FixedTables &fixed_tables() {
    static const FixedTables tables = [] {
        FixedTables made;
        std::uint8_t lengths[288];
        for (int i = 0; i < 288; ++i) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
        build_huffman(made.literals, lengths, 288);
        // Reuses the front of the array. Thirty codes of length 5 leave 2 of 32 unused, an
        // incomplete code that build_huffman accepts.
        std::memset(lengths, 5, 30);
        build_huffman(made.distances, lengths, 30);
        return made;
    }();
    return tables;
}

}  // namespace

// Decodes block after block until the one marked final. It succeeds if the output then has exactly
// expected_size bytes; input left after that block is ignored.
bool inflate_deflate(const std::uint8_t *data, std::size_t size, std::size_t expected_size,
                     std::vector<std::uint8_t> &out) {
    // Sized before its pointer is taken, so the decoder writes into memory that does not move.
    out.resize(expected_size);
    DeflateBits bits;
    bits.next = data;
    bits.end = data + size;
    Output output{out.data(), 0, expected_size};
    DeflateHuffman literals, distances;
    bool ok = false;
    for (;;) {
        std::uint32_t final_block = 0, type = 0;
        if (!take_bits(bits, 1, final_block) || !take_bits(bits, 2, type)) break;
        bool block_ok = false;
        if (type == 0) {
            block_ok = stored_block(bits, output);
        } else if (type == 1) {
            const FixedTables &fixed = fixed_tables();
            block_ok = decode_codes(bits, output, fixed.literals, fixed.distances);
        } else if (type == 2) {
            block_ok = dynamic_tables(bits, literals, distances) && decode_codes(bits, output, literals, distances);
        }
        if (!block_ok) break;
        if (final_block != 0) {
            ok = output.size == expected_size;
            break;
        }
    }
    // After a failure out keeps just the bytes decoded so far.
    out.resize(output.size);
    return ok;
}

}  // namespace VexilCastV4
