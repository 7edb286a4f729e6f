#pragma once

#include <cstdint>

namespace hvn {

// The four 32-bit words a login chooses; both directions' opcode masks are seeded from them.
struct IsaacSeed {
    uint32_t words[4] {};
};

// The ISAAC generator (32-bit words, 256-word state), read from the end of each result block.
// It masks opcode bytes on a logged-in connection (one generator per direction) and serves as a
// general random source. One thread at a time.
class IsaacCipher {
public:
    // Seeded with the four words followed by 252 zero words; generates the first block.
    explicit IsaacCipher(const IsaacSeed& seed) { Init(seed); }
    explicit IsaacCipher(const uint32_t (&words)[4]) { Init(IsaacSeed { { words[0], words[1], words[2], words[3] } }); }

    void Init(const IsaacSeed& seed);
    // Generates the next block of 256 results.
    void Refill();
    // The next word: results[255] of a block first, results[0] last.
    uint32_t Next()
    {
        if (m_count == 0) {
            Refill();
            m_count = 255;
            return m_results[255];
        }
        return m_results[--m_count];
    }
    // The word the next Next will answer, without taking it.
    uint32_t Peek()
    {
        if (m_count == 0) {
            Refill();
            m_count = 256;
        }
        return m_results[m_count - 1];
    }

    // The generator of the incoming direction: each seed word plus 50.
    [[nodiscard]] static IsaacSeed IncomingSeed(const IsaacSeed& seed);

private:
    uint32_t m_count = 0;
    uint32_t m_results[256];
    uint32_t m_memory[256];
    uint32_t m_a = 0;
    uint32_t m_b = 0;
    uint32_t m_c = 0;
};

} // namespace hvn
