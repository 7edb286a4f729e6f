#pragma once
// The client's build number, which the servers compare with their own: it goes into the archive
// handshake, the archive connection's opening frame and the HTTP archive form, and a server
// announcing a higher one tells the client it is out of date.

#include <cstdint>

namespace hvn {

inline constexpr int32_t kClientBuildNumber = 921;
// The handshake also names the sub-build, which only the archive server reads.
inline constexpr int32_t kClientSubBuildNumber = 1;

} // namespace hvn
