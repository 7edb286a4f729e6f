#pragma once

#include "console/ConnectionStatusSource.h"

namespace hvn {

struct Subsystems;

// The connection overlay's view of the client: the archive store's connection and readiness, the
// archive a running login waits for, and the game and lobby connections. Each answer reads the
// subsystem objects as they are at the time, so objects made or released later are seen.
//
// Main thread only.
class AppConnectionStatus final : public ConnectionStatusSource {
public:
    explicit AppConnectionStatus(Subsystems& subsystems) : m_subsystems(subsystems) {}

    [[nodiscard]] bool IsArchiveConnectionOpen() const override;
    [[nodiscard]] bool IsArchiveStoreReady() const override;
    [[nodiscard]] const char* AwaitedArchiveName() const override;
    [[nodiscard]] ServerLink GameConnection() const override;
    [[nodiscard]] ServerLink LobbyConnection() const override;

private:
    Subsystems& m_subsystems;
};

} // namespace hvn
