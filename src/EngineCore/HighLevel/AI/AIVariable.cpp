/*
 * Implements the script value type: a type byte with a payload that is either held in place
 * (number, boolean, object ids) or owned through a pointer (string, table, hash table, XML
 * document). Type changes go through SetType, which has ReleasePayload free the old payload and
 * then makes an empty one. Copies are built in a nil temporary by CopyIntoNil and handed over by
 * MoveInto, so a source inside the destination survives long enough. A container whose allocation
 * failed keeps its type with a null pointer, which is why the code tests container pointers before
 * use. Write and ReadValue are mirror images and must change together.
 */
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include <new>
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/XML/XMLObject.h"
#include "EngineCore/HighLevel/XML/XMLTemplate.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/StringManager.h"

// Handed to Memory::Alloc together with the line number to say where a block was requested.
static const char* const kSourcePath = "src/EngineCore/HighLevel/AI/AIVariable";

namespace
{
// Highest type byte ReadValue accepts. A type added after XML must raise it, or stored values of
// that type read back as nil.
const uint8_t kLastType = AIVariable::kTypeXML;
// The fewest bytes a stored table item takes: its section size and its type byte.
const uint32_t kSmallestStoredItem = 5;
// The kind ReadValue passes to the resource factory when a stored document is a name instead of
// markup.
const uint32_t kXMLResourceKind = 6;
}

// Frees what the payload owns but leaves the type byte alone, so the value is consistent again
// only once the caller sets a new type, as SetType does directly afterwards.
void AIVariable::ReleasePayload(AIVariable& v)
{
    // Script handles on a freed container name nothing; the containers nested in it are
    // cleared with it, in one walk of the handle table.
    switch (v.m_type)
    {
    case kTypeString:
        StringManager::GetInstance().Free(v.m_stringSize, v.m_payload.text);
        v.m_stringSize = 0;
        break;
    case kTypeHashTable:
        if (v.m_payload.hashTable)
        {
            // Opened before the destructor runs, so that the ReleasePayload calls for nested
            // values fall inside this batch. It ends at the closing brace, after the block is
            // freed, so nothing in between may resolve or hand out a handle.
            AIScriptHost::ReleaseBatch batch;
            AIScriptHost::ClearCurrentHandlesTo(v.m_payload.hashTable, AIScriptHost::kHandleHashTable);
            v.m_payload.hashTable->Empty(true);
            v.m_payload.hashTable->~HashTableType(); // releases every value recursively
            Memory::Free(v.m_payload.hashTable, sizeof(HashTableType));
        }
        break;
    case kTypeTable:
        if (v.m_payload.table)
        {
            AIScriptHost::ReleaseBatch batch;
            AIScriptHost::ClearCurrentHandlesTo(v.m_payload.table, AIScriptHost::kHandleTable);
            v.m_payload.table->~Table(); // releases every item recursively
            Memory::Free(v.m_payload.table, sizeof(Table));
        }
        break;
    case kTypeXML:
        if (v.m_payload.xml)
        {
            // Has to come before the destructor: handles to the document's elements and attributes
            // are cleared too, and those nodes must still exist to be matched.
            AIScriptHost::ClearCurrentHandlesToXML(v.m_payload.xml);
            v.m_payload.xml->~XMLObject(); // lets its template go
            Memory::Free(v.m_payload.xml, sizeof(XMLObject));
        }
        break;
    default:
        break;
    }
    // Drops the stale address, so releasing the same container value again finds null and does
    // nothing.
    v.m_payload.pointer = nullptr;
}

// Gives the value an empty payload of the new type. Asking for the type it already has changes
// nothing: a table stays filled and a string keeps its text, so callers that need an empty
// container must start from another type, usually nil.
void AIVariable::SetType(AIVariable& v, uint8_t type)
{
    if (v.m_type == type) return;
    ReleasePayload(v);
    v.m_type = type;
    // Zero bytes are the empty payload of the plain types: number 0, false, and object ids 0/0,
    // which GetObject answers with null. Container pointers stay null until the allocation below
    // succeeds.
    std::memset(&v.m_payload, 0, sizeof(v.m_payload));
    if (type == kTypeTable)
    {
        void* block = Memory::Alloc(sizeof(Table), kMemoryTagAI, kSourcePath, __LINE__);
        v.m_payload.table = block ? new (block) Table() : nullptr;
    }
    else if (type == kTypeHashTable)
    {
        void* block = Memory::Alloc(sizeof(HashTableType), kMemoryTagAI, kSourcePath, __LINE__);
        v.m_payload.hashTable = block ? new (block) HashTableType() : nullptr;
    }
    else if (type == kTypeXML)
    {
        void* block = Memory::Alloc(sizeof(XMLObject), kMemoryTagAI, kSourcePath, __LINE__);
        v.m_payload.xml = block ? new (block) XMLObject() : nullptr;
    }
}

