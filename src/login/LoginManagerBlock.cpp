// The main login block: the RSA-sealed seeds and credentials, then the client's details under
// XTEA with the seeds as key.
#include "login/LoginManager.h"
#include "login/LoginModes.h"

#include "core/BuildNumber.h"
#include "core/Lcg30.h"
#include "core/PacketBuffer.h"
#include "core/ReportHook.h"
#include "login/LoginHost.h"
#include "login/OAuthSession.h"
#include "net/BlockCiphers.h"
#include "net/ClientMessage.h"
#include "net/MessageTables.h"
#include "net/ServerConnection.h"

#include <algorithm>

namespace hvn {

namespace {

constexpr uint32_t kBuild = uint32_t(kClientBuildNumber);
constexpr uint32_t kSubBuild = uint32_t(kClientSubBuildNumber);
constexpr size_t kRsaWorkBytes = 518;

// The RSA work buffer holds the password in the clear until it is enciphered (and for good
// when that fails), so it is wiped when the block is done with.
struct WipeOnExit {
    // A reference, so the guard must be declared after its buffer: locals are destroyed in reverse
    // order, and the bytes must still exist when the destructor runs.
    PacketBuffer& buffer;
    ~WipeOnExit()
    {
        if (uint8_t* bytes = buffer.MutableData())
            std::fill(bytes, bytes + buffer.Length(), uint8_t(0));
    }
};

void WriteText(PacketBuffer& out, const String& text)
{
    out.WriteCString(text.CStr(), text.Length());
}

} // namespace

// Draws fresh seeds into m_seeds and writes them at the head of an RSA block. The seeds drawn here
// later key the XTEA tail and the connection's ciphers, so a second call before those steps would
// leave the two ends with different keys.
void LoginManager::WriteRsaHead(PacketBuffer& block)
{
    for (uint32_t& word : m_seeds.words)
        word = m_random->Next();
    block.WriteU8(10);
    for (uint32_t word : m_seeds.words)
        block.WriteU32(word);
    block.WriteU64(m_sessionValue);
    // When a lost game connection is being recovered, the head also carries the seeds of the head
    // written before this one.
    if (m_host.CurrentMode() == kModeConnectionLost) {
        for (uint32_t word : m_previousSeeds.words)
            block.WriteU32(word);
    }
    // Saved only after the old seeds were written above; the other way round, a recovery would
    // send the new seeds twice.
    m_previousSeeds = m_seeds;
}

// True with sent set means the block went out. True with sent still false means the host had no
// archive index words yet; nothing has been drawn, revoked or queued by then, so the call can be
// repeated. False means the attempt failed and a result has been set.
bool LoginManager::SendLoginBlock(bool& sent)
{
    sent = false;
    if (!m_host.ArchiveIndexWords(m_details.archiveWords))
        return true;

    // After an account login the seeds are the account login's and no RSA block goes.
    bool afterAccount = m_route == kRouteAccountFirst;
    // The RSA block: head, authenticator field and, unless the game connection is being
    // recovered, the password.
    PacketBuffer rsa(kRsaWorkBytes, ByteArray::Storage::Heap);
    WipeOnExit wipe { rsa };
    // BuildMainRsaBlock redraws m_seeds, so skipping it keeps the seeds SendAccountLogin sent for
    // EncryptTail and InstallCiphers below.
    if (!afterAccount && !BuildMainRsaBlock(rsa))
        return false;

    // A password login ends the single sign-on that may have been kept.
    if (!m_tokenMode)
        OAuth::RevokeToken(*m_oauth);

    m_host.RefreshLoginDetails();
    bool game = m_kind == GameLogin;
    // The account route decides before the kind does: a game login after an account login uses
    // TokenLoginBlock, though its body is still the game body.
    const ClientProtEntry& entry = afterAccount ? LoginProt::TokenLoginBlock
                                 : game         ? LoginProt::GameLoginBlock
                                                : LoginProt::LobbyLoginBlock;
    m_connection->ClearSendQueue();
    SharedPtr<ClientMessage> message = ClientMessage::CreateForLogin(entry, entry.sizeKind, nullptr);
    if (!message) {
        SetResult(kResultSendFailed);
        return false;
    }
    PacketBuffer& out = message->Buffer();
    message->BeginBody();
    // The build numbers and the reconnect byte stand before tailStart and outside the RSA block,
    // so they go unenciphered.
    if (!afterAccount) {
        out.WriteU32(kBuild);
        out.WriteU32(kSubBuild);
        if (game)
            out.WriteU8(m_reconnecting ? 1 : 0);
        out.WriteBytes(rsa.Data(), size_t(rsa.Position()));
    }
    // EncryptTail covers the body from this offset on. After an account login nothing was written
    // before it, so the whole body is enciphered.
    size_t tailStart = size_t(out.Position());
    // The user name, or the session token of an account login.
    out.WriteU8(m_sessionToken == -1 ? 1 : 0);
    // The flag byte just written says what follows: 1 for the user name in code page 1252, 0 for
    // the token as eight bytes.
    if (m_sessionToken == -1)
        out.WriteUtf8AsCp1252(m_user.CStr(), m_user.Length());
    else
        out.WriteU64(uint64_t(m_sessionToken));
    if (game)
        WriteGameBody(out);
    else
        WriteLobbyBody(out);
    // Must come after the last body field, since anything written later would go in the clear.
    EncryptTail(out, m_seeds, tailStart);
    if (!message->EndBody() || !m_connection->Enqueue(message) || !m_connection->Flush()) {
        SetResult(kResultSendFailed);
        return false;
    }
    // The ciphers start from the seeds the server was sent under RSA, and only once the login
    // block itself has been flushed.
    m_connection->InstallCiphers(m_seeds);
    sent = true;
    return true;
}

// Writes the fields in the clear, then has EncryptRsa encipher the buffer in place. Each failure
// sets a result here, so the caller only has to return.
bool LoginManager::BuildMainRsaBlock(PacketBuffer& rsa)
{
    WriteRsaHead(rsa);
    WriteAuthenticatorField(rsa, m_authenticatorCode, m_trust, m_rememberedPresent, m_rememberedValue);
    // In a recovery the block ends with the authenticator field: the account value and the session
    // random are left out along with the credentials.
    if (m_host.CurrentMode() != kModeConnectionLost) {
        rsa.WriteU8(m_tokenMode ? 1 : 0);
        if (m_tokenMode)
            rsa.WriteCString(m_loginToken.CStr(), m_loginToken.Length());
        else
            rsa.WriteUtf8AsCp1252(m_password.CStr(), m_password.Length());
        rsa.WriteU64(m_secondAccountValue);
        rsa.WriteU64(m_clientSessionRandom);
    }
    // The writes above are not checked one by one; an overflow shows up here as the buffer's
    // error. It is treated like a message too large for the key, so both end in
    // kResultCredentialsTooLong.
    RsaStatus status = rsa.HasError() ? RsaStatus::MessageTooLarge : EncryptRsa(rsa, m_key);
    if (status != RsaStatus::Ok) {
        // The password is never reported, only that the block could not be made.
        Report(nullptr, __FILE__, __LINE__, "login: the credentials do not fit the login key's block");
        SetResult(status == RsaStatus::MessageTooLarge ? kResultCredentialsTooLong : kResultSendFailed);
        return false;
    }
    return true;
}

// Sends the seeds that SendLoginBlock later reuses on the account route. Unlike that method it
// enciphers no tail, installs no ciphers and sets no result: on false the caller has to do that.
bool LoginManager::SendAccountLogin()
{
    m_connection->ClearSendQueue();
    const ClientProtEntry& entry = LoginProt::AccountLogin;
    SharedPtr<ClientMessage> message = ClientMessage::CreateForLogin(entry, entry.sizeKind, nullptr);
    if (!message)
        return false;
    PacketBuffer rsa(kRsaWorkBytes, ByteArray::Storage::Heap);
    WipeOnExit wipe { rsa };
    WriteRsaHead(rsa);
    WriteAuthenticatorField(rsa, m_authenticatorCode, m_trust, m_rememberedPresent, m_rememberedValue);
    // Only the low byte goes: profile 3 is sent as 3, and no profile (-1) as 255.
    rsa.WriteU8(uint32_t(m_profileIndex) & 0xFF);
    rsa.WriteU8(m_details.languageId);
    rsa.WriteU32(uint32_t(m_details.parameter7));
    for (int i = 0; i < 5; ++i)
        rsa.WriteU32(m_random->Next());
    rsa.WriteU64(m_clientSessionRandom);
    rsa.WriteU8(m_details.gameId);
    rsa.WriteU8(uint32_t(NextRandom(255)));
    if (rsa.HasError() || EncryptRsa(rsa, m_key) != RsaStatus::Ok) {
        Report(nullptr, __FILE__, __LINE__, "login: the account login does not fit the login key's block");
        return false;
    }
    PacketBuffer& out = message->Buffer();
    message->BeginBody();
    out.WriteU32(kBuild);
    out.WriteU32(kSubBuild);
    if (m_kind == GameLogin)
        out.WriteU8(m_reconnecting ? 1 : 0);
    out.WriteBytes(rsa.Data(), size_t(rsa.Position()));
    return message->EndBody() && m_connection->Enqueue(message) && m_connection->Flush();
}

// The fields carry no tags, so their order and widths are the format itself; a change here needs
// the same change in the server's reader.
void LoginManager::WriteGameBody(PacketBuffer& out)
{
    const LoginDetails& d = m_details;
    out.WriteU8(d.displayMode);
    out.WriteU16(d.windowWidth);
    out.WriteU16(d.windowHeight);
    out.WriteU8(d.graphicsOption);
    out.WriteBytes(d.installId.data(), d.installId.size());
    WriteText(out, d.parameter10);
    out.WriteU32(uint32_t(d.parameter7));
    // The length travels in one byte, so the settings block may hold at most 255 bytes.
    out.WriteU8(uint32_t(d.graphicsSettings.size()));
    out.WriteBytes(d.graphicsSettings.data(), d.graphicsSettings.size());
    WriteMachineInfo(out, d.machine);
    out.WriteU32(d.changeCount);
    // Two 32-bit parameters share one 64-bit field, the first in the high half. The casts to
    // uint32_t stop sign extension: 2 and -1 give 0x00000002FFFFFFFF, where a sign-extended -1
    // would overwrite the 2.
    out.WriteU64((uint64_t(uint32_t(d.parameter34)) << 32) | uint32_t(d.parameter18));
    out.WriteU64((uint64_t(uint32_t(d.parameter52)) << 32) | uint32_t(d.parameter51));
    WriteText(out, d.parameter32);
    // A presence byte goes first, and the text follows only when there is one.
    out.WriteU8(d.parameter19.IsEmpty() ? 0 : 1);
    if (!d.parameter19.IsEmpty())
        WriteText(out, d.parameter19);
    out.WriteU8(1);
    out.WriteU8(d.parameter23);
    out.WriteU8(d.clientId);
    out.WriteU8(d.ClientIdMarker());
    out.WriteU32(uint32_t(d.parameter28));
    WriteText(out, d.parameter29);
    out.WriteU8(d.worldDiffers ? 1 : 0);
    out.WriteU16(uint16_t(d.lobbyWorldId));
    for (uint32_t word : d.archiveWords)
        out.WriteU32(word);
}

// Carries many of the game body's fields in another order, so the two writers cannot share a
// sequence.
void LoginManager::WriteLobbyBody(PacketBuffer& out)
{
    const LoginDetails& d = m_details;
    out.WriteU8(d.gameId);
    out.WriteU8(d.languageId);
    out.WriteU8(d.displayMode);
    out.WriteU16(d.windowWidth);
    out.WriteU16(d.windowHeight);
    out.WriteU8(d.graphicsOption);
    out.WriteBytes(d.installId.data(), d.installId.size());
    WriteText(out, d.parameter10);
    out.WriteU8(uint32_t(d.graphicsSettings.size()));
    out.WriteBytes(d.graphicsSettings.data(), d.graphicsSettings.size());
    WriteMachineInfo(out, d.machine);
    out.WriteU32(d.changeCount);
    WriteText(out, d.parameter32);
    out.WriteU32(uint32_t(d.parameter7));
    out.WriteU32(uint32_t(d.parameter28));
    WriteText(out, d.parameter29);
    out.WriteU8(d.clientId);
    out.WriteU8(d.ClientIdMarker());
    // Environment byte: a single-sign-on client (ids 7 and 8, or tokens from the launcher)
    // outside environment 4; in token mode only for a polling or social login's token.
    bool singleSignOn = d.clientId == 7 || d.clientId == 8 || m_environmentTokens;
    // For example, client 7 outside environment 4 gives 1 with a password. In token mode it stays
    // 1 on route 2 or 4 and falls back to 0 on other routes.
    uint8_t environmentByte = singleSignOn && d.environment != 4 ? 1 : 0;
    if (m_tokenMode && m_route != kRoutePolling && m_route != kRouteSocial)
        environmentByte = 0;
    out.WriteU8(environmentByte);
    for (uint32_t word : d.archiveWords)
        out.WriteU32(word);
}

} // namespace hvn
