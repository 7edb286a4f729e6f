#include "support/TreePaths.h"

namespace hvn::test {

const std::string& SourceDir()
{
    static const std::string dir = KILN_SOURCE_DIR;
    return dir;
}

const std::string& BinaryDir()
{
    static const std::string dir = KILN_BINARY_DIR;
    return dir;
}

} // namespace hvn::test
