#include "EngineCore/HighLevel/Game/MessageManager.h"
#include <algorithm>
#include <cstring>
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogChannel.h"

MessageManager::MessageManager()
    : m_argumentSize(0), m_argumentCount(0), m_latestDelay(0.0f), m_compactAt(kFirstCompaction),
      m_slots(new AIVariable[kMaxFlushDepth * kMaxArguments]),
      m_maxBounces(kDefaultMaxBounces), m_heldRecords(0), m_prioritizeBounces(false), m_depth(-1), m_recordEnd(0),
      m_insertionOffset(0), m_interceptHook(nullptr), m_interceptUserData(nullptr)
{
    // Sending and ageing must not allocate in the steady state.
    m_queue.Reserve(8192);
    m_delayed.Reserve(8192);
    m_arguments.Reserve(128);
    m_scratch.Reserve(8192);
    std::memset(m_names, 0, sizeof(m_names));
}

namespace
{
// Room for `needed` bytes. Past its reservation a queue doubles, so that it does not move on
// every message sent.
bool Grow(Buffer& buffer, uint64_t needed)
{
    if (needed <= buffer.GetCapacity()) return true;
    if (needed > 0xFFFFFFFFull) return false;
    uint64_t capacity = uint64_t(buffer.GetCapacity()) * 2;
    if (capacity < needed || capacity > 0xFFFFFFFFull) capacity = needed;
    return buffer.Reserve(uint32_t(capacity));
}

// The length of the text in a slot of 256 bytes, whose byte at limit is 0: up to 8 bytes are
// looked at in one word.
inline uint32_t TextLength(const char* slot, uint32_t limit)
{
    if (limit > 8) return uint32_t(std::strlen(slot));
    uint64_t word;
    std::memcpy(&word, slot, 8);
    // Bytes from limit on count as not zero, so a zero found is one of the text.
    if (limit < 8) word |= ~uint64_t(0) << (8 * limit);
    const uint64_t zeros = (word - 0x0101010101010101ull) & ~word & 0x8080808080808080ull;
    return zeros ? uint32_t(__builtin_ctzll(zeros) / 8) : limit;
}

} // namespace

void MessageManager::PushArgument(uint8_t tag, const void* payload, uint32_t size, const void* more, uint32_t moreSize)
{
    if (m_argumentCount >= kMaxArguments)
    {
        Log::Warning(kLogChannelScripting, "Too many message arguments (max 255)");
        return;
    }
    // The whole argument or nothing: a half-written one would shift every later one.
    const uint32_t at  = m_argumentSize;
    const uint64_t end = uint64_t(at) + 1 + size + moreSize;
    // A new block keeps the bytes the buffer counts as used.
    m_arguments.SetSize(at);
    if (!Grow(m_arguments, end)) return;
    uint8_t* p = m_arguments.GetData() + at;
    p[0]       = tag;
    if (size) std::memcpy(p + 1, payload, size);
    if (moreSize) std::memcpy(p + 1 + size, more, moreSize);
    m_argumentSize = uint32_t(end);
    ++m_argumentCount;
}

void MessageManager::PushNilArgument() { PushArgument(kTagNil, nullptr, 0); }

void MessageManager::PushBooleanArgument(bool value)
{
    const uint8_t byte = value ? 1 : 0;
    PushArgument(kTagBoolean, &byte, 1);
}


