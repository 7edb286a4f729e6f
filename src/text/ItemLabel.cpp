#include "text/ItemLabel.h"

#include "core/FixedString.h"
#include "core/String.h"

#include <cstdio>
#include <cstring>

namespace hvn {

bool ItemLabel::Build(String& out, const ItemLabelSource& source, const ItemLabelDefinitions& definitions)
{
    const int32_t id = source.ItemId();
    if (id == -1)
        return false;
    ItemLabelRecord record;
    // Before the registry is ready every item reads as the empty definition, which has no record.
    if (!definitions.IsReady() || !definitions.FindItem(id, record)) {
        out.Clear();
        return true;
    }
    const char* name = record.name != nullptr ? record.name->CStr() : "";
    const int32_t count = source.ItemCount();
    if (count == -1 || (count == 1 && !record.stackable)) {
        out.AssignCString(name);
        return true;
    }
    char plain[16];
    const int written = std::snprintf(plain, sizeof plain, "%d", count);
    const size_t length = written > 0 ? size_t(written) : 0;
    // A separator before every group of three counted from the right, while a digit is left of it.
    const size_t signLength = plain[0] == '-' ? 1 : 0;
    char digits[32];
    size_t d = 0;
    for (size_t i = 0; i < length; ++i) {
        const size_t remaining = length - i;
        if (i > signLength && remaining % 3 == 0)
            digits[d++] = ',';
        digits[d++] = plain[i];
    }
    digits[d] = '\0';
    FixedString<64> coloured;
    coloured.AppendFormat("%s%s%s", "<col=ffff00>", digits, "</col>");
    out.Clear();
    out.AppendFormat("%s%s%s %s", "<col=ff9040>", name, "</col> x", coloured.CStr());
    return true;
}

} // namespace hvn
