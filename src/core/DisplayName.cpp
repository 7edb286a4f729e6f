#include "core/DisplayName.h"

#include "core/TextEncoding.h"

namespace hvn {

namespace {

int32_t g_displayNameMode = 1;

bool IsTrimByte(uint8_t byte)
{
    return byte == 0x20 || byte == 0xA0 || byte == '_' || byte == '-';
}

// The folded form of one code point.
uint32_t Fold(uint32_t cp)
{
    switch (cp) {
    case 32: case 45: case 95: case 160:
        return '_';
    case 199: case 231:
        return 'c';
    case 209: case 241:
        return 'n';
    case 221: case 253:
        return 'y';
    case 223:
        return 'b';
    case 170: case 186: case 338: case 339: case 352: case 353:
        return 's';
    default:
        break;
    }
    if ((cp >= 192 && cp <= 196) || (cp >= 224 && cp <= 228))
        return 'a';
    if ((cp >= 200 && cp <= 203) || (cp >= 232 && cp <= 235))
        return 'e';
    // Ì and ì are left as they are.
    if ((cp >= 205 && cp <= 207) || (cp >= 237 && cp <= 239))
        return 'i';
    if ((cp >= 210 && cp <= 214) || (cp >= 242 && cp <= 246))
        return 'o';
    if ((cp >= 217 && cp <= 220) || (cp >= 249 && cp <= 252))
        return 'u';
    if (cp >= 'A' && cp <= 'Z')
        return cp + ('a' - 'A');
    return cp;
}

} // namespace

int32_t DisplayNameMode() { return g_displayNameMode; }

void SetDisplayNameMode(int32_t mode) { g_displayNameMode = mode; }

String NormaliseDisplayName(const String& name, int32_t mode)
{
    const char* text = name.CStr();
    size_t first = 0;
    size_t last = name.Length();
    // The trim looks at single bytes, so the second byte of a two-byte no-break space goes too.
    while (first < last && IsTrimByte(uint8_t(text[first])))
        ++first;
    while (last > first && IsTrimByte(uint8_t(text[last - 1])))
        --last;
    if (first == last)
        return String();
    const size_t limit = mode == 2 ? 20 : 12;
    String out;
    size_t count = 0;
    size_t position = 0;
    const size_t length = last - first;
    while (position < length) {
        // A code point cut off by the trim decodes to 0: it counts and appends nothing.
        (void)out.AppendCodePoint(Fold(Utf8DecodeNext(text + first, position, length)));
        if (++count > limit)
            return String();
    }
    return out;
}

namespace DisplayName {

bool Equals(const String& a, const String& b)
{
    if ((!a.IsEmpty() && a[0] == '#') || (!b.IsEmpty() && b[0] == '#'))
        return a.Length() == b.Length() && CompareCharRanges(a.Begin(), a.End(), b.Begin(), b.End()) == 0;
    const String na = NormaliseDisplayName(a, DisplayNameMode());
    const String nb = NormaliseDisplayName(b, DisplayNameMode());
    if (na.IsEmpty() || nb.IsEmpty())
        return false;
    return CompareCharRanges(na.Begin(), na.End(), nb.Begin(), nb.End()) == 0;
}

} // namespace DisplayName

} // namespace hvn
