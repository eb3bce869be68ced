#pragma once
#include <gtest/gtest.h>

// Drawing tests need an EGL/GLES2 context on Mesa. A machine set up to run them must open
// one: a test that cannot fails, so that a broken driver set-up never passes unseen. A
// machine without a driver may skip them instead, but only when VEK_TEST_ALLOW_NO_GL=1 is set.
class GLAvailability
{
public:
    static constexpr const char* kAllowVariable = "VEK_TEST_ALLOW_NO_GL";
    // Whether the environment allows skipping a test that opened no context.
    static bool MissingContextMaySkip();
};

// Put where a test has tried to open its context: `opened` says whether it did. Without a
// context the test skips when the environment allows it, and fails otherwise; either way it
// returns at once.
#define VEK_REQUIRE_GL(opened)                                                                              \
    switch (0)                                                                                              \
    case 0:                                                                                                 \
    default:                                                                                                \
        if (opened) {}                                                                                      \
        else if (GLAvailability::MissingContextMaySkip())                                                   \
            GTEST_SKIP() << "no EGL/GLES2 context on this machine (" << GLAvailability::kAllowVariable << "=1)"; \
        else                                                                                                \
            FAIL() << "no EGL/GLES2 context opened; on a machine without a GL driver, set "                \
                   << GLAvailability::kAllowVariable << "=1 to skip the drawing tests"
