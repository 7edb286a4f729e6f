/*
 * Implements a zero-terminated byte string held by three pointers: the start, the end of the text
 * and the end of the block. A flavour supplies the allocate and release functions and says whether
 * the object has an inline buffer. Empty strings can share one static byte, so the code must
 * neither write to it nor free it. Operations that need a new block fill it before releasing the
 * old one, which lets the source text lie inside the string being changed. PoolString runs the
 * same code with the pool's functions.
 */
#include "core/String.h"

#include "core/FixedString.h"
#include "core/TypesAlloc.h"

#include <algorithm>
#include <cstring>

namespace hvn {

namespace {

// The one empty string of the process. It is only ever read (its byte stays 0) and never freed.
char g_emptySentinel[1] = {0};

const StringFlavour kHeapFlavour{&types_alloc::HeapAlloc, &types_alloc::HeapFree, false};

// Half-open ranges: two that merely touch do not overlap.
bool RangeOverlaps(const char* first, const char* last, const char* lo, const char* hi)
{
    return first < hi && lo < last;
}

} // namespace

// A const at namespace scope has internal linkage by default; these declarations make the two
// flavours visible to other source files.
extern const StringFlavour kPoolStringFlavour;
extern const StringFlavour kFixedStringFlavour;
const StringFlavour kPoolStringFlavour{&types_alloc::PoolAlloc, &types_alloc::PoolFree, false};
// Text that outgrows the inline buffer goes to the heap, and the flag makes OwnsBuffer check for
// the inline case before a release.
const StringFlavour kFixedStringFlavour{&types_alloc::HeapAlloc, &types_alloc::HeapFree, true};

char* String::EmptySentinel()
{
    return g_emptySentinel;
}

// The block spans one byte, the terminator, which leaves no room for text, so the first append has
// to allocate.
String::String(const StringFlavour* flavour) noexcept
    : begin_(g_emptySentinel), end_(g_emptySentinel), capEnd_(g_emptySentinel + 1), flavour_(flavour)
{
}

String::String() noexcept : String(&kHeapFlavour) {}

String::String(const char* text) : String(&kHeapFlavour)
{
    InitFromCString(text);
}

String::String(const char* first, const char* last) : String(&kHeapFlavour)
{
    InitFromRange(first, last);
}

// The copy uses the heap flavour whatever flavour the source has.
String::String(const String& other) : String(&kHeapFlavour)
{
    InitFromRange(other.Begin(), other.End());
}

String::String(String&& other) noexcept : String(&kHeapFlavour)
{
    MoveFrom(other);
}

String& String::operator=(const String& other)
{
    if (this != &other)
        Assign(other.Begin(), other.End());
    return *this;
}

String& String::operator=(String&& other) noexcept
{
    if (this != &other)
        MoveFrom(other);
    return *this;
}

String& String::operator=(const char* text)
{
    AssignCString(text);
    return *this;
}

String::~String()
{
    ReleaseBuffer();
}

void String::ResetToSentinel()
{
    begin_ = g_emptySentinel;
    end_ = g_emptySentinel;
    capEnd_ = g_emptySentinel + 1;
}

// A span of one byte or less marks the shared empty string. Blocks allocated here have at least
// two bytes, so the test cannot mistake one for it.
bool String::OwnsBuffer() const
{
    if (begin_ == nullptr || capEnd_ - begin_ <= 1)
        return false;
    // The flavour flag is tested first because the cast is valid only for an object that really is
    // a FixedStringBase.
    if (flavour_->hasInlineBuffer && begin_ == static_cast<const FixedStringBase*>(this)->inline_)
        return false;
    return true;
}

// Leaves the three pointers as they were, so a caller other than the destructor must set them anew
// before the string is used again.
void String::ReleaseBuffer()
{
    if (OwnsBuffer())
        flavour_->release(begin_);
}

void String::MoveFrom(String& other)
{
    // A buffer can change hands only between strings of the same flavour, and never out of an
    // inline buffer; otherwise the text is copied and the source keeps it.
    bool stealable = other.flavour_ == flavour_ && !flavour_->hasInlineBuffer;
    if (!stealable) {
        Assign(other.Begin(), other.End());
        return;
    }
    ReleaseBuffer();
    begin_ = other.begin_;
    end_ = other.end_;
    capEnd_ = other.capEnd_;
    if (begin_ == nullptr)
        ResetToSentinel();
    // Without this both strings would release the same block.
    other.ResetToSentinel();
}

// Unlike MoveFrom, this may adopt the source's flavour along with its block, so that the block is
// later released by the matching function. It copies when this string has an inline buffer, or
// when the source has one and does not own a separate block.
void String::TakeBufferOf(String& other)
{
    if (&other == this)
        return;
    if (flavour_->hasInlineBuffer || (other.flavour_->hasInlineBuffer && !other.OwnsBuffer())) {
        Assign(other.Begin(), other.End());
        return;
    }
    ReleaseBuffer();
    // A block that a fixed string outgrew into came from the heap functions, so the plain heap
    // flavour releases it correctly. Taking the fixed flavour itself would claim an inline buffer
    // that this object lacks.
    flavour_ = other.flavour_->hasInlineBuffer ? &kHeapFlavour : other.flavour_;
    begin_ = other.begin_;
    end_ = other.end_;
    capEnd_ = other.capEnd_;
    if (begin_ == nullptr)
        ResetToSentinel();
    other.ResetToSentinel();
}

void String::Swap(String& other) noexcept
{
    // Only strings of one flavour without inline buffers swap pointers; others swap by copy.
    if (flavour_ == other.flavour_ && !flavour_->hasInlineBuffer) {
        std::swap(begin_, other.begin_);
        std::swap(end_, other.end_);
        std::swap(capEnd_, other.capEnd_);
        return;
    }
    // Each string keeps its own flavour; the temporary holds this text while it is overwritten.
    String temp(*this);
    Assign(other.Begin(), other.End());
    other.Assign(temp.Begin(), temp.End());
}

// Doubling keeps repeated appends cheap. A capacity of 15 that needs 16 becomes 30, one that needs
// 40 becomes 40, and an empty string starts at 8.
size_t String::GrowCapacity(size_t needed) const
{
    size_t capacity = Capacity();
    size_t grown = capacity > 8 ? 2 * capacity : 8;
    return std::max(needed, grown);
}

// The new capacity must be at least the current length, since the whole text is copied. Reallocate
// trims the text beforehand and ResetForWrite empties it.
void String::MoveToNewBuffer(size_t newCapacity)
{
    size_t length = Length();
    char* buffer = static_cast<char*>(flavour_->allocate(newCapacity + 1));
    if (length != 0)
        std::memcpy(buffer, begin_, length);
    buffer[length] = 0;
    ReleaseBuffer();
    begin_ = buffer;
    end_ = buffer + length;
    capEnd_ = buffer + newCapacity + 1;
}

void String::InitFromRange(const char* first, const char* last)
{
    // Exactly length + 1 bytes; an empty range leaves the string on the shared byte. The copy is
    // made before the old buffer goes, so a range inside this string is safe.
    size_t count = first ? size_t(last - first) : 0;
    char* buffer = nullptr;
    if (count != 0) {
        buffer = static_cast<char*>(flavour_->allocate(count + 1));
        std::memcpy(buffer, first, count);
        buffer[count] = 0;
    }
    ReleaseBuffer();
    if (buffer == nullptr) {
        ResetToSentinel();
        return;
    }
    begin_ = buffer;
    end_ = buffer + count;
    capEnd_ = end_ + 1;
}

// Drops the old text and answers a block for the caller to fill with exactly length bytes; the
// terminator is already in place. A length of 0 answers null, so that nobody writes to the shared
// byte.
char* String::ResetForWrite(size_t length)
{
    ReleaseBuffer();
    ResetToSentinel();
    if (length == 0)
        return nullptr;
    MoveToNewBuffer(length);
    end_ = begin_ + length;
    *end_ = 0;
    return begin_;
}

void String::InitFromCString(const char* text)
{
    if (text != nullptr)
        InitFromRange(text, text + std::strlen(text));
}

String String::ConcatCStringString(const char* text, const String& s)
{
    String result;
    size_t textLength = text ? std::strlen(text) : 0;
    // Reserves the exact total up front, so neither append has to grow the block.
    result.Reallocate(textLength + s.Length());
    result.Append(text, text + textLength);
    result.Append(s.Begin(), s.End());
    return result;
}

String String::ConcatStringCString(const String& s, const char* text)
{
    String result;
    size_t textLength = text ? std::strlen(text) : 0;
    result.Reallocate(textLength + s.Length());
    result.Append(s.Begin(), s.End());
    result.Append(text, text + textLength);
    return result;
}

// Rotates ASCII letters by 13 places and leaves other bytes alone: 'N' is 13, and (13 + 13) % 26 =
// 0 gives 'A'. Applying it twice restores the text.
String String::CreateRot13(const String& source)
{
    String result(source);
    for (char* p = result.begin_; p != result.end_; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 'A' && c <= 'Z')
            *p = char('A' + (c - 'A' + 13) % 26);
        else if (c >= 'a' && c <= 'z')
            *p = char('a' + (c - 'a' + 13) % 26);
    }
    return result;
}

