#pragma once

#include <cstddef>
#include <cstdint>

namespace hvn {

class String;

// The Base64 alphabets and decode table, made on first use and kept for the life of the process.
// After creation it is only read, so any thread may use it.
class Base64Codec {
public:
    [[nodiscard]] static const Base64Codec& Instance();

    // A-Z, a-z, 0-9, "+", "/": the alphabet of RFC 4648 (HTTP authorisation, web requests).
    [[nodiscard]] const char* StandardAlphabet() const { return standard_; }
    // The same with "*" at 62 and "-" at 63 (the data field of client error reports).
    [[nodiscard]] const char* VariantAlphabet() const { return variant_; }
    // Value of a character 0-127: both "+" and "*" give 62, both "/" and "-" give 63; -1 for
    // every character without a value, "=" included.
    [[nodiscard]] int32_t DecodeValue(unsigned char ch) const { return ch < 128 ? decode_[ch] : -1; }

    // Decodes groups of four characters until the first character without a value, keeping the
    // bytes completed before it. Writes at most outCapacity bytes (a caller sizes the output
    // (3 x length) / 4) and answers how many it wrote.
    size_t Decode(const char* text, size_t length, uint8_t* out, size_t outCapacity) const;

private:
    Base64Codec();

    char standard_[65];
    char variant_[65];
    int32_t decode_[128];
};

// Appends the Base64 text of n bytes to target with the given alphabet (standard or variant).
void Base64Encode(String& target, const void* bytes, size_t n, const char* alphabet);

} // namespace hvn
