/*
 * Runs the launcher link's life cycle: builds the two pipes, starts their threads, sends the hello
 * once both are open and shuts both ends when the link goes down. CreateMessage lays out each
 * message and Send hands it to the outgoing pipe. The state and the flags are atomics because the
 * pipe threads and the main thread share them, and an exit is only ever posted to the main thread.
 */
#include "login/LauncherConnection.h"

#include "login/LauncherHost.h"

#include <cinttypes>

namespace hvn {

String LauncherConnection::ConnectionName(uint64_t launcherId)
{
    // The id is not padded: 255 gives "VL2LauncherConnection_FF".
    return String::CreateFormatted("%s_%" PRIX64, "VL2LauncherConnection", launcherId);
}

LauncherConnection::LauncherConnection(LauncherHost& host, uint64_t launcherId)
    : m_host(host)
    , m_incoming(*this, ConnectionName(launcherId), PipeDirection::Incoming)
    , m_outgoing(*this, ConnectionName(launcherId), PipeDirection::Outgoing)
{
    Publish(this);
}

LauncherConnection::~LauncherConnection()
{
    // Withdraws only its own registration, so that a reporter published later stays in place.
    if (FileMoveReporter::Current() == this)
        Publish(nullptr);
    // Set before the pipes close, because the pipe threads test it before they call back into this
    // object.
    m_closed.store(true, std::memory_order_release);
    m_closing.store(true, std::memory_order_release);
    m_incoming.Close(true);
    m_outgoing.Close(true);
    // Both threads end before the pipes, and with them this object, go away.
    m_incoming.Join();
    m_outgoing.Join();
}

void LauncherConnection::Start()
{
    m_incoming.Start();
    m_outgoing.Start();
}

std::array<String, 5> LauncherConnection::MenuTexts() const
{
    std::lock_guard lock(m_menuMutex);
    return m_menuTexts;
}

void LauncherConnection::RequestExit()
{
    m_host.PostToMainThread([](LauncherHost& host) { host.RequestExit(); });
}

void LauncherConnection::SendHello()
{
    // Both pipe threads may find both pipes open at the same moment; one hello is enough.
    if (!m_outgoing.IsOpen() || m_helloSent.exchange(true, std::memory_order_acq_rel))
        return;
    // The state changes before the hello goes out so that an immediate answer finds it.
    m_state.store(State::HelloSent, std::memory_order_release);
    LauncherMessage hello = CreateMessage(LauncherMessageKind::Hello, 4, 2);
    hello.WriteU16(3);
    Send(hello);
}

void LauncherConnection::OnConnectFailed()
{
    RequestExit();
    m_state.store(State::Failed, std::memory_order_release);
}

void LauncherConnection::OnDisconnected()
{
    m_state.store(State::NotConnected, std::memory_order_release);
    RequestExit();
}

void LauncherConnection::HandlePipeClosed()
{
    bool incomingClosing = m_incoming.IsClosing();
    bool outgoingClosing = m_outgoing.IsClosing();
    // A final close does not call HandlePipeClosed, so shutting the other end from here cannot
    // recurse.
    if (incomingClosing != outgoingClosing)
        (incomingClosing ? m_outgoing : m_incoming).Close(true);
    OnDisconnected();
}

void LauncherConnection::Disconnect()
{
    // While this is set, a pipe that ends does not report the close itself; the HandlePipeClosed
    // call below does.
    m_closing.store(true, std::memory_order_release);
    m_incoming.Close(true);
    m_outgoing.Close(true);
    m_closing.store(false, std::memory_order_release);
    if (!IsClosed())
        HandlePipeClosed();
}

void LauncherConnection::SendGoodbye()
{
    SendEmpty(LauncherMessageKind::Goodbye);
    Disconnect();
}

void LauncherConnection::Send(const LauncherMessage& message)
{
    // Position is the number of bytes written, not the room reserved. Without an open outgoing
    // pipe the message is dropped silently.
    if (m_outgoing.IsOpen())
        m_outgoing.WriteMessage({message.Data(), static_cast<size_t>(message.Position())});
}

LauncherMessage LauncherConnection::CreateMessage(LauncherMessageKind kind, uint16_t subkind,
                                                  size_t bodySize) const
{
    // The short header has no place for the subkind and drops it. In the wide form the hello is 4
    // + 2 = 6 bytes.
    bool wideHeader = m_protocolVersion > 2;
    LauncherMessage message(bodySize + (wideHeader ? 4 : 1));
    if (wideHeader) {
        message.WriteU16(static_cast<uint16_t>(kind));
        message.WriteU16(subkind);
    } else {
        message.WriteU8(static_cast<uint8_t>(kind));
    }
    return message;
}

void LauncherConnection::SendEmpty(LauncherMessageKind kind)
{
    Send(CreateMessage(kind, 1, 0));
}

} // namespace hvn