void String::AppendSlow(const char* first, const char* last)
{
    if (first == last || first == nullptr)
        return;
    size_t length = Length();
    size_t count = size_t(last - first);
    if (length + count <= Capacity()) {
        // The source may be part of this string, hence memmove.
        std::memmove(end_, first, count);
        end_ += count;
        *end_ = 0;
        return;
    }
    // The old buffer is released only after the range has been copied, so a range that lies
    // inside this string is appended correctly.
    size_t newCapacity = GrowCapacity(length + count);
    char* buffer = static_cast<char*>(flavour_->allocate(newCapacity + 1));
    std::memcpy(buffer, begin_, length);
    std::memcpy(buffer + length, first, count);
    buffer[length + count] = 0;
    ReleaseBuffer();
    begin_ = buffer;
    end_ = buffer + length + count;
    capEnd_ = buffer + newCapacity + 1;
}

void String::PushBack(char ch)
{
    Append(&ch, &ch + 1);
}

// Encodes the value as one to three UTF-8 bytes and answers how many were appended. 0x20AC becomes
// E2 82 AC.
size_t String::AppendCodePoint(uint32_t codePoint)
{
    char bytes[3];
    size_t n = 0;
    // Zero and values above 0xFFFF append nothing and answer 0; three bytes cannot hold more than
    // 16 bits of payload.
    if (codePoint == 0 || codePoint > 0xFFFF)
        return 0;
    if (codePoint < 0x80) {
        bytes[n++] = char(codePoint);
    } else if (codePoint < 0x800) {
        bytes[n++] = char(0xC0 | (codePoint >> 6));
        bytes[n++] = char(0x80 | (codePoint & 0x3F));
    } else {
        bytes[n++] = char(0xE0 | (codePoint >> 12));
        bytes[n++] = char(0x80 | ((codePoint >> 6) & 0x3F));
        bytes[n++] = char(0x80 | (codePoint & 0x3F));
    }
    Append(bytes, bytes + n);
    return n;
}

