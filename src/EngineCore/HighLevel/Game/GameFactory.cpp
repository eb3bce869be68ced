#include "EngineCore/HighLevel/Game/GameFactory.h"

GameFactory::GameFactory() : m_gameFolder("Games/") {}

GameFactory::~GameFactory() { m_gameFolder.Empty(); }
