#pragma once
// Sets or removes one environment variable for the life of the object and puts the old value
// back, so that a test's driver or setting does not reach the tests after it. Main thread only
// (the environment is process-wide).

#include <cstdlib>
#include <optional>
#include <string>

namespace kiln_test {

class ScopedEnv {
public:
    // A null value removes the variable while the object lives.
    ScopedEnv(const char* name, const char* value)
        : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

} // namespace kiln_test
