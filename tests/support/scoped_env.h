#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace nixa::test {

// An environment variable set (or unset, for nullptr) for one scope, and put
// back as it was at its end, even when the test fails half-way.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        Set(value);
    }
    ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
    ~ScopedEnv() { Set(m_old ? m_old->c_str() : nullptr); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void Set(const char* value) { value ? ::setenv(m_name.c_str(), value, 1) : ::unsetenv(m_name.c_str()); }

    std::string m_name;
    std::optional<std::string> m_old;
};

}  // namespace nixa::test
