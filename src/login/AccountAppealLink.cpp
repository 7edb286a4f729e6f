/*
 * Runs a two-request exchange with the web service that ends in one numeric state. Collect starts
 * it for a new account text and later hands out the result, while Update polls whichever request
 * exists, first the key request and then the sealed one. SendSealedRequest turns the first answer
 * into the second request, and OnAnswer maps the second answer to a final state. The steps share
 * m_state and m_xteaKey; the key must outlive the sending because the answer is decrypted with it
 * too.
 */
#include "login/AccountAppealLink.h"

#include "core/Base64.h"
#include "core/FormEncoding.h"
#include "core/PacketBuffer.h"
#include "core/TextEncoding.h"
#include "login/SecureRandom.h"
#include "login/WebLinks.h"
#include "net/BlockCiphers.h"
#include "net/HttpRequest.h"

#include <cstring>
#include <vector>

namespace hvn {

namespace {

constexpr const char* kAppealPage = "m=accountappeal/login.ws";
constexpr const char* kAppealDestination = "passwordchoice.ws";
constexpr size_t kSealedBlockBytes = 128;

// XTEA decryption in place, each 8-byte block on its own, with words read big-endian. A tail
// shorter than 8 bytes stays as it came: of 20 bytes, two blocks are decrypted and the last 4 are
// untouched.
void DecryptXteaBlocks(uint8_t* bytes, size_t length, const uint32_t (&key)[4])
{
    constexpr uint32_t kDelta = 0x9E3779B9;
    for (size_t at = 0; at + 8 <= length; at += 8) {
        uint8_t* p = bytes + at;
        uint32_t y = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        uint32_t z = uint32_t(p[4]) << 24 | uint32_t(p[5]) << 16 | uint32_t(p[6]) << 8 | p[7];
        // Decryption runs the 32 rounds backwards, so the sum starts at its final value, 32 times
        // the delta modulo 2^32 (0xC6EF3720), and z is undone before y.
        uint32_t sum = kDelta * 32;
        for (int round = 0; round < 32; ++round) {
            z -= (((y << 4) ^ (y >> 5)) + y) ^ (sum + key[(sum >> 11) & 3]);
            sum -= kDelta;
            y -= (((z << 4) ^ (z >> 5)) + z) ^ (sum + key[sum & 3]);
        }
        for (int i = 0; i < 4; ++i) {
            p[i] = uint8_t(y >> (24 - 8 * i));
            p[4 + i] = uint8_t(z >> (24 - 8 * i));
        }
    }
}

bool BodyIs(const HttpRequest& request, const char* text)
{
    size_t n = std::strlen(text);
    return request.body.Size() == n && std::memcmp(request.body.Data(), text, n) == 0;
}

} // namespace

AccountAppealLink::AccountAppealLink(const ClientParams& params, const RsaKey& key, ClientIdentity identity)
    : m_params(params)
    , m_key(key)
    , m_identity(std::move(identity))
{
}

AccountAppealLink::~AccountAppealLink()
{
    std::memset(m_xteaKey, 0, sizeof m_xteaKey);
}

size_t AccountAppealLink::PayloadSize(const String& accountText)
{
    size_t withNul = Utf8CodePointCount(accountText.CStr(), accountText.Length());
    // Rounds up to whole XTEA blocks: 9 becomes 16, while 8 stays 8.
    return (withNul + 7) & ~size_t(7);
}

std::unique_ptr<HttpRequest> AccountAppealLink::Start(const String& url)
{
    auto request = std::make_unique<HttpRequest>();
    request->Init(0);
    request->timeout = m_timeoutSeconds;
    request->StartAsync(url, String());
    return request;
}

bool AccountAppealLink::Collect(const String& accountText, int32_t& finalState)
{
    // The stored account text marks which exchange is current. Another text replaces a running
    // exchange, and an empty text while idle equals the cleared m_account, so nothing starts and
    // Idle is handed out.
    if (!(accountText.Length() == m_account.Length()
          && std::memcmp(accountText.CStr(), m_account.CStr(), accountText.Length()) == 0)) {
        m_account = accountText;
        String url = BuildWebUrl(m_params, "services", false);
        url.AppendFormat("%s?data1=req", kAppealPage);
        m_keyRequest = Start(url);
        m_sealedRequest.reset();
        m_state = Running;
    }
    if (m_state == Running)
        return true;
    finalState = m_state;
    m_state = Idle;
    m_keyRequest.reset();
    m_sealedRequest.reset();
    // Clearing the text lets the same account start a new exchange on the next call.
    m_account.Clear();
    return false;
}

void AccountAppealLink::Update()
{
    if (m_state != Running)
        return;
    // The request that exists tells the step, so SendSealedRequest must drop the key request once
    // the sealed one is started.
    if (m_keyRequest) {
        if (m_keyRequest->State() == HttpState::Failed) {
            m_state = Failed;
            m_keyRequest.reset();
        } else if (m_keyRequest->State() == HttpState::Succeeded) {
            SendSealedRequest();
        }
    } else if (m_sealedRequest) {
        if (m_sealedRequest->State() == HttpState::Failed) {
            m_state = Failed;
            m_sealedRequest.reset();
        } else if (m_sealedRequest->State() == HttpState::Succeeded) {
            OnAnswer();
        }
    }
}

void AccountAppealLink::SendSealedRequest()
{
    PacketBuffer material = PacketBuffer::View(m_keyRequest->body.Data(), m_keyRequest->body.Size());
    uint32_t a = material.ReadU32();
    uint32_t b = material.ReadU32();
    if (material.HasError()) {
        // Fewer than the eight bytes of key material: no key to seal with.
        m_keyRequest.reset();
        m_state = Failed;
        return;
    }
    // Half the key is drawn here and half comes from the service; the first RSA block carries all
    // four words.
    m_xteaKey[0] = SecureRandomInt();
    m_xteaKey[1] = SecureRandomInt();
    m_xteaKey[2] = a;
    m_xteaKey[3] = b;

    PacketBuffer first(kSealedBlockBytes, ByteArray::Storage::Heap);
    first.WriteU8(10);
    for (int i = 0; i < 4; ++i)
        first.WriteU32(SecureRandomInt());
    for (uint32_t word : m_xteaKey)
        first.WriteU32(word);
    first.WriteU32(0);
    first.WriteU32(0);
    for (int i = 0; i < 4; ++i)
        first.WriteU32(SecureRandomInt());

    PacketBuffer second(kSealedBlockBytes, ByteArray::Storage::Heap);
    second.WriteU8(10);
    for (int i = 0; i < 3; ++i)
        second.WriteU32(SecureRandomInt());
    for (int i = 0; i < 3; ++i)
        second.WriteU32(m_identity.nextRandom ? m_identity.nextRandom() : 0);
    second.WriteU16((m_identity.nextRandom ? m_identity.nextRandom() : 0) & 0xFFFF);
    second.WriteBytes(m_identity.uniqueId.data(), m_identity.uniqueId.size());
    second.WriteU32(SecureRandomInt());
    second.WriteU32(SecureRandomInt());

    size_t payloadSize = PayloadSize(m_account);
    PacketBuffer payload(payloadSize + 8, ByteArray::Storage::Heap);
    payload.WriteUtf8AsCp1252(m_account.CStr(), m_account.Length());
    // Zero padding fills the text to the block multiple; a text that takes more than payloadSize
    // bytes fails the position check below.
    while (size_t(payload.Position()) < payloadSize)
        payload.WriteU8(0);

    // EncryptRsa works in place, and Position afterwards is the sealed length that goes into the
    // blob.
    if (EncryptRsa(first, m_key) != RsaStatus::Ok || EncryptRsa(second, m_key) != RsaStatus::Ok
        || payload.HasError() || size_t(payload.Position()) != payloadSize) {
        m_keyRequest.reset();
        m_state = Failed;
        return;
    }
    EncryptXtea(payload, m_xteaKey, 0, payloadSize);

    // Framing takes 5 bytes: the leading 2, a length byte per RSA block and two bytes for the
    // payload size. With two 128-byte blocks and a 16-byte payload that makes 277 of the 280
    // allocated.
    PacketBuffer blob(2 * kSealedBlockBytes + payloadSize + 8, ByteArray::Storage::Heap);
    blob.WriteU8(2);
    blob.WriteU8(uint32_t(first.Position()));
    blob.WriteBytes(first.Data(), size_t(first.Position()));
    blob.WriteU8(uint32_t(second.Position()));
    blob.WriteBytes(second.Data(), size_t(second.Position()));
    blob.WriteU16(uint32_t(payloadSize));
    blob.WriteBytes(payload.Data(), payloadSize);

    String base64;
    Base64Encode(base64, blob.Data(), size_t(blob.Position()), Base64Codec::Instance().StandardAlphabet());
    String url = BuildWebUrl(m_params, "services", false);
    // Base64 can contain +, / and =, which have their own meaning in a query, hence the form
    // encoding.
    url.AppendFormat("%s?data2=%s&dest=%s", kAppealPage, FormEncode(base64).CStr(), kAppealDestination);
    m_sealedRequest = Start(url);
    m_keyRequest.reset();
}

void AccountAppealLink::OnAnswer()
{
    HttpRequest& request = *m_sealedRequest;
    // The fixed answers arrive as plain text and are tested first; anything else is taken as the
    // encrypted page address.
    if (BodyIs(request, "RELOAD")) {
        m_state = Reload;
    } else if (BodyIs(request, "OFFLINE")) {
        m_state = Offline;
    } else if (BodyIs(request, "Not permitted for social network accounts.")) {
        m_state = SocialAccount;
    } else if (BodyIs(request, "WRONG")) {
        m_state = Wrong;
    } else {
        std::vector<uint8_t> bytes(request.body.Data(), request.body.Data() + request.body.Size());
        DecryptXteaBlocks(bytes.data(), bytes.size(), m_xteaKey);
        // The text ends at its NUL or at the end of the answer, whichever comes first.
        size_t end = 0;
        while (end < bytes.size() && bytes[end] != 0)
            ++end;
        String url;
        Cp1252ToUtf8(reinterpret_cast<const char*>(bytes.data()), end, url);
        m_state = OpenUrlInBrowser(url) ? Opened : Failed;
    }
    m_sealedRequest.reset();
}

} // namespace hvn