// Reuses the current block where it can. Putting "hello" over "abc" writes "hel" in place and
// appends "lo". A range inside this string is never longer than the string, so it takes the first
// branch, where memmove copes with the overlap.
void String::Assign(const char* first, const char* last)
{
    size_t count = first ? size_t(last - first) : 0;
    size_t length = Length();
    if (count <= length) {
        if (count != 0)
            std::memmove(begin_, first, count);
        TextEraseRange(begin_ + count, end_);
        return;
    }
    if (length != 0)
        std::memmove(begin_, first, length);
    Append(first + length, last);
}

void String::AssignCString(const char* text)
{
    if (text == nullptr) {
        Clear();
        return;
    }
    Assign(text, text + std::strlen(text));
}

// A position past the end is clamped to the end. The answer points at the inserted text and holds
// only until the buffer is next replaced.
char* String::Insert(size_t position, const char* first, const char* last)
{
    size_t length = Length();
    position = std::min(position, length);
    if (first == last || first == nullptr)
        return begin_ + position;
    size_t count = size_t(last - first);
    size_t newLength = length + count;
    // Shifting the tail in place would move source bytes before they are copied, so a source
    // inside this string goes through a new block.
    bool inside = first >= begin_ && first <= end_;
    if (newLength <= Capacity() && !inside) {
        // The extra byte carries the terminator along: inserting at 1 in "abcd" moves "bcd" and
        // its zero, 4 bytes.
        std::memmove(begin_ + position + count, begin_ + position, length - position + 1);
        std::memcpy(begin_ + position, first, count);
        end_ += count;
        return begin_ + position;
    }
    size_t newCapacity = newLength <= Capacity() ? newLength : GrowCapacity(newLength);
    char* buffer = static_cast<char*>(flavour_->allocate(newCapacity + 1));
    std::memcpy(buffer, begin_, position);
    std::memcpy(buffer + position, first, count);
    std::memcpy(buffer + position + count, begin_ + position, length - position);
    buffer[newLength] = 0;
    ReleaseBuffer();
    begin_ = buffer;
    end_ = buffer + newLength;
    capEnd_ = buffer + newCapacity + 1;
    return begin_ + position;
}

