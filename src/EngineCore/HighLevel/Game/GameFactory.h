#pragma once
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/String.h"

class Game;

// Creates and finds the games of the engine and keeps the list of live games, which the
// kernel's frame goes through. Owned by the kernel.
class GameFactory
{
public:
    typedef Array<Game*, kMemoryTagNone> GameList;

    // Extension of game files ("Games/<name>.gam").
    static constexpr const char* kGameFileExtension = "gam";
    // Folder of game files inside a pack, for tools that work without a kernel.
    static constexpr const char* kGameFolder = "Games/";

    GameFactory();
    // Dumps, then releases every game still listed.
    ~GameFactory();
    GameFactory(const GameFactory&) = delete;
    GameFactory& operator=(const GameFactory&) = delete;

    // "Games/": the folder of game files, with its trailing separator.
    const String& GetGameFolder() const { return m_gameFolder; }

    const GameList& GetGames() const { return m_games; }
    // The listed game of that name with one more reference, else a new game loaded from its
    // file and listed (the caller owns its first reference); null when it cannot be loaded.
    Game* GetGame(const String& name);
    // Lists a live game (no reference is taken); false when it was listed already or the
    // list cannot grow. A game leaves the list with RemoveGame when it is destroyed.
    bool AddGame(Game* game);
    bool RemoveGame(Game* game);

    // Stops every listed game (Game::Stop).
    void StopAll();
    void Dump() const;
    // Releases the first listed game until none is left. A game that does not take itself
    // out of the list on destruction is taken out here.
    void ReleaseAll();

private:
    String   m_gameFolder;
    GameList m_games;
};
