#pragma once
// What the rule files of the engine share about a run in progress.
#include "ClsActions.h"

namespace mbdev {

// Counts nested runs; the outermost one frees the value-list actions that list changes retired.
struct TParamAction::TRunScope {
    TParamAction& A;
    explicit TRunScope(TParamAction& a) : A(a) { ++A.FRunDepth; }
    ~TRunScope()
    {
        if (--A.FRunDepth == 0) {
            for (TValueActions* a : A.FRetired)
                delete a;
            A.FRetired.clear();
        }
    }
    TRunScope(const TRunScope&) = delete;
    TRunScope& operator=(const TRunScope&) = delete;
};

// Counts the depth of cascaded runs for the time of one run.
struct TDepthGuard {
    int& Depth;
    explicit TDepthGuard(int& d) : Depth(d) { ++Depth; }
    ~TDepthGuard() { --Depth; }
    TDepthGuard(const TDepthGuard&) = delete;
    TDepthGuard& operator=(const TDepthGuard&) = delete;
};

}  // namespace mbdev
