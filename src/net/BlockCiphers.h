#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace hvn {

class PacketBuffer;

// Enciphers in place, with XTEA (32 cycles, big-endian words) under the four key words, the
// whole 8-byte blocks of [start, end); bytes after the last whole block stay clear. The
// buffer's position does not move. A range that does not lie inside the written buffer changes
// nothing. Any thread, on a buffer of its own.
void EncryptXtea(PacketBuffer& buffer, const uint32_t (&key)[4], size_t start, size_t end);
// The reverse of EncryptXtea over the whole 8-byte blocks of the bytes; a shorter rest stays as
// it is. Any thread, on bytes of its own.
void DecryptXtea(uint8_t* bytes, size_t length, const uint32_t (&key)[4]);

// What EncryptRsa came to.
enum class RsaStatus : uint8_t {
    Ok,
    MessageTooLarge, // the plain block is not smaller than the modulus
    NoRoom,          // the buffer cannot hold the enciphered block
    BignumFailure,   // the big-number library failed (memory)
};

// A public RSA key: exponent and modulus. Immutable once built: any thread may use it.
class RsaKey {
public:
    // Null when a text is not a positive number in the radix (16 or 10), or the modulus is
    // below 2.
    [[nodiscard]] static std::unique_ptr<RsaKey> FromText(std::string_view exponent, std::string_view modulus, int radix);

    ~RsaKey();
    RsaKey(const RsaKey&) = delete;
    RsaKey& operator=(const RsaKey&) = delete;

    // Bytes of the modulus.
    [[nodiscard]] size_t ModulusBytes() const;

    // The built-in public halves whose private halves the stand-in servers hold; deployments set
    // their own through the settings that carry these defaults. The login key is 1024 bits with
    // the exponent 65537 (hexadecimal texts); the web-link key about 512 bits (decimal texts).
    static const std::string_view kLoginExponentHex;
    static const std::string_view kLoginModulusHex;
    static const std::string_view kLinkExponentDecimal;
    static const std::string_view kLinkModulusDecimal;

private:
    RsaKey();
    friend RsaStatus EncryptRsa(PacketBuffer& buffer, const RsaKey& key);

    // libtommath's mp_int, kept out of this header.
    struct Numbers;
    std::unique_ptr<Numbers> m_numbers;
};

// Replaces the bytes [0, position) of the buffer, read as one big-endian number m, with the
// block u16 (L + 1), a zero byte and the L big-endian bytes of m^e mod n (no leading zeros); the
// position ends after the block. No padding is added. On any failure the buffer is left as it
// was and nothing may be sent as if it had worked. Any thread, on a buffer of its own.
[[nodiscard]] RsaStatus EncryptRsa(PacketBuffer& buffer, const RsaKey& key);

} // namespace hvn
