/*
 * Keeps a list of live games without taking a reference for it, and finds games by name or loads
 * them on demand. GetGame gives the caller a reference to release, whether the game was listed or
 * new, while AddGame and RemoveGame change the list directly. Destruction prints the list before
 * releasing its games, while names and counts can still be read.
 */
#include "EngineCore/HighLevel/Game/GameFactory.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"

namespace
{
const char kSeparator[] = "========================";
}

GameFactory::GameFactory() : m_gameFolder(kGameFolder) {}

GameFactory::~GameFactory()
{
    Dump();
    ReleaseAll();
    m_gameFolder.Empty();
    m_games.RemoveAll(true);
}

Game* GameFactory::GetGame(const String& name)
{
    for (Game* game : m_games)
    {
        if (game && game->GetName() == name)
        {
            game->AddRef();
            return game;
        }
    }
    Game* game = VEK_NEW(Game, kMemoryTagNone);
    if (!game) return nullptr;
    game->SetName(name);
    game->SetModified();
    if (!game->Load())
    {
        // The game is not listed yet, so giving up its first reference leaves no entry behind.
        game->Release();
        return nullptr;
    }
    // A game the list cannot take is still the caller's to play.
    m_games.Add(game);
    return game;
}

bool GameFactory::AddGame(Game* game)
{
    if (!game || m_games.Find(game) != GameList::kInvalidIndex) return false;
    return m_games.Add(game) != GameList::kInvalidIndex;
}

bool GameFactory::RemoveGame(Game* game) { return m_games.RemoveValue(game); }

void GameFactory::StopAll()
{
    for (uint32_t i = 0; i < m_games.GetCount(); ++i)
        if (Game* game = m_games[i]) game->Stop();
}

void GameFactory::Dump() const
{
    Log::Message(kLogChannelNone, kSeparator);
    Log::Message(kLogChannelNone, "Dumping Game Factory :");
    Log::Message(kLogChannelNone, kSeparator);
    Log::MessageF(kLogChannelNone, "Games (%d) :", int(m_games.GetCount()));
    for (const Game* game : m_games)
        Log::MessageF(kLogChannelNone, "    -> '%s' (%d)", game->GetName().IsEmpty() ? "Unknown" : game->GetName().Chars(),
                      int(game->GetRefCount()));
    Log::Message(kLogChannelNone, kSeparator);
}

void GameFactory::ReleaseAll()
{
    while (!m_games.IsEmpty())
    {
        Game*    game  = m_games[0];
        uint32_t count = m_games.GetCount();
        game->Release();
        // Release may already have led to RemoveGame. An unchanged count and first pointer show
        // that it did not, and removing the entry here lets the loop end. The pointer is only
        // compared, as the game may be gone.
        if (m_games.GetCount() == count && m_games[0] == game) m_games.RemoveAt(0);
    }
}
