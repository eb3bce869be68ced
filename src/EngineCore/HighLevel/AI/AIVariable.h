#pragma once
#include <cstdint>
#include <cstring>
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/String.h"

class File;
class Object;
class XMLObject;

// The engine's script value: a type byte, two flag bytes and a payload. A value whose bytes
// are all zero is nil; containers create slots that way and move values as raw bytes.
// The payload is pointer-sized on this machine (a table owns its item array through it, a
// hash table its keyed table, an XML value its document); a string keeps its size (length + 1,
// 0 when empty) in the word in front of the payload and its characters, a block of the string
// manager, in the payload. An object value names its object by scene and object identifier
// and is resolved through the current game on use.
//
// Binary form (AI models, controller records, saved environments, network streams): the type
// byte, then a float (number), a string (u32 length, bytes), a byte 0/1 (boolean), a u32 count
// and one section per item (table), or a string (XML: the bound resource's name, or the
// document's text). Nil, object and hash-table values store their type byte only.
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

    // Nesting deeper than this reads back as nil.
    static constexpr uint32_t kMaxReadDepth = 32;

    // Levels of containers in the value, its own included: 0 for a plain value, 1 for an empty
    // table or hash table and for any XML document. The count stops past limit (any answer
    // above limit means "deeper than limit"), so a walk never goes deeper than limit + 1.
    static uint32_t GetNestingHeight(const AIVariable& v, uint32_t limit);
    static uint32_t GetNestingHeight(const Table& items, uint32_t limit);
    static uint32_t GetNestingHeight(const HashTableType& items, uint32_t limit);

    // The same type keeps the payload; another type releases it and starts the new type empty
    // (tables, hash tables and XML values get an empty container, none when memory runs out).
    static void SetType(AIVariable& v, uint8_t type);
    // The destination ends equal to and independent of the source (an XML value made from a
    // template is made again from that template; an object value takes the identifiers of the
    // object the source resolves to now). The source may lie inside the destination or the
    // destination inside the source: the copy is made before the destination lets go.
    static AIVariable& Copy(AIVariable& destination, const AIVariable& source);
    // The destination becomes a table of copies of the elements.
    static void CopyTable(AIVariable& destination, const Table& elements);
    // The element at index (within the array) becomes a copy of the source; false outside.
    static bool SetArrayItem(Table& items, uint32_t index, const AIVariable& source);
    static void CopyHashTable(AIVariable& destination, const HashTableType& source);
    static void CopyXML(AIVariable& destination, const XMLObject& source);

    // Type object naming the object (its scene's key, 0 without a scene, and its identifier);
    // none stores 0 and 0.
    static void    SetObject(AIVariable& v, const Object* object);
    // The named object of the current game, or null (no game, identifier 0, not found, or
    // queued for destruction).
    static Object* GetObject(const AIVariable& v);
    // Clears every value naming the object, inside tables and hash tables at any depth: a
    // runtime identifier at once, another only for the object's own scene.
    static void    ClearObjectReference(AIVariable& v, const Object* object);
    static bool    Equals(const AIVariable& a, const AIVariable& b);

    static bool Write(const AIVariable& v, File& file);
    // Reads one value; a table read into a table appends to it, a hash table keeps its entries.
    static bool Read(AIVariable& v, File& file);

    uint8_t GetType() const { return m_type; }
    // The two flag bytes that follow the type byte; copies carry them.
    uint8_t GetFlagByte(uint32_t i) const { return m_flags[i & 1]; }
    void    SetFlagByte(uint32_t i, uint8_t value) { m_flags[i & 1] = value; }
    bool    IsNil() const   { return m_type == kTypeNil; }

    // Kept inline: message delivery sets a number per argument.
    void  SetNumber(float value)
    {
        if (m_type != kTypeNumber) SetType(*this, kTypeNumber);
        m_payload.number = value;
    }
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
    // The value's own document when it is an XML value (null without a container).
    XMLObject*           GetXML() { return m_type == kTypeXML ? m_payload.xml : nullptr; }
    const XMLObject*     GetXML() const { return m_type == kTypeXML ? m_payload.xml : nullptr; }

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
    // Copies into a value that is nil, which is neither the source nor inside it.
    static void CopyIntoNil(AIVariable& fresh, const AIVariable& source);
    // Moves a value's bytes into the destination, whose payload is released first.
    static void MoveInto(AIVariable& destination, AIVariable& temporary);
    static void ReadValue(AIVariable& v, File& file, uint32_t depth);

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
        XMLObject*     xml;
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
