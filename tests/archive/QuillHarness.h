#pragma once
// Drives the archive worker from a test: builds its messages, collects what it posts and ticks it
// on a clock the test owns, against the stand-in servers of tools/.

#include "archive/QuillMessages.h"
#include "archive/QuillWorker.h"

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

inline QBytes ConfigureMessage(const std::string& primary, const std::string& base, const std::string& alternate)
{
    QBytes handshake = HandshakeBytes();
    return MessageWriter().U8(2).Text(primary).Text(base).Text(alternate).U8(0).U16(uint32_t(handshake.size()))
        .Raw(handshake).U16(31).bytes;
}

struct GroupAsk {
    int archive = 2;
    uint32_t group = 7;
    uint32_t fileCount = 1;
    uint8_t contentKind = 0;
    uint8_t flags = 0;
    int32_t crc = 0;
    int32_t version = 3;
    uint8_t requestClass = 1;
    QBytes digest;
};

inline QBytes GroupMessage(const GroupAsk& ask)
{
    MessageWriter w;
    w.U8(30).U8(uint32_t(ask.archive)).U32(ask.group).U32(ask.fileCount).U8(ask.contentKind).U8(ask.flags)
        .U32(uint32_t(ask.crc)).U32(uint32_t(ask.version)).U8(ask.requestClass);
    if (ask.flags & QuillFlagDigest)
        w.Raw(ask.digest);
    return w.bytes;
}

inline QBytes IndexMessage(int archive, int32_t crc, const QBytes& digest)
{
    return MessageWriter().U8(20).U8(uint32_t(archive)).U32(uint32_t(crc)).Raw(digest).bytes;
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

    // Status messages: kind 6, attempt, code.
    bool HasStatus(int32_t attempt, int32_t code) const
    {
        return Find([&](const QBytes& m) {
            return m.size() == 9 && m[0] == 6 && int32_t(U32At(m, 1)) == attempt && int32_t(U32At(m, 5)) == code;
        }) != nullptr;
    }

    bool Connect() { return TickUntil([&] { return worker->State() == QuillWorker::Connected; }); }

    static bool IsGroupResult(const QBytes& m, int archive, uint32_t group)
    {
        return m.size() >= 8 && m[0] == 30 && m[1] == archive && U32At(m, 2) == group;
    }

    std::shared_ptr<QuillWorker> worker;
    std::vector<QBytes> messages;
    uint64_t now = 1000000;
};

} // namespace hvn::test
