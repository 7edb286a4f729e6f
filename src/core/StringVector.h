#pragma once

#include "core/String.h"
#include "core/Vector.h"

namespace hvn {

// Strings stored by value; growth moves them (each keeps its buffer, nothing is copied).
using StringVector = Vector<String>;
// The insertion-ordered list of strings other code names.
using StringList = Vector<String>;

} // namespace hvn
