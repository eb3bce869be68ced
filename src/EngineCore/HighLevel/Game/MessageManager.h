#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Buffer.h"

// The game's queue of AI message records waiting for delivery. Each record starts with a
// 16-bit little-endian size of the bytes that follow it.
class MessageManager
{
public:
    // Sees the record at position of queue before it is delivered; nonzero means the hook
    // took it and moved position past it.
    typedef uint32_t (*InterceptHook)(const Buffer& queue, uint32_t& position, void* userData);

    MessageManager();
    ~MessageManager();
    MessageManager(const MessageManager&) = delete;
    MessageManager& operator=(const MessageManager&) = delete;

    // Appends complete records to the immediate queue.
    bool CopyMessageTo(const Buffer& records);
    const Buffer& GetQueue() const { return m_queue; }
    // A null function removes the hook.
    void SetInterceptHook(InterceptHook function, void* userData);
    // Walks the immediate queue record by record, offering each to the intercept hook, then
    // empties it. A record whose size runs past the queue ends the walk. Returns the number of
    // records left for local delivery.
    uint32_t Flush();

private:
    Buffer        m_queue;
    InterceptHook m_interceptHook;
    void*         m_interceptUserData;
};
