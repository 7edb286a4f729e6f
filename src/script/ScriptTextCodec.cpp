#include "script/ScriptTextCodec.h"

#include "core/String.h"
#include "core/TextEncoding.h"

namespace hvn {

size_t FromUtf8ToCp1252(const char* bytes, size_t n, String& out)
{
    out.Clear();
    // One byte per code point at most: never more characters than input bytes.
    out.Reserve(n);
    size_t count = 0;
    size_t position = 0;
    while (position < n) {
        size_t before = position;
        uint32_t codePoint = Utf8DecodeNext(bytes, position, n);
        if (position == before)
            break;
        out.PushBack(char(CodePointToCp1252(codePoint)));
        ++count;
    }
    return count;
}

} // namespace hvn
