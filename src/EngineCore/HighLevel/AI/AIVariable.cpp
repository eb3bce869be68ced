#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/LowLevel/Core/StringManager.h"

static const char* const kSourcePath = "src/EngineCore/HighLevel/AI/AIVariable";

void AIVariable::ReleasePayload(AIVariable& v)
{
    switch (v.m_type)
    {
    case kTypeString:
        StringManager::GetInstance().Free(v.m_stringSize, v.m_payload.text);
        v.m_stringSize = 0;
        break;
    case kTypeHashTable:
        if (v.m_payload.hashTable)
        {
            v.m_payload.hashTable->Empty(true);
            v.m_payload.hashTable->~HashTableType(); // releases every value recursively
            Memory::Free(v.m_payload.hashTable, sizeof(HashTableType));
        }
        break;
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
    else if (type == kTypeHashTable)
    {
        void* block = Memory::Alloc(sizeof(HashTableType), kMemoryTagAI, kSourcePath, 46);
        v.m_payload.hashTable = block ? new (block) HashTableType() : nullptr;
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
    case kTypeHashTable:
        SetType(destination, kTypeHashTable);
        if (destination.m_payload.hashTable && source.m_payload.hashTable)
            destination.m_payload.hashTable->Copy(*source.m_payload.hashTable);
        break;
    case kTypeString:
        SetStringBytes(destination, source.m_payload.text, source.m_stringSize);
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

void AIVariable::SetStringBytes(AIVariable& v, const char* text, uint32_t size)
{
    SetType(v, kTypeString);
    if (size == 1 || !text) size = 0; // only the terminator: no characters
    StringManager& manager = StringManager::GetInstance();
    if (size != v.m_stringSize)
    {
        manager.Free(v.m_stringSize, v.m_payload.text);
        v.m_stringSize = 0;
        if (size == 0) return;
        v.m_payload.text = manager.Alloc(size);
        if (!v.m_payload.text) return; // stays empty
        v.m_stringSize = size;
    }
    if (size) std::memmove(v.m_payload.text, text, size);
}

void AIVariable::SetString(AIVariable& v, const String& text)
{
    SetStringBytes(v, text.GetData(), text.GetSize());
}

void AIVariable::SetString(const char* text)
{
    SetStringBytes(*this, text, text && *text ? uint32_t(std::strlen(text)) + 1 : 0);
}

String AIVariable::GetString() const
{
    String s;
    if (GetStringSize() > 1) s.AppendBytes(GetStringLength(), m_payload.text);
    return s;
}
