/*
 * Joins relative paths onto the two tree roots, which the build passes in as macros, and interns
 * the results in one process-wide set.
 */
#include "support/TreePaths.h"

#include <mutex>
#include <set>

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

namespace {

const char* KeptPath(const std::string& top, const char* relative)
{
    static std::mutex mutex;
    static std::set<std::string> paths;
    std::string path = top;
    if (relative != nullptr && *relative != '\0') {
        path += '/';
        path += relative;
    }
    std::lock_guard lock(mutex);
    // Set nodes never move, so the pointer outlives later inserts; a repeated path returns the
    // pointer already held.
    return paths.insert(std::move(path)).first->c_str();
}

} // namespace

const char* SourcePath(const char* relative)
{
    return KeptPath(SourceDir(), relative);
}

const char* BinaryPath(const char* relative)
{
    return KeptPath(BinaryDir(), relative);
}

} // namespace hvn::test
