/*
 * Turns two hexadecimal texts into big numbers and raises a signature to the exponent modulo the
 * modulus. FromHex builds and checks the numbers once. Apply only reads them and keeps its working
 * numbers local, so calls share no changing state.
 */
#include "archive/MasterIndexKey.h"

#include <string>
#include <tommath.h>

namespace hvn {

struct MasterIndexKey::Numbers {
    mp_int exponent;
    mp_int modulus;
    bool ready { false };
};

// The stand-in servers sign with the private half of this key (tools/keys/). Deployments
// against other servers set the two settings to their own public key.
const std::string_view MasterIndexKey::DefaultExponentHex = "10001";
const std::string_view MasterIndexKey::DefaultModulusHex =
#include "archive/MasterIndexModulus.inc"
    ;

MasterIndexKey::MasterIndexKey()
    : m_numbers(std::make_unique<Numbers>())
{
}

MasterIndexKey::~MasterIndexKey()
{
    if (m_numbers->ready)
        mp_clear_multi(&m_numbers->exponent, &m_numbers->modulus, nullptr);
}

std::unique_ptr<MasterIndexKey> MasterIndexKey::FromHex(std::string_view exponentHex, std::string_view modulusHex)
{
    auto isHex = [](std::string_view text) {
        // Digits only: a sign, a space or a "0x" prefix is refused.
        return !text.empty() && text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
    };
    if (!isHex(exponentHex) || !isHex(modulusHex))
        return nullptr;
    std::unique_ptr<MasterIndexKey> key(new MasterIndexKey());
    Numbers& n = *key->m_numbers;
    if (mp_init_multi(&n.exponent, &n.modulus, nullptr) != MP_OKAY)
        return nullptr;
    // Set only once both numbers are initialised, so the destructor never clears raw ones; the
    // early returns below still free them.
    n.ready = true;
    // A string_view need not end in a null, which mp_read_radix relies on.
    const std::string exponent(exponentHex);
    const std::string modulus(modulusHex);
    if (mp_read_radix(&n.exponent, exponent.c_str(), 16) != MP_OKAY || mp_read_radix(&n.modulus, modulus.c_str(), 16) != MP_OKAY)
        return nullptr;
    // Modulo 1 every result would be 0, so the modulus must be at least 2.
    if (mp_iszero(&n.exponent) || mp_cmp_d(&n.modulus, 1) != MP_GT)
        return nullptr;
    return key;
}

std::unique_ptr<MasterIndexKey> MasterIndexKey::BuiltIn()
{
    return FromHex(DefaultExponentHex, DefaultModulusHex);
}

bool MasterIndexKey::Apply(const uint8_t* signature, size_t length, std::vector<uint8_t>& out) const
{
    out.clear();
    mp_int s;
    mp_int m;
    if (mp_init_multi(&s, &m, nullptr) != MP_OKAY)
        return false;
    bool ok = mp_from_ubin(&s, signature, length) == MP_OKAY
        && mp_exptmod(&s, &m_numbers->exponent, &m_numbers->modulus, &m) == MP_OKAY;
    if (ok) {
        // The size follows the value, not the modulus: 0x0102 gives 2 bytes, 0 gives none.
        out.resize(mp_ubin_size(&m));
        size_t written = 0;
        ok = mp_to_ubin(&m, out.data(), out.size(), &written) == MP_OKAY;
        out.resize(ok ? written : 0);
    }
    mp_clear_multi(&s, &m, nullptr);
    return ok;
}

} // namespace hvn
