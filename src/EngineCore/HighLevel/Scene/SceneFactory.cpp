#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/LowLevel/Core/Log.h"

namespace
{
const char kSeparator[] = "========================";
}

SceneFactory::SceneFactory() : m_folder("Scenes/") {}

SceneFactory::~SceneFactory() { m_folder.Empty(); }

void SceneFactory::Dump() const
{
    Log::Message(kLogChannelNone, kSeparator);
    Log::Message(kLogChannelNone, "Dumping Scene Factory :");
    Log::Message(kLogChannelNone, kSeparator);
    Log::MessageF(kLogChannelNone, "Scenes (%d) :", 0);
    Log::Message(kLogChannelNone, kSeparator);
}
