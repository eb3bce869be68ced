#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/String.h"

// A named sequence of HUD commands. Callers hand it arguments before starting it; while it
// runs it cannot be started again.
class HUDAction
{
public:
    enum : uint8_t { kArgumentNone = 0, kArgumentBoolean = 1, kArgumentNumber = 2, kArgumentString = 3 };
    static constexpr uint32_t kMaxCallArguments = 16;

    struct CallArgument
    {
        uint8_t kind = kArgumentNone;
        Buffer  value; // one byte 0/1, a 32-bit float, or the text with its zero
    };

    explicit HUDAction(const String& name) : m_name(name), m_running(0), m_callArgumentCount(0) {}

    const String& GetName() const { return m_name; }
    bool IsRunning() const { return m_running != 0; }
    void SetRunning(bool running) { m_running = running ? 1 : 0; }

    void ClearCallArguments();
    // Each adds one argument; false when the slots are full.
    bool PushBooleanArgument(bool value);
    bool PushNumberArgument(float value);
    bool PushStringArgument(const String& value);
    uint32_t            GetCallArgumentCount() const { return m_callArgumentCount; }
    const CallArgument& GetCallArgument(uint32_t index) const { return m_callArguments[index]; }

private:
    CallArgument* NextSlot(uint8_t kind);

    String       m_name;
    uint8_t      m_running;
    uint8_t      m_callArgumentCount;
    CallArgument m_callArguments[kMaxCallArguments];
};
