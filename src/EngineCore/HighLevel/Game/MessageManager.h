#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/String.h"

class GamePlayer;
class Object;

// The game's queue of AI message records waiting for delivery. Each record starts with a
// 16-bit little-endian size of the bytes that follow it, then the kind, the target (scene and
// object identifiers for object kinds, the user identifier for user kinds), the model name
// (u32 length with its zero, the bytes and the zero), the argument count and the arguments
// (a tag byte and its payload). Delayed records are a float delay followed by a record.
// An object argument holds a 32-bit reference into the manager's own table of objects, never
// an address: 0 for none, else the table index + 1.
class MessageManager
{
public:
    enum Kind : uint8_t
    {
        kObjectEvent = 1, kObjectStateChange = 2, kObjectVariable = 4,
        kUserEvent = 17, kUserStateChange = 18, kUserVariable = 20, kSceneBroadcast = 34
    };
    enum ArgumentTag : uint8_t { kTagNil = 0, kTagBoolean = 1, kTagFloat = 8, kTagString = 9, kTagObject = 10 };
    static constexpr uint32_t kMaxArguments = 255;

    // Argument builders of the message being built; past 255 arguments one is dropped with a
    // warning.
    void PushNilArgument();
    void PushBooleanArgument(bool value);
    void PushNumberArgument(float value);
    void PushStringArgument(const char* text);
    void PushObjectArgument(Object* object);
    uint32_t GetArgumentCount() const { return m_argumentCount; }
    // Queues the message built so far for immediate delivery, to an object (kinds below 16)
    // or a user (kinds with 0x10); the builder is empty afterwards.
    uint32_t SendMessage(const Object* target, const String& modelName, uint8_t kind);
    uint32_t SendMessage(const GamePlayer* target, const String& modelName, uint8_t kind);
    // The same into the delayed queue, which stays sorted by delay (equal delays in order).
    uint32_t PostMessage(const Object* target, const String& modelName, uint8_t kind, float delay);
    uint32_t PostMessage(const GamePlayer* target, const String& modelName, uint8_t kind, float delay);
    const Buffer& GetDelayedQueue() const { return m_delayed; }
    // The object an argument reference names (null for 0, an unknown or a forgotten one).
    Object* GetObjectReference(uint32_t reference) const;
    // References to an object being destroyed name nothing any more.
    void    ForgetObject(const Object* object);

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

    // Limits of one flush, set by the game's options: how many messages sent during a flush
    // it delivers, and whether they go right after the message that sent them.
    static constexpr uint32_t kDefaultMaxBouncesPerFrame = 512;
    void     SetMaxBouncesPerFrame(uint32_t count) { m_maxBouncesPerFrame = count; }
    uint32_t GetMaxBouncesPerFrame() const { return m_maxBouncesPerFrame; }
    void     SetPrioritizeBounces(bool on) { m_prioritizeBounces = on ? 1 : 0; }
    bool     IsPrioritizingBounces() const { return m_prioritizeBounces != 0; }

private:
    void     PushArgument(uint8_t tag, const void* payload, uint32_t size, const void* more = nullptr, uint32_t moreSize = 0);
    // The record of the message built so far (model name cut after its last '/').
    void     BuildRecord(Buffer& out, uint8_t kind, const uint32_t* target, uint32_t targetWords, const String& modelName);
    void     EmptyBuilder();
    uint32_t Queue(uint8_t kind, const uint32_t* target, uint32_t targetWords, const String& modelName);
    uint32_t QueueDelayed(uint8_t kind, const uint32_t* target, uint32_t targetWords, const String& modelName, float delay);

    Buffer        m_queue;
    Buffer        m_delayed;
    Buffer        m_arguments;
    uint32_t      m_argumentCount;
    float         m_latestDelay;
    Array<Object*> m_objects;
    InterceptHook m_interceptHook;
    void*         m_interceptUserData;
    uint32_t      m_maxBouncesPerFrame = kDefaultMaxBouncesPerFrame;
    uint8_t       m_prioritizeBounces = 0;
};
