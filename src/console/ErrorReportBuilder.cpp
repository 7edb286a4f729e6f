/*
 * Turns one error into a key, a URL and a form body. RebaseTrace makes the captured addresses
 * independent of where the modules were loaded, BuildReportPacket lays out message, stack, extra
 * data and mode in one buffer, and BuildReportBody encodes that buffer as text. ReportKey works on
 * the absolute addresses instead, so the same error can get a different key in another run of the
 * process.
 */
#include "console/ErrorReportBuilder.h"

#include "core/BuildNumber.h"
#include "console/ErrorReportInfo.h"
#include "core/Assertions.h"
#include "core/Base64.h"
#include "core/FormEncoding.h"
#include "core/TextEncoding.h"

#include <cstring>

#include <dlfcn.h>
#include <link.h>
#include <zlib.h>

namespace hvn {
namespace {

uint64_t ModuleRelative(uint64_t address)
{
    // The loader's object lookup is a lock-free search of its module table and is safe in a
    // signal handler; dladdr also searches symbols and costs far more per frame.
    dl_find_object found{};
    // l_addr is the load bias, which is zero for an executable linked at a fixed address; the
    // offset then equals the address itself.
    if (address != 0 && _dl_find_object(reinterpret_cast<void*>(address), &found) == 0 && found.dlfo_link_map != nullptr)
        return address - static_cast<uint64_t>(found.dlfo_link_map->l_addr);
    Dl_info info{};
    if (address != 0 && dladdr(reinterpret_cast<void*>(address), &info) != 0 && info.dli_fbase != nullptr)
        return address - reinterpret_cast<uint64_t>(info.dli_fbase);
    return address;
}

void AppendEncoded(String& url, const char* text)
{
    FormEncodeAppend(url, text, strnlen(text, 4096));
}

} // namespace

uint16_t ReportModeForClient(int32_t clientId)
{
    if (clientId == 7)
        return 2;
    if (clientId == 8)
        return 3;
    return 0;
}

uint32_t ReportKey(std::string_view message, const StackTraceRecord* trace)
{
    uint32_t key = 0;
    if (!message.empty())
        key = static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(message.data()),
                                          static_cast<uInt>(message.size())));
    if (trace != nullptr) {
        for (int32_t i = 0; i < trace->count && i < kMaxStackFrames; ++i) {
            // The rotation makes the order of frames count. With an empty message, frames 1 then 2
            // give 0x01000002, while 2 then 1 give 0x02000001.
            key = (key >> 8) | (key << 24);
            key ^= static_cast<uint32_t>(trace->slots[i]);
        }
    }
    return key;
}

void RebaseTrace(const StackTraceRecord& trace, RebasedTrace& out)
{
    // The count is held between 0 and kMaxStackFrames, so that the loops here and the writers that
    // later rely on it stay inside offsets.
    out.count = trace.count < 0 ? 0 : (trace.count > kMaxStackFrames ? kMaxStackFrames : trace.count);
    out.entryOffset = ModuleRelative(reinterpret_cast<uint64_t>(EntryFunctionAddress()));
    for (int32_t i = 0; i < out.count; ++i)
        out.offsets[i] = ModuleRelative(trace.slots[i]);
    // Clears the tail, so that a reused out keeps no frames of an earlier, longer trace.
    for (int32_t i = out.count; i < kMaxStackFrames; ++i)
        out.offsets[i] = 0;
}

String BuildReportUrl(const ErrorReportFields& fields, uint64_t timeStampMs)
{
    String url;
    url.Reserve(1024);
    // The base URL goes in as it stands, because encoding would spoil its scheme and slashes; the
    // token and names are free text and are encoded.
    url.AppendCString(fields.baseUrl);
    url.AppendCString("/kilnclienterror.ws?clientToken=");
    AppendEncoded(url, fields.clientToken);
    url.AppendFormat("&timeStamp=%llu&c=%d&cs=%d&kiln=", static_cast<unsigned long long>(timeStampMs),
                     kClientBuildNumber, kClientSubBuildNumber);
    AppendEncoded(url, fields.systemName);
    url.AppendCString("&u=");
    AppendEncoded(url, fields.userName);
    url.AppendFormat("&cid=%d&devbuild=%d", fields.clientId, 0);
    return url;
}

PacketBuffer BuildReportPacket(const ErrorReportFields& fields, std::string_view message, const RebasedTrace* trace)
{
    bool withStack = trace != nullptr && trace->count > 0;
    size_t capacity = Utf8CodePointCount(message.data(), message.size()) + 2 + fields.extraLength + 4;
    // Beyond the 16-bit frame count, a stack costs one size byte, the 8-byte entry offset and the
    // closing zero, hence 10: three frames add 34 bytes.
    if (withStack)
        capacity += 8 * static_cast<size_t>(trace->count) + 10;
    PacketBuffer packet(capacity);
    packet.WriteUtf8AsCp1252(message.data(), message.size());
    if (withStack) {
        packet.WriteU16(static_cast<uint32_t>(trace->count));
        packet.WriteU8(8); // the size of one address
        packet.WriteU64(trace->entryOffset);
        for (int32_t i = 0; i < trace->count; ++i)
            packet.WriteU64(trace->offsets[i]);
        packet.WriteU8(0); // ends the stack part
    } else {
        packet.WriteU16(0);
    }
    packet.WriteU16(fields.extraLength);
    packet.WriteBytes(fields.extra, fields.extraLength);
    packet.WriteU16(fields.mode);
    KILN_VERIFY(!packet.HasError() && packet.Position() == capacity);
    return packet;
}

String BuildReportBody(const PacketBuffer& packet)
{
    String body;
    // Room for "data=" and four digits for every three bytes begun: a 10-byte packet needs 5 + 16.
    body.Reserve(5 + (packet.Length() + 2) / 3 * 4);
    body.AppendCString("data=");
    Base64Encode(body, packet.Data(), packet.Length(), Base64Codec::Instance().VariantAlphabet());
    return body;
}

} // namespace hvn
