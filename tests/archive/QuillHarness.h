#pragma once
// Drives the archive worker from a test: builds its messages, collects what it posts and ticks it
// on a clock the test owns, against the stand-in servers of tools/.

#include "archive/QuillMessages.h"
#include "archive/QuillWorker.h"
#include "support/TreePaths.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace hvn::test {

using QBytes = std::vector<uint8_t>;

inline QBytes ReadTreeFile(const std::string& name)
{
    std::ifstream in(std::string(KILN_QUILL_TREE) + "/" + name, std::ios::binary);
    return QBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One served file of the fixture tree, as the manifest lists it.
struct ServedFile {
    int32_t crc = 0;
    QBytes digest;
    QBytes container;
    QBytes expect;
    bool hasExpect = false;
};

inline std::map<std::pair<int, int>, ServedFile> ReadManifest()
{
    std::map<std::pair<int, int>, ServedFile> files;
    std::istringstream lines(std::string([] {
        QBytes text = ReadTreeFile("manifest.txt");
        return std::string(text.begin(), text.end());
    }()));
    int archive = 0;
    int group = 0;
    long long crc = 0;
    std::string digestHex;
    std::string expect;
    while (lines >> archive >> group >> crc >> digestHex >> expect) {
        ServedFile file;
        file.crc = int32_t(crc);
        for (size_t i = 0; i + 1 < digestHex.size(); i += 2)
            file.digest.push_back(uint8_t(std::stoi(digestHex.substr(i, 2), nullptr, 16)));
        file.container = ReadTreeFile(std::to_string(archive) + "/" + std::to_string(group));
        if (expect != "-") {
            file.expect = ReadTreeFile("expect/" + expect);
            file.hasExpect = true;
        }
        files[{ archive, group }] = std::move(file);
    }
    return files;
}

class MessageWriter {
public:
    MessageWriter& U8(uint32_t v)
    {
        bytes.push_back(uint8_t(v));
        return *this;
    }
    MessageWriter& U16(uint32_t v) { return U8(v >> 8).U8(v); }
    MessageWriter& U32(uint32_t v) { return U8(v >> 24).U8(v >> 16).U8(v >> 8).U8(v); }
    MessageWriter& Text(const std::string& text)
    {
        bytes.insert(bytes.end(), text.begin(), text.end());
        return U8(0);
    }
    MessageWriter& Raw(const QBytes& raw)
    {
        bytes.insert(bytes.end(), raw.begin(), raw.end());
        return *this;
    }
    QBytes bytes;
};

inline const std::string HandshakeText = "kiln-test";
inline constexpr uint8_t HandshakeLocale = 2;

// The handshake as the application builds it: 15, n + 10, build 921, sub-build 1, the text, 0,
// the locale id.
inline QBytes HandshakeBytes()
{
    return MessageWriter().U8(15).U8(uint32_t(HandshakeText.size() + 10)).U32(921).U32(1).Text(HandshakeText)
        .U8(HandshakeLocale).bytes;
}

// The bytes of an encoded message, as a test sends or compares them.
template<typename Message>
QBytes Encoded(const Message& message)
{
    MessageRef buffer = EncodeQuillMessage(message);
    return QBytes(buffer->Data(), buffer->Data() + buffer->Length());
}

inline QuillAddresses Addresses(const std::string& primary, const std::string& base, const std::string& alternate)
{
    QuillAddresses addresses;
    addresses.primary = primary.c_str();
    addresses.base = base.c_str();
    addresses.alternate = alternate.c_str();
    return addresses;
}

inline QBytes ConfigureMessage(const std::string& primary, const std::string& base, const std::string& alternate)
{
    QuillConfigureMessage message;
    message.addresses = Addresses(primary, base, alternate);
    message.gameId = 0;
    message.handshake = HandshakeBytes();
    message.keyCount = 31;
    return Encoded(message);
}

inline QBytes ReconfigureMessage(const std::string& primary, const std::string& base, const std::string& alternate)
{
    QuillReconfigureMessage message;
    message.addresses = Addresses(primary, base, alternate);
    return Encoded(message);
}

inline QBytes MasterIndexRequest(QuillMasterIndexRoute route)
{
    return Encoded(QuillMasterIndexRequest { route });
}

// A group request with the defaults the tests share: group 7 of archive 2, one file, version 3,
// class 1; a CRC of 0 stands for "the served file's CRC" where a test fills it in.
struct GroupAsk : QuillGroupRequest {
    GroupAsk()
    {
        archive = 2;
        group = 7;
        fileCount = 1;
        crc = 0;
        version = 3;
        requestClass = 1;
    }
};

inline QBytes GroupMessage(const QuillGroupRequest& ask)
{
    return Encoded(ask);
}

inline QuillDigest DigestOf(const QBytes& bytes)
{
    QuillDigest digest {};
    std::copy_n(bytes.begin(), std::min(bytes.size(), digest.size()), digest.begin());
    return digest;
}

inline QBytes IndexMessage(int archive, int32_t crc, const QBytes& digest)
{
    QuillArchiveIndexRequest message;
    message.archive = uint8_t(archive);
    message.crc = uint32_t(crc);
    message.digest = DigestOf(digest);
    return Encoded(message);
}

inline QBytes GroupFailure(int archive, uint32_t group, bool urgent, uint8_t code)
{
    QuillGroupReply reply;
    reply.archive = uint8_t(archive);
    reply.group = group;
    reply.urgent = urgent;
    reply.status = code;
    return Encoded(reply);
}

inline QBytes IndexFailure(int archive, uint8_t code)
{
    QuillArchiveIndexReply reply;
    reply.archive = uint8_t(archive);
    reply.status = code;
    return Encoded(reply);
}

inline QBytes MasterIndexFailure(QuillMasterIndexRoute route, const char* why = "")
{
    QuillMasterIndexReply reply;
    reply.route = route;
    reply.failure = String(why);
    return Encoded(reply);
}

// Decodes a posted message of the given struct; false when it is of another kind or malformed.
// Spans of the decoded message point into `bytes`.
template<typename Message>
bool DecodeAs(const QBytes& bytes, Message& message)
{
    PacketBuffer buffer = PacketBuffer::View(bytes.data(), bytes.size());
    return message.Decode(buffer);
}

// The decoded group result; every field zero when the message is not one.
inline QuillGroupReply GroupResultOf(const QBytes& bytes)
{
    QuillGroupReply reply;
    if (!DecodeAs(bytes, reply))
        return QuillGroupReply {};
    return reply;
}

inline uint32_t U32At(const QBytes& bytes, size_t at)
{
    return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
}

class QuillHarness {
public:
    QuillHarness()
        : worker(QuillWorker::Create([this](PacketBuffer& message) {
            messages.emplace_back(message.Data(), message.Data() + message.Length());
        }))
    {
    }

    void Send(const QBytes& bytes)
    {
        PacketBuffer message = PacketBuffer::FromBytes(bytes.data(), bytes.size());
        worker->HandleMessage(message);
    }

    // Ticks every 5 ms of test time (and a millisecond of real time, for the sockets) until the
    // condition holds; false after ten seconds of real time.
    bool TickUntil(const std::function<bool()>& condition)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            worker->Tick(now);
            if (condition())
                return true;
            now += 5;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // The first posted message that the predicate accepts, or null.
    const QBytes* Find(const std::function<bool(const QBytes&)>& accept) const
    {
        for (const QBytes& message : messages) {
            if (accept(message))
                return &message;
        }
        return nullptr;
    }

    bool WaitFor(const std::function<bool(const QBytes&)>& accept)
    {
        return TickUntil([&] { return Find(accept) != nullptr; });
    }

    bool HasStatus(int32_t attempt, int32_t code) const
    {
        return Find([&](const QBytes& m) {
            QuillStatusMessage status;
            return DecodeAs(m, status) && status.attempt == attempt && status.code == code;
        }) != nullptr;
    }

    bool Connect() { return TickUntil([&] { return worker->State() == QuillWorker::Connected; }); }

    static bool IsGroupResult(const QBytes& m, int archive, uint32_t group)
    {
        QuillGroupReply reply;
        return DecodeAs(m, reply) && reply.archive == archive && reply.group == group;
    }

    // Whether the message is of the kind, without decoding it.
    static bool IsKind(const QBytes& m, QuillMessageKind kind) { return !m.empty() && QuillMessageKind(m[0]) == kind; }

    std::shared_ptr<QuillWorker> worker;
    std::vector<QBytes> messages;
    uint64_t now = 1000000;
};

} // namespace hvn::test
