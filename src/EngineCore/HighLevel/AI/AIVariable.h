#pragma once
#include <cstdint>
#include <cstring>
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/String.h"

// The engine's script value: a type byte, two flag bytes and a payload. A value whose bytes
// are all zero is nil; containers create slots that way and move values as raw bytes.
// The payload is pointer-sized on this machine (a table owns its item array through it); a
// string keeps its size (length + 1, 0 when empty) in the word in front of the payload and its
// characters, a block of the string manager, in the payload.
class AIVariable
{
public:
    enum Type : uint8_t
    {
        kTypeNil = 0, kTypeNumber = 1, kTypeString = 2, kTypeBoolean = 3,
        kTypeTable = 4, kTypeObject = 5, kTypeHashTable = 6, kTypeXML = 7
    };

    typedef Array<AIVariable, kMemoryTagAI> Table;
    typedef HashTable<String, AIVariable, kMemoryTagAI> HashTableType;

    // A new value is nil. Values have no destructor: owners set them to nil to release a payload.
    AIVariable() { std::memset(static_cast<void*>(this), 0, sizeof(*this)); }

    // Destroys the old payload; the value ends nil.
    static void SetType(AIVariable& v, uint8_t type);
    // The destination ends equal to and independent of the source.
    static void Copy(AIVariable& destination, const AIVariable& source);

    uint8_t GetType() const { return m_type; }
    bool    IsNil() const   { return m_type == kTypeNil; }

    void  SetNumber(float value);
    float GetNumber() const { return m_type == kTypeNumber ? m_payload.number : 0.0f; }
    void  SetBoolean(bool value);
    bool  GetBoolean() const { return m_type == kTypeBoolean && m_payload.boolean != 0; }
    // Object references name the object by scene and object identifier; they are resolved on use.
    void     SetObjectIds(uint32_t sceneId, uint32_t objectId);
    uint32_t GetObjectSceneId() const { return m_type == kTypeObject ? m_payload.ids[0] : 0; }
    uint32_t GetObjectId() const { return m_type == kTypeObject ? m_payload.ids[1] : 0; }
    // The value's own item array when it is a table (null without a container).
    Table*       GetTable() { return m_type == kTypeTable ? m_payload.table : nullptr; }
    const Table* GetTable() const { return m_type == kTypeTable ? m_payload.table : nullptr; }
    // The value's own keyed table when it is a hash table (null without a container).
    HashTableType*       GetHashTable() { return m_type == kTypeHashTable ? m_payload.hashTable : nullptr; }
    const HashTableType* GetHashTable() const { return m_type == kTypeHashTable ? m_payload.hashTable : nullptr; }

    // Type string with a copy of the text; "" (or a text of size 1) stores no characters.
    static void SetString(AIVariable& v, const String& text);
    void        SetString(const String& text) { SetString(*this, text); }
    void        SetString(const char* text);
    // The characters of a string value ("" for other types or no characters), its size
    // (length + 1, 0 when empty) and a copy of it as a String.
    const char* GetStringText() const { return (m_type == kTypeString && m_payload.text) ? m_payload.text : ""; }
    uint32_t    GetStringSize() const { return m_type == kTypeString ? m_stringSize : 0; }
    uint32_t    GetStringLength() const { return GetStringSize() ? GetStringSize() - 1 : 0; }
    String      GetString() const;

private:
    static void ReleasePayload(AIVariable& v);
    static void SetStringBytes(AIVariable& v, const char* text, uint32_t size);

    uint8_t  m_type;
    uint8_t  m_flags[2];
    uint32_t m_stringSize; // string values only
    union Payload
    {
        float          number;
        uint32_t       boolean;
        uint32_t       ids[2];
        char*          text;
        Table*         table;
        HashTableType* hashTable;
        void*          pointer;
    } m_payload;
};

// Script values in containers: a new slot is nil, a copy is a deep copy, destruction
// releases the payload.
template <>
struct ArrayElement<AIVariable>
{
    static const bool kPlain = false;
    static void Construct(AIVariable* slot) { std::memset(static_cast<void*>(slot), 0, sizeof(AIVariable)); }
    static void Copy(AIVariable* slot, const AIVariable& source) { AIVariable::Copy(*slot, source); }
    static void Destroy(AIVariable* slot) { AIVariable::SetType(*slot, AIVariable::kTypeNil); }
};
