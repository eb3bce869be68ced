#pragma once
#include <cstdint>
#include "EngineCore/Kernel/INPDevice.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Vector2.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

// One joypad of the tree's input snapshot: this frame's values, last frame's, and which of
// them changed. On this platform only joypad 0's motion vector 0 (the accelerometer) moves.
struct HUDJoypadSnapshot
{
    static constexpr uint32_t kStickCount  = 3;
    static constexpr uint32_t kMotionCount = 2;
    static constexpr uint32_t kIRDotCount  = 4;
    static constexpr uint32_t kButtonCount = 32;

    Vector2  sticks[kStickCount]{}, previousSticks[kStickCount]{};
    Vector3  motion[kMotionCount]{}, previousMotion[kMotionCount]{};
    Vector3  irDots[kIRDotCount]{}, previousIRDots[kIRDotCount]{};
    Vector2  irPointer{}, previousIRPointer{};
    uint32_t buttons = 0, previousButtons = 0;
    float    pressures[kButtonCount]{}, previousPressures[kButtonCount]{};
    uint8_t  stickChanged[kStickCount]{};
    uint8_t  motionChanged[kMotionCount]{};
    uint8_t  irDotsChanged    = 0;
    uint8_t  irPointerChanged = 0;
    float    irRay[6]{}; // origin x, y, z, end x, y, z
};

// What the tree's input pass keeps of the frame's input: the snapshot that the routing to the
// components, the actions' runtime values and the AI input events read. The cursor itself and
// its set-by-program switch are the tree's. Positions are in the tree's viewport space.
struct HUDInputSnapshot
{
    static constexpr uint32_t kButtonCount = INPDevice::kButtonCount;
    static constexpr uint32_t kKeyCount    = INPDevice::kKeyCount;
    static constexpr uint32_t kTouchCount  = INPDevice::kTouchCount;
    static constexpr uint32_t kJoypadCount = INPDevice::kMaxJoypads;
    static constexpr uint32_t kKeyWords    = kKeyCount / 32;

    uint8_t keyboardOn = 0;
    uint8_t pointerOn  = 0;
    uint8_t joypadsOn  = 0;
    Vector2 previousCursor{};
    uint8_t cursorMoved   = 0;
    uint8_t pointerInside = 0;
    int8_t  wheel         = 0; // -1, 0 or +1 this frame
    // Bit b for pointer button b: held now, went down this frame, went up this frame.
    uint8_t buttonsDown = 0, buttonsPressed = 0, buttonsReleased = 0;
    Vector2 buttonPressPoints[kButtonCount]{}; // the cursor at each button's last press
    // By key code, 32 codes per word.
    uint32_t keysDown[kKeyWords]{}, keysPressed[kKeyWords]{}, keysReleased[kKeyWords]{};
    Array<KeyEvent, kMemoryTagHUD> keyEvents; // this frame's, in order
    TouchPoint touches[kTouchCount]{}, previousTouches[kTouchCount]{};
    uint8_t    touchBegan = 0, touchChanged = 0, touchEnded = 0;
    HUDJoypadSnapshot joypads[kJoypadCount];
    float pointerRay[6]{}; // origin x, y, z, end x, y, z

    static bool TestBit(const uint32_t* bits, uint32_t code) { return code < kKeyCount && (bits[code >> 5] >> (code & 31) & 1u) != 0; }
    static void SetBit(uint32_t* bits, uint32_t code, bool on)
    {
        if (code >= kKeyCount) return;
        if (on)
            bits[code >> 5] |= 1u << (code & 31);
        else
            bits[code >> 5] &= ~(1u << (code & 31));
    }
};
