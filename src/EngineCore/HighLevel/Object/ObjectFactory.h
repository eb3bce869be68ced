#pragma once
#include <cstdint>

// Creates, recycles and counts the engine's objects. Owned by the kernel.
class ObjectFactory
{
public:
    ObjectFactory();
    ~ObjectFactory();
    ObjectFactory(const ObjectFactory&) = delete;
    ObjectFactory& operator=(const ObjectFactory&) = delete;

    uint32_t GetUsedCount() const { return m_usedCount; }
    // Logs the live objects (channel "Debug").
    void Dump() const;

private:
    uint32_t m_usedCount;
};
