#pragma once
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>
#include "support/ScriptCallRunner.h"

class AIScriptHost;

// One call of a package entry and what it answers. A sequence of them runs through one
// adapter, so that the same table checks the Lua and the native bindings.
struct PackageStep
{
    const char*                        entry;
    std::vector<ScriptCallRunner::Arg> args;
    ScriptCallRunner::Results          want;
};

inline void RunPackageSteps(AIScriptHost& host, const char* package, const std::string& what,
                            const std::vector<PackageStep>& steps, bool native)
{
    for (size_t i = 0; i < steps.size(); ++i)
    {
        const ScriptCallRunner::Results got =
            ScriptCallRunner::Run(host, package, ScriptCallRunner::Call{steps[i].entry, steps[i].args}, native);
        EXPECT_TRUE(got == steps[i].want) << what << (native ? " (native)" : " (Lua)") << ", step " << i << " "
                                          << steps[i].entry << ": " << ScriptCallRunner::Show(got) << ", wanted "
                                          << ScriptCallRunner::Show(steps[i].want);
    }
}
