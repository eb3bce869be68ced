#pragma once
#include <cstdint>

// Base of shared engine objects. A new object holds one reference; the last Release destroys
// it and returns its memory. Objects are created with the engine allocator and constructed in
// place, so each concrete class releases itself with its own size (VEK_REFCOUNTED_RELEASE).
// References are taken and released on the frame thread only.
class RefCounted
{
public:
    RefCounted() : m_refCount(1) {}
    virtual ~RefCounted() {}

    virtual void Release() = 0;
    void         AddRef() { ++m_refCount; }
    uint32_t     GetRefCount() const { return m_refCount; }

protected:
    // True when the caller held the last reference.
    bool DropReference() { return --m_refCount == 0; }

private:
    uint32_t m_refCount;
};

// The Release of a concrete class created with VEK_NEW.
#define VEK_REFCOUNTED_RELEASE(Class)         \
    void Release() override                   \
    {                                         \
        if (DropReference()) VEK_DELETE(this); \
    }
