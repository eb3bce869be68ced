#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/RefCounted.h"
#include "EngineCore/LowLevel/Core/String.h"

// A loaded game: its players, scenes and scripts. Shared by reference count; the kernel
// holds the current one, the game factory lists every live one.
class Game : public RefCounted
{
public:
    Game();
    ~Game() override;
    Game(const Game&) = delete;
    Game& operator=(const Game&) = delete;

    VEK_REFCOUNTED_RELEASE(Game)

    // Game options 0 to 63; others are ignored (GetOption gives 0).
    static constexpr uint32_t kOptionCount                         = 64;
    static constexpr uint32_t kOptionFullscreen                    = 0;
    static constexpr uint32_t kOptionCheckCachedPackFilesIntegrity = 42;

    void     SetOption(uint32_t option, uint32_t value, bool notify);
    uint32_t GetOption(uint32_t option) const { return option < kOptionCount ? m_options[option] : 0; }

    const String& GetName() const { return m_name; }
    void          SetName(const String& name) { m_name.Assign(name); }

private:
    String   m_name;
    uint32_t m_options[kOptionCount];
};
