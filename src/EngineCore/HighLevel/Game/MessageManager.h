#pragma once
#include <cstdint>
#include <cstring>
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/ShortBytes.h"
#include "EngineCore/LowLevel/Core/String.h"

class AIController;
class AIInstance;
class AIVariable;
class Game;
class GamePlayer;
class Object;
class Scene;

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
    static constexpr int32_t  kMaxFlushDepth = 32;
    static constexpr uint32_t kDefaultMaxBounces = 512;
    // The object table is first compacted at this size, then whenever it doubles what the
    // last compaction kept.
    static constexpr uint32_t kFirstCompaction = 64;

    // Argument builders of the message being built; past 255 arguments one is dropped with a
    // warning.
    void PushNilArgument();
    void PushBooleanArgument(bool value);
    // Numbers and strings that fit the builder's room are written inline: scripts build most
    // events from them.
    void PushNumberArgument(float value)
    {
        if (m_argumentCount < kMaxArguments && m_argumentSize + 5 <= m_arguments.GetCapacity())
        {
            uint8_t* p = m_arguments.GetData() + m_argumentSize;
            p[0]       = kTagFloat;
            std::memcpy(p + 1, &value, 4);
            m_argumentSize += 5;
            ++m_argumentCount;
            return;
        }
        PushArgument(kTagFloat, &value, 4);
    }
    void PushStringArgument(const char* text)
    {
        const uint32_t length = text ? uint32_t(std::strlen(text)) + 1 : 0;
        if (m_argumentCount < kMaxArguments && uint64_t(m_argumentSize) + 5 + length <= m_arguments.GetCapacity())
        {
            uint8_t* p = m_arguments.GetData() + m_argumentSize;
            p[0]       = kTagString;
            std::memcpy(p + 1, &length, 4);
            ShortBytes::Move(p + 5, text, length);
            m_argumentSize += 5 + length;
            ++m_argumentCount;
            return;
        }
        PushArgument(kTagString, &length, 4, text, length);
    }
    void PushObjectArgument(Object* object);
    uint32_t GetArgumentCount() const { return m_argumentCount; }
    // Drops the arguments built so far: a message that is not sent must not lend them to the
    // next one.
    void     DiscardArguments();
    // Queues the message built so far for immediate delivery, to an object (kinds below 16),
    // a user (kinds with 0x10) or a scene; the builder is empty afterwards.
    uint32_t SendMessage(const Object* target, const String& modelName, uint8_t kind);
    uint32_t SendMessage(const GamePlayer* target, const String& modelName, uint8_t kind);
    // A scene broadcast (kind 34) by the scene's identifier: only the intercept hook sees it.
    uint32_t SendMessage(const Scene* target, const String& modelName, uint8_t kind);
    // The same into the delayed queue, which stays sorted by delay (equal delays in order).
    uint32_t PostMessage(const Object* target, const String& modelName, uint8_t kind, float delay);
    uint32_t PostMessage(const GamePlayer* target, const String& modelName, uint8_t kind, float delay);
    const Buffer& GetDelayedQueue() const { return m_delayed; }
    // The object an argument reference names (null for 0, an unknown or a forgotten one).
    Object* GetObjectReference(uint32_t reference) const;
    // Entries of the table of objects that records reference (forgotten ones included).
    uint32_t GetObjectReferenceCount() const { return m_objects.GetCount(); }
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
    // Ages the delayed queue by the frame time; records whose remaining delay falls below 0
    // join the end of the immediate queue.
    void Update(float frameTime);
    // Empties both queues and the builder.
    void Reset();
    // Limits of one flush, set by the game's options: how many messages sent during a flush
    // it delivers, and whether they go right after the message that sent them.
    void     SetMaxBouncesPerFrame(uint32_t count) { m_maxBounces = count; }
    uint32_t GetMaxBouncesPerFrame() const { return m_maxBounces; }
    void     SetPrioritizeBounces(bool on) { m_prioritizeBounces = on; }
    bool     IsPrioritizingBounces() const { return m_prioritizeBounces; }
    // User records (and scene broadcasts) of the old identifier are retargeted to the new one.
    void ChangeUserID(uint32_t oldID, uint32_t newID);
    // Moves the object records of the scene's objects (its own identifier, or runtime objects
    // that are in it) into hold as delayed records, after what hold holds. Nothing during a flush.
    void ImportMessages(const Scene& scene, Buffer& hold);
    // Gives held delayed records back to the delayed queue by their delays, then empties hold.
    void MergeDelayed(Buffer& hold);
    bool IsFlushing() const { return m_depth >= 0; }

    // A null function removes the hook.
    void SetInterceptHook(InterceptHook function, void* userData);
    // Delivers the immediate queue to the AI instances of the current game's objects and
    // users; returns 0 without a current game, else 1. Handlers may send (joining this flush)
    // and flush again from inside (up to 32 flushes at once).
    uint32_t Flush();

private:
    void     PushArgument(uint8_t tag, const void* payload, uint32_t size, const void* more = nullptr, uint32_t moreSize = 0);
    // The record of the message built so far (model name cut after its last '/').
    bool     BuildRecord(Buffer& out, uint8_t kind, const uint32_t* target, uint32_t targetWords, const String& modelName);
    void     ReleaseUnusedReferences();
    // Drops the table entries no queued record nor the builder references, and renumbers the
    // references to those kept, so that the table follows what is queued even while some
    // record waits for a long time.
    void     CompactReferences();
    uint32_t Queue(uint8_t kind, const uint32_t* target, uint32_t targetWords, const String& modelName);
    uint32_t QueueDelayed(uint8_t kind, const uint32_t* target, uint32_t targetWords, const String& modelName, float delay);

    uint32_t QueueBytes(Buffer& record);
    void     InsertDelayed(const uint8_t* delayedRecord, uint32_t size);
    void     Deliver(Game* game, const uint8_t* record, uint32_t size, char* slotName, AIVariable* slots);
    AIInstance* FindInstance(AIController* controller, const char* name, uint32_t nameLength) const;
    // The receiver of an object record: the object (set when it exists, active or allowed custom
    // events while inactive) and its first enabled instance of the model, or null.
    AIInstance* FindObjectTarget(Game* game, uint32_t sceneID, uint32_t objectID, const char* name, uint32_t nameLength,
                                 Object*& object) const;
    // The receiver of a user record: the user (set when it exists) and its instance of the model.
    AIInstance* FindUserTarget(Game* game, uint32_t userID, const char* name, uint32_t nameLength, GamePlayer*& player) const;

    Buffer        m_queue;
    Buffer        m_delayed;
    Buffer        m_arguments;     // its block only: the bytes in use are m_argumentSize
    uint32_t      m_argumentSize;
    uint32_t      m_argumentCount;
    float         m_latestDelay;
    Array<Object*> m_objects;
    uint32_t      m_compactAt; // the table size at which a new entry compacts it first
    Buffer        m_scratch;
    AIVariable*   m_slots; // kMaxFlushDepth levels of kMaxArguments values
    char          m_names[kMaxFlushDepth][256];
    uint32_t      m_maxBounces;
    uint32_t      m_heldRecords; // records paused scenes hold, whose references must stay valid
    bool          m_prioritizeBounces;
    int32_t       m_depth;
    uint32_t      m_recordEnd;       // end of the record being delivered
    uint32_t      m_insertionOffset; // bytes a prioritised send already put after it
    InterceptHook m_interceptHook;
    void*         m_interceptUserData;
};
