#include "EngineCore/HighLevel/Game/MessageManager.h"
#include <cstring>
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogChannel.h"

MessageManager::MessageManager()
    : m_argumentCount(0), m_latestDelay(0.0f), m_interceptHook(nullptr), m_interceptUserData(nullptr)
{
}

void MessageManager::PushArgument(uint8_t tag, const void* payload, uint32_t size, const void* more, uint32_t moreSize)
{
    if (m_argumentCount >= kMaxArguments)
    {
        Log::Warning(kLogChannelScripting, "Too many message arguments (max 255)");
        return;
    }
    m_arguments.Append(1, &tag);
    if (size) m_arguments.Append(size, payload);
    if (moreSize) m_arguments.Append(moreSize, more);
    ++m_argumentCount;
}

void MessageManager::PushNilArgument() { PushArgument(kTagNil, nullptr, 0); }

void MessageManager::PushBooleanArgument(bool value)
{
    const uint8_t byte = value ? 1 : 0;
    PushArgument(kTagBoolean, &byte, 1);
}

void MessageManager::PushNumberArgument(float value) { PushArgument(kTagFloat, &value, 4); }

void MessageManager::PushStringArgument(const char* text)
{
    const uint32_t length = text ? uint32_t(std::strlen(text)) + 1 : 0;
    PushArgument(kTagString, &length, 4, text, length);
}

void MessageManager::PushObjectArgument(Object* object)
{
    uint32_t reference = 0;
    if (object)
    {
        const uint32_t index = m_objects.Add(object);
        if (index != m_objects.kInvalidIndex) reference = index + 1;
    }
    PushArgument(kTagObject, &reference, 4);
}

Object* MessageManager::GetObjectReference(uint32_t reference) const
{
    return reference && reference <= m_objects.GetCount() ? m_objects[reference - 1] : nullptr;
}

void MessageManager::ForgetObject(const Object* object)
{
    if (!object) return;
    for (Object*& held : m_objects)
        if (held == object) held = nullptr;
}

void MessageManager::EmptyBuilder()
{
    m_arguments.SetSize(0);
    m_argumentCount = 0;
}

void MessageManager::BuildRecord(Buffer& out, uint8_t kind, const uint32_t* target, uint32_t targetWords, const String& modelName)
{
    // Only the last component of a model named by a path is recorded.
    const char* name  = modelName.GetText();
    const char* slash = std::strrchr(name, '/');
    if (slash) name = slash + 1;
    const uint32_t nameLength = uint32_t(std::strlen(name)) + 1;
    const uint16_t size       = uint16_t(1 + 4 * targetWords + 4 + nameLength + 1 + m_arguments.GetSize());
    const uint8_t  count      = uint8_t(m_argumentCount);
    out.Append(2, &size);
    out.Append(1, &kind);
    out.Append(4 * targetWords, target);
    out.Append(4, &nameLength);
    out.Append(nameLength, name);
    out.Append(1, &count);
    out.Append(m_arguments.GetSize(), m_arguments.GetData());
}

uint32_t MessageManager::Queue(uint8_t kind, const uint32_t* target, uint32_t targetWords, const String& modelName)
{
    BuildRecord(m_queue, kind, target, targetWords, modelName);
    EmptyBuilder();
    return 1;
}

uint32_t MessageManager::QueueDelayed(uint8_t kind, const uint32_t* target, uint32_t targetWords, const String& modelName, float delay)
{
    Buffer record;
    record.Append(4, &delay);
    BuildRecord(record, kind, target, targetWords, modelName);
    EmptyBuilder();
    uint32_t position = m_delayed.GetSize();
    if (delay >= m_latestDelay)
    {
        m_latestDelay = delay;
    }
    else
    {
        // Before the first record whose delay is greater, after those of equal delay.
        for (uint32_t at = 0; at + 6 <= m_delayed.GetSize();)
        {
            float queued;
            std::memcpy(&queued, m_delayed.GetData() + at, 4);
            if (queued > delay)
            {
                position = at;
                break;
            }
            const uint8_t* d = m_delayed.GetData() + at + 4;
            at += 6 + (uint32_t(d[0]) | uint32_t(d[1]) << 8);
        }
    }
    m_delayed.InsertAt(record.GetSize(), record.GetData(), position);
    return 1;
}

namespace
{
void ObjectTarget(const Object* object, uint32_t target[2])
{
    const Scene* scene = object ? object->GetScene() : nullptr;
    target[0]          = scene ? scene->GetNameKey() : 0;
    target[1]          = object ? object->GetID() : 0;
}
} // namespace

uint32_t MessageManager::SendMessage(const Object* target, const String& modelName, uint8_t kind)
{
    uint32_t ids[2];
    ObjectTarget(target, ids);
    return Queue(kind, ids, 2, modelName);
}

uint32_t MessageManager::SendMessage(const GamePlayer* target, const String& modelName, uint8_t kind)
{
    const uint32_t id = target ? target->GetUserID() : 0;
    return Queue(kind, &id, 1, modelName);
}

uint32_t MessageManager::PostMessage(const Object* target, const String& modelName, uint8_t kind, float delay)
{
    uint32_t ids[2];
    ObjectTarget(target, ids);
    return QueueDelayed(kind, ids, 2, modelName, delay);
}

uint32_t MessageManager::PostMessage(const GamePlayer* target, const String& modelName, uint8_t kind, float delay)
{
    const uint32_t id = target ? target->GetUserID() : 0;
    return QueueDelayed(kind, &id, 1, modelName, delay);
}

MessageManager::~MessageManager() {}

bool MessageManager::CopyMessageTo(const Buffer& records)
{
    return m_queue.Append(records.GetSize(), records.GetData());
}

void MessageManager::SetInterceptHook(InterceptHook function, void* userData)
{
    m_interceptHook = function;
    m_interceptUserData = function ? userData : nullptr;
}

uint32_t MessageManager::Flush()
{
    uint32_t delivered = 0;
    uint32_t position = 0;
    const uint32_t size = m_queue.GetSize();
    while (size - position >= 2)
    {
        const uint8_t* d = m_queue.GetData() + position;
        const uint32_t recordEnd = position + 2 + (uint32_t(d[0]) | uint32_t(d[1]) << 8);
        if (recordEnd > size) break;
        uint32_t hookPosition = position;
        if (m_interceptHook && m_interceptHook(m_queue, hookPosition, m_interceptUserData) != 0)
        {
            // A taken record continues where the hook left off, never backwards or past the end.
            position = hookPosition > position && hookPosition <= size ? hookPosition : recordEnd;
            continue;
        }
        // Delivery to the users' AI models belongs to the AI host; until it runs, records
        // that nothing took are counted and dropped with the queue.
        ++delivered;
        position = recordEnd;
    }
    m_queue.SetSize(0);
    // Object references live while a record may still name them.
    if (m_delayed.GetSize() == 0) m_objects.RemoveAll(false);
    return delivered;
}
