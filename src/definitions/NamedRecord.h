#pragma once

#include "core/String.h"

namespace hvn {

// The predicate list searches use to find a record by name: true when the record's `name` is
// exactly `text` (same length, same bytes, no case folding). A name holding a NUL byte therefore
// never equals a C text, even one that matches it up to that byte. A null text is the empty name.
// Any thread that may read the record.
template<typename Record>
[[nodiscard]] bool HasName(const Record& record, const char* text)
{
    return record.name.EqualsCString(text);
}

} // namespace hvn
