#pragma once
// Where the source tree and the build tree of this checkout are. Only TreePaths.cpp is compiled
// knowing them, so that every other test object is alike in every checkout and the compiler cache
// serves a fresh clone in another folder.

#include <string>

namespace hvn::test {

// The checkout's top folder, without a trailing slash.
const std::string& SourceDir();

// The build tree's top folder, without a trailing slash.
const std::string& BinaryDir();

} // namespace hvn::test
