#pragma once

#include "core/PacketBuffer.h"
#include "core/String.h"
#include "storage/FileMoveReporter.h"
#include "login/LauncherMessageKind.h"
#include "login/LauncherPipe.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>

namespace hvn {

class LauncherHost;
struct StorageTotals;

// The link to the desktop launcher: two FIFOs that the launcher made in /tmp, a hello exchange,
// then messages both ways. The incoming pipe's thread reads the launcher's messages and hands
// everything that touches the application to the main thread.
//
// Created, started and destroyed on the main thread. Send and the message builders may be
// called from any thread; OnMessage runs on the reader thread.
class LauncherConnection : public FileMoveReporter {
public:
    enum class State : int32_t {
        NotConnected = 0,
        HelloSent = 1,
        Connected = 2,
        Failed = 3,
    };

    // The header form of the messages: above 2 a 16-bit type and subtype, else one type byte.
    static constexpr int32_t kProtocolVersion = 4;

    LauncherConnection(LauncherHost& host, uint64_t launcherId);
    virtual ~LauncherConnection();

    LauncherConnection(const LauncherConnection&) = delete;
    LauncherConnection& operator=(const LauncherConnection&) = delete;

    // "VL2LauncherConnection_" followed by the id in upper-case hexadecimal.
    [[nodiscard]] static String ConnectionName(uint64_t launcherId);

    // Starts the incoming pipe's thread, then the outgoing one's.
    void Start();

    [[nodiscard]] State GetState() const { return m_state.load(std::memory_order_acquire); }
    [[nodiscard]] bool IsClosing() const { return m_closing.load(std::memory_order_acquire); }
    [[nodiscard]] bool IsClosed() const { return m_closed.load(std::memory_order_acquire); }
    [[nodiscard]] bool IsRejected() const { return m_rejected.load(std::memory_order_acquire); }
    // Set when the launcher told the client to close (it has agreed to the close).
    [[nodiscard]] bool IsCloseConfirmed() const { return m_closeConfirmed.load(std::memory_order_acquire); }
    [[nodiscard]] int32_t LauncherVersion() const { return m_launcherVersion.load(std::memory_order_acquire); }
    [[nodiscard]] bool BothPipesOpen() const { return m_incoming.IsOpen() && m_outgoing.IsOpen(); }
    [[nodiscard]] LauncherPipe& Incoming() { return m_incoming; }
    [[nodiscard]] LauncherPipe& Outgoing() { return m_outgoing; }
    // The launcher's menu texts: title, item 1, quit item, item 2, item 3.
    [[nodiscard]] std::array<String, 5> MenuTexts() const;

    // A message of the given type with room for bodySize bytes after the header.
    [[nodiscard]] LauncherMessage CreateMessage(LauncherMessageKind kind, uint16_t subkind,
                                                size_t bodySize) const;

    // Pipe events, called on the pipes' threads (and by the connection itself).
    virtual void SendHello();
    virtual void OnDisconnected();
    virtual void OnMessage(std::span<const uint8_t> body);
    virtual void OnConnectFailed();
    void HandlePipeClosed();

    // Closes both pipes; the client's exit is requested unless the connection is being
    // destroyed.
    void Disconnect();
    // Message 12, then Disconnect.
    void SendGoodbye();

    // Message builders (any thread).
    void SetLoadProgress(float percent);
    void SetShutdownStep(int32_t step);
    void SetLoggedIn(bool loggedIn); // main thread: also updates the window
    void SendErrorReported(bool withStackTrace);
    // The whole frame (length and message) SendErrorReported writes, for a crash hook that
    // must send it with one write(2) and no allocation. Main thread.
    [[nodiscard]] std::vector<uint8_t> ErrorReportedFrame(bool withStackTrace) const;
    void SendWindowGeometry(int32_t centreX, int32_t centreY, int32_t x, int32_t y, int32_t width,
                            int32_t height);
    void SendCloseRequest();
    void SendStorageUsage(const StorageTotals& totals);
    // Main thread, once the window is first shown: message 3 and the launcher menu.
    void OnWindowShown();
    [[nodiscard]] bool WindowShownReported() const { return m_windowShownReported.load(std::memory_order_acquire); }

    // FileMoveReporter.
    void SendFileMoveStarted(const String& source, const String& target) override;
    void SendFileMoveFinished(uint16_t status, const String& source, const String& target) override;
    void Send(const LauncherMessage& message) override;
    LauncherConnection& MessageTarget() override { return *this; }
    void ResetMoveCounters() override;
    [[nodiscard]] uint32_t MoveCount() const override { return m_moveCount.load(std::memory_order_acquire); }
    [[nodiscard]] uint32_t SecondMoveCount() const override { return m_secondMoveCount.load(std::memory_order_acquire); }
    [[nodiscard]] bool MovesPending() const override;

private:
    void SendEmpty(LauncherMessageKind kind);
    void OnHelloAnswer(PacketBuffer& body, uint16_t subtype);
    void ApplyFolders(PacketBuffer& body, bool fromHello);
    void ReadMenuTexts(PacketBuffer& body);
    void RequestExit();

    LauncherHost& m_host;
    LauncherPipe m_incoming;
    LauncherPipe m_outgoing;
    std::atomic<bool> m_closing {false};
    std::atomic<bool> m_closed {false};
    const int32_t m_protocolVersion = kProtocolVersion;
    std::atomic<uint32_t> m_moveCount {0};
    std::atomic<uint32_t> m_secondMoveCount {0}; // nothing in the client advances it
    std::atomic<State> m_state {State::NotConnected};
    std::atomic<bool> m_helloSent {false};
    std::atomic<bool> m_windowShownReported {false};
    std::atomic<bool> m_rejected {false};
    std::atomic<bool> m_closeConfirmed {false};
    std::atomic<int32_t> m_launcherVersion {-1};

    // Last values sent, so that repeats are not sent again. Any thread.
    std::mutex m_lastSentMutex;
    float m_lastLoadProgress = -1.0f;
    int32_t m_lastShutdownStep = -1;

    mutable std::mutex m_menuMutex;
    std::array<String, 5> m_menuTexts;
};

} // namespace hvn