// Position and count are clamped to the text, and a null text only erases. A replacement no longer
// than the part is written over it and the rest closed up.
void String::Replace(size_t position, size_t count, const char* text)
{
    size_t length = Length();
    position = std::min(position, length);
    count = std::min(count, length - position);
    size_t textLength = text ? std::strlen(text) : 0;
    char* part = begin_ + position;
    if (count >= textLength) {
        if (textLength != 0)
            std::memmove(part, text, textLength);
        TextEraseRange(part + textLength, part + count);
        return;
    }
    if (!RangeOverlaps(text, text + textLength, part, part + count)) {
        // Overwrites the part and inserts the remainder: 5 bytes replacing 2 write 2 and insert 3.
        if (count != 0)
            std::memcpy(part, text, count);
        Insert(position + count, text + count, text + textLength);
        return;
    }
    // The source overlaps the replaced part, so writing in place would destroy bytes still to be
    // read; the result is assembled in a new block.
    size_t newLength = length - count + textLength;
    size_t newCapacity = newLength <= Capacity() ? Capacity() : GrowCapacity(newLength);
    char* buffer = static_cast<char*>(flavour_->allocate(newCapacity + 1));
    std::memcpy(buffer, begin_, position);
    std::memcpy(buffer + position, text, textLength);
    std::memcpy(buffer + position + textLength, part + count, length - position - count);
    buffer[newLength] = 0;
    ReleaseBuffer();
    begin_ = buffer;
    end_ = buffer + newLength;
    capEnd_ = buffer + newCapacity + 1;
}

void String::TextEraseRange(char* first, char* last)
{
    if (first == last)
        return;
    // Moves the terminator with the tail. The block keeps its size.
    std::memmove(first, last, size_t(end_ - last) + 1);
    end_ -= last - first;
}

// Cuts the text, or extends it with zero bytes that count towards the length.
void String::SetLength(size_t n)
{
    size_t length = Length();
    if (n < length) {
        TextEraseRange(begin_ + n, end_);
        return;
    }
    if (n == length)
        return;
    if (n > Capacity())
        Reserve(GrowCapacity(n));
    // Reserve may have replaced the block, but it keeps the text length, so end_ is still where
    // the new bytes start.
    std::memset(end_, 0, n - length);
    end_ = begin_ + n;
    *end_ = 0;
}

void String::Reserve(size_t n)
{
    size_t wanted = std::max(n, Length());
    if (wanted <= Capacity())
        return;
    Reallocate(wanted);
}

