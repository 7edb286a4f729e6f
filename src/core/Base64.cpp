/*
 * Converts between bytes and Base64 text. The codec's constructor builds two alphabets that differ
 * only in their last two characters, and one reverse table covering both, so Decode accepts either
 * without being told which. Base64Encode uses no codec state and takes its alphabet from the
 * caller.
 */
#include "core/Base64.h"

#include "core/String.h"

#include <algorithm>
#include <cstring>

namespace hvn {

Base64Codec::Base64Codec()
{
    static const char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::memcpy(standard_, kStandard, sizeof(standard_));
    std::memcpy(variant_, kStandard, sizeof(variant_));
    variant_[62] = '*';
    variant_[63] = '-';
    for (int32_t& value : decode_)
        value = -1;
    for (int i = 0; i < 64; ++i) {
        decode_[static_cast<unsigned char>(standard_[i])] = i;
        decode_[static_cast<unsigned char>(variant_[i])] = i;
    }
}

const Base64Codec& Base64Codec::Instance()
{
    static const Base64Codec codec;
    return codec;
}

size_t Base64Codec::Decode(const char* text, size_t length, uint8_t* out, size_t outCapacity) const
{
    size_t written = 0;
    uint32_t group = 0;
    int have = 0;
    for (size_t i = 0; i < length; ++i) {
        int32_t value = DecodeValue(static_cast<unsigned char>(text[i]));
        if (value < 0)
            break;
        group = group << 6 | uint32_t(value);
        if (++have == 4) {
            // Shifts of 16, 8 and 0 take the 24 bits high byte first. Capacity is checked for each
            // byte, so a full output can cut a group short.
            for (int shift = 16; shift >= 0 && written < outCapacity; shift -= 8)
                out[written++] = uint8_t(group >> shift);
            group = 0;
            have = 0;
        }
    }
    // A partial group still completes the bytes its characters fully cover.
    if (have >= 2 && written < outCapacity)
        out[written++] = uint8_t(group >> (have * 6 - 8));
    // Three characters carry 18 bits: the shift by 10 above gave the first byte, and this one
    // drops the 2 spare bits. "TWE=" leaves 19, 22 and 4, giving 0x4D and 0x61.
    if (have == 3 && written < outCapacity)
        out[written++] = uint8_t(group >> 2);
    return written;
}

void Base64Encode(String& target, const void* bytes, size_t n, const char* alphabet)
{
    const auto* in = static_cast<const uint8_t*>(bytes);
    target.Reserve(std::max((4 * n + 4) / 3, target.Length()));
    char quad[4];
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        quad[0] = alphabet[in[i] >> 2];
        // The low 4 bits of one byte join the high 4 of the next. Bytes 0x4D 0x61 0x6E give
        // indices 19, 22, 5 and 46, "TWFu" in the standard alphabet.
        quad[1] = alphabet[((in[i] << 4) & 0x30) | in[i + 1] >> 4];
        quad[2] = alphabet[((in[i + 1] << 2) & 0x3C) | in[i + 2] >> 6];
        quad[3] = alphabet[in[i + 2] & 0x3F];
        target.Append(quad, quad + 4);
    }
    if (n - i == 1) {
        quad[0] = alphabet[in[i] >> 2];
        quad[1] = alphabet[(in[i] << 4) & 0x30];
        quad[2] = '=';
        quad[3] = '=';
        target.Append(quad, quad + 4);
    } else if (n - i == 2) {
        quad[0] = alphabet[in[i] >> 2];
        quad[1] = alphabet[((in[i] << 4) & 0x30) | in[i + 1] >> 4];
        quad[2] = alphabet[(in[i + 1] << 2) & 0x3C];
        quad[3] = '=';
        target.Append(quad, quad + 4);
    }
}

} // namespace hvn
