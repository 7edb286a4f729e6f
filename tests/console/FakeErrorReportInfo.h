/*
 * Plays both ends of an error report, so that a test can have one sent and then read it back. The
 * fake info answers from plain fields, the transport stores each URL and body under a lock, and
 * DecodeBody reads such a body field by field in packet order. Offsets found there can go to
 * Addr2Line, which looks them up in the running executable itself.
 */
#pragma once
// An ErrorReportInfo with settable fields and a transport that keeps what it was given.

#include "console/ErrorReportInfo.h"
#include "console/ErrorReportTransport.h"

#include "core/Base64.h"
#include "core/PacketBuffer.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

namespace kiln_test {

class FakeErrorReportInfo : public hvn::ErrorReportInfo {
public:
    hvn::String BaseUrl() override { return hvn::String(baseUrl.c_str()); }
    hvn::String ClientToken() override { return hvn::String(clientToken.c_str()); }
    hvn::String SystemName() override { return hvn::String("KILN-Linux"); }
    int32_t ClientId() override { return clientId; }
    hvn::String UserName() override { return hvn::String(userName.c_str()); }
    uint16_t ReportMode() override { return hvn::ReportModeForClient(clientId); }
    // Replaces what out held; nothing is appended.
    void WriteExtraData(std::vector<uint8_t>& out) override { out = extra; }

    std::string baseUrl = "http://127.0.0.1:1";
    std::string clientToken = "tok en";
    std::string userName;
    int32_t clientId = 7;
    std::vector<uint8_t> extra = {0xAA, 0xBB, 0xCC};
};

struct PostedReport {
    std::string url;
    std::string body;
};

class CapturingTransport : public hvn::ErrorReportTransport {
public:
    void Post(const hvn::String& url, const hvn::String& body) override
    {
        std::lock_guard lock(mutex);
        posts.push_back({url.CStr(), body.CStr()});
    }
    // Returns a copy made under the lock, so the caller can walk it while more posts arrive.
    std::vector<PostedReport> Posts()
    {
        std::lock_guard lock(mutex);
        return posts;
    }

    std::mutex mutex;
    std::vector<PostedReport> posts;
};

// The URL without its time stamp, which differs between two reports of one failure.
inline std::string WithoutTimeStamp(const std::string& url)
{
    size_t start = url.find("&timeStamp=");
    size_t end = url.find('&', start + 1);
    return start == std::string::npos ? url : url.substr(0, start) + url.substr(end);
}


inline std::string ExePath()
{
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    // readlink adds no terminating zero, so its result gives the length; a failure gives an empty
    // path.
    return n > 0 ? std::string(path, size_t(n)) : std::string();
}

// Function names that addr2line gives for the module offsets.
inline std::vector<std::string> Addr2Line(const std::vector<uint64_t>& offsets)
{
    std::string command = "addr2line -f -C -e '" + ExePath() + "'";
    for (uint64_t offset : offsets) {
        char hex[32];
        std::snprintf(hex, sizeof hex, " 0x%llx", static_cast<unsigned long long>(offset));
        command += hex;
    }
    std::vector<std::string> names;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return names;
    char line[4096];
    bool functionLine = true;
    while (std::fgets(line, sizeof line, pipe)) {
        // With -f, addr2line prints the function and then the source position for an offset, so
        // every second line is dropped.
        if (functionLine)
            names.emplace_back(line, strcspn(line, "\n"));
        functionLine = !functionLine;
    }
    pclose(pipe);
    return names;
}


// The parts of a posted body: "data=" and the Base64 packet.
struct DecodedReport {
    // True only when the body was read to its last byte without an error; otherwise the other
    // fields may be partly filled.
    bool sound = false;
    std::string message;
    uint64_t entryOffset = 0;
    std::vector<uint64_t> offsets;
    std::vector<uint8_t> extra;
    uint16_t mode = 0;
};

inline DecodedReport DecodeBody(const std::string& body)
{
    DecodedReport report;
    if (body.rfind("data=", 0) != 0)
        return report;
    std::string text = body.substr(5);
    // Four characters hold at most three bytes: 8 characters need 6 and get 8 * 3 / 4 + 3 = 9. The
    // decoded length then trims the vector.
    std::vector<uint8_t> bytes(text.size() * 3 / 4 + 3);
    bytes.resize(hvn::Base64Codec::Instance().Decode(text.data(), text.size(), bytes.data(), bytes.size()));
    hvn::PacketBuffer in = hvn::PacketBuffer::View(bytes.data(), bytes.size());
    hvn::String message;
    in.ReadString(message);
    report.message = message.CStr();
    uint16_t count = in.ReadU16();
    // A count of zero leaves out this whole block: a byte that must be 8, the entry offset, the
    // 64-bit offsets and a closing zero byte.
    if (count > 0) {
        bool eight = in.ReadU8() == 8;
        report.entryOffset = in.ReadU64();
        for (uint16_t i = 0; i < count; ++i)
            report.offsets.push_back(in.ReadU64());
        if (!eight || in.ReadU8() != 0)
            return report;
    }
    report.extra.resize(in.ReadU16());
    in.ReadBytes(report.extra.data(), report.extra.size());
    report.mode = in.ReadU16();
    report.sound = !in.HasError() && in.Remaining() == 0;
    return report;
}

} // namespace kiln_test
