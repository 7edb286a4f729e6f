/*
 * Builds the login key from two hexadecimal settings, with a built-in text for each one that is
 * absent. The store overload only wraps the store in a reader, so both ways share the same
 * defaults and report.
 */
#include "login/LoginKey.h"

#include "core/ReportHook.h"
#include "net/BlockCiphers.h"
#include "settings/SettingsStore.h"

namespace hvn {

std::unique_ptr<RsaKey> LoginKey::Load(const Reader& read)
{
    std::string exponent;
    std::string modulus;
    if (!read(kExponentSetting, exponent))
        exponent = RsaKey::kLoginExponentHex;
    if (!read(kModulusSetting, modulus))
        modulus = RsaKey::kLoginModulusHex;
    std::unique_ptr<RsaKey> key = RsaKey::FromText(exponent, modulus, 16);
    if (!key)
        Report(nullptr, __FILE__, __LINE__, "login: the settings \"%s\" and \"%s\" do not form a key",
               kExponentSetting.data(), kModulusSetting.data());
    return key;
}

std::unique_ptr<RsaKey> LoginKey::Load(SettingsStore& store)
{
    return Load([&store](std::string_view setting, std::string& value) {
        uint64_t size = store.GetValueSize(setting);
        // An empty setting counts as absent, so the built-in text is used.
        if (size == 0)
            return false;
        value.assign(size + 1, '\0');
        uint64_t length = value.size();
        if (!store.GetValue(value.data(), length, setting))
            return false;
        // Drops the spare byte added above.
        value.resize(length);
        return true;
    });
}

} // namespace hvn
