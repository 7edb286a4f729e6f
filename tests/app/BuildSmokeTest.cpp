#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// The client executable is built next to the tests; it must at least start and end.
TEST(BuildSmoke, ClientExecutableRuns)
{
    std::string cmd = std::string(KILN_BINARY_DIR) + "/src/app/kiln > /dev/null 2>&1";
    int rc = std::system(cmd.c_str());
    ASSERT_NE(rc, -1);
    EXPECT_TRUE(WIFEXITED(rc));
}
