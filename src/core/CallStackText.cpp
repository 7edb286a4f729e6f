/*
 * Resolves raw return addresses through dladdr into fixed-size frames, then lays those out as text
 * through a bounded builder. ResolveStackTrace runs the resolver under a mutex, with demangling,
 * and drops the entry function's frame and those after it. FormatStackBlock then writes the
 * header, a line for each frame and the footer. The entry address has to be recorded before a
 * header is formatted, or the header prints 0 for it.
 */
#include "core/CallStackText.h"

#include "core/Thread.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <cxxabi.h>
#include <dlfcn.h>

namespace hvn {
namespace {

constexpr size_t kBlockWidth = 79;

std::atomic<const void*> g_entryFunction{nullptr};
std::mutex g_resolverMutex;

void CopyCut(char* target, size_t capacity, const char* text)
{
    size_t length = std::strlen(text);
    // Leaves room for the terminator; capacity must be at least 1, or capacity - 1 wraps round.
    if (length >= capacity)
        length = capacity - 1;
    std::memcpy(target, text, length);
    target[length] = '\0';
}

// Removes count characters at position from a zero-terminated text.
void EraseAt(char* text, size_t position, size_t count)
{
    size_t length = std::strlen(text);
    if (position + count > length)
        count = length - position;
    std::memmove(text + position, text + position + count, length - position - count + 1);
}

// Finds needle in text from position on; answers its position or -1.
long FindFrom(const char* text, size_t position, const char* needle)
{
    if (position > std::strlen(text))
        return -1;
    const char* found = std::strstr(text + position, needle);
    return found ? static_cast<long>(found - text) : -1;
}

void CutBefore(char* text, const char* marker)
{
    const char* found = std::strstr(text, marker);
    if (found)
        EraseAt(text, 0, static_cast<size_t>(found - text));
}

} // namespace

StackTextBuilder::StackTextBuilder(char* buffer, size_t capacity)
    : buffer_(buffer)
    , capacity_(capacity)
{
    if (capacity_ > 0)
        buffer_[0] = '\0';
}

void StackTextBuilder::AppendChar(char c)
{
    // The last byte is kept for the terminator: a capacity of 8 holds 7 characters, and later ones
    // are dropped.
    if (length_ + 1 >= capacity_)
        return;
    buffer_[length_++] = c;
    buffer_[length_] = '\0';
    if (c == '\n')
        lineStart_ = length_;
}

void StackTextBuilder::Append(const char* text)
{
    for (; *text; ++text)
        AppendChar(*text);
}

void StackTextBuilder::AppendHex(uint64_t value, int minDigits)
{
    char digits[17];
    int count = 0;
    do {
        digits[count++] = "0123456789ABCDEF"[value & 15];
        value >>= 4;
    } while (value != 0);
    for (int i = count; i < minDigits; ++i)
        AppendChar('0');
    while (count > 0)
        AppendChar(digits[--count]);
}

void StackTextBuilder::AppendDecimal(int64_t value)
{
    // Negating in unsigned arithmetic keeps the most negative value valid, where -value would
    // overflow.
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    if (value < 0)
        AppendChar('-');
    char digits[20];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    while (count > 0)
        AppendChar(digits[--count]);
}

void StackTextBuilder::PadLine(size_t width, char fill)
{
    // The second condition ends the loop once the buffer is full, since AppendChar then adds
    // nothing and the line would never reach the width.
    while (length_ - lineStart_ < width && length_ + 1 < capacity_)
        AppendChar(fill);
}

void SetEntryFunctionAddress(const void* address)
{
    g_entryFunction.store(address, std::memory_order_release);
}

const void* EntryFunctionAddress()
{
    return g_entryFunction.load(std::memory_order_acquire);
}

// The prefix is the text before the first "::" that is followed by a capital, or before the last
// "::" when there is none; its later repeats are erased. "hvn::Foo::Bar(hvn::Foo::Baz)" gives the
// prefix "hvn" and becomes "hvn::Foo::Bar(Foo::Baz)".
void ShortenSymbolName(char* name)
{
    if (!std::strstr(name, "::"))
        return;
    // Starts after the first space, so that a return type in front, as in "void hvn::Run()", does
    // not become part of the prefix.
    const char* space = std::strchr(name, ' ');
    size_t start = space ? static_cast<size_t>(space - name) + 1 : 0;

    long scopeEnd = 0;
    long last = -1;
    for (long found = FindFrom(name, start, "::"); found >= 0; found = FindFrom(name, size_t(found) + 2, "::")) {
        last = found;
        char next = name[found + 2];
        if (next >= 'A' && next <= 'Z') {
            scopeEnd = found;
            last = -1;
            break;
        }
    }
    if (last >= 0)
        scopeEnd = last;
    // An empty prefix would match everywhere without removing anything, and the loop below might
    // never end.
    if (scopeEnd <= 0 || static_cast<size_t>(scopeEnd) <= start)
        return;

    char prefix[512];
    size_t prefixLength = static_cast<size_t>(scopeEnd) - start;
    if (prefixLength >= sizeof(prefix))
        return;
    std::memcpy(prefix, name + start, prefixLength);
    prefix[prefixLength] = '\0';

    // The occurrence at the start itself is never touched.
    for (long found = FindFrom(name, start + 1, prefix); found >= 0; found = FindFrom(name, start + 1, prefix)) {
        size_t count = prefixLength;
        if (name[size_t(found) + prefixLength] == ':')
            count += 2;
        // Each pass removes at least one character, so the search ends; it restarts at start + 1
        // because the erase has shifted the text.
        EraseAt(name, static_cast<size_t>(found), count);
    }
}

// Each marker is looked for in what the cut before it left, and the marker itself stays:
// "/opt/kiln/bin/app" becomes "kiln/bin/app". A path without markers is unchanged.
void TrimModulePath(char* module)
{
    CutBefore(module, "liblibs");
    CutBefore(module, "Contents/MacOS");
    CutBefore(module, "kiln/bin");
}

// count must not exceed kMaxStackFrames, the number of slots in the record.
void ResolveStackFrames(StackFrameInfo* frames, size_t count, const StackTraceRecord& record, Demangle demangle)
{
    for (size_t i = 0; i < count; ++i) {
        StackFrameInfo& frame = frames[i];
        frame = StackFrameInfo{};
        uint64_t address = record.slots[i];
        if (address == 0)
            continue;
        frame.address = address;
        Dl_info info{};
        // An address in no loaded module keeps its absolute value and empty texts.
        if (dladdr(reinterpret_cast<void*>(address), &info) == 0)
            continue;
        if (info.dli_sname) {
            char* demangled = nullptr;
            if (demangle == Demangle::Yes) {
                int status = 0;
                demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
            }
            // __cxa_demangle answers null for a name that is not mangled, such as "main"; the raw
            // name then serves, and free accepts the null.
            CopyCut(frame.symbol, sizeof(frame.symbol), demangled ? demangled : info.dli_sname);
            std::free(demangled);
            ShortenSymbolName(frame.symbol);
        }
        if (info.dli_fname) {
            CopyCut(frame.module, sizeof(frame.module), info.dli_fname);
            TrimModulePath(frame.module);
        }
        uint64_t base = reinterpret_cast<uint64_t>(info.dli_fbase);
        if (info.dli_saddr)
            frame.symbolAddress = reinterpret_cast<uint64_t>(info.dli_saddr) - base;
        // With the module loaded at 0x7f0000000000, a return address of 0x7f0000001234 becomes
        // 0x1234, wherever the module lands in another run.
        frame.address -= base;
    }
}

size_t CutAtEntryFunction(const StackFrameInfo* frames, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const char* symbol = frames[i].symbol;
        // The index answered is the number of frames kept, so the matching frame itself is
        // dropped.
        if (!std::strcmp(symbol, "main") || !std::strcmp(symbol, "_main") || !std::strcmp(symbol, "WinMain") ||
            !std::strcmp(symbol, "DllMain"))
            return i;
    }
    return count;
}

