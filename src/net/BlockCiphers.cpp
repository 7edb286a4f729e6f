/*
 * Applies XTEA to byte ranges and replaces a message by an RSA block. The two XTEA functions run
 * the same rounds in opposite order over 8-byte blocks, each block on its own with no chaining.
 * The RSA side takes two steps: FromText checks and parses a public key into libtommath numbers
 * that the key owns, then EncryptRsa raises the message to the exponent and writes the result over
 * it.
 */
#include "net/BlockCiphers.h"

#include "core/PacketBuffer.h"

#include <string>
#include <tommath.h>
#include <vector>

namespace hvn {

namespace {

constexpr uint32_t kXteaDelta = 0x9E3779B9;

uint32_t LoadBigEndian(const uint8_t* p)
{
    // Each byte is widened before its shift: p[0] << 24 on a promoted int would overflow for
    // values from 0x80 up. Bytes 01 02 03 04 give 0x01020304.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void StoreBigEndian(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

} // namespace

void EncryptXtea(PacketBuffer& buffer, const uint32_t (&key)[4], size_t start, size_t end)
{
    uint8_t* data = buffer.MutableData();
    if (data == nullptr || start >= end || end > buffer.Length())
        return;
    // With start 1 and end 20 the blocks begin at 1 and 9; a third would need an end of 25, so
    // bytes 17 to 19 stay clear.
    for (size_t p = start; p + 8 <= end; p += 8) {
        uint32_t y = LoadBigEndian(data + p);
        uint32_t z = LoadBigEndian(data + p + 4);
        uint32_t sum = 0;
        for (int cycle = 0; cycle < 32; ++cycle) {
            // The first half picks its key word with sum before the delta is added, the second
            // half with the new sum; DecryptXtea relies on this order.
            y += (((z << 4) ^ (z >> 5)) + z) ^ (sum + key[sum & 3]);
            sum += kXteaDelta;
            z += (((y << 4) ^ (y >> 5)) + y) ^ (sum + key[(sum >> 11) & 3]);
        }
        StoreBigEndian(data + p, y);
        StoreBigEndian(data + p + 4, z);
    }
}

void DecryptXtea(uint8_t* bytes, size_t length, const uint32_t (&key)[4])
{
    if (bytes == nullptr)
        return;
    for (size_t p = 0; p + 8 <= length; p += 8) {
        uint32_t y = LoadBigEndian(bytes + p);
        uint32_t z = LoadBigEndian(bytes + p + 4);
        // The value sum has after 32 encipher cycles, wrapped to 32 bits: 0xC6EF3720. Running back
        // from it, sum is 0 again after the last cycle.
        uint32_t sum = kXteaDelta * 32;
        for (int cycle = 0; cycle < 32; ++cycle) {
            z -= (((y << 4) ^ (y >> 5)) + y) ^ (sum + key[(sum >> 11) & 3]);
            sum -= kXteaDelta;
            y -= (((z << 4) ^ (z >> 5)) + z) ^ (sum + key[sum & 3]);
        }
        StoreBigEndian(bytes + p, y);
        StoreBigEndian(bytes + p + 4, z);
    }
}

struct RsaKey::Numbers {
    mp_int exponent;
    mp_int modulus;
    bool ready = false;
};

// The stand-in servers hold the private halves (tools/keys/).
const std::string_view RsaKey::kLoginExponentHex = "10001";
const std::string_view RsaKey::kLoginModulusHex =
#include "net/LoginModulus.inc"
    ;
const std::string_view RsaKey::kLinkExponentDecimal =
#include "net/LinkExponent.inc"
    ;
const std::string_view RsaKey::kLinkModulusDecimal =
#include "net/LinkModulus.inc"
    ;

RsaKey::RsaKey()
    : m_numbers(std::make_unique<Numbers>())
{
}

RsaKey::~RsaKey()
{
    if (m_numbers->ready)
        mp_clear_multi(&m_numbers->exponent, &m_numbers->modulus, nullptr);
}

std::unique_ptr<RsaKey> RsaKey::FromText(std::string_view exponent, std::string_view modulus, int radix)
{
    const char* digits = radix == 16 ? "0123456789abcdefABCDEF" : "0123456789";
    // mp_read_radix would take a leading minus sign, so texts are limited to bare digits first.
    auto valid = [digits](std::string_view text) {
        return !text.empty() && text.find_first_not_of(digits) == std::string_view::npos;
    };
    if ((radix != 16 && radix != 10) || !valid(exponent) || !valid(modulus))
        return nullptr;
    std::unique_ptr<RsaKey> key(new RsaKey());
    Numbers& n = *key->m_numbers;
    if (mp_init_multi(&n.exponent, &n.modulus, nullptr) != MP_OKAY)
        return nullptr;
    // Set before parsing, so a key dropped by a later return still frees its numbers.
    n.ready = true;
    if (mp_read_radix(&n.exponent, std::string(exponent).c_str(), radix) != MP_OKAY
        || mp_read_radix(&n.modulus, std::string(modulus).c_str(), radix) != MP_OKAY)
        return nullptr;
    // Exponent 0 would turn each message into 1, and modulus 1 would turn each into 0.
    if (mp_iszero(&n.exponent) || mp_cmp_d(&n.modulus, 1) != MP_GT)
        return nullptr;
    return key;
}

size_t RsaKey::ModulusBytes() const
{
    return mp_ubin_size(&m_numbers->modulus);
}

RsaStatus EncryptRsa(PacketBuffer& buffer, const RsaKey& key)
{
    const size_t plainLength = size_t(buffer.Position());
    uint8_t* data = buffer.MutableData();
    if (data == nullptr || buffer.HasError())
        return RsaStatus::NoRoom;
    mp_int m;
    mp_int c;
    if (mp_init_multi(&m, &c, nullptr) != MP_OKAY)
        return RsaStatus::BignumFailure;
    RsaStatus status = RsaStatus::Ok;
    std::vector<uint8_t> cipher;
    if (mp_from_ubin(&m, data, plainLength) != MP_OKAY) {
        status = RsaStatus::BignumFailure;
    } else if (mp_cmp(&m, &key.m_numbers->modulus) != MP_LT) {
        // m >= n would be sent reduced modulo n: the server would decipher another message.
        status = RsaStatus::MessageTooLarge;
    } else if (mp_exptmod(&m, &key.m_numbers->exponent, &key.m_numbers->modulus, &c) != MP_OKAY) {
        status = RsaStatus::BignumFailure;
    } else {
        cipher.resize(mp_ubin_size(&c));
        size_t written = 0;
        if (mp_to_ubin(&c, cipher.data(), cipher.size(), &written) != MP_OKAY)
            status = RsaStatus::BignumFailure;
        cipher.resize(written);
        // A zero result has no bytes at all.
        if (mp_iszero(&c))
            cipher.clear();
    }
    mp_clear_multi(&m, &c, nullptr);
    if (status != RsaStatus::Ok)
        return status;
    // Three bytes go in front of the number: the u16 and the zero byte. A 128-byte result needs
    // 131 bytes and is announced as 129. Checked before the first write, so a refusal leaves the
    // plain bytes intact.
    if (cipher.size() + 3 > buffer.Length())
        return RsaStatus::NoRoom;
    buffer.SetPosition(0);
    buffer.WriteU16(uint32_t(cipher.size() + 1));
    buffer.WriteU8(0);
    buffer.WriteBytes(cipher.data(), cipher.size());
    return buffer.HasError() ? RsaStatus::NoRoom : RsaStatus::Ok;
}

} // namespace hvn
