#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace hvn {

// The running state of one Whirlpool digest. A value-initialised state (`WhirlpoolState state{}`)
// is ready for the first Add: the bit length, buffer counters, the first buffer byte and the
// chaining value all start at zero.
struct WhirlpoolState {
    // Number of message bits hashed so far, a 256-bit big-endian integer.
    uint8_t bitLength[32] {};
    // The 512-bit block being filled.
    uint8_t buffer[64] {};
    // Bits currently held in the buffer, and the index of the byte being filled.
    uint32_t bufferBits { 0 };
    uint32_t bufferPosition { 0 };
    // The chaining value.
    uint64_t hash[8] {};
};

// The Whirlpool digest of ISO/IEC 10118-3 (the final version, not Whirlpool-0 or Whirlpool-T).
// Archive data is checked against the 512-bit digests published in the archive indexes.
// The functions keep no shared mutable state: any thread may hash into its own state.
class Whirlpool {
public:
    static constexpr size_t DigestBytes = 64;

    Whirlpool() = delete;

    // Hashes the first `bitCount` bits of `data` (most significant bit of each byte first).
    // Callers hashing bytes pass 8 times the byte count. Whole blocks are transformed as they
    // fill; a message may be added in pieces of any bit length.
    static void Add(const uint8_t* data, uint64_t bitCount, WhirlpoolState& state);

    // Pads the message, appends its bit length, transforms the final block(s) and writes the
    // digest: chaining word 0 first, each word big-endian. The state is spent afterwards.
    static void Finalize(WhirlpoolState& state, std::span<uint8_t, DigestBytes> digest);

    // The block transform: ten rounds of the Whirlpool cipher in Miyaguchi-Preneel mode over
    // the state's buffer, folded into the chaining value. Buffer counters are left alone.
    static void ProcessBuffer(WhirlpoolState& state);
};

} // namespace hvn
