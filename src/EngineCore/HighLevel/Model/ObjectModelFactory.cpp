#include "EngineCore/HighLevel/Model/ObjectModelFactory.h"
#include "EngineCore/LowLevel/Core/Log.h"

namespace
{
const char kSeparator[] = "============================================================"; // 60
}

ObjectModelFactory::ObjectModelFactory() : m_folder("Models/") {}

ObjectModelFactory::~ObjectModelFactory() { m_folder.Empty(); }

void ObjectModelFactory::Dump() const
{
    Log::Message(kLogChannelNone, kSeparator);
    Log::Message(kLogChannelNone, "Dumping Object Model Factory :");
    Log::Message(kLogChannelNone, kSeparator);
    Log::Message(kLogChannelNone, kSeparator);
}
