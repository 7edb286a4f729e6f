#include "core/Whirlpool.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace hvn {

namespace {

constexpr int Rounds = 10;

// The S-box is built from the three 4-bit mini-boxes E, E^-1 and R exactly as the standard
// defines it, so the 256 entries cannot carry a copying mistake; its first row reads
// 18 23 C6 E8 87 B8 01 4F.
constexpr std::array<uint8_t, 256> MakeSBox()
{
    constexpr uint8_t e[16] = { 0x1, 0xB, 0x9, 0xC, 0xD, 0x6, 0xF, 0x3,
                                0xE, 0x8, 0x7, 0x4, 0xA, 0x2, 0x5, 0x0 };
    constexpr uint8_t r[16] = { 0x7, 0xC, 0xB, 0xD, 0xE, 0x4, 0x9, 0xF,
                                0x6, 0x3, 0x8, 0xA, 0x2, 0x5, 0x1, 0x0 };
    uint8_t eInverse[16] {};
    for (uint8_t i = 0; i < 16; ++i)
        eInverse[e[i]] = i;
    std::array<uint8_t, 256> box {};
    for (int u = 0; u < 256; ++u) {
        uint8_t high = e[u >> 4];
        uint8_t low = eInverse[u & 0xF];
        uint8_t mixed = r[high ^ low];
        box[u] = static_cast<uint8_t>((e[high ^ mixed] << 4) | eInverse[low ^ mixed]);
    }
    return box;
}

// Multiplication in GF(2^8) with the reduction polynomial x^8 + x^4 + x^3 + x^2 + 1.
constexpr uint8_t GfMultiply(uint8_t a, uint8_t b)
{
    unsigned product = 0;
    unsigned x = a;
    for (; b != 0; b >>= 1) {
        if (b & 1)
            product ^= x;
        x <<= 1;
        if (x & 0x100)
            x ^= 0x11D;
    }
    return static_cast<uint8_t>(product);
}

constexpr uint64_t RotateRight(uint64_t value, unsigned bits)
{
    return bits == 0 ? value : (value >> bits) | (value << (64 - bits));
}

struct Tables {
    // table[t][x] merges the substitution, the column shift by t and the diffusion layer for one
    // input byte; tables 1 to 7 are byte rotations of table 0.
    uint64_t table[8][256];
    uint64_t roundConstant[Rounds + 1];
};

constexpr Tables MakeTables()
{
    constexpr uint8_t circulant[8] = { 1, 1, 4, 1, 8, 5, 2, 9 };
    const std::array<uint8_t, 256> box = MakeSBox();
    Tables tables {};
    for (int x = 0; x < 256; ++x) {
        uint64_t word = 0;
        for (int k = 0; k < 8; ++k)
            word = (word << 8) | GfMultiply(box[x], circulant[k]);
        for (int t = 0; t < 8; ++t)
            tables.table[t][x] = RotateRight(word, 8 * t);
    }
    tables.roundConstant[0] = 0;
    for (int round = 1; round <= Rounds; ++round) {
        uint64_t constant = 0;
        for (int k = 0; k < 8; ++k)
            constant = (constant << 8) | box[8 * (round - 1) + k];
        tables.roundConstant[round] = constant;
    }
    return tables;
}

constexpr Tables WhirlpoolTables = MakeTables();
static_assert(WhirlpoolTables.table[0][0] == 0x18186018C07830D8ull);
static_assert(WhirlpoolTables.roundConstant[1] == 0x1823C6E887B8014Full);

inline uint64_t LoadBigEndian64(const uint8_t* bytes)
{
    uint64_t value;
    std::memcpy(&value, bytes, sizeof value);
    return __builtin_bswap64(value);
}

// One output word of a merged round without its key addition: byte t (counted from the most
// significant) of word wt goes through table t. Output word i passes input word (i - t) mod 8 as
// wt, which is the column shift. Written out over named words so the state stays in registers.
#define KILN_WHIRLPOOL_WORD(w0, w1, w2, w3, w4, w5, w6, w7)                                      \
    (t0[(w0) >> 56] ^ t1[((w1) >> 48) & 0xFF] ^ t2[((w2) >> 40) & 0xFF]                          \
     ^ t3[((w3) >> 32) & 0xFF] ^ t4[((w4) >> 24) & 0xFF] ^ t5[((w5) >> 16) & 0xFF]              \
     ^ t6[((w6) >> 8) & 0xFF] ^ t7[(w7) & 0xFF])

#define KILN_WHIRLPOOL_ROUND(out, in)                                                            \
    out##0 = KILN_WHIRLPOOL_WORD(in##0, in##7, in##6, in##5, in##4, in##3, in##2, in##1);         \
    out##1 = KILN_WHIRLPOOL_WORD(in##1, in##0, in##7, in##6, in##5, in##4, in##3, in##2);         \
    out##2 = KILN_WHIRLPOOL_WORD(in##2, in##1, in##0, in##7, in##6, in##5, in##4, in##3);         \
    out##3 = KILN_WHIRLPOOL_WORD(in##3, in##2, in##1, in##0, in##7, in##6, in##5, in##4);         \
    out##4 = KILN_WHIRLPOOL_WORD(in##4, in##3, in##2, in##1, in##0, in##7, in##6, in##5);         \
    out##5 = KILN_WHIRLPOOL_WORD(in##5, in##4, in##3, in##2, in##1, in##0, in##7, in##6);         \
    out##6 = KILN_WHIRLPOOL_WORD(in##6, in##5, in##4, in##3, in##2, in##1, in##0, in##7);         \
    out##7 = KILN_WHIRLPOOL_WORD(in##7, in##6, in##5, in##4, in##3, in##2, in##1, in##0)

// Transforms one 64-byte block into the chaining value (Miyaguchi-Preneel:
// H' = W_H(m) ^ H ^ m).
void ProcessBlock(uint64_t hash[8], const uint8_t* bytes)
{
    const uint64_t* const t0 = WhirlpoolTables.table[0];
    const uint64_t* const t1 = WhirlpoolTables.table[1];
    const uint64_t* const t2 = WhirlpoolTables.table[2];
    const uint64_t* const t3 = WhirlpoolTables.table[3];
    const uint64_t* const t4 = WhirlpoolTables.table[4];
    const uint64_t* const t5 = WhirlpoolTables.table[5];
    const uint64_t* const t6 = WhirlpoolTables.table[6];
    const uint64_t* const t7 = WhirlpoolTables.table[7];

    const uint64_t m0 = LoadBigEndian64(bytes), m1 = LoadBigEndian64(bytes + 8),
                   m2 = LoadBigEndian64(bytes + 16), m3 = LoadBigEndian64(bytes + 24),
                   m4 = LoadBigEndian64(bytes + 32), m5 = LoadBigEndian64(bytes + 40),
                   m6 = LoadBigEndian64(bytes + 48), m7 = LoadBigEndian64(bytes + 56);
    uint64_t k0 = hash[0], k1 = hash[1], k2 = hash[2], k3 = hash[3], k4 = hash[4], k5 = hash[5],
             k6 = hash[6], k7 = hash[7];
    uint64_t s0 = m0 ^ k0, s1 = m1 ^ k1, s2 = m2 ^ k2, s3 = m3 ^ k3, s4 = m4 ^ k4, s5 = m5 ^ k5,
             s6 = m6 ^ k6, s7 = m7 ^ k7;
    uint64_t n0, n1, n2, n3, n4, n5, n6, n7;
    for (int round = 1; round <= Rounds; ++round) {
        KILN_WHIRLPOOL_ROUND(n, k);
        k0 = n0 ^ WhirlpoolTables.roundConstant[round];
        k1 = n1, k2 = n2, k3 = n3, k4 = n4, k5 = n5, k6 = n6, k7 = n7;
        KILN_WHIRLPOOL_ROUND(n, s);
        s0 = n0 ^ k0, s1 = n1 ^ k1, s2 = n2 ^ k2, s3 = n3 ^ k3;
        s4 = n4 ^ k4, s5 = n5 ^ k5, s6 = n6 ^ k6, s7 = n7 ^ k7;
    }
    hash[0] ^= s0 ^ m0;
    hash[1] ^= s1 ^ m1;
    hash[2] ^= s2 ^ m2;
    hash[3] ^= s3 ^ m3;
    hash[4] ^= s4 ^ m4;
    hash[5] ^= s5 ^ m5;
    hash[6] ^= s6 ^ m6;
    hash[7] ^= s7 ^ m7;
}

#undef KILN_WHIRLPOOL_ROUND
#undef KILN_WHIRLPOOL_WORD

// Adds a bit count to the 256-bit big-endian message length with full carry.
void AddToBitLength(uint8_t (&bitLength)[32], uint64_t bitCount)
{
    unsigned carry = 0;
    for (int i = 31; i >= 0 && (carry != 0 || bitCount != 0); --i) {
        carry += bitLength[i] + static_cast<unsigned>(bitCount & 0xFF);
        bitLength[i] = static_cast<uint8_t>(carry);
        carry >>= 8;
        bitCount >>= 8;
    }
}

constexpr uint32_t BlockBytes = 64;
constexpr uint32_t LengthBytes = 32;

} // namespace

