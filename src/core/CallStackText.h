#pragma once
// Turns captured return addresses into readable call-stack text: each address is resolved to its
// module, symbol and offset with the dynamic loader, addresses are made relative to their module
// so reports of different runs compare, and the whole is laid out as a boxed block 79 characters
// wide.

#include "core/FixedString.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hvn {

inline constexpr int32_t kMaxStackFrames = 100;

// A captured call stack: count addresses, innermost first; slots after the count are zero.
struct StackTraceRecord {
    int32_t count = 0;
    uint64_t slots[kMaxStackFrames] = {};
};

// One resolved frame. The texts are fixed arrays rather than strings so that the fatal-signal
// handler can resolve frames without allocating; longer names are cut.
struct StackFrameInfo {
    // After resolution, the offset of the return address inside its module.
    uint64_t address = 0;
    char symbol[512] = {};
    char module[256] = {};
    // 0 means none; the resolver never sets it.
    uint32_t line = 0;
    // The offset of the symbol's start inside its module; 0 when unknown.
    uint64_t symbolAddress = 0;
};

enum class Demangle : uint8_t { No, Yes };

// Appends text to a caller's fixed buffer, cutting what does not fit; never allocates, so it can
// be used in a signal handler. The buffer always stays zero-terminated.
class StackTextBuilder {
public:
    StackTextBuilder(char* buffer, size_t capacity);

    void Append(const char* text);
    void AppendChar(char c);
    // Upper-case hexadecimal with at least minDigits digits.
    void AppendHex(uint64_t value, int minDigits);
    void AppendDecimal(int64_t value);
    // Appends fill characters until the current line is the given number of characters long.
    void PadLine(size_t width, char fill);

    [[nodiscard]] const char* Text() const { return buffer_; }
    [[nodiscard]] size_t Length() const { return length_; }

private:
    char* buffer_;
    size_t capacity_;
    size_t length_ = 0;
    size_t lineStart_ = 0;
};

// The entry function records its own address here first, so the header can print it relative to
// its module.
void SetEntryFunctionAddress(const void* address);
// The recorded address; null until the entry function has recorded it. Async-signal-safe.
[[nodiscard]] const void* EntryFunctionAddress();

// Resolves count frames from the record into frames (count entries, reset first). With
// Demangle::No no call allocates; the fatal-signal handler uses that form.
void ResolveStackFrames(StackFrameInfo* frames, size_t count, const StackTraceRecord& record, Demangle demangle);

// Resolves the record under the resolver mutex, demangling names, and cuts the list at the first
// frame of the entry function ("main" and the like). Any thread.
void ResolveStackTrace(std::vector<StackFrameInfo>& frames, const StackTraceRecord& record);

// Cuts the list at its first entry whose symbol is "main", "_main", "WinMain" or "DllMain";
// answers the number of entries kept.
[[nodiscard]] size_t CutAtEntryFunction(const StackFrameInfo* frames, size_t count);

// Shortens a demangled name in place by removing repeats of its leading scope.
void ShortenSymbolName(char* symbol);

// Cuts a module path in place to the part from the installation folder markers onwards.
void TrimModulePath(char* module);

// The header line with the calling thread's id and name and the entry function's offset.
void FormatCallStackHeader(StackTextBuilder& out);

// The whole block: header, one line per frame, footer (without a final newline).
void FormatStackBlock(StackTextBuilder& out, const StackFrameInfo* frames, size_t count);
void FormatStackBlock(FixedStringBase& out, const std::vector<StackFrameInfo>& frames);

} // namespace hvn
