#include "EngineCore/HighLevel/Game/Game.h"

Game::Game()
{
    for (uint32_t& option : m_options) option = 0;
}

void Game::SetOption(uint32_t option, uint32_t value, bool)
{
    if (option < kOptionCount) m_options[option] = value;
}

Game::~Game() { m_name.Empty(); }
