#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace hvn {

class RsaKey;
class SettingsStore;

// The public key that seals the login blocks: the settings "LoginExponent" and "LoginModulus"
// (hexadecimal texts) where a deployment has set them, each defaulting to the built-in key whose
// private half the stand-in servers hold. A key that is set but does not parse gives null (with
// a report): falling back to the built-in key would send credentials under a key the deployment
// did not choose. Main thread.
struct LoginKey {
    static constexpr std::string_view kExponentSetting = "LoginExponent";
    static constexpr std::string_view kModulusSetting = "LoginModulus";

    // read answers false when the setting is absent.
    using Reader = std::function<bool(std::string_view setting, std::string& value)>;
    [[nodiscard]] static std::unique_ptr<RsaKey> Load(const Reader& read);
    [[nodiscard]] static std::unique_ptr<RsaKey> Load(SettingsStore& store);
};

} // namespace hvn