// ---- copies ----

void AIVariable::MoveInto(AIVariable& destination, AIVariable& temporary)
{
    // The old value is released first, then the bytes are taken over as they are: type, flags,
    // string size and payload pointer. Zeroing the temporary afterwards removes its pointer,
    // leaving the destination as the single owner.
    SetType(destination, kTypeNil);
    std::memcpy(static_cast<void*>(&destination), static_cast<const void*>(&temporary), sizeof(AIVariable));
    std::memset(static_cast<void*>(&temporary), 0, sizeof(AIVariable));
}

// Deep copy into a value that must be nil. Items are appended, so a target already holding a table
// of 2 items would end with 5 after copying a table of 3, because SetType would keep the old ones.
void AIVariable::CopyIntoNil(AIVariable& fresh, const AIVariable& source)
{
    SetType(fresh, source.m_type);
    // The two flag bytes travel with copies in memory, though Write does not store them.
    fresh.m_flags[0] = source.m_flags[0];
    fresh.m_flags[1] = source.m_flags[1];
    switch (source.m_type)
    {
    case kTypeNumber:
        fresh.m_payload.number = source.m_payload.number;
        break;
    case kTypeString:
        SetStringBytes(fresh, source.m_payload.text, source.m_stringSize);
        break;
    case kTypeBoolean:
        fresh.m_payload.boolean = source.m_payload.boolean;
        break;
    case kTypeTable:
        if (fresh.m_payload.table && source.m_payload.table)
        {
            const Table& from = *source.m_payload.table;
            Table&       to   = *fresh.m_payload.table;
            to.Reserve(from.GetCount());
            for (uint32_t i = 0; i < from.GetCount(); ++i)
            {
                uint32_t index = to.AddEmpty(true);
                // Without room for another item the copy ends here and holds the leading items
                // copied so far.
                if (index == Table::kInvalidIndex) break;
                CopyIntoNil(to[index], from[i]);
            }
        }
        break;
    case kTypeObject:
        // Resolves the object and stores its current ids instead of copying the pair. A reference
        // that no longer finds its object therefore becomes 0/0 in the copy.
        SetObject(fresh, GetObject(source));
        break;
    case kTypeHashTable:
        if (fresh.m_payload.hashTable && source.m_payload.hashTable) fresh.m_payload.hashTable->Copy(*source.m_payload.hashTable);
        break;
    case kTypeXML:
        if (fresh.m_payload.xml && source.m_payload.xml)
        {
            // A document made from a template is made again from it: later changes to the
            // source are not copied.
            if (XMLTemplate* t = source.m_payload.xml->GetTemplate())
                fresh.m_payload.xml->CreateFromTemplate(t);
            else
                fresh.m_payload.xml->CopyFrom(*source.m_payload.xml);
        }
        break;
    default:
        break; // nil, and types this engine does not know: the type alone
    }
}

AIVariable& AIVariable::Copy(AIVariable& destination, const AIVariable& source)
{
    if (&destination == &source) return destination;
    // Copied aside first: the source may live inside the destination's payload (an element of
    // its table), or the destination inside the source's.
    AIVariable temporary;
    CopyIntoNil(temporary, source);
    // The old value dies only at this point. When an item of a table is copied over that table,
    // the item is already duplicated in the temporary before the table that holds it is freed.
    MoveInto(destination, temporary);
    return destination;
}

// Makes the destination a table with deep copies of the elements. They may belong to the
// destination's own table, since that one is released after the copying is done.
void AIVariable::CopyTable(AIVariable& destination, const Table& elements)
{
    AIVariable temporary;
    SetType(temporary, kTypeTable);
    if (Table* to = temporary.m_payload.table)
    {
        to->Reserve(elements.GetCount());
        for (uint32_t i = 0; i < elements.GetCount(); ++i)
        {
            uint32_t index = to->AddEmpty(true);
            if (index == Table::kInvalidIndex) break;
            CopyIntoNil((*to)[index], elements[i]);
        }
    }
    MoveInto(destination, temporary);
}

// Overwrites an existing item and never grows the table: with 3 items, index 3 is refused.
bool AIVariable::SetArrayItem(Table& items, uint32_t index, const AIVariable& source)
{
    if (index >= items.GetCount()) return false;
    Copy(items[index], source);
    return true;
}