void ResolveStackTrace(std::vector<StackFrameInfo>& frames, const StackTraceRecord& record)
{
    std::lock_guard lock(g_resolverMutex);
    size_t count = record.count > 0 ? static_cast<size_t>(record.count) : 0;
    frames.resize(count);
    ResolveStackFrames(frames.data(), count, record, Demangle::Yes);
    frames.resize(CutAtEntryFunction(frames.data(), count));
}

void FormatCallStackHeader(StackTextBuilder& out)
{
    out.Append(",-- callstack (Thread: ");
    out.AppendDecimal(static_cast<int64_t>(GetThreadId()));
    out.AppendChar(' ');
    out.Append(GetThreadName());
    out.Append(") (Main function: ");
    uint64_t entry = reinterpret_cast<uint64_t>(g_entryFunction.load(std::memory_order_acquire));
    Dl_info info{};
    if (entry != 0 && dladdr(reinterpret_cast<void*>(entry), &info) != 0)
        entry -= reinterpret_cast<uint64_t>(info.dli_fbase);
    out.AppendHex(entry, 1);
    out.Append(") --");
    out.PadLine(kBlockWidth, '-');
    out.AppendChar('\n');
}

void FormatStackBlock(StackTextBuilder& out, const StackFrameInfo* frames, size_t count)
{
    FormatCallStackHeader(out);
    for (size_t i = 0; i < count; ++i) {
        const StackFrameInfo& frame = frames[i];
        out.Append("| ");
        out.AppendHex(frame.address, 12);
        if (frame.module[0]) {
            out.Append(", ");
            out.Append(frame.module);
            if (frame.line != 0) {
                out.AppendChar('(');
                out.AppendDecimal(frame.line);
                out.AppendChar(')');
            }
        }
        if (frame.symbol[0]) {
            out.Append(": ");
            out.Append(frame.symbol);
        }
        // With a return offset of 0x1234 and a symbol start of 0x1220 this appends " + 20", the
        // distance in decimal; an unknown start of 0 prints no distance.
        if (frame.symbolAddress != 0 && frame.symbolAddress < frame.address) {
            out.Append(" + ");
            out.AppendDecimal(static_cast<int32_t>(frame.address - frame.symbolAddress));
        }
        out.AppendChar('\n');
    }
    out.AppendChar('`');
    out.PadLine(kBlockWidth, '-');
}

// Allocates its working buffer on the heap, so this form is not one for the signal handler.
void FormatStackBlock(FixedStringBase& out, const std::vector<StackFrameInfo>& frames)
{
    // Room for the longest possible line of every frame, so nothing is cut.
    constexpr size_t kLongestLine = 2 + 16 + 2 + sizeof(StackFrameInfo::module) + 12 + 2 +
                                    sizeof(StackFrameInfo::symbol) + 16 + 1;
    std::vector<char> buffer((frames.size() + 2) * kLongestLine + 4 * kBlockWidth);
    StackTextBuilder builder(buffer.data(), buffer.size());
    FormatStackBlock(builder, frames.data(), frames.size());
    out.Assign(builder.Text(), builder.Text() + builder.Length());
}

} // namespace hvn