void MessageManager::PushObjectArgument(Object* object)
{
    uint32_t reference = 0;
    if (object)
    {
        // One slot per object, so the table grows only with the objects named.
        for (uint32_t i = 0; i < m_objects.GetCount() && !reference; ++i)
            if (m_objects[i] == object) reference = i + 1;
        if (!reference)
        {
            if (m_objects.GetCount() >= m_compactAt) CompactReferences();
            const uint32_t index = m_objects.Add(object);
            if (index != m_objects.kInvalidIndex) reference = index + 1;
        }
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
    // Argument references resolve through the table: a cleared slot reads as no object.
    for (Object*& held : m_objects)
        if (held == object) held = nullptr;
    const Scene*   scene    = object->GetScene();
    const uint32_t sceneID  = scene ? scene->GetNameKey() : 0;
    const uint32_t objectID = object->GetID();
    const uint32_t none[2]  = {0, 0};
    for (int delayed = 0; delayed < 2; ++delayed)
    {
        Buffer&        queue = delayed ? m_delayed : m_queue;
        const uint32_t head  = delayed ? 4 : 0;
        for (uint32_t at = 0; queue.GetSize() - at >= head + 2;)
        {
            uint8_t*       r      = queue.GetData() + at + head;
            const uint32_t length = 2 + (uint32_t(r[0]) | uint32_t(r[1]) << 8);
            if (length > queue.GetSize() - at - head) break;
            uint32_t ids[2] = {0, 0};
            if (r[2] < 16 && length >= 11)
            {
                std::memcpy(ids, r + 3, 8);
                if (ids[0] == sceneID && ids[1] == objectID) std::memcpy(r + 3, none, 8);
            }
            at += head + length;
        }
    }
}

void MessageManager::DiscardArguments()
{
    m_argumentSize  = 0;
    m_argumentCount = 0;
}

namespace
{
// The last component of a model name given as a path, and its length with the zero.
const char* ShortModelName(const String& modelName, uint32_t& lengthWithZero)
{
    const char*    text   = modelName.Chars();
    const uint32_t length = modelName.GetLength();
    const void*    slash  = length ? memrchr(text, '/', length) : nullptr;
    const uint32_t start  = slash ? uint32_t(static_cast<const char*>(slash) - text) + 1 : 0;
    lengthWithZero = length - start + 1;
    return text + start;
}
} // namespace

bool MessageManager::BuildRecord(Buffer& out, uint8_t kind, const uint32_t* target, uint32_t targetWords, const String& modelName)
{
    // Only the last component of a model named by a path is recorded.
    uint32_t       nameLength = 0;
    const char*    name       = ShortModelName(modelName, nameLength);
    const uint32_t fullSize   = 1 + 4 * targetWords + 4 + nameLength + 1 + m_argumentSize;
    if (fullSize > 0xFFFF)
    {
        // A truncated size would desynchronise every record after this one.
        Log::Warning(kLogChannelScripting, "AI message too large, not sent");
        return false;
    }
    const uint32_t at = out.GetSize();
    if (!Grow(out, uint64_t(at) + 2 + fullSize)) return false;
    // Written in place: size, kind, target, name length, name, argument count, arguments.
    uint8_t* p = out.GetData() + at;
    p[0]       = uint8_t(fullSize);
    p[1]       = uint8_t(fullSize >> 8);
    p[2]       = kind;
    p += 3;
    if (targetWords == 2) std::memcpy(p, target, 8);
    else std::memcpy(p, target, 4);
    p += 4 * targetWords;
    std::memcpy(p, &nameLength, 4);
    p += 4;
    ShortBytes::Move(p, name, nameLength - 1);
    p[nameLength - 1] = 0;
    p += nameLength;
    *p++ = uint8_t(m_argumentCount);
    ShortBytes::Move(p, m_arguments.GetData(), m_argumentSize);
    out.SetSize(at + 2 + fullSize);
    return true;
}

uint32_t MessageManager::Queue(uint8_t kind, const uint32_t* target, uint32_t targetWords, const String& modelName)
{
    if (m_depth < 0 || !m_prioritizeBounces)
    {
        // Built in place at the end of the queue; a refused record leaves it as it was.
        const uint32_t end = m_queue.GetSize();
        if (!BuildRecord(m_queue, kind, target, targetWords, modelName)) m_queue.SetSize(end);
        DiscardArguments();
        return 1;
    }
    m_scratch.SetSize(0);
    const bool built = BuildRecord(m_scratch, kind, target, targetWords, modelName);
    DiscardArguments();
    if (!built) return 1;
    // Right after the record being delivered, after what its handler already sent.
    const uint32_t at = m_recordEnd + m_insertionOffset;
    if (at <= m_queue.GetSize() && Grow(m_queue, uint64_t(m_queue.GetSize()) + m_scratch.GetSize()) && m_queue.InsertAt(m_scratch.GetSize(), m_scratch.GetData(), at))
        m_insertionOffset += m_scratch.GetSize();
    return 1;
}


namespace
{
uint32_t ReadU32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
float ReadDelay(const uint8_t* p)
{
    float v;
    std::memcpy(&v, p, 4);
    return v;
}
uint32_t RecordSize(const uint8_t* p) { return 2 + (uint32_t(p[0]) | uint32_t(p[1]) << 8); }
} // namespace

void MessageManager::InsertDelayed(const uint8_t* delayedRecord, uint32_t size)
{
    const float delay    = ReadDelay(delayedRecord);
    uint32_t    position = m_delayed.GetSize();
    if (delay >= m_latestDelay)
    {
        m_latestDelay = delay;
    }
    else
    {
        // Before the first record whose delay is greater, after those of equal delay.
        for (uint32_t at = 0; at + 6 <= m_delayed.GetSize(); at += 4 + RecordSize(m_delayed.GetData() + at + 4))
        {
            if (ReadDelay(m_delayed.GetData() + at) > delay)
            {
                position = at;
                break;
            }
        }
    }
    if (Grow(m_delayed, uint64_t(m_delayed.GetSize()) + size)) m_delayed.InsertAt(size, delayedRecord, position);
}

uint32_t MessageManager::QueueDelayed(uint8_t kind, const uint32_t* target, uint32_t targetWords, const String& modelName, float delay)
{
    m_scratch.SetSize(0);
    m_scratch.Append(4, &delay);
    const bool built = BuildRecord(m_scratch, kind, target, targetWords, modelName);
    DiscardArguments();
    if (built) InsertDelayed(m_scratch.GetData(), m_scratch.GetSize());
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

uint32_t MessageManager::SendMessage(const Scene* target, const String& modelName, uint8_t kind)
{
    const uint32_t id = target ? target->GetNameKey() : 0;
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

MessageManager::~MessageManager()
{
    for (int32_t i = 0; i < kMaxFlushDepth * int32_t(kMaxArguments); ++i) AIVariable::SetType(m_slots[i], AIVariable::kTypeNil);
    delete[] m_slots;
}

namespace
{
// Bytes taken by the argument at p (its tag included) when it lies inside remaining bytes with
// a known tag and, for a string, its text with the terminating zero inside; 0 otherwise.
uint32_t ArgumentSize(const uint8_t* p, uint32_t remaining)
{
    if (remaining < 1) return 0;
    uint32_t payload = 0;
    switch (p[0])
    {
    case MessageManager::kTagNil: payload = 0; break;
    case 1: case 2: case 3: payload = 1; break;
    case 4: case 5: payload = 2; break;
    case 6: case 7: case 8: case MessageManager::kTagObject: payload = 4; break;
    case MessageManager::kTagString:
    {
        if (remaining < 5) return 0;
        const uint32_t length = ReadU32(p + 1);
        if (length > remaining - 5) return 0;
        if (length && p[5 + length - 1] != 0) return 0;
        return 5 + length;
    }
    default: return 0;
    }
    return 1 + payload <= remaining ? 1 + payload : 0;
}

// Offset of the argument count within a record (from its first byte), or 0 when the header
// does not fit or its name is malformed.
uint32_t ArgumentsOffset(const uint8_t* d, uint32_t size)
{
    if (size < 3) return 0;
    const uint8_t kind = d[2];
    uint32_t at = 3 + (kind < 16 ? 8 : 4);
    if (at + 4 > size) return 0;
    const uint32_t nameLength = ReadU32(d + at);
    at += 4;
    if (nameLength == 0 || nameLength > size - at || d[at + nameLength - 1] != 0) return 0;
    at += nameLength;
    return at < size ? at : 0;
}

bool IsKnownKind(uint8_t kind) { return kind == 1 || kind == 2 || kind == 4 || kind == 17 || kind == 18 || kind == 20 || kind == 34; }

// Decodes one checked argument into a value; false leaves it unchanged (nil or unknown tag when
// keepOnNil).
bool DecodeArgument(const uint8_t* p, AIVariable& value, const MessageManager& manager, bool keepOnNil)
{
    switch (p[0])
    {
    case MessageManager::kTagNil:
        if (keepOnNil) return false;
        AIVariable::SetType(value, AIVariable::kTypeNil);
        return true;
    case 1: value.SetBoolean(p[1] != 0); return true;
    case 2: value.SetNumber(float(int8_t(p[1]))); return true;
    case 3: value.SetNumber(float(p[1])); return true;
    case 4: { int16_t v; std::memcpy(&v, p + 1, 2); value.SetNumber(float(v)); return true; }
    case 5: { uint16_t v; std::memcpy(&v, p + 1, 2); value.SetNumber(float(v)); return true; }
    case 6: { int32_t v; std::memcpy(&v, p + 1, 4); value.SetNumber(float(v)); return true; }
    case 7: value.SetNumber(float(ReadU32(p + 1))); return true;
    case 8: value.SetNumber(ReadDelay(p + 1)); return true;
    case MessageManager::kTagString: value.SetString(ReadU32(p + 1) ? reinterpret_cast<const char*>(p + 5) : ""); return true;
    case MessageManager::kTagObject: AIVariable::SetObject(value, manager.GetObjectReference(ReadU32(p + 1))); return true;
    default: return false;
    }
}
} // namespace

bool MessageManager::CopyMessageTo(const Buffer& records)
{
    const uint8_t* d    = records.GetData();
    const uint32_t size = records.GetSize();
    for (uint32_t at = 0; at < size;)
    {
        const uint32_t remaining = size - at;
        const uint32_t length    = remaining >= 2 ? RecordSize(d + at) : 0;
        if (length == 0 || length > remaining)
        {
            Log::Warning(kLogChannelScripting, "Dropped a malformed AI message");
            return false;
        }
        const uint8_t* r     = d + at;
        bool           valid = length >= 3 && IsKnownKind(r[2]);
        uint32_t       args  = valid ? ArgumentsOffset(r, length) : 0;
        valid                = valid && args != 0;
        uint32_t start = m_queue.GetSize();
        if (valid)
        {
            const uint32_t count = r[args];
            uint32_t       p     = args + 1;
            for (uint32_t i = 0; valid && i < count; ++i)
            {
                const uint32_t n = ArgumentSize(r + p, length - p);
                if (!n || (i == 0 && r[p] != kTagString)) valid = false;
                p += n;
            }
            valid = valid && count > 0;
        }
        if (!valid)
        {
            Log::Warning(kLogChannelScripting, "Dropped a malformed AI message");
        }
        else if (Grow(m_queue, uint64_t(start) + length) && m_queue.Append(length, r))
        {
            // An object reference only means something in the process that made it.
            uint8_t*       q     = m_queue.GetData() + start;
            const uint32_t count = q[args];
            for (uint32_t i = 0, p = args + 1; i < count; ++i)
            {
                const uint32_t n = ArgumentSize(q + p, length - p);
                if (q[p] == kTagObject) std::memset(q + p + 1, 0, 4);
                p += n;
            }
        }
        at += length;
    }
    return true;
}

void MessageManager::SetInterceptHook(InterceptHook function, void* userData)
{
    m_interceptHook = function;
    m_interceptUserData = function ? userData : nullptr;
}

inline AIInstance* MessageManager::FindInstance(AIController* controller, const char* name, uint32_t nameLength) const
{
    if (!controller) return nullptr;
    for (uint32_t i = 0; i < controller->GetInstanceCount(); ++i)
    {
        AIInstance* instance = controller->GetInstanceAt(i);
        if (!instance || !instance->GetModel()) continue;
        // The model keeps its name's last component; one emptied since is cut again here.
        const AIModel* model           = instance->GetModel();
        const String&  scriptName      = model->GetScriptName();
        uint32_t       modelNameLength = scriptName.GetLength() + 1;
        const char*    modelName       = scriptName.Chars();
        if (scriptName.IsEmpty()) modelName = ShortModelName(model->GetName(), modelNameLength);
        if (modelNameLength == nameLength && ShortBytes::Equal(modelName, name, nameLength - 1))
            return instance->IsEnabled() ? instance : nullptr;
    }
    return nullptr;
}

inline AIInstance* MessageManager::FindObjectTarget(Game* game, uint32_t sceneID, uint32_t objectID, const char* name,
                                                   uint32_t nameLength, Object*& object) const
{
    object = objectID ? game->FindObject(objectID, sceneID) : nullptr;
    if (!object) return nullptr;
    const bool active = (object->GetActivityFlags() & Object::kActivityActive) != 0;
    if (!active && !(object->GetStateFlags() & Object::kStateCustomEventsWhenInactive)) return nullptr;
    return FindInstance(object->GetAIController(), name, nameLength);
}

inline AIInstance* MessageManager::FindUserTarget(Game* game, uint32_t userID, const char* name, uint32_t nameLength,
                                                 GamePlayer*& player) const
{
    player = game->GetPlayer(userID);
    return player ? FindInstance(player->GetAIController(), name, nameLength) : nullptr;
}

// Inline in the flush, whose loop delivers every record: the game, the record and the level's
// name and argument slots come from there.
__attribute__((always_inline)) inline void MessageManager::Deliver(Game* game, const uint8_t* d, uint32_t size, char* slotName,
                                                                   AIVariable* slots)
{
    const uint32_t args = ArgumentsOffset(d, size);
    if (!args) return;
    const uint8_t  kind       = d[2];
    const uint32_t nameLength = ReadU32(d + (kind < 16 ? 11 : 7));
    const char*    name       = reinterpret_cast<const char*>(d + (kind < 16 ? 15 : 11));

    Object*     object   = nullptr;
    GamePlayer* player   = nullptr;
    AIInstance* instance = nullptr;
    if (kind < 16)
        instance = FindObjectTarget(game, ReadU32(d + 3), ReadU32(d + 7), name, nameLength, object);
    else if (kind & 0x10)
        instance = FindUserTarget(game, ReadU32(d + 3), name, nameLength, player);
    if (!instance) return;

    // Every argument must lie inside the record, the first being the handler, state or
    // variable name, which fits its slot.
    const uint32_t count = d[args];
    if (count == 0 || d[args + 1] != kTagString) return;
    uint32_t p = args + 1;
    const uint32_t first = ArgumentSize(d + p, size - p);
    if (!first) return;
    const uint32_t textLength = first - 5;
    if (textLength > 255) return;
    // Copied out of the queue, which a handler's sends may move; up to its first zero, which
    // the check above found inside.
    uint32_t handlerLength = 0;
    if (textLength)
    {
        ShortBytes::Move(reinterpret_cast<uint8_t*>(slotName), d + p + 5, textLength);
        handlerLength = TextLength(slotName, textLength - 1);
    }
    else
    {
        slotName[0] = 0;
    }
    p += first;

    const uint8_t family = kind & 0x0F;
    // A handler that destroys its owner frees nothing in use.
    if (object) object->AddRef();
    if (player) player->AddRef();
    if (family == 1)
    {
        uint32_t n = 0;
        for (; n + 1 < count; ++n)
        {
            if (d[p] == kTagFloat && size - p >= 5)
            {
                slots[n].SetNumber(ReadDelay(d + p + 1));
                p += 5;
                continue;
            }
            const uint32_t a = ArgumentSize(d + p, size - p);
            if (!a) break;
            DecodeArgument(d + p, slots[n], *this, false);
            p += a;
        }
        if (n + 1 == count)
        {
            if (AIScriptHost* host = game->GetScriptHost()) host->CallEventHandler(instance, slotName, handlerLength, uint8_t(n), slots);
            else instance->CallHandler(slotName, handlerLength, uint8_t(n), slots);
        }
    }
    else if (family == 2)
    {
        instance->ChangeState(slotName);
    }
    else if (family == 4 && count >= 2 && ArgumentSize(d + p, size - p))
    {
        uint32_t index;
        if (instance->GetModel()->GetVariables().Find(String(slotName), index))
            if (AIVariable* variable = instance->GetVariableAt(index)) DecodeArgument(d + p, *variable, *this, true);
    }
    if (player) player->Release();
    if (object) object->Release();
}

uint32_t MessageManager::Flush()
{
    Game* firstGame = Kernel::GetInstance().GetCurrentGame();
    if (!firstGame) return 0;
    if (m_depth + 1 >= kMaxFlushDepth)
    {
        Log::WarningF(kLogChannelScripting, "Too many recursive events flushing calls (max %d), ignored.", int(kMaxFlushDepth));
        return 1;
    }
    const bool     nested      = m_depth >= 0;
    const uint32_t outerEnd    = m_recordEnd;
    const uint32_t outerOffset = m_insertionOffset;
    ++m_depth;
    // This flush's own level of name and argument slots.
    char* const       slotName = m_names[m_depth];
    AIVariable* const slots    = m_slots + uint32_t(m_depth) * kMaxArguments;
    // A nested flush starts after the record whose handler called it.
    const uint32_t start = nested ? std::min(m_recordEnd + m_insertionOffset, m_queue.GetSize()) : 0;
    const uint32_t initialLength = m_queue.GetSize();
    uint32_t position = start;
    uint32_t counter  = 0;
    bool     limited  = false;
    while (position < m_queue.GetSize())
    {
        if (position > initialLength && ++counter >= m_maxBounces)
        {
            limited = true;
            break;
        }
        const uint32_t size = m_queue.GetSize();
        if (size - position < 2) break;
        const uint32_t recordEnd = position + RecordSize(m_queue.GetData() + position);
        if (recordEnd > size) break;
        m_insertionOffset = 0;
        uint32_t hookPosition = position;
        if (m_interceptHook)
        {
            // The hook's own code runs: the game is asked again.
            firstGame = nullptr;
            if (m_interceptHook(m_queue, hookPosition, m_interceptUserData) != 0)
            {
                // A taken record continues where the hook left off, never backwards or past the end.
                position = hookPosition > position && hookPosition <= size ? hookPosition : recordEnd;
                continue;
            }
        }
        m_recordEnd = recordEnd;
        // The current game again at every record: a handler may change it.
        if (Game* game = firstGame ? firstGame : Kernel::GetInstance().GetCurrentGame())
            Deliver(game, m_queue.GetData() + position, recordEnd - position, slotName, slots);
        firstGame = nullptr;
        position = std::min(recordEnd, m_queue.GetSize());
    }
    if (!limited && counter < m_maxBounces)
    {
        if (start < m_queue.GetSize()) m_queue.SetSize(start);
    }
    else
    {
        const uint32_t size = m_queue.GetSize();
        if (position > start && position <= size)
        {
            std::memmove(m_queue.GetData() + start, m_queue.GetData() + position, size - position);
            m_queue.SetSize(size - (position - start));
        }
        Log::Warning(kLogChannelScripting, "New messages limit per frame reached, delaying some messages to next frame");
    }
    m_recordEnd       = outerEnd;
    m_insertionOffset = outerOffset;
    --m_depth;
    ReleaseUnusedReferences();
    return 1;
}

void MessageManager::ReleaseUnusedReferences()
{
    // Object references live while a record may still name them.
    if (m_objects.GetCount() && m_depth < 0 && m_queue.GetSize() == 0 && m_delayed.GetSize() == 0 && m_heldRecords == 0)
        m_objects.RemoveAll(false);
    // Handlers send most events, inside a flush where the table is never compacted: it is
    // compacted once the flush is over, while a record still waits.
    else if (m_depth < 0 && m_objects.GetCount() >= m_compactAt)
        CompactReferences();
}

void MessageManager::Update(float frameTime)
{
    uint8_t*       d           = m_delayed.GetData();
    const uint32_t size        = m_delayed.GetSize();
    uint32_t       expiredEnd  = 0;
    for (uint32_t at = 0; size - at >= 6;)
    {
        const uint32_t length = RecordSize(d + at + 4);
        if (length > size - at - 4) break;
        const float remaining = ReadDelay(d + at) - frameTime;
        if (remaining < 0.0f)
        {
            if (Grow(m_queue, uint64_t(m_queue.GetSize()) + length)) m_queue.Append(length, d + at + 4);
            expiredEnd = at + 4 + length;
        }
        else
        {
            std::memcpy(d + at, &remaining, 4);
        }
        at += 4 + length;
    }
    if (expiredEnd) m_delayed.RemoveHead(expiredEnd);
    m_latestDelay = m_latestDelay - frameTime < 0.0f ? 0.0f : m_latestDelay - frameTime;
}

void MessageManager::Reset()
{
    m_queue.SetSize(0);
    m_delayed.SetSize(0);
    DiscardArguments();
    m_latestDelay = 0.0f;
    m_heldRecords = 0;
    if (m_depth < 0) m_objects.RemoveAll(false);
}

namespace
{
// Calls visit(record, length, delayed) for each whole record of a queue of plain (delayed
// false) or delayed records; record points at the size field.
template <typename F>
void ForEachRecord(Buffer& queue, bool delayed, F visit)
{
    const uint32_t head = delayed ? 4 : 0;
    for (uint32_t at = 0; queue.GetSize() - at >= head + 2;)
    {
        uint8_t*       r      = queue.GetData() + at + head;
        const uint32_t length = RecordSize(r);
        if (length > queue.GetSize() - at - head) break;
        visit(r, length);
        at += head + length;
    }
}
} // namespace

void MessageManager::ChangeUserID(uint32_t oldID, uint32_t newID)
{
    auto change = [oldID, newID](uint8_t* r, uint32_t length) {
        if (length < 7) return;
        const uint8_t kind = r[2];
        if (((kind & 0x10) && kind < 32) || kind == kSceneBroadcast)
            if (ReadU32(r + 3) == oldID) std::memcpy(r + 3, &newID, 4);
    };
    ForEachRecord(m_queue, false, change);
    ForEachRecord(m_delayed, true, change);
}

namespace
{
// Calls visit(payload) for the payload of each object argument among count arguments.
template <typename F>
void ForEachObjectArgument(uint8_t* p, uint32_t remaining, uint32_t count, F visit)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t n = ArgumentSize(p, remaining);
        if (!n) return;
        if (p[0] == MessageManager::kTagObject) visit(p + 1);
        p += n;
        remaining -= n;
    }
}
} // namespace

void MessageManager::CompactReferences()
{
    // Not during a flush, whose delivery reads its record's references, nor while paused
    // scenes hold records, whose references this manager cannot see.
    if (m_depth >= 0 || m_heldRecords != 0) return;
    const uint32_t  count = m_objects.GetCount();
    Array<uint32_t> renumbered;
    renumbered.Reserve(count);
    if (renumbered.GetCapacity() < count) return;
    for (uint32_t i = 0; i < count; ++i) renumbered.Add(0);
    auto eachReference = [this](auto visit) {
        auto record = [&](uint8_t* r, uint32_t length) {
            const uint32_t args = ArgumentsOffset(r, length);
            if (args) ForEachObjectArgument(r + args + 1, length - args - 1, r[args], visit);
        };
        ForEachRecord(m_queue, false, record);
        ForEachRecord(m_delayed, true, record);
        ForEachObjectArgument(m_arguments.GetData(), m_argumentSize, m_argumentCount, visit);
    };
    eachReference([&](uint8_t* payload) {
        const uint32_t reference = ReadU32(payload);
        if (reference && reference <= count) renumbered[reference - 1] = 1;
    });
    // Kept in their order; a forgotten object (a cleared entry) is no longer kept.
    uint32_t kept = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        if (!renumbered[i] || !m_objects[i])
        {
            renumbered[i] = 0;
            continue;
        }
        m_objects[kept] = m_objects[i];
        renumbered[i]   = ++kept;
    }
    while (m_objects.GetCount() > kept) m_objects.RemoveAt(m_objects.GetCount() - 1);
    eachReference([&](uint8_t* payload) {
        const uint32_t reference = ReadU32(payload);
        const uint32_t now       = reference && reference <= count ? renumbered[reference - 1] : 0;
        std::memcpy(payload, &now, 4);
    });
    m_compactAt = 2 * kept > kFirstCompaction ? 2 * kept : kFirstCompaction;
}

