#include "EngineCore/HighLevel/AI/AIVariable.h"

static const char* const kSourcePath = "src/EngineCore/HighLevel/AI/AIVariable";

void AIVariable::ReleasePayload(AIVariable& v)
{
    switch (v.m_type)
    {
    case kTypeTable:
        if (v.m_payload.table)
        {
            v.m_payload.table->~Table(); // releases every item recursively
            Memory::Free(v.m_payload.table, sizeof(Table));
        }
        break;
    default:
        break;
    }
    v.m_payload.pointer = nullptr;
}

void AIVariable::SetType(AIVariable& v, uint8_t type)
{
    if (v.m_type == type) return;
    ReleasePayload(v);
    v.m_type = type;
    std::memset(&v.m_payload, 0, sizeof(v.m_payload));
    if (type == kTypeTable)
    {
        void* block = Memory::Alloc(sizeof(Table), kMemoryTagAI, kSourcePath, 40);
        v.m_payload.table = block ? new (block) Table() : nullptr;
    }
}

void AIVariable::Copy(AIVariable& destination, const AIVariable& source)
{
    if (&destination == &source) return;
    SetType(destination, kTypeNil);
    switch (source.m_type)
    {
    case kTypeTable:
        SetType(destination, kTypeTable);
        if (destination.m_payload.table && source.m_payload.table) destination.m_payload.table->Copy(*source.m_payload.table);
        break;
    default:
        destination.m_type    = source.m_type;
        destination.m_payload = source.m_payload;
        break;
    }
    destination.m_flags[0] = source.m_flags[0];
    destination.m_flags[1] = source.m_flags[1];
}

void AIVariable::SetNumber(float value)
{
    SetType(*this, kTypeNumber);
    m_payload.number = value;
}

void AIVariable::SetBoolean(bool value)
{
    SetType(*this, kTypeBoolean);
    m_payload.boolean = value ? 1 : 0;
}

void AIVariable::SetObjectIds(uint32_t sceneId, uint32_t objectId)
{
    SetType(*this, kTypeObject);
    m_payload.ids[0] = sceneId;
    m_payload.ids[1] = objectId;
}
