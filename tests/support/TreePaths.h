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

// The path of <relative> under the source or the build tree (the top folder itself when it is
// empty), kept for the life of the process: the build gives the tests' fixture folders and helper
// programs as calls of these, with paths relative to the trees, never the checkout's own paths.
const char* SourcePath(const char* relative);
const char* BinaryPath(const char* relative);

} // namespace hvn::test
