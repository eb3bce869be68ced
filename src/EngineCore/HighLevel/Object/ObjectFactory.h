#pragma once
#include <cstdint>

class Object;
class ObjectModel;

// Makes every Object and takes it back when its last reference goes. A pool of 1024 objects,
// constructed in advance in one block, serves objects without allocating: taking and
// returning a slot are two list operations, and a returned slot holds a freshly constructed
// object at once. When the pool is used up, objects are allocated one by one and freed on
// release. Owned by the kernel; frame thread only.
class ObjectFactory
{
public:
    static constexpr uint32_t kPoolCapacity = 1024;

    ObjectFactory();
    ~ObjectFactory();
    ObjectFactory(const ObjectFactory&) = delete;
    ObjectFactory& operator=(const ObjectFactory&) = delete;

    // A new object with one reference and the attributes of the kind mask, numbered from
    // firstID when that is not 0; null when an object outside the pool cannot be allocated.
    Object*  CreateObject(uint32_t kindMask, uint32_t firstID);
    // A copy of the model's default object linked to the model (one model reference); an
    // empty dummy linked to no model when there is no model or no default object.
    Object*  CreateObjectFromModel(ObjectModel* model, uint32_t firstID);
    // A copy of the source (null for none), with the model link.
    Object*  CloneObject(const Object* source, uint32_t firstID);
    // Called by Object::Release for the last reference.
    bool     DestroyObject(Object* object);
    // Gives the object id and then its group's children, depth first, the following numbers;
    // returns the first number not given.
    uint32_t NumberHierarchy(Object* object, uint32_t id);

    uint32_t GetUsedCount() const { return m_usedCount; }
    uint32_t GetCapacity() const { return m_capacity; }
    // Whether the object lives in a pool slot.
    bool     IsPooled(const Object* object) const;
    // Logs the pooled live objects (channel "Debug").
    void     Dump() const;

private:
    struct Slot;
    static Slot* SlotOf(Object* object);

    void*    m_block; // the count word, then the slots
    Slot*    m_slots;
    Slot*    m_usedHead;
    Slot*    m_freeHead;
    uint32_t m_capacity;
    uint32_t m_usedCount;
};