void Whirlpool::ProcessBuffer(WhirlpoolState& state)
{
    ProcessBlock(state.hash, state.buffer);
}

void Whirlpool::Add(const uint8_t* data, uint64_t bitCount, WhirlpoolState& state)
{
    AddToBitLength(state.bitLength, bitCount);
    uint64_t wholeBytes = bitCount / 8;
    const unsigned tailBits = static_cast<unsigned>(bitCount % 8);
    uint32_t position = state.bufferPosition;
    unsigned used = state.bufferBits & 7; // Bits already held in buffer[position].

    if (used == 0) {
        // The common byte-aligned case: top up a partly filled buffer, then transform whole
        // blocks straight from the input without copying them.
        if (position != 0 && wholeBytes != 0) {
            const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(BlockBytes - position, wholeBytes));
            std::memcpy(state.buffer + position, data, take);
            position += take;
            data += take;
            wholeBytes -= take;
            if (position == BlockBytes) {
                ProcessBlock(state.hash, state.buffer);
                position = 0;
            }
        }
        for (; wholeBytes >= BlockBytes; wholeBytes -= BlockBytes, data += BlockBytes)
            ProcessBlock(state.hash, data);
        if (wholeBytes != 0) {
            std::memcpy(state.buffer + position, data, wholeBytes);
            position += static_cast<uint32_t>(wholeBytes);
            data += wholeBytes;
        }
        state.buffer[position] = 0;
    } else {
        // The buffer ends inside a byte: every input byte straddles two buffer bytes.
        for (; wholeBytes != 0; --wholeBytes, ++data) {
            state.buffer[position] |= static_cast<uint8_t>(*data >> used);
            if (++position == BlockBytes) {
                ProcessBlock(state.hash, state.buffer);
                position = 0;
            }
            state.buffer[position] = static_cast<uint8_t>(*data << (8 - used));
        }
    }

    if (tailBits != 0) {
        const uint8_t tail = static_cast<uint8_t>(*data & (0xFF << (8 - tailBits)));
        state.buffer[position] |= static_cast<uint8_t>(tail >> used);
        used += tailBits;
        if (used >= 8) {
            used -= 8;
            if (++position == BlockBytes) {
                ProcessBlock(state.hash, state.buffer);
                position = 0;
            }
            state.buffer[position] = static_cast<uint8_t>(tail << (tailBits - used));
        }
    }
    state.bufferPosition = position;
    state.bufferBits = position * 8 + used;
}

