#pragma once
#include <cstdint>
#include "EngineCore/HighLevel/HUD/HUDActionVariable.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/String.h"

class HUDTree;

// A compiled list of HUD commands owned by one tree (its tag lives in the tree). Callers hand
// it up to four arguments before the tree starts it; while it runs it cannot be started again.
class HUDAction
{
public:
    typedef HUDActionVariable CallArgument;
    enum : uint8_t
    {
        kArgumentNone    = HUDActionVariable::kTypeNone,
        kArgumentBoolean = HUDActionVariable::kTypeBoolean,
        kArgumentNumber  = HUDActionVariable::kTypeNumber,
        kArgumentString  = HUDActionVariable::kTypeString,
    };
    static constexpr uint32_t kMaxCallArguments = 4;
    static constexpr uint32_t kRegisterCount    = 4;

    HUDAction();
    ~HUDAction();
    HUDAction(const HUDAction&) = delete;
    HUDAction& operator=(const HUDAction&) = delete;

    HUDTree* GetTree() const { return m_tree; }
    void     SetTree(HUDTree* tree) { m_tree = tree; }

    // Running means being in the tree's running list.
    bool IsRunning() const;
    // Rewinds the action before the tree starts it; call arguments and registers stay.
    void Reset();

    // The values a caller hands over before starting the action. Each Add fills the next of
    // the four slots; false when they are full or memory runs out.
    void ClearCallArguments();
    bool AddCallArgument(bool value);
    bool AddCallArgument(float value);
    bool AddCallArgument(const String& value);
    uint32_t            GetCallArgumentCount() const { return m_callArgumentCount; }
    const CallArgument& GetCallArgument(uint32_t index) const { return m_callArguments[index]; }
    const HUDActionVariable& GetRegister(uint32_t index) const { return m_registers[index]; }

    Buffer& GetCommands() { return m_commands; }
    uint32_t GetReadCursor() const { return m_readCursor; }
    float   GetElapsed() const { return m_elapsed; }
    bool    IsPaused() const { return m_paused != 0; }
    bool    IsWaitingForCall() const { return m_waitingForCall != 0; }

private:
    bool AddCallArgument(uint8_t type, uint32_t size, const void* bytes);

    Buffer            m_commands;
    uint32_t          m_readCursor;
    HUDActionVariable m_callArguments[kMaxCallArguments];
    HUDActionVariable m_registers[kRegisterCount];
    float             m_elapsed;
    uint8_t           m_waitingForCall;
    uint8_t           m_building;
    uint8_t           m_paused;
    uint8_t           m_callArgumentCount;
    HUDTree*          m_tree;
};
