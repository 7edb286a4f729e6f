#include "settings/ClientUid.h"

#include "settings/SettingsStore.h"

namespace hvn::PlayerSettings {

namespace {

constexpr const char* kUidKey = "uid";

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

ClientUid PlaceholderUid()
{
    ClientUid uid;
    uid.fill(0xFF);
    return uid;
}

void LoadUid(ClientUid& uid, SettingsStore& store)
{
    if (store.GetValueSize(kUidKey) == 0) {
        StoreUid(uid, PlaceholderUid(), store);
        return;
    }
    char text[256];
    uint64_t length = sizeof text;
    if (!store.GetValue(text, length, kUidKey))
        return;
    // A text that is not 48 hexadecimal digits is not an identifier: the client sends the
    // placeholder, as a fresh one would, rather than bytes made of whatever the text holds.
    ClientUid read {};
    for (size_t i = 0; i < read.size(); ++i) {
        const int high = 2 * i + 1 < length ? HexDigit(text[2 * i]) : -1;
        const int low = 2 * i + 1 < length ? HexDigit(text[2 * i + 1]) : -1;
        if (high < 0 || low < 0) {
            uid = PlaceholderUid();
            return;
        }
        read[i] = uint8_t(high * 16 + low);
    }
    uid = read;
}

void StoreUid(ClientUid& uid, const ClientUid& value, SettingsStore& store)
{
    static const char digits[] = "0123456789ABCDEF";
    uid = value;
    char text[2 * sizeof(ClientUid)];
    for (size_t i = 0; i < value.size(); ++i) {
        text[2 * i] = digits[value[i] >> 4];
        text[2 * i + 1] = digits[value[i] & 15];
    }
    (void)store.SetBytes(kUidKey, text, sizeof text);
}

} // namespace hvn::PlayerSettings
