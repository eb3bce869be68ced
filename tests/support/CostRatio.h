#pragma once
#include <gtest/gtest.h>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

// Cost that must grow no faster than its input, measured in one run: the large case may take
// at most four times the input ratio times the small case, plus a second for the noise of a
// loaded machine. For two orders of the same input the ratio is 1. Set-up outside run.
namespace CostRatio
{
inline double Seconds(const std::function<void()>& run)
{
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The rule on two measured times; the figures are printed under the name given, for the
// record.
inline ::testing::AssertionResult Check(const char* what, double small, double large, double inputRatio, double factor = 4.0)
{
    const std::string figures = std::string(what) + ": small " + std::to_string(small) + " s, large " + std::to_string(large) +
                                " s, time ratio " + std::to_string(small > 0.0 ? large / small : 0.0) + " for an input ratio of " +
                                std::to_string(inputRatio);
    std::printf("[cost] %s\n", figures.c_str());
    if (large <= factor * inputRatio * small + 1.0) return ::testing::AssertionSuccess() << figures;
    return ::testing::AssertionFailure() << figures;
}

// Runs both cases, the small one first, and checks the rule.
inline ::testing::AssertionResult Within(const char* what, const std::function<void()>& small,
                                         const std::function<void()>& large, double inputRatio, double factor = 4.0)
{
    const double a = Seconds(small);
    return Check(what, a, Seconds(large), inputRatio, factor);
}
} // namespace CostRatio
