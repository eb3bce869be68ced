#pragma once
#include <cstdint>

// One x column of a navigation mesh's sorted nodes: nodes first .. first + count - 1.
struct SceneNavigationColumn
{
    float   x;
    int32_t first;
    int32_t count;
};
