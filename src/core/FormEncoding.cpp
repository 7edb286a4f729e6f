/*
 * Turns UTF-8 text into form encoding, one code point at a time. The whole-string and field
 * functions both go through FormEncodeAppend, which only adds to its target.
 */
#include "core/FormEncoding.h"

#include "core/String.h"
#include "core/TextEncoding.h"

#include <cstring>

namespace hvn {

void FormEncodeAppend(String& target, const char* text, size_t n)
{
    static const char kHex[] = "0123456789ABCDEF";
    size_t position = 0;
    while (position < n) {
        // Decoding moves position forward; the loop has no other step.
        uint32_t cp = Utf8DecodeNext(text, position, n);
        bool kept = (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9') || cp == '*' ||
                    cp == '-' || cp == '.' || cp == '_';
        if (kept) {
            target.PushBack(char(cp));
        } else if (cp == ' ') {
            target.PushBack('+');
        } else {
            uint8_t byte = CodePointToCp1252(cp);
            // The two halves of the byte index the digits: "é" is 0xE9, giving "%E9".
            char escape[3] = {'%', kHex[byte >> 4], kHex[byte & 0x0F]};
            target.Append(escape, escape + 3);
        }
    }
}

String FormEncode(const String& text)
{
    String result;
    if (text.IsEmpty())
        return result;
    // A first estimate only: an escaped ASCII character takes three bytes, so the result may still
    // grow.
    result.Reserve(text.Length());
    FormEncodeAppend(result, text.Begin(), text.Length());
    return result;
}

// A null key or value counts as empty, and the "&" comes first even on an empty target: "a" and "b
// c" append "&a=b+c".
void String::AppendFormField(String& target, const char* key, const char* value)
{
    // Key and value are form-encoded so that an "&" or "=" inside them cannot start a field.
    target.PushBack('&');
    if (key != nullptr)
        FormEncodeAppend(target, key, std::strlen(key));
    target.PushBack('=');
    if (value != nullptr)
        FormEncodeAppend(target, value, std::strlen(value));
}

} // namespace hvn