void AIVariable::CopyHashTable(AIVariable& destination, const HashTableType& source)
{
    AIVariable temporary;
    SetType(temporary, kTypeHashTable);
    if (temporary.m_payload.hashTable) temporary.m_payload.hashTable->Copy(source);
    MoveInto(destination, temporary);
}

// Follows the same rule as CopyIntoNil: a source bound to a template is rebuilt from the template,
// otherwise its content is copied.
void AIVariable::CopyXML(AIVariable& destination, const XMLObject& source)
{
    AIVariable temporary;
    SetType(temporary, kTypeXML);
    if (XMLObject* xml = temporary.m_payload.xml)
    {
        if (XMLTemplate* t = source.GetTemplate())
            xml->CreateFromTemplate(t);
        else
            xml->CopyFrom(source);
    }
    MoveInto(destination, temporary);
}

// ---- nesting ----

uint32_t AIVariable::GetNestingHeight(const AIVariable& v, uint32_t limit)
{
    // Plain values have height 0 and a container at least 1. A container with a null payload
    // counts like an empty one, and a document counts 1 whatever it holds.
    switch (v.m_type)
    {
    case kTypeTable: return v.m_payload.table ? GetNestingHeight(*v.m_payload.table, limit) : 1;
    case kTypeHashTable: return v.m_payload.hashTable ? GetNestingHeight(*v.m_payload.hashTable, limit) : 1;
    case kTypeXML: return 1;
    default: return 0;
    }
}

// Height of a table, counted no further than one past the limit, which also bounds the recursion.
// The result is exact up to the limit, and anything deeper gives limit + 1. With limit 2 and five
// nested tables, the third level is reached with limit 0 and answers 1, the second gives 2 and the
// outermost 3, so the caller sees 3 > 2.
uint32_t AIVariable::GetNestingHeight(const Table& items, uint32_t limit)
{
    if (limit == 0) return 1;
    uint32_t below = 0;
    for (const AIVariable& item : items)
    {
        const uint32_t height = GetNestingHeight(item, limit - 1);
        if (height > below) below = height;
        if (below >= limit) break; // already past the limit
    }
    return below + 1;
}

// Same counting for a hash table, where values add height and keys do not. The loop condition
// stops the search once the limit is reached.
uint32_t AIVariable::GetNestingHeight(const HashTableType& items, uint32_t limit)
{
    if (limit == 0) return 1;
    uint32_t below = 0;
    for (uint32_t i = 0; i < items.GetCount() && below < limit; ++i)
    {
        const uint32_t height = GetNestingHeight(items.GetValueAt(i), limit - 1);
        if (height > below) below = height;
    }
    return below + 1;
}

// ---- plain values ----

void AIVariable::SetBoolean(bool value)
{
    SetType(*this, kTypeBoolean);
    m_payload.boolean = value ? 1 : 0;
}

// Stores the pair without looking the object up. Whether it exists is decided each time GetObject
// is called.
void AIVariable::SetObjectIds(uint32_t sceneId, uint32_t objectId)
{
    SetType(*this, kTypeObject);
    m_payload.ids[0] = sceneId;
    m_payload.ids[1] = objectId;
}

// Size includes the terminator: "abc" is 4, and an empty text is stored as size 0 without a
// buffer. A buffer of the same size is reused, otherwise the old one is freed before the new one
// is filled. The text must therefore not point into this value's own payload unless type and size
// stay the same.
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
    // A move instead of a plain copy, because with an unchanged size the text may be this very
    // buffer.
    if (size) std::memmove(v.m_payload.text, text, size);
}

void AIVariable::SetString(AIVariable& v, const String& text)
{
    SetStringBytes(v, text.GetData(), text.GetSize());
}

void AIVariable::SetString(const char* text)
{
    // Null and "" both pass 0; other texts add one for the terminator.
    SetStringBytes(*this, text, text && *text ? uint32_t(std::strlen(text)) + 1 : 0);
}

String AIVariable::GetString() const
{
    String s;
    if (GetStringSize() > 1) s.AppendBytes(GetStringLength(), m_payload.text);
    return s;
}

// ---- objects ----

void AIVariable::SetObject(AIVariable& v, const Object* object)
{
    // Ids are kept instead of a pointer, so an object that goes away later is simply not found,
    // with no address left dangling. No object gives 0/0, and an object outside a scene has scene
    // key 0.
    SetType(v, kTypeObject);
    const Scene* scene = object ? object->GetScene() : nullptr;
    v.m_payload.ids[0] = scene ? scene->GetNameKey() : 0;
    v.m_payload.ids[1] = object ? object->GetID() : 0;
}