void MessageManager::ImportMessages(const Scene& scene, Buffer& hold)
{
    if (m_depth >= 0) return;
    Game*          game = Kernel::GetInstance().GetCurrentGame();
    const uint32_t key  = scene.GetNameKey();
    auto belongs = [&](const uint8_t* r, uint32_t length) {
        const uint8_t kind = r[2];
        if ((kind != kObjectEvent && kind != kObjectStateChange && kind != kObjectVariable) || length < 11) return false;
        const uint32_t sceneID = ReadU32(r + 3);
        if (sceneID) return sceneID == key;
        const Object* object = game ? game->FindObject(ReadU32(r + 7), 0) : nullptr;
        return object && object->GetScene() == &scene;
    };
    const float zero = 0.0f;
    for (int delayed = 0; delayed < 2; ++delayed)
    {
        Buffer&        queue = delayed ? m_delayed : m_queue;
        const uint32_t head  = delayed ? 4 : 0;
        uint32_t       kept  = 0;
        for (uint32_t at = 0; queue.GetSize() - at >= head + 2;)
        {
            uint8_t*       r     = queue.GetData() + at;
            const uint32_t whole = head + RecordSize(r + head);
            if (whole > queue.GetSize() - at) break;
            // A record the hold buffer has no room for stays queued: it is delivered as if the
            // scene were running rather than lost.
            if (belongs(r + head, whole - head) && Grow(hold, uint64_t(hold.GetSize()) + 4 + whole))
            {
                if (!delayed) hold.Append(4, &zero);
                hold.Append(whole, r);
                ++m_heldRecords;
            }
            else
            {
                // Compacts the records that stay, in order.
                if (kept != at) std::memmove(queue.GetData() + kept, r, whole);
                kept += whole;
            }
            at += whole;
        }
        queue.SetSize(kept);
    }
}

void MessageManager::MergeDelayed(Buffer& hold)
{
    const uint8_t* d    = hold.GetData();
    const uint32_t size = hold.GetSize();
    for (uint32_t at = 0; size - at >= 6;)
    {
        const uint32_t whole = 4 + RecordSize(d + at + 4);
        if (whole > size - at) break;
        InsertDelayed(d + at, whole);
        if (m_heldRecords) --m_heldRecords;
        at += whole;
    }
    hold.SetSize(0);
}
