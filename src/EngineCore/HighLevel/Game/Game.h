#pragma once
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

    const String& GetName() const { return m_name; }
    void          SetName(const String& name) { m_name.Assign(name); }

private:
    String m_name;
};
