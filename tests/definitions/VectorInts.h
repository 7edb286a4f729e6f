#pragma once
// A decoded list of any integer width as plain ints, so that a test compares it with a literal.

#include "core/Vector.h"

#include <cstdint>
#include <vector>

namespace hvn::test {

template <typename T>
std::vector<int32_t> Ints(const Vector<T>& v)
{
    return std::vector<int32_t>(v.begin(), v.end());
}

}
