#pragma once

#include "core/String.h"

namespace hvn {

// A string with an inline buffer inside the object that spills to the program allocator when
// the text outgrows it. Once on the heap the text stays there, also when it shrinks; a
// reallocation to zero characters goes to the shared empty byte, never back inline.
//
// The operations live in this non-template base so that every size shares one implementation;
// FixedString<N> only supplies the N-byte buffer. Not synchronised.
class FixedStringBase : public String {
public:
    FixedStringBase(const FixedStringBase&) = delete;
    FixedStringBase& operator=(const FixedStringBase& other)
    {
        CopyAssign(other);
        return *this;
    }

    void AppendCString(const char* text) { String::AppendCString(text); }
    void PushChar(char ch) { PushBack(ch); }
    // Grows to exactly max(n, length) + 1 bytes when that exceeds the capacity; never shrinks.
    void SetCapacity(size_t n);
    // Releases a heap buffer (never the inline buffer or the shared empty byte).
    void FreeHeapBuffer();
    // Clears the text and appends other's bytes, reusing the current buffer while it is large enough.
    void CopyAssign(const String& other);
    // Replace the contents (the current buffer is reused while it is large enough).
    void AssignCString(const char* text);
    void AssignRange(const char* first, const char* last);

    [[nodiscard]] bool IsInline() const { return begin_ == inline_; }

    // Appends a path component: an empty path takes the name as it is; otherwise a "/" goes
    // first unless the path already ends with "/" or "\".
    void AppendPath(const char* name);

    FixedStringBase& AppendFormatV(const char* format, va_list args)
    {
        String::AppendFormatV(format, args);
        return *this;
    }
    FixedStringBase& AppendFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
    FixedStringBase& Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

protected:
    FixedStringBase(char* inlineBuffer, size_t size) noexcept;
    ~FixedStringBase();
    // Takes other's heap buffer, or copies its inline text; other is left empty on its inline buffer.
    void MoveFromFixed(FixedStringBase& other);
    void ResetToInline();

    char* inline_;
    size_t inlineSize_;

    friend class String;
};

template <size_t N>
class FixedString : public FixedStringBase {
    static_assert(N >= 2, "an inline buffer holds at least one character and the terminator");

public:
    FixedString() noexcept : FixedStringBase(buffer_, N) {}
    FixedString(const char* text) : FixedStringBase(buffer_, N) { String::AppendCString(text); } // NOLINT
    FixedString(const FixedString& other) : FixedStringBase(buffer_, N) { CopyAssign(other); }
    FixedString(FixedString&& other) noexcept : FixedStringBase(buffer_, N) { MoveFromFixed(other); }
    FixedString& operator=(const FixedString& other)
    {
        CopyAssign(other);
        return *this;
    }
    FixedString& operator=(FixedString&& other) noexcept
    {
        if (this != &other)
            MoveFromFixed(other);
        return *this;
    }
    FixedString& operator=(const char* text)
    {
        AssignCString(text);
        return *this;
    }

private:
    char buffer_[N];
};

// A file path in UTF-8 bytes: at most 259 characters stay inline, so ordinary paths never touch
// the allocator.
using FilePath = FixedString<260>;

// Replaces target's contents with the byte-size text ("%.3fMB", "%.3fKB" or "%d bytes") and
// answers the text.
const char* FormatByteSize(FixedStringBase& target, uint64_t size);

} // namespace hvn
