#pragma once

#include "core/String.h"

#include <string_view>

namespace hvn {

// The bytes of a String as a view, for comparisons and searches that the string itself does
// not offer.
[[nodiscard]] inline std::string_view TextView(const String& text)
{
    return {text.CStr(), text.Length()};
}

} // namespace hvn
