#pragma once
#include <cstdint>

// One column of a List component: its share of the list's text area and how its cells align.
struct HUDListColumn
{
    float   width            = 1.0f;
    uint8_t textAlignment[2] = {0, 0}; // horizontal, vertical
    uint8_t reserved         = 0;
};
