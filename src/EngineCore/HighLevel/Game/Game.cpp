#include "EngineCore/HighLevel/Game/Game.h"

Game::Game() {}

Game::~Game() { m_name.Empty(); }
