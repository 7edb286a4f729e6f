// The launcher connection's message catalogue: what arrives from the launcher and what the
// client sends it.
#include "login/LauncherConnection.h"

#include "login/LauncherFolders.h"
#include "login/LauncherHost.h"

#include <bit>
#include <cstring>

namespace hvn {

namespace {

// Tells whether an optional part follows. After a read error it answers no, so the parts behind a
// damaged one are skipped as well.
bool HasBytesLeft(const PacketBuffer& body)
{
    return !body.HasError() && body.Position() < body.Length();
}

// Launcher texts are plain bytes ended by a 0 byte; folder paths in particular must arrive
// unchanged. A text without its 0 byte sets the buffer's error flag.
void ReadLauncherText(PacketBuffer& body, String& target)
{
    // Cleared first, so that the target is empty after any failure.
    target.Clear();
    if (body.HasError())
        return;
    const uint8_t* data = body.Data();
    size_t position = static_cast<size_t>(body.Position());
    // The search is limited to the bytes left in the body, so a missing 0 byte cannot lead it past
    // the end.
    const void* end = std::memchr(data + position, 0, body.Length() - position);
    if (!end) {
        body.SetError();
        return;
    }
    const auto* first = reinterpret_cast<const char*>(data + position);
    const auto* last = static_cast<const char*>(end);
    target.Assign(first, last);
    // Steps over the text and its 0 byte: "/a" starting at position 12 leaves the position at 12 +
    // 2 + 1 = 15.
    body.SetPosition(position + static_cast<size_t>(last - first) + 1);
}

// Size on the wire, including the closing 0 byte that WriteText adds. The two must agree, since
// the senders reserve their room with this.
size_t TextSize(const String& text)
{
    return text.Length() + 1;
}

void WriteText(LauncherMessage& message, const String& text)
{
    message.WriteBytes(text.CStr(), text.Length());
    message.WriteU8(0);
}

} // namespace

// Reads the header, lets the connection state decide whether the message is welcome, then
// dispatches on the type. It runs on the reader thread, so cases that need the application post a
// task instead of calling the host's other operations directly.
void LauncherConnection::OnMessage(std::span<const uint8_t> bytes)
{
    PacketBuffer body = PacketBuffer::View(bytes.data(), bytes.size());
    uint16_t type;
    uint16_t subtype = 0;
    if (m_protocolVersion > 2) {
        type = body.ReadU16();
        subtype = body.ReadU16();
    } else {
        type = body.ReadU8();
    }
    if (body.HasError())
        return; // too short to hold a header

    // Until the hello is answered, the answer is the only type accepted and anything else ends the
    // link. Before the hello and after a failure, messages are dropped without a reply.
    switch (GetState()) {
    case State::HelloSent:
        if (type != static_cast<uint16_t>(LauncherMessageKind::HelloAnswer)) {
            RequestExit();
            Disconnect();
            return;
        }
        OnHelloAnswer(body, subtype);
        return;
    case State::Connected:
        break;
    case State::NotConnected:
    case State::Failed:
        return;
    }

    switch (static_cast<LauncherMessageKind>(type)) {
    case LauncherMessageKind::Ignored:
        (void)body.ReadU16();
        break;
    case LauncherMessageKind::CloseClient:
        // Stored before the exit is posted, so that the main thread finds the confirmation when it
        // handles the request.
        m_closeConfirmed.store(true, std::memory_order_release);
        RequestExit();
        break;
    case LauncherMessageKind::SetFolders:
        ApplyFolders(body, false);
        break;
    case LauncherMessageKind::StorageQuery:
        // The totals are read on the main thread. The task asks the host for the connection rather
        // than capturing this one, which may be released before the task runs.
        m_host.PostToMainThread([](LauncherHost& host) {
            if (LauncherConnection* connection = host.Launcher())
                connection->SendStorageUsage(host.LauncherStorageUsage());
        });
        break;
    case LauncherMessageKind::MenuTexts:
        ReadMenuTexts(body);
        break;
    case LauncherMessageKind::ShowWindow: {
        bool show = body.ReadU8() != 0;
        // A message without its flag byte has no effect; the window is not even raised.
        if (!body.HasError())
            m_host.PostToMainThread([show](LauncherHost& host) { host.ShowAndRaiseWindow(show); });
        break;
    }
    default:
        break; // types the client does not know are ignored
    }
}

// The answer holds a 64-bit verdict, where 0 means accepted, then optional parts in a fixed order:
// two folder texts, a 16-bit version, a flag byte for subtypes above 1 and, for versions above 3,
// the window options. Each part starts where the previous one ended, so the order of the reads
// must not change.
void LauncherConnection::OnHelloAnswer(PacketBuffer& body, uint16_t subtype)
{
    uint64_t verdict = body.ReadU64();
    if (body.HasError() || verdict != 0) {
        // A refused hello (or an answer too short to say yes) ends the link and the client.
        m_rejected.store(true, std::memory_order_release);
        bool progressComplete;
        {
            // Only the comparison is made under the lock. SetLoadProgress takes the same mutex,
            // which is not recursive, so calling it from inside this block would deadlock.
            std::lock_guard lock(m_lastSentMutex);
            progressComplete = m_lastLoadProgress == 100.0f;
        }
        if (!progressComplete)
            SetLoadProgress(100.0f);
        // Closes the pipes, so the final progress message has to go out before it.
        SendGoodbye();
        RequestExit();
        return;
    }
    m_rejected.store(false, std::memory_order_release);

    if (HasBytesLeft(body))
        ApplyFolders(body, true);

    LauncherWindowOptions options;
    // An answer of just the eight verdict bytes is a complete yes: the folders stay as they are,
    // the version is 1 and default options are posted. The version also stays 1 if the folder
    // texts were cut short.
    int32_t version = 1;
    if (HasBytesLeft(body)) {
        version = body.ReadU16();
        if (subtype > 1)
            options.graphicsFlag = body.ReadU8() == 1;
    }
    if (version > 3) {
        // Each bit announces one section, and an absent section takes no bytes. With bits 5 (1 +
        // 4) the title is followed directly by the blob's length.
        uint16_t bits = body.ReadU16();
        if (bits & 1) {
            ReadLauncherText(body, options.title);
            options.hasTitle = true;
        }
        if (bits & 2) {
            // Six 16-bit values, 12 bytes in all: four for the placement, then width and height.
            for (int32_t& value : options.placement)
                value = body.ReadU16();
            options.width = body.ReadU16();
            options.height = body.ReadU16();
            options.hasPlacement = true;
        }
        if (bits & 4) {
            uint16_t length = body.ReadU16();
            // The 16-bit length limits this allocation to 65535 bytes, whatever the body really
            // holds.
            options.blob.resize(length);
            body.ReadBytes(options.blob.data(), length);
            options.hasBlob = true;
        }
    }
    m_launcherVersion.store(version, std::memory_order_release);
    // Options cut short are not applied at all; the verdict itself stands.
    if (!body.HasError()) {
        m_host.PostToMainThread([options = std::move(options)](LauncherHost& host) {
            host.ApplyLauncherWindowOptions(options);
        });
    }
    // Connected only after the options are queued: KilnApp::Init runs the queue once it sees
    // this state and then finds them applied.
    m_state.store(State::Connected, std::memory_order_release);
}

// Reads and checks the two folders on the reader thread and leaves the move to the main thread. A
// later change is framed for the launcher by a begin message, sent from here, and an end message,
// sent once the host's call has returned. Folders from the hello answer get neither.
void LauncherConnection::ApplyFolders(PacketBuffer& body, bool fromHello)
{
    if (!HasBytesLeft(body))
        return;
    String cacheFolder;
    String userFolder;
    ReadLauncherText(body, cacheFolder);
    ReadLauncherText(body, userFolder);
    // Both texts must be complete; if the second is cut short, the first is not applied either.
    if (body.HasError())
        return;
    // Reset before the move is posted, so that the moves counted from here on belong to this
    // change.
    ResetMoveCounters();
    if (!fromHello)
        SendEmpty(LauncherMessageKind::FolderChangeBegins);
    // A folder the client cannot safely use is left as it is; the other one still moves.
    if (!IsAcceptableLauncherFolder(cacheFolder))
        cacheFolder.Clear();
    if (!IsAcceptableLauncherFolder(userFolder))
        userFolder.Clear();
    m_host.PostToMainThread([cacheFolder, userFolder, fromHello](LauncherHost& host) {
        host.ApplyLauncherFolders(cacheFolder, userFolder);
        LauncherConnection* connection = host.Launcher();
        if (connection && !fromHello)
            connection->SendEmpty(LauncherMessageKind::FolderChangeEnded);
    });
}

// Reads into a local array first, so a message that is cut short leaves the earlier texts
// untouched. The lock then covers only the replacement, and MenuTexts gets either the old five or
// the new five, not a mixture.
void LauncherConnection::ReadMenuTexts(PacketBuffer& body)
{
    std::array<String, 5> texts;
    for (String& text : texts)
        ReadLauncherText(body, text);
    if (body.HasError())
        return;
    std::lock_guard lock(m_menuMutex);
    m_menuTexts = std::move(texts);
}

// Sends a value only when it differs from the last one. The stored value starts at -1, so a first
// 0 percent does go out.
void LauncherConnection::SetLoadProgress(float percent)
{
    {
        // Released before Send, which may block in the pipe's write, so other threads are not held
        // up at this mutex.
        std::lock_guard lock(m_lastSentMutex);
        if (percent == m_lastLoadProgress)
            return;
        m_lastLoadProgress = percent;
    }
    LauncherMessage message = CreateMessage(LauncherMessageKind::LoadProgress, 1, 4);
    // The float travels as its bit pattern: 100.0 is 0x42C80000.
    message.WriteU32(std::bit_cast<uint32_t>(percent));
    Send(message);
}

void LauncherConnection::SetShutdownStep(int32_t step)
{
    {
        std::lock_guard lock(m_lastSentMutex);
        if (step == m_lastShutdownStep)
            return;
        m_lastShutdownStep = step;
    }
    LauncherMessage message = CreateMessage(LauncherMessageKind::ShutdownStep, 1, 1);
    // Only the low byte is sent, so steps 0 to 255 arrive unchanged. The repeat check above
    // compares the full value.
    message.WriteU8(static_cast<uint8_t>(step));
    Send(message);
}

void LauncherConnection::SetLoggedIn(bool loggedIn)
{
    SendEmpty(loggedIn ? LauncherMessageKind::LoggedIn : LauncherMessageKind::LoggedOut);
    m_host.SetWindowLoggedOut(!loggedIn);
}

void LauncherConnection::SendErrorReported(bool withStackTrace)
{
    LauncherMessage message = CreateMessage(LauncherMessageKind::ErrorReported, 1, 1);
    message.WriteU8(withStackTrace ? 1 : 0);
    Send(message);
}

// Builds the same message as SendErrorReported and puts the pipe's length prefix in front. With
// the wide header the message is 4 + 1 = 5 bytes and the frame 7. The allocations happen here, so
// the frame has to be built ahead of the moment it is needed.
std::vector<uint8_t> LauncherConnection::ErrorReportedFrame(bool withStackTrace) const
{
    LauncherMessage message = CreateMessage(LauncherMessageKind::ErrorReported, 1, 1);
    message.WriteU8(withStackTrace ? 1 : 0);
    auto length = static_cast<uint16_t>(message.Position());
    std::vector<uint8_t> frame(2 + length);
    std::memcpy(frame.data(), &length, sizeof length); // host byte order, as the pipe frames it
    std::memcpy(frame.data() + 2, message.Data(), length);
    return frame;
}

void LauncherConnection::SendWindowGeometry(int32_t centreX, int32_t centreY, int32_t x, int32_t y,
                                            int32_t width, int32_t height)
{
    constexpr uint16_t kBlobSize = 16;
    // The body is three 16-bit values (6 bytes), the last being the blob's size, then four 32-bit
    // values (16 bytes).
    LauncherMessage message = CreateMessage(LauncherMessageKind::WindowGeometry, 1, 6 + kBlobSize);
    // The centre keeps only its low 16 bits, so -1 is sent as 65535. The position and size below
    // keep all 32 bits, and with them the sign.
    message.WriteU16(static_cast<uint16_t>(centreX));
    message.WriteU16(static_cast<uint16_t>(centreY));
    message.WriteU16(kBlobSize);
    for (int32_t value : {x, y, width, height})
        message.WriteU32(static_cast<uint32_t>(value));
    Send(message);
}

void LauncherConnection::SendCloseRequest()
{
    SendEmpty(LauncherMessageKind::CloseRequest);
}

void LauncherConnection::SendStorageUsage(const StorageTotals& totals)
{
    LauncherMessage message = CreateMessage(LauncherMessageKind::StorageUsage, 1, 16);
    message.WriteU64(totals.first);
    message.WriteU64(totals.second);
    Send(message);
}

// The flag and the message do not depend on the menu. The menu is built only if a title has
// arrived and the host has a window.
void LauncherConnection::OnWindowShown()
{
    m_windowShownReported.store(true, std::memory_order_release);
    SendEmpty(LauncherMessageKind::WindowShown);

    std::array<String, 5> texts = MenuTexts();
    if (texts[0].IsEmpty() || !m_host.HasWindow())
        return;
    // The menu actions capture this reference instead of the connection, so the host must outlive
    // the menu.
    LauncherHost& host = m_host;
    // The actions reach the connection through the application, which may have released it
    // by the time a menu item is chosen.
    auto sender = [&host](LauncherMessageKind kind) {
        return [&host, kind] {
            if (LauncherConnection* connection = host.Launcher())
                connection->SendEmpty(kind);
        };
    };
    MenuNode root;
    root.label = texts[0];
    auto addItem = [&root](const String& label, std::function<void()> action) {
        MenuNode item;
        item.label = label;
        item.action = std::move(action);
        root.children.push_back(std::move(item));
    };
    // The texts arrive with the quit item at index 2, but the menu shows it last, hence the order
    // 1, 3, 4, 2. Quitting asks the host directly and sends the launcher no menu message.
    addItem(texts[1], sender(LauncherMessageKind::MenuItem1));
    addItem(texts[3], sender(LauncherMessageKind::MenuItem2));
    addItem(texts[4], sender(LauncherMessageKind::MenuItem3));
    addItem(texts[2], [&host] { host.RequestExit(); });
    m_host.SetLauncherMenu(std::move(root));
}

void LauncherConnection::SendFileMoveStarted(const String& source, const String& target)
{
    LauncherMessage message =
        CreateMessage(LauncherMessageKind::FileMoveBegins, 1, TextSize(source) + TextSize(target));
    WriteText(message, source);
    WriteText(message, target);
    Send(message);
    m_moveCount.fetch_add(1, std::memory_order_acq_rel);
}

void LauncherConnection::SendFileMoveFinished(uint16_t status, const String& source, const String& target)
{
    LauncherMessage message = CreateMessage(LauncherMessageKind::FileMoveEnded, 1,
                                            2 + TextSize(source) + TextSize(target));
    message.WriteU16(status);
    WriteText(message, source);
    WriteText(message, target);
    Send(message);
}

void LauncherConnection::ResetMoveCounters()
{
    m_moveCount.store(0, std::memory_order_release);
    m_secondMoveCount.store(0, std::memory_order_release);
}

bool LauncherConnection::MovesPending() const
{
    // Read once, so both comparisons use the same number even if another move is counted
    // meanwhile. With 2 moves reported and a second count of 0 the answer is true; with none
    // reported it is false.
    uint32_t reported = MoveCount();
    return reported > 0 && SecondMoveCount() < reported;
}

} // namespace hvn