// Sets the capacity to exactly n, cutting longer text, whereas Reserve only grows. kAllOnes stands
// for the current length, which trims spare room.
void String::Reallocate(size_t n)
{
    if (n == kAllOnes)
        n = Length();
    if (n < Length())
        TextEraseRange(begin_ + n, end_);
    if (size_t(capEnd_ - begin_) == n + 1)
        return;
    if (n == 0) {
        ReleaseBuffer();
        ResetToSentinel();
        return;
    }
    MoveToNewBuffer(n);
}

bool String::EqualsCString(const char* text) const
{
    size_t textLength = text ? std::strlen(text) : 0;
    // The length test comes first, so memcmp never reads beyond this string. Null equals the empty
    // string.
    return textLength == Length() && std::memcmp(Begin(), text ? text : "", textLength) == 0;
}

// Orders by unsigned byte value, and a prefix sorts first: "ab" against "abc" answers -1.
int CompareCharRanges(const char* aFirst, const char* aLast, const char* bFirst, const char* bLast)
{
    size_t aLength = size_t(aLast - aFirst);
    size_t bLength = size_t(bLast - bFirst);
    size_t common = std::min(aLength, bLength);
    int result = common ? std::memcmp(aFirst, bFirst, common) : 0;
    if (result != 0)
        return result;
    if (aLength == bLength)
        return 0;
    return aLength < bLength ? -1 : 1;
}

// Text must not be null here, unlike in EqualsCString.
int CompareRangeWithCString(const char* first, const char* last, const char* text)
{
    return CompareCharRanges(first, last, text, text + std::strlen(text));
}

bool operator==(const String& a, const String& b)
{
    return CompareCharRanges(a.Begin(), a.End(), b.Begin(), b.End()) == 0;
}

bool operator<(const String& a, const String& b)
{
    return CompareCharRanges(a.Begin(), a.End(), b.Begin(), b.End()) < 0;
}

size_t String::FindRange(const char* needle, size_t position, size_t needleLength) const
{
    size_t length = Length();
    // Checking position first keeps the subtraction from wrapping. With length 5 and position 3, a
    // needle of 3 exceeds the 2 bytes left.
    if (position > length || needleLength > length - position)
        return kNotFound;
    // An empty needle matches where the search starts, even at the very end.
    if (needleLength == 0)
        return position;
    // The last place where the whole needle still fits, so memcmp stays inside the text.
    const char* last = End() - needleLength;
    for (const char* p = Begin() + position; p <= last; ++p) {
        if (*p == *needle && std::memcmp(p, needle, needleLength) == 0)
            return size_t(p - Begin());
    }
    return kNotFound;
}

size_t String::Find(const char* text) const
{
    return FindRange(text, 0, std::strlen(text));
}

PoolString::PoolString() noexcept : String(&kPoolStringFlavour) {}

PoolString::PoolString(const char* text) : String(&kPoolStringFlavour)
{
    InitFromCString(text);
}

PoolString::PoolString(const char* first, const char* last) : String(&kPoolStringFlavour)
{
    InitFromRange(first, last);
}

// Starts from the pool flavour explicitly, because String's own copy constructor would choose the
// heap.
PoolString::PoolString(const PoolString& other) : String(&kPoolStringFlavour)
{
    InitFromRange(other.Begin(), other.End());
}

PoolString::PoolString(const String& other) : String(&kPoolStringFlavour)
{
    InitFromRange(other.Begin(), other.End());
}

PoolString::PoolString(PoolString&& other) noexcept : String(&kPoolStringFlavour)
{
    // Both sides have the pool flavour and no inline buffer, so the block changes hands without a
    // copy.
    MoveFrom(other);
}

PoolString& PoolString::operator=(const PoolString& other)
{
    if (this != &other)
        Assign(other.Begin(), other.End());
    return *this;
}

PoolString& PoolString::operator=(PoolString&& other) noexcept
{
    if (this != &other)
        MoveFrom(other);
    return *this;
}

PoolString& PoolString::operator=(const String& other)
{
    // A PoolString can arrive here as a plain String, so the source may be this very object.
    if (this != &other)
        Assign(other.Begin(), other.End());
    return *this;
}

} // namespace hvn
