#include "login/LoginKey.h"

#include "net/BlockCiphers.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace hvn;

namespace {

std::unique_ptr<RsaKey> LoadFrom(const std::map<std::string, std::string>& settings)
{
    return LoginKey::Load([&settings](std::string_view name, std::string& value) {
        auto found = settings.find(std::string(name));
        if (found == settings.end())
            return false;
        value = found->second;
        return true;
    });
}

} // namespace

TEST(LoginKeyTest, SettingsChooseTheKeyWithTheBuiltInAsDefault)
{
    std::unique_ptr<RsaKey> builtIn = LoadFrom({});
    ASSERT_NE(builtIn, nullptr);
    EXPECT_EQ(builtIn->ModulusBytes(), 128u);

    // A deployment's own (small) modulus replaces the built-in one.
    std::unique_ptr<RsaKey> own = LoadFrom({ { "LoginModulus", "c5" } });
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->ModulusBytes(), 1u);

    // A set but broken key is no key, never the built-in one in its place.
    EXPECT_EQ(LoadFrom({ { "LoginModulus", "not hex" } }), nullptr);
    EXPECT_EQ(LoadFrom({ { "LoginExponent", "" } }), nullptr);
}