Object* AIVariable::GetObject(const AIVariable& v)
{
    if (v.m_type != kTypeObject || v.m_payload.ids[1] == 0) return nullptr;
    Game* game = Kernel::GetInstance().GetCurrentGame();
    if (!game) return nullptr;
    // The object id is passed first, although the payload stores the scene key first.
    Object* object = game->FindObject(v.m_payload.ids[1], v.m_payload.ids[0]);
    // An object queued for destruction is already gone for scripts.
    if (object && (object->GetActivityFlags() & Object::kActivityDestructionPending)) return nullptr;
    return object;
}

// Resets references to the object in this value and in the tables and hash tables nested in it. A
// reset reference keeps the object type with ids 0/0, and containers keep their item count.
void AIVariable::ClearObjectReference(AIVariable& v, const Object* object)
{
    if (!object) return;
    switch (v.m_type)
    {
    case kTypeObject:
        if (v.m_payload.ids[1] == object->GetID())
        {
            const Scene* scene = object->GetScene();
            // An id with the runtime flag identifies the object by itself. Other ids count only
            // together with the scene key, so an equal id stored for a different scene is left
            // alone.
            if ((object->GetID() & Object::kRuntimeIDFlag) || (scene && scene->GetNameKey() == v.m_payload.ids[0]))
                v.m_payload.ids[0] = v.m_payload.ids[1] = 0;
        }
        break;
    case kTypeTable:
        if (v.m_payload.table)
            for (AIVariable& item : *v.m_payload.table) ClearObjectReference(item, object);
        break;
    case kTypeHashTable:
        if (HashTableType* h = v.m_payload.hashTable)
            for (uint32_t i = 0; i < h->GetCount(); ++i) ClearObjectReference(h->GetValueAt(i), object);
        break;
    default:
        break;
    }
}

// Types must match first, so number 1 differs from true. Tables and hash tables are compared by
// content, documents by identity, and the flag bytes are ignored.
bool AIVariable::Equals(const AIVariable& a, const AIVariable& b)
{
    if (a.m_type != b.m_type) return false;
    switch (a.m_type)
    {
    case kTypeNumber:
        return a.m_payload.number == b.m_payload.number;
    case kTypeString:
        // Sizes are compared first, and two empty strings are equal without touching their text
        // pointers.
        return a.m_stringSize == b.m_stringSize &&
               (a.m_stringSize == 0 || std::memcmp(a.m_payload.text, b.m_payload.text, a.m_stringSize) == 0);
    case kTypeBoolean:
        return uint8_t(a.m_payload.boolean) == uint8_t(b.m_payload.boolean);
    case kTypeTable:
    {
        // A null table counts as one without items, so the two are equal.
        const uint32_t n = a.m_payload.table ? a.m_payload.table->GetCount() : 0;
        if (n != (b.m_payload.table ? b.m_payload.table->GetCount() : 0)) return false;
        for (uint32_t i = 0; i < n; ++i)
            if (!Equals((*a.m_payload.table)[i], (*b.m_payload.table)[i])) return false;
        return true;
    }
    case kTypeObject:
        // Compares what the references resolve to: two that find no object are equal even if their
        // ids differ.
        return GetObject(a) == GetObject(b);
    case kTypeHashTable:
    {
        const HashTableType* ha = a.m_payload.hashTable;
        const HashTableType* hb = b.m_payload.hashTable;
        const uint32_t n = ha ? ha->GetCount() : 0;
        if (n != (hb ? hb->GetCount() : 0)) return false;
        for (uint32_t i = 0; i < n; ++i)
            if (ha->GetKeyAt(i) != hb->GetKeyAt(i) || !Equals(ha->GetValueAt(i), hb->GetValueAt(i))) return false;
        return true;
    }
    case kTypeXML:
        return a.m_payload.xml == b.m_payload.xml; // one document is equal only to itself
    default:
        return true; // nil, and unknown types compared by type
    }
}

// ---- binary form ----

