/*
 * Hands out objects from a block of slots built in advance and falls back to single allocations
 * when no slot is free. Each slot is in one of two doubly linked lists, used or free, and creation
 * and destruction move it from one to the other. An object's address alone tells how it was
 * allocated, so destruction tests it against the block before it touches any list. Creation also
 * adds the attributes and, for a nonzero first number, numbers the object and its descendants.
 */
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include <cstddef>
#include <new>
#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"

static const char* const kSourcePath = "src/EngineCore/HighLevel/Object/ObjectFactory";

namespace
{
const char kSeparator[] = "========================";
// The block keeps its slot count in front of the slots, as array blocks do; the header is
// as wide as the slots' alignment.
const uint32_t kHeaderSize = alignof(std::max_align_t);
}

struct ObjectFactory::Slot
{
    Slot*  next;
    Slot*  previous;
    Object object;
};

ObjectFactory::ObjectFactory()
    : m_block(nullptr), m_slots(nullptr), m_usedHead(nullptr), m_freeHead(nullptr), m_capacity(kPoolCapacity), m_usedCount(0)
{
    const uint32_t size = kHeaderSize + kPoolCapacity * uint32_t(sizeof(Slot));
    m_block = Memory::Alloc(size, kMemoryTagObjects, kSourcePath, __LINE__);
    if (!m_block) return; // every object will be allocated alone
    *static_cast<uint32_t*>(m_block) = kPoolCapacity;
    m_slots = reinterpret_cast<Slot*>(static_cast<char*>(m_block) + kHeaderSize);
    // Slots are chained in address order, so slot 0 is the first to be handed out. Only the object
    // needs constructing; the links are plain pointers.
    for (uint32_t i = 0; i < kPoolCapacity; ++i)
    {
        Slot* s     = &m_slots[i];
        new (&s->object) Object();
        s->next     = i + 1 < kPoolCapacity ? &m_slots[i + 1] : nullptr;
        s->previous = i > 0 ? &m_slots[i - 1] : nullptr;
    }
    m_freeHead = m_slots;
}

ObjectFactory::~ObjectFactory()
{
    if (m_block)
    {
        // Used and free slots alike hold a constructed object, so the whole block is destroyed.
        // Objects allocated alone are in no list and are not reached here.
        for (uint32_t i = 0; i < kPoolCapacity; ++i) m_slots[i].object.~Object();
        Memory::Free(m_block, kHeaderSize + kPoolCapacity * uint32_t(sizeof(Slot)));
    }
    m_block = nullptr;
    m_slots = m_usedHead = m_freeHead = nullptr;
    m_capacity = m_usedCount = 0;
}

// Steps back from the object to the slot around it. Valid only for an object that IsPooled
// accepts, since one allocated alone has no links in front of it.
ObjectFactory::Slot* ObjectFactory::SlotOf(Object* object)
{
    return reinterpret_cast<Slot*>(reinterpret_cast<char*>(object) - offsetof(Slot, object));
}

bool ObjectFactory::IsPooled(const Object* object) const
{
    if (!m_slots || !object) return false;
    const char* p = reinterpret_cast<const char*>(object);
    return p >= reinterpret_cast<const char*>(m_slots) && p < reinterpret_cast<const char*>(m_slots + kPoolCapacity);
}

Object* ObjectFactory::CreateObject(uint32_t kindMask, uint32_t firstID)
{
    Object* object = nullptr;
    if (m_freeHead)
    {
        Slot* s    = m_freeHead;
        m_freeHead = s->next;
        if (m_freeHead) m_freeHead->previous = nullptr;
        s->previous = nullptr;
        s->next     = m_usedHead;
        if (m_usedHead) m_usedHead->previous = s;
        m_usedHead = s;
        ++m_usedCount;
        object = &s->object;
    }
    else
    {
        void* block = Memory::Alloc(sizeof(Object), kMemoryTagObjects, kSourcePath, __LINE__);
        if (!block) return nullptr;
        object = new (block) Object();
    }
    object->CreateAttributes(kindMask, true);
    if (firstID != 0) NumberHierarchy(object, firstID);
    return object;
}

Object* ObjectFactory::CreateObjectFromModel(ObjectModel* model, uint32_t firstID)
{
    Object* object = CreateObject(0, firstID);
    if (object && model && model->GetDefaultObject()) object->CopyFrom(*model->GetDefaultObject(), true);
    return object;
}

Object* ObjectFactory::CloneObject(const Object* source, uint32_t firstID)
{
    if (!source) return nullptr;
    Object* object = CreateObject(source->GetKindFlags(), firstID);
    if (object) object->CopyFrom(*source, true);
    return object;
}

bool ObjectFactory::DestroyObject(Object* object)
{
    if (!object) return false;
    if (!IsPooled(object))
    {
        object->~Object();
        Memory::Free(object, sizeof(Object));
        return true;
    }
    Slot* s = SlotOf(object);
    if (s->previous) s->previous->next = s->next;
    else m_usedHead = s->next;
    if (s->next) s->next->previous = s->previous;
    // The slot goes to the head of the free list, so the last one returned is the first one
    // reused.
    s->next     = m_freeHead;
    s->previous = nullptr;
    if (m_freeHead) m_freeHead->previous = s;
    m_freeHead = s;
    --m_usedCount;
    // A free slot always holds a freshly constructed object.
    object->~Object();
    new (object) Object();
    return true;
}

// Counts depth first. With id 10, an object whose first child has one child of its own gets 10,
// that child 11, the grandchild 12, the second child 13, and 14 is returned. A null object uses up
// no number.
uint32_t ObjectFactory::NumberHierarchy(Object* object, uint32_t id)
{
    if (!object) return id;
    object->SetID(id++);
    if (ObjectGroupAttributes* group = object->GetGroupAttributes())
        for (uint32_t i = 0; i < group->GetChildCount(); ++i) id = NumberHierarchy(group->GetChildAt(i), id);
    return id;
}

void ObjectFactory::Dump() const
{
    Log::Message(kLogChannelDebug, kSeparator);
    Log::Message(kLogChannelDebug, "Dumping Object Factory :");
    Log::Message(kLogChannelDebug, kSeparator);
    Log::MessageF(kLogChannelDebug, "%d Objects :", int(m_usedCount));
    // Walks the used list, newest object first; objects allocated outside the pool never enter it.
    for (const Slot* s = m_usedHead; s; s = s->next)
        Log::MessageF(kLogChannelDebug, "    -> '%s' (%d)", "", int(s->object.GetRefCount()));
    Log::Message(kLogChannelDebug, kSeparator);
}
