#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Vector2.h"

class GFXFont;

// A free text the HUD renderer draws under the trees: a white text with a dark drop shadow,
// laid out inside a rectangle of 2D space. The entry holds one reference on its font.
struct HUDScreenText
{
    GFXFont* font = nullptr;
    String   text;
    Vector2  rectMin;
    Vector2  rectMax;
    uint8_t  alignment = 0; // horizontal
};