bool AIVariable::Write(const AIVariable& v, File& file)
{
    // The type byte tells ReadValue which layout follows.
    file.WriteUInt8(v.m_type);
    switch (v.m_type)
    {
    case kTypeNumber:
        file.WriteFloat(v.m_payload.number);
        break;
    case kTypeString:
    {
        // Length without the terminator, then the characters. ReadValue takes this back through
        // File::ReadString, so the layout has to stay the one that call expects.
        const uint32_t length = v.GetStringLength();
        file.WriteUInt32(length);
        if (length) file.WriteBytes(v.m_payload.text, 1, length);
        break;
    }
    case kTypeBoolean:
        file.WriteUInt8(v.m_payload.boolean ? 1 : 0);
        break;
    case kTypeTable:
    {
        const Table* items = v.m_payload.table;
        file.WriteUInt32(items ? items->GetCount() : 0);
        if (items)
            for (const AIVariable& item : *items)
            {
                // Each item gets its own section, which lets the reader pass over an item it
                // cannot use and still find the next one.
                file.BeginWriteSection();
                Write(item, file);
                file.EndWriteSection();
            }
        break;
    }
    case kTypeXML:
    {
        String text;
        if (const XMLObject* xml = v.m_payload.xml)
        {
            // For a document bound to a template just the name is stored, so changes made to the
            // document since then are not saved.
            if (const XMLTemplate* t = xml->GetTemplate())
                text.Assign(t->GetName());
            else
                xml->ToString(text);
        }
        file.WriteString(text);
        break;
    }
    default:
        break; // nil, object and hash table: the type byte only
    }
    return true;
}

// Reports success in every case: unusable data shows up as nil or as a shorter table, not as a
// failure.
bool AIVariable::Read(AIVariable& v, File& file)
{
    ReadValue(v, file, 0);
    return true;
}

// Depth is the number of tables around this value, 0 for the outermost. It limits the recursion
// that stored data can cause.
void AIVariable::ReadValue(AIVariable& v, File& file, uint32_t depth)
{
    uint8_t type = kTypeNil;
    file.ReadUInt8(type);
    // Stored data may come from anywhere: an unknown type, or tables nested beyond any the
    // engine makes, read as nil (the enclosing section skips what is left).
    if (type > kLastType || (type == kTypeTable && depth >= kMaxReadDepth))
    {
        SetType(v, kTypeNil);
        return;
    }
    SetType(v, type);
    switch (type)
    {
    case kTypeNumber:
        file.ReadFloat(v.m_payload.number);
        break;
    case kTypeString:
    {
        String text;
        file.ReadString(text);
        SetString(v, text);
        break;
    }
    case kTypeBoolean:
    {
        uint8_t flag = 0;
        file.ReadUInt8(flag);
        v.m_payload.boolean = flag != 0 ? 1 : 0;
        break;
    }
    case kTypeTable:
    {
        uint32_t count = 0;
        file.ReadUInt32(count);
        // Each stored item takes at least a section size and a type byte: a count beyond the
        // bytes left is not believed.
        const uint32_t possible = file.GetRemaining() / kSmallestStoredItem;
        // With 23 bytes left at most 4 items can follow, so a stored count of a million is cut to
        // 4 before Reserve asks for memory.
        if (count > possible) count = possible;
        Table* items = v.m_payload.table;
        if (items) items->Reserve(count);
        for (uint32_t i = 0; i < count && !file.IsAtEnd(); ++i)
        {
            if (!file.BeginReadSection()) continue; // an item whose section cannot be opened is skipped
            // If the table cannot take another item, the section is still closed below, which
            // keeps the following items in step.
            uint32_t index = items ? items->AddEmpty(true) : Table::kInvalidIndex;
            if (index != Table::kInvalidIndex) ReadValue((*items)[index], file, depth + 1);
            // Moves past whatever ReadValue left unread, such as the content of a table nested too
            // deep.
            file.EndReadSection();
        }
        break;
    }
    case kTypeXML:
    {
        String text;
        file.ReadString(text);
        XMLObject* xml = v.m_payload.xml;
        if (!xml || text.IsEmpty()) break;
        // Markup is recognised by a '<' anywhere in the text: "<a/>" is parsed, while "menu" is
        // looked up as a resource name. An unknown name leaves the document as it was.
        if (text.Find("<") != String::kNotFound)
        {
            xml->CreateFromString(text.Chars());
            break;
        }
        // A text without markup names the XML resource the document was bound to.
        ResourceFactory* factory = Kernel::GetInstance().GetResourceFactory();
        Resource* resource = factory ? factory->GetResource(kXMLResourceKind, text) : nullptr;
        if (resource)
        {
            xml->CreateFromTemplate(resource);
            // Gives back the reference obtained from GetResource once the document has been made
            // from the resource.
            resource->Release();
        }
        break;
    }
    default:
        break; // object and hash table: nothing more is stored
    }
}
