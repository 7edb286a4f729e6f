/*
 * Switches a string's pointers between the object's inline buffer and a heap buffer. Construction
 * starts inline, growth may move the text out, and assignments reuse whichever buffer is current.
 * A heap buffer has one owner, which the destructor and the move both maintain.
 */
#include "core/FixedString.h"

#include <algorithm>
#include <cstring>

namespace hvn {

extern const StringFlavour kFixedStringFlavour;

FixedStringBase::FixedStringBase(char* inlineBuffer, size_t size) noexcept
    : String(&kFixedStringFlavour), inline_(inlineBuffer), inlineSize_(size)
{
    ResetToInline();
}

FixedStringBase::~FixedStringBase()
{
    FreeHeapBuffer();
}

void FixedStringBase::ResetToInline()
{
    begin_ = inline_;
    end_ = inline_;
    capEnd_ = inline_ + inlineSize_;
    inline_[0] = 0;
}

void FixedStringBase::SetCapacity(size_t n)
{
    // Taking the length as the lower bound keeps a small n from cutting off text.
    size_t wanted = std::max(n, Length());
    if (wanted > Capacity())
        MoveToNewBuffer(wanted);
}

void FixedStringBase::FreeHeapBuffer()
{
    if (OwnsBuffer()) {
        flavour_->release(begin_);
        ResetToSentinel();
    }
}

void FixedStringBase::CopyAssign(const String& other)
{
    if (&other == this)
        return;
    // An empty string may sit on the shared empty byte, so the terminator is written only when
    // there was text.
    if (end_ != begin_) {
        end_ = begin_;
        *end_ = 0;
    }
    Append(other.Begin(), other.End());
}

void FixedStringBase::AssignCString(const char* text)
{
    String::AssignCString(text);
}

void FixedStringBase::AssignRange(const char* first, const char* last)
{
    String::Assign(first, last);
}

void FixedStringBase::AppendPath(const char* name)
{
    if (name == nullptr)
        return;
    if (IsEmpty()) {
        if (name != CStr())
            String::AppendCString(name);
        return;
    }
    // A name taken from this path itself is copied first: the separator may move the buffer.
    if (name >= Begin() && name <= End()) {
        String copy(name);
        AppendPath(copy.CStr());
        return;
    }
    // The path is not empty here, so there is a last character to read.
    char last = End()[-1];
    if (last != '/' && last != '\\')
        PushBack('/');
    String::AppendCString(name);
}

void FixedStringBase::MoveFromFixed(FixedStringBase& other)
{
    if (other.OwnsBuffer()) {
        // The old heap buffer must go before its pointer is overwritten, or it would leak.
        FreeHeapBuffer();
        begin_ = other.begin_;
        end_ = other.end_;
        capEnd_ = other.capEnd_;
        // Without this both objects would release the same buffer.
        other.ResetToInline();
        return;
    }
    CopyAssign(other);
    other.end_ = other.begin_;
    if (!other.IsSentinel())
        *other.end_ = 0;
}

} // namespace hvn
