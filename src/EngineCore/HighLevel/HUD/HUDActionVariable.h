#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Buffer.h"

// A value held by an action (a call argument or a register): a type and its bytes.
struct HUDActionVariable
{
    enum : uint8_t { kTypeNone = 0, kTypeBoolean = 1, kTypeNumber = 2, kTypeString = 3, kTypeObject = 4 };

    uint8_t type = kTypeNone;
    Buffer  value; // one byte 0/1, a 32-bit float, the text with its zero, or an address and its u32 serial

    // Sets the type, empties the bytes and appends the new ones; false when they do not fit.
    bool Set(uint8_t newType, uint32_t size, const void* bytes)
    {
        type = newType;
        value.SetSize(0);
        return size == 0 || value.Append(size, bytes);
    }
};
