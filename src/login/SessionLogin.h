#pragma once

#include "core/String.h"
#include "net/IsaacCipher.h"

#include <cstdint>

namespace hvn {

struct LoginDetails;
class RsaKey;
class ServerConnectionManager;
class WorldEndpointList;
struct PlayerRecords;

// The four small status values the server reports during a session, which client scripts read.
// -2: none received yet. Main thread only.
struct SessionStatus {
    static constexpr int32_t kNone = -2;

    int32_t statusB = kNone;
    int32_t statusC = kNone;
    int32_t statusA = kNone;
    int32_t textStatus = kNone;
    // Filled by the login; emptied when the text status changes.
    String statusText;
    // Raised by a script's session request.
    bool requestFlag = false;

    void Reset() { statusB = statusC = statusA = textStatus = kNone; }
};

// The short login over the lobby connection while the application is in mode 23: connect (10),
// send the session login (15), wait for its one reply byte (20) and stay established (30) while
// the lobby connection lasts. Reply 2 seeds the connection's opcode masks; any other reply ends
// it. Without progress for 2000 ticks, or on a failed send, it retries on the lobby endpoint's
// other port, three times, then gives up with reply -5.
//
// Main thread only.
class SessionLogin {
public:
    static constexpr int32_t kTickLimit = 2000;
    static constexpr int32_t kMaxRetries = 3;
    static constexpr int32_t kReplyRunning = -3;
    static constexpr int32_t kReplyGaveUp = -5;

    SessionLogin(ServerConnectionManager& connections, WorldEndpointList& endpoints, PlayerRecords& records,
                 const LoginDetails& details, const RsaKey& key);

    void Update();
    void SendLogin();
    void Fail();
    void OnAppModeChange(int32_t oldMode, int32_t newMode);

    // Running in a state other than idle.
    [[nodiscard]] bool IsActive() const { return m_state != 0; }
    [[nodiscard]] int32_t State() const { return m_state; }
    [[nodiscard]] int32_t Reply() const { return m_reply; }
    [[nodiscard]] int32_t RetryCount() const { return m_retryCount; }
    [[nodiscard]] const IsaacSeed& Seeds() const { return m_seeds; }

    // Set by server messages; back to none on entering mode 23.
    SessionStatus status;

private:
    ServerConnectionManager& m_connections;
    WorldEndpointList& m_endpoints;
    PlayerRecords& m_records;
    const LoginDetails& m_details;
    const RsaKey& m_key;
    IsaacSeed m_seeds;
    int32_t m_ticks = 0;
    int32_t m_retryCount = 0;
    int32_t m_state = 0;
    int32_t m_reply = 0;
};

} // namespace hvn
