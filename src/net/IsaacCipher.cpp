/*
 * Expands a four-word seed into ISAAC state and turns that state into blocks of 256 random words.
 * Init fills m_memory in two passes of Mix, then calls Refill for the first block. Refill rewrites
 * memory and results together but leaves m_count alone, so its caller must set the read position
 * afterwards.
 */
#include "net/IsaacCipher.h"

#include <cstring>
#include <initializer_list>

namespace hvn {

namespace {

constexpr uint32_t kGoldenRatio = 0x9E3779B9;

void Mix(uint32_t (&x)[8])
{
    x[0] ^= x[1] << 11; x[3] += x[0]; x[1] += x[2];
    x[1] ^= x[2] >> 2;  x[4] += x[1]; x[2] += x[3];
    x[2] ^= x[3] << 8;  x[5] += x[2]; x[3] += x[4];
    x[3] ^= x[4] >> 16; x[6] += x[3]; x[4] += x[5];
    x[4] ^= x[5] << 10; x[7] += x[4]; x[5] += x[6];
    x[5] ^= x[6] >> 4;  x[0] += x[5]; x[6] += x[7];
    x[6] ^= x[7] << 8;  x[1] += x[6]; x[7] += x[0];
    x[7] ^= x[0] >> 9;  x[2] += x[7]; x[0] += x[1];
}

} // namespace

void IsaacCipher::Init(const IsaacSeed& seed)
{
    m_count = 0;
    std::memset(m_results, 0, sizeof m_results);
    std::memset(m_memory, 0, sizeof m_memory);
    // The result block doubles as the seed buffer here; Refill overwrites it at the end of Init.
    std::memcpy(m_results, seed.words, sizeof seed.words);
    m_a = m_b = m_c = 0;

    uint32_t x[8];
    for (uint32_t& v : x)
        v = kGoldenRatio;
    for (int i = 0; i < 4; ++i)
        Mix(x);
    // The seed block goes into memory, then memory is mixed once more, so that every seed word
    // affects every state word.
    for (const uint32_t* source : { m_results, m_memory }) {
        // x carries over from group to group, so each eight words written depend on those before
        // them.
        for (int i = 0; i < 256; i += 8) {
            for (int j = 0; j < 8; ++j)
                x[j] += source[i + j];
            Mix(x);
            std::memcpy(m_memory + i, x, sizeof x);
        }
    }
    Refill();
    m_count = 256;
}

void IsaacCipher::Refill()
{
    m_b += ++m_c;
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t x = m_memory[i];
        switch (i & 3) {
        case 0: m_a ^= m_a << 13; break;
        case 1: m_a ^= m_a >> 6; break;
        case 2: m_a ^= m_a << 2; break;
        default: m_a ^= m_a >> 16; break;
        }
        m_a += m_memory[(i + 128) & 255];
        // Bits 2 to 9 of x choose this word; below, bits 10 to 17 of y choose the next.
        uint32_t y = m_memory[(x >> 2) & 255] + m_a + m_b;
        m_memory[i] = y;
        m_b = m_memory[(y >> 10) & 255] + x;
        m_results[i] = m_b;
    }
}

IsaacSeed IsaacCipher::IncomingSeed(const IsaacSeed& seed)
{
    IsaacSeed incoming;
    // Unsigned addition wraps, so 0xFFFFFFFF becomes 49.
    for (int i = 0; i < 4; ++i)
        incoming.words[i] = seed.words[i] + 50;
    return incoming;
}

} // namespace hvn