void Whirlpool::Finalize(WhirlpoolState& state, std::span<uint8_t, DigestBytes> digest)
{
    uint32_t position = state.bufferPosition;
    const unsigned used = state.bufferBits & 7;
    // The single 1 bit right after the message.
    if (used == 0)
        state.buffer[position] = 0x80;
    else
        state.buffer[position] |= static_cast<uint8_t>(0x80u >> used);
    ++position;

    // The length needs the last 32 bytes of a block; when they are taken, pad this block out
    // and give the length a block of its own.
    if (position > BlockBytes - LengthBytes) {
        std::memset(state.buffer + position, 0, BlockBytes - position);
        ProcessBlock(state.hash, state.buffer);
        position = 0;
    }
    std::memset(state.buffer + position, 0, BlockBytes - LengthBytes - position);
    std::memcpy(state.buffer + BlockBytes - LengthBytes, state.bitLength, LengthBytes);
    ProcessBlock(state.hash, state.buffer);
    state.bufferPosition = BlockBytes - LengthBytes;
    state.bufferBits = state.bufferPosition * 8;

    for (int i = 0; i < 8; ++i) {
        const uint64_t word = state.hash[i];
        for (int k = 0; k < 8; ++k)
            digest[8 * i + k] = static_cast<uint8_t>(word >> (56 - 8 * k));
    }
}

} // namespace hvn
