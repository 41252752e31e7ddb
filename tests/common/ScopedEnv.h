#pragma once
// Sets or removes an environment variable for a scope, and puts back what the environment held
// before, also when an assertion ends the case early.
#include <QByteArray>
#include <QtGlobal>

#include <optional>

namespace vqxtest {

class TScopedEnv {
public:
    // value empty: the variable is removed for the scope.
    TScopedEnv(const char* name, std::optional<QByteArray> value) : m_name(name)
    {
        if (qEnvironmentVariableIsSet(name))
            m_before = qgetenv(name);
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    ~TScopedEnv()
    {
        if (m_before)
            qputenv(m_name, *m_before);
        else
            qunsetenv(m_name);
    }
    TScopedEnv(const TScopedEnv&) = delete;
    TScopedEnv& operator=(const TScopedEnv&) = delete;

private:
    const char* m_name;
    std::optional<QByteArray> m_before;
};

}  // namespace vqxtest
