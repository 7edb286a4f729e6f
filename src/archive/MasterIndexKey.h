#pragma once

#include <memory>
#include <string_view>
#include <vector>

namespace hvn {

// The public RSA key that signs the master index: exponent and modulus, given as hexadecimal
// text. The built-in values are the defaults of the settings "MasterIndexExponent" and
// "MasterIndexModulus"; a deployment that signs with another key sets those instead.
// Immutable once built: any thread may use it.
class MasterIndexKey {
public:
    static constexpr std::string_view ExponentSetting = "MasterIndexExponent";
    static constexpr std::string_view ModulusSetting = "MasterIndexModulus";
    static const std::string_view DefaultExponentHex;
    static const std::string_view DefaultModulusHex;

    // Null when either text is not a positive hexadecimal number.
    [[nodiscard]] static std::unique_ptr<MasterIndexKey> FromHex(std::string_view exponentHex, std::string_view modulusHex);
    [[nodiscard]] static std::unique_ptr<MasterIndexKey> BuiltIn();

    ~MasterIndexKey();
    MasterIndexKey(const MasterIndexKey&) = delete;
    MasterIndexKey& operator=(const MasterIndexKey&) = delete;

    // s ^ exponent mod modulus for the big-endian unsigned number s, written big-endian without
    // leading zero bytes. False when the big-number library fails.
    [[nodiscard]] bool Apply(const uint8_t* signature, size_t length, std::vector<uint8_t>& out) const;

private:
    MasterIndexKey();

    // libtommath's mp_int, kept out of this header.
    struct Numbers;
    std::unique_ptr<Numbers> m_numbers;
};

} // namespace hvn
