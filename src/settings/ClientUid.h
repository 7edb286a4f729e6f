#pragma once

// The client's 24-byte identifier, which the game servers assign and the client sends back in
// every login. It lives in the player settings store under "uid" as 48 upper-case hexadecimal
// digits; until a server assigns one, a placeholder of all one bits is stored once and sent.

#include <array>
#include <cstdint>

namespace hvn {

class SettingsStore;

using ClientUid = std::array<uint8_t, 24>;

namespace PlayerSettings {

// The identifier before any store has delivered one: every byte 0xFF.
[[nodiscard]] ClientUid PlaceholderUid();

// The player store's load callback: reads the stored identifier into uid or, when the store
// holds none, stores the placeholder and sets uid to it. A stored value that cannot be read
// leaves uid as it is; one that is not 48 hexadecimal digits gives the placeholder. Main thread
// only.
void LoadUid(ClientUid& uid, SettingsStore& store);

// Keeps a new identifier and stores its text. Main thread only.
void StoreUid(ClientUid& uid, const ClientUid& value, SettingsStore& store);

} // namespace PlayerSettings

} // namespace hvn
