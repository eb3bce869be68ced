#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/LowLevel/Core/Log.h"

namespace
{
const char kSeparator[] = "========================";
}

ObjectFactory::ObjectFactory() : m_usedCount(0) {}

ObjectFactory::~ObjectFactory() {}

void ObjectFactory::Dump() const
{
    Log::Message(kLogChannelDebug, kSeparator);
    Log::Message(kLogChannelDebug, "Dumping Object Factory :");
    Log::Message(kLogChannelDebug, kSeparator);
    Log::MessageF(kLogChannelDebug, "%d Objects :", int(m_usedCount));
    Log::Message(kLogChannelDebug, kSeparator);
}
