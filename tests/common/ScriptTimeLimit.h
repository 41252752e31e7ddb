#pragma once
// Sets the script runner's time limit T (VQX_SCRIPT_TIME_MS) for a scope, and puts back what the
// environment held before, also when an assertion ends the case early.
#include "ScopedEnv.h"

namespace vqxtest {

class TScriptTimeLimit {
public:
    explicit TScriptTimeLimit(int ms) : m_set("VQX_SCRIPT_TIME_MS", QByteArray::number(ms)) {}

private:
    TScopedEnv m_set;
};

}  // namespace vqxtest
