#pragma once
#include "EngineCore/LowLevel/Core/String.h"

// Creates and finds the games of the engine. For now it only knows where game files live
// inside a pack and what they are called.
class GameFactory
{
public:
    // Extension of game files ("Games/<name>.gam").
    static constexpr const char* kGameFileExtension = "gam";

    GameFactory();
    ~GameFactory();
    GameFactory(const GameFactory&) = delete;
    GameFactory& operator=(const GameFactory&) = delete;

    // "Games/": the folder of game files, with its trailing separator.
    const String& GetGameFolder() const { return m_gameFolder; }

private:
    String m_gameFolder;
};
