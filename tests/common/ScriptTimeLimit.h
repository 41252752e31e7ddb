#pragma once
// Sets the script runner's time limit T (VQX_SCRIPT_TIME_MS) for a scope, and puts back what the
// environment held before, also when an assertion ends the case early.
#include <cstdlib>
#include <optional>
#include <string>

namespace vqxtest {

class TScriptTimeLimit {
public:
    explicit TScriptTimeLimit(int ms)
    {
        if (const char* before = std::getenv(kName))
            m_before = before;
        setenv(kName, std::to_string(ms).c_str(), 1);
    }
    ~TScriptTimeLimit()
    {
        if (m_before)
            setenv(kName, m_before->c_str(), 1);
        else
            unsetenv(kName);
    }
    TScriptTimeLimit(const TScriptTimeLimit&) = delete;
    TScriptTimeLimit& operator=(const TScriptTimeLimit&) = delete;

private:
    static constexpr const char* kName = "VQX_SCRIPT_TIME_MS";
    std::optional<std::string> m_before;
};

}  // namespace vqxtest
