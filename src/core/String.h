#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace hvn {

// Where a string's buffers come from. Each string flavour points at one of these tables; the
// table also says whether the string carries an inline buffer that must never be freed.
struct StringFlavour {
    void* (*allocate)(size_t size);
    void (*release)(void* block);
    bool hasInlineBuffer;
};

// The program's own text type: {begin, end, capacity end, flavour}. The text is always
// zero-terminated; the terminator is not counted in the length. Every empty string that owns
// nothing points at one shared static byte holding 0, so making, copying or clearing an empty
// string never allocates.
//
// Growth: operations that can outgrow the buffer (Append, PushBack, Insert, Replace, SetLength,
// formatting) grow the capacity to max(needed, 2 x capacity) above 8 characters and to
// max(needed, 8) otherwise. Construction, copies, Reserve and Reallocate allocate exactly.
//
// Strings are not synchronised: one thread uses a string at a time.
class String {
public:
    static constexpr size_t kAllOnes = ~size_t(0);
    static constexpr size_t kNotFound = ~size_t(0);

    String() noexcept;
    String(const char* text);                      // NOLINT: implicit from C text on purpose
    String(const char* first, const char* last);
    String(const String& other);
    String(String&& other) noexcept;
    String& operator=(const String& other);
    String& operator=(String&& other) noexcept;
    String& operator=(const char* text);
    ~String();

    [[nodiscard]] static String ConcatCStringString(const char* text, const String& s);
    [[nodiscard]] static String ConcatStringCString(const String& s, const char* text);
    [[nodiscard]] static String CreateRot13(const String& source);
    [[nodiscard]] static String CreateFormatted(const char* format, ...) __attribute__((format(printf, 1, 2)));

    [[nodiscard]] const char* CStr() const { return begin_ ? begin_ : EmptySentinel(); }
    [[nodiscard]] const char* Begin() const { return CStr(); }
    [[nodiscard]] const char* End() const { return begin_ ? end_ : EmptySentinel(); }
    [[nodiscard]] char* Data() { return begin_; }
    [[nodiscard]] size_t Length() const { return size_t(end_ - begin_); }
    [[nodiscard]] bool IsEmpty() const { return end_ == begin_; }
    // Characters that fit before the terminating zero.
    [[nodiscard]] size_t Capacity() const { return begin_ ? size_t(capEnd_ - begin_ - 1) : 0; }
    [[nodiscard]] char operator[](size_t i) const { return begin_[i]; }
    // True while the string points at the shared empty byte (and so owns nothing).
    [[nodiscard]] bool IsSentinel() const { return begin_ == EmptySentinel(); }

    // Replace the contents with an exact-size copy (constructor bodies use them too).
    void InitFromRange(const char* first, const char* last);
    void InitFromCString(const char* text);

    void Append(const char* first, const char* last)
    {
        // The common case, room behind the text, stays inline; growth takes the slow path.
        size_t count = size_t(last - first);
        if (first != nullptr && count != 0 && count < size_t(capEnd_ - end_)) {
            __builtin_memmove(end_, first, count);
            end_ += count;
            *end_ = 0;
            return;
        }
        AppendSlow(first, last);
    }
    void AppendCString(const char* text)
    {
        if (text != nullptr)
            Append(text, text + __builtin_strlen(text));
    }
    void Append(const String& other) { Append(other.Begin(), other.End()); }
    void PushBack(char ch);
    // Appends the UTF-8 form of a code point and answers the bytes appended: none for 0 and for
    // code points above 0xFFFF (the client's text stays within 16 bits), else one to three.
    size_t AppendCodePoint(uint32_t codePoint);

    void Assign(const char* first, const char* last);
    void AssignCString(const char* text);
    void Assign(const String& other) { Assign(other.Begin(), other.End()); }

    // Inserts [first, last) before the character at position; answers where the inserted text
    // now starts. position above the length is taken as the length.
    char* Insert(size_t position, const char* first, const char* last);
    // Replaces count characters from position with text (count clamped to the text's end).
    void Replace(size_t position, size_t count, const char* text);
    // Removes [first, last) of this string's characters; never reallocates.
    void TextEraseRange(char* first, char* last);
    void Clear() { TextEraseRange(begin_, end_); }

    void SetLength(size_t n);
    void Reserve(size_t n);
    // Exactly n + 1 bytes (n = kAllOnes: the current length); 0 goes back to the shared empty byte.
    void Reallocate(size_t n);

    [[nodiscard]] bool EqualsCString(const char* text) const;
    [[nodiscard]] size_t FindRange(const char* needle, size_t position, size_t needleLength) const;
    [[nodiscard]] size_t Find(const char* text) const;

    // printf-style formatting. AppendFormatV and AppendFormat append; Printf replaces the contents
    // (the buffer is kept). All answer this string.
    String& AppendFormatV(const char* format, va_list args);
    String& AppendFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
    String& Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Appends "&key=value" with key and value form-encoded, so that neither can add fields.
    static void AppendFormField(String& target, const char* key, const char* value);

    // Replaces the contents with length bytes for the caller to fill, in a new buffer of exactly
    // length + 1 bytes (the terminator is written); answers the bytes, or null for length 0.
    char* ResetForWrite(size_t length);

    void Swap(String& other) noexcept;

    // Takes other's buffer together with its flavour, so the buffer is still released by the
    // allocator that made it; other is left on the shared empty byte. An inline buffer is copied
    // instead. Used where a value store adopts a string without copying it.
    void TakeBufferOf(String& other);

    friend bool operator==(const String& a, const String& b);
    friend bool operator==(const String& a, const char* b) { return a.EqualsCString(b); }
    friend bool operator<(const String& a, const String& b);

    [[nodiscard]] static char* EmptySentinel();

protected:
    explicit String(const StringFlavour* flavour) noexcept;
    // Leaves the string on the shared empty byte without releasing anything.
    void ResetToSentinel();
    // True when the buffer must be returned to the flavour's allocator.
    [[nodiscard]] bool OwnsBuffer() const;
    void ReleaseBuffer();
    // Makes a buffer for newCapacity characters, copies the text and releases the old buffer.
    void MoveToNewBuffer(size_t newCapacity);
    [[nodiscard]] size_t GrowCapacity(size_t needed) const;
    void MoveFrom(String& other);
    void AppendSlow(const char* first, const char* last);

    char* begin_;
    char* end_;
    char* capEnd_;
    const StringFlavour* flavour_;
};

static_assert(sizeof(String) == 32, "String is four words; containers rely on its size");

// Three-way byte comparison (unsigned bytes); on an equal common prefix the shorter range first.
[[nodiscard]] int CompareCharRanges(const char* aFirst, const char* aLast, const char* bFirst, const char* bLast);
[[nodiscard]] int CompareRangeWithCString(const char* first, const char* last, const char* text);

// A string whose buffers come from the calling thread's bucket pools. Its buffer is released on
// the thread that made it, so a PoolString stays on its thread.
class PoolString : public String {
public:
    PoolString() noexcept;
    PoolString(const char* text);                  // NOLINT: implicit from C text on purpose
    PoolString(const char* first, const char* last);
    PoolString(const PoolString& other);
    PoolString(const String& other);
    PoolString(PoolString&& other) noexcept;
    PoolString& operator=(const PoolString& other);
    PoolString& operator=(PoolString&& other) noexcept;
    PoolString& operator=(const String& other);
};

static_assert(sizeof(PoolString) == 32);

} // namespace hvn
