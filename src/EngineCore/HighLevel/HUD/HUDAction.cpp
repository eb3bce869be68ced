/*
 * Builds, decodes and runs a HUD action, kept as a byte stream in which a command is a type byte,
 * tagged arguments and an end byte. BeginCommand must come before the argument pushes, and
 * EndCommand closes the command again. Run looks up a handler by type byte; handlers take their
 * arguments through the Read methods, which share one cursor, so a reader must consume its whole
 * argument or what follows is misread. A command that waits is read again from its type byte on
 * the next run, with m_elapsed carrying its progress in between.
 */
#include "EngineCore/HighLevel/HUD/HUDAction.h"
#include <cmath>
#include <cstring>
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/LowLevel/Core/Log.h"

namespace
{
const char kLockedMessage[] = "HUD : Trying to push an argument into a locked action...";
} // namespace

HUDAction::HUDAction()
    : m_readCursor(0), m_elapsed(0.0f), m_waitingForCall(0), m_building(0), m_paused(0), m_callArgumentCount(0), m_tree(nullptr),
      m_serial(0), m_stepTime(0.0f), m_inRun(0), m_toEnd(0), m_toEndSteps(0)
{
}

HUDAction::~HUDAction() {}

// The tree holds the running state; an action with no tree counts as not running.
bool HUDAction::IsRunning() const { return m_tree && m_tree->IsActionRunning(this); }

// Rewinds to the first command and lifts a pause. The commands, the call arguments and the
// registers keep their contents.
void HUDAction::Reset()
{
    m_elapsed        = 0.0f;
    m_readCursor     = 0;
    m_waitingForCall = 0;
    m_paused         = 0;
}

// --- Conversions ------------------------------------------------------------------------------

uint32_t HUDAction::ToUnsigned(float value)
{
    // Compared before converting: a cast of NaN or of a number out of range is undefined.
    if (!(std::fabs(value) < 9223372036854775808.0f)) return 0;
    // Going through a signed 64-bit integer keeps the low 32 bits of negative and large numbers:
    // -1.0 gives 4294967295, and 4294967296.0 gives 0.
    return uint32_t(uint64_t(int64_t(value)));
}

// --- Call arguments and registers ---------------------------------------------------------------

void HUDAction::ClearCallArguments()
{
    for (uint32_t i = 0; i < kMaxCallArguments; ++i) m_callArguments[i].Set(kArgumentNone, 0, nullptr);
    m_callArgumentCount = 0;
}

// Returns false when all slots are taken or the value cannot be stored. The count grows only after
// a successful Set, so a failed slot is used again by the next call.
bool HUDAction::AddCallArgument(uint8_t type, uint32_t size, const void* bytes)
{
    if (m_callArgumentCount >= kMaxCallArguments) return false;
    if (!m_callArguments[m_callArgumentCount].Set(type, size, bytes)) return false;
    ++m_callArgumentCount;
    return true;
}

bool HUDAction::AddCallArgument(bool value)
{
    uint8_t b = value ? 1 : 0;
    return AddCallArgument(kArgumentBoolean, 1, &b);
}

bool HUDAction::AddCallArgument(float value) { return AddCallArgument(kArgumentNumber, 4, &value); }

// The length includes the closing zero, because ReadRuntimeString refuses a text whose last byte
// is not zero.
bool HUDAction::AddCallArgument(const String& value) { return AddCallArgument(kArgumentString, value.GetLength() + 1, value.Chars()); }

// An index out of range is ignored, and a null text is stored as an empty one, so the register
// still has the string type.
void HUDAction::SetRegisterString(uint8_t index, const char* text)
{
    if (index >= kRegisterCount) return;
    if (!text) text = "";
    m_registers[index].Set(kArgumentString, uint32_t(std::strlen(text)) + 1, text);
}

void HUDAction::SetRegisterNumber(uint8_t index, float value)
{
    if (index < kRegisterCount) m_registers[index].Set(kArgumentNumber, 4, &value);
}

void HUDAction::SetRegisterBoolean(uint8_t index, bool value)
{
    const uint8_t b = value ? 1 : 0;
    if (index < kRegisterCount) m_registers[index].Set(kArgumentBoolean, 1, &b);
}

// Packs the address followed by its 4-byte serial, the same layout as an object payload in the
// command bytes: 12 bytes with 64-bit pointers.
void HUDAction::SetVariableObject(HUDActionVariable& variable, const ObjectRef& object)
{
    uint8_t bytes[sizeof(void*) + 4];
    std::memcpy(bytes, &object.pointer, sizeof(void*));
    std::memcpy(bytes + sizeof(void*), &object.serial, 4);
    variable.Set(kArgumentObject, sizeof(bytes), bytes);
}

// --- Building -----------------------------------------------------------------------------------

bool HUDAction::Append(uint32_t count, const void* bytes) { return m_commands.Append(count, bytes); }

bool HUDAction::BeginCommand(uint8_t type)
{
    Append(1, &type);
    m_building = 1;
    return true;
}

// Arguments are accepted only between BeginCommand and EndCommand; outside them they would land
// where a command type is expected.
bool HUDAction::CanPush()
{
    if (m_building) return true;
    Log::Message(kLogChannelScripting, kLockedMessage);
    return false;
}

// The float travels as its raw bits, since PushArgument takes an integer; converting the value
// instead would lose its fraction.
bool HUDAction::PushNumberArgument(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return PushArgument(kPushNumber, bits);
}

// Returns 0 when there is no tree or the address is not a registered member. A registry is asked
// about the address before the serial behind it is read, so an unknown pointer is not followed.
uint32_t HUDAction::FindMemberSerial(const void* pointer) const
{
    if (!m_tree || !pointer) return 0;
    // Members of the three kinds are distinct blocks, so at most one registry holds the address.
    const HUDElement* c = static_cast<const HUDElement*>(pointer);
    if (m_tree->IsComponentRegistered(c)) return c->serial;
    const HUDAction* a = static_cast<const HUDAction*>(pointer);
    if (m_tree->IsActionRegistered(a)) return a->m_serial;
    const HUDTimer* t = static_cast<const HUDTimer*>(pointer);
    if (m_tree->IsTimerRegistered(t)) return t->serial;
    return 0;
}

// The meaning of value depends on kind: a truth value, float bits, or the address of a text or an
// object. An unknown kind writes nothing and still returns true; false means that no command is
// open.
bool HUDAction::PushArgument(uint32_t kind, uintptr_t value)
{
    if (!CanPush()) return false;
    switch (kind)
    {
    case kPushBoolean:
    {
        const uint8_t bytes[2] = {kTagBoolean, uint8_t(value != 0 ? 1 : 0)};
        Append(2, bytes);
        break;
    }
    case kPushNumber:
    {
        uint8_t        bytes[5] = {kTagNumber};
        const uint32_t bits     = uint32_t(value);
        std::memcpy(bytes + 1, &bits, 4);
        Append(5, bytes);
        break;
    }
    case kPushString:
    {
        const char*    text   = reinterpret_cast<const char*>(value);
        // A null text is written with length 0 and no bytes, which differs from an empty text of
        // length 1. "OK" takes 8 bytes: the tag, the length 3 in four bytes, then the two letters
        // and the zero.
        const size_t   length = text ? std::strlen(text) + 1 : 0;
        // A length that does not fit the 32-bit field is not a text the HUD can hold.
        if (length > 0xFFFFFFF0u) return true;
        uint8_t        head[5] = {kTagString};
        const uint32_t n       = uint32_t(length);
        std::memcpy(head + 1, &n, 4);
        Append(5, head);
        if (n) Append(n, text);
        break;
    }
    case kPushObject:
    {
        uint8_t        bytes[1 + sizeof(void*) + 4] = {kTagObject};
        const void*    pointer                      = reinterpret_cast<const void*>(value);
        // The serial is taken now, at build time, so a later read can tell this member from
        // another one that has since been given the same address. Anything that is not a member
        // gets 0, which the typed readers refuse.
        const uint32_t serial                       = FindMemberSerial(pointer);
        std::memcpy(bytes + 1, &pointer, sizeof(void*));
        std::memcpy(bytes + 1 + sizeof(void*), &serial, 4);
        Append(sizeof(bytes), bytes);
        break;
    }
    default: break;
    }
    return true;
}

// Stores the index and not the value, so the value is looked up when the command reads it and may
// differ from one run to the next.
bool HUDAction::PushRuntimeArgument(uint8_t index)
{
    if (!CanPush()) return false;
    const uint8_t bytes[2] = {kTagRuntime, index};
    Append(2, bytes);
    return true;
}

bool HUDAction::EndCommand()
{
    const uint8_t end = kEndOfCommand;
    Append(1, &end);
    m_building = 0;
    return true;
}

// --- Reading --------------------------------------------------------------------------------------

uint8_t HUDAction::ReadByte()
{
    const uint32_t size = m_commands.GetSize();
    // Past the end this yields the first byte of the stream, or 0 when it is empty, so a loop has
    // to test the cursor and not the byte. The cursor stops growing near the 32-bit limit, as
    // wrapping to 0 would start the stream over.
    const uint8_t  b    = m_readCursor < size ? m_commands.GetData()[m_readCursor] : (size ? m_commands.GetData()[0] : 0);
    // Reads past the end only ever go a few bytes beyond it; the loops stop at the end.
    if (m_readCursor < 0xFFFFFFF0u) ++m_readCursor;
    return b;
}

uint8_t HUDAction::PeekByte(uint32_t offset) const
{
    const uint32_t size = m_commands.GetSize();
    // Added in 64 bits so that a cursor near the 32-bit limit cannot wrap back to a valid
    // position.
    const uint64_t at   = uint64_t(m_readCursor) + offset;
    return at < size ? m_commands.GetData()[at] : (size ? m_commands.GetData()[0] : 0);
}

uint16_t HUDAction::ReadUInt16()
{
    // The low byte is read in its own statement because the order of two reads within one
    // expression is not fixed by the language.
    const uint16_t lo = ReadByte();
    return uint16_t(lo | (uint16_t(ReadByte()) << 8));
}

uint32_t HUDAction::ReadUInt32()
{
    uint32_t v = 0;
    // The lowest byte comes first: 01 02 00 00 gives 513. The pushes copy their values as they lie
    // in memory, so both sides agree on a little-endian machine.
    for (int i = 0; i < 4; ++i) v |= uint32_t(ReadByte()) << (8 * i);
    return v;
}

namespace
{
float BitsToFloat(uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}
} // namespace

// Finds the stored variable behind a call argument or register index. Other indices give null: the
// points, the user and its objects are worked out by the readers and have no slot. The index
// values of each group must stay consecutive for the subtraction to hold.
const HUDActionVariable* HUDAction::GetRuntimeVariable(uint8_t index) const
{
    if (index >= kRuntimeValueCallArgument0 && index <= kRuntimeValueCallArgument3) return &m_callArguments[index - kRuntimeValueCallArgument0];
    if (index >= kRuntimeValueRegister0 && index <= kRuntimeValueRegister3) return &m_registers[index - kRuntimeValueRegister0];
    return nullptr;
}

float HUDAction::ReadRuntimeNumber(uint8_t index) const
{
    switch (index)
    {
    // The press point is scaled by 1000, so 0.5 reads as 500, while the cursor position below is
    // returned as the tree gives it.
    case kRuntimeValueLastClickedScreenPointX: return m_tree ? 1000.0f * m_tree->GetInput().buttonPressPoints[0].x : 0.0f;
    case kRuntimeValueLastClickedScreenPointY: return m_tree ? 1000.0f * m_tree->GetInput().buttonPressPoints[0].y : 0.0f;
    case kRuntimeValueCurrentCursorScreenPointX: return m_tree ? m_tree->GetCursorPosition().x : 0.0f;
    case kRuntimeValueCurrentCursorScreenPointY: return m_tree ? m_tree->GetCursorPosition().y : 0.0f;
    default: break;
    }
    const HUDActionVariable* v = GetRuntimeVariable(index);
    // The stored type must match; nothing is converted, so a register holding a boolean reads as
    // 0.
    if (!v || v->type != kArgumentNumber || v->value.GetSize() < 4) return 0.0f;
    float f;
    std::memcpy(&f, v->value.GetData(), 4);
    return f;
}

bool HUDAction::ReadRuntimeBoolean(uint8_t index) const
{
    const HUDActionVariable* v = GetRuntimeVariable(index);
    return v && v->type == kArgumentBoolean && v->value.GetSize() >= 1 && v->value.GetData()[0] != 0;
}

// The result points into the variable's own bytes, so it must not be kept beyond the next change
// of that variable. Null stands for a missing variable, another type or a text without its closing
// zero.
const char* HUDAction::ReadRuntimeString(uint8_t index) const
{
    const HUDActionVariable* v = GetRuntimeVariable(index);
    if (!v || v->type != kArgumentString) return nullptr;
    const uint32_t n = v->value.GetSize();
    if (n == 0 || v->value.GetData()[n - 1] != 0) return nullptr;
    return reinterpret_cast<const char*>(v->value.GetData());
}

// These objects come from the user and not from the tree, and no serial is filled in for them, so
// ReadComponent, ReadAction and ReadTimer do not accept them.
HUDAction::ObjectRef HUDAction::ReadRuntimeObject(uint8_t index) const
{
    ObjectRef   r;
    GamePlayer* user = m_tree ? m_tree->GetOwnerUser() : nullptr;
    if (!user) return r;
    switch (index)
    {
    case kRuntimeValueCurrentUserMainObject: r.pointer = user->GetMainObject(); break;
    case kRuntimeValueCurrentUserMainCamera: r.pointer = user->GetMainCamera(); break;
    case kRuntimeValueCurrentUser: r.pointer = user; break;
    default: break;
    }
    return r;
}

// Consumes one argument whatever its tag, so the cursor ends on the next one even when the value
// has no numeric form and counts as 0.
float HUDAction::ReadNumber()
{
    const uint8_t tag = ReadByte();
    switch (tag)
    {
    case kTagBoolean:
    case kTagUInt8: return float(ReadByte());
    case kTagInt8: return float(int8_t(ReadByte()));
    case kTagInt16: return float(int16_t(ReadUInt16()));
    case kTagUInt16: return float(ReadUInt16());
    case kTagInt32: return float(int32_t(ReadUInt32()));
    case kTagUInt32: return float(ReadUInt32());
    case kTagNumber: return BitsToFloat(ReadUInt32());
    case kTagString:
    case kTagObject: SkipPayload(tag); return 0.0f;
    case kTagRuntime: return ReadRuntimeNumber(ReadByte());
    default: return 0.0f;
    }
}

// Consumes one argument like ReadNumber. The signed integer tags give false whatever they hold,
// and a float is true only above zero: 0.5 is true, while -1.0 and NaN are false.
bool HUDAction::ReadBoolean()
{
    const uint8_t tag = ReadByte();
    switch (tag)
    {
    case kTagBoolean:
    case kTagUInt8: return ReadByte() != 0;
    case kTagInt8: ReadByte(); return false;
    case kTagInt16: ReadUInt16(); return false;
    case kTagUInt16: return ReadUInt16() != 0;
    case kTagInt32: ReadUInt32(); return false;
    case kTagUInt32: return ReadUInt32() != 0;
    case kTagNumber: return BitsToFloat(ReadUInt32()) > 0.0f;
    case kTagString:
    case kTagObject: SkipPayload(tag); return false;
    case kTagRuntime: return ReadRuntimeBoolean(ReadByte());
    default: return false;
    }
}

// Peeks at the tag first, because SkipArgument needs to read it itself. The text returned lies
// inside the command bytes and is not copied, so appending commands can leave it dangling.
const char* HUDAction::ReadString()
{
    const uint8_t tag = PeekByte(0);
    if (tag == kTagRuntime)
    {
        ReadByte();
        return ReadRuntimeString(ReadByte());
    }
    if (tag != kTagString)
    {
        SkipArgument();
        return nullptr;
    }
    ReadByte();
    const uint32_t length = ReadUInt32();
    // The cursor is compared with the size first, so that the subtraction cannot wrap. With 20
    // bytes, the cursor at 15 and a length of 10, only 5 are left: the cursor goes to 20 and the
    // run loop stops there.
    const uint32_t size   = m_commands.GetSize();
    // A length running past the bytes left would wrap around the buffer: the text is none.
    if (m_readCursor > size || length > size - m_readCursor)
    {
        if (m_readCursor < size) m_readCursor = size;
        return nullptr;
    }
    const char* text = reinterpret_cast<const char*>(m_commands.GetData() + m_readCursor);
    m_readCursor += length;
    // Only texts that end with their zero inside the payload are texts.
    return length != 0 && text[length - 1] == 0 ? text : nullptr;
}

// The address returned is plain stored data and may belong to something already destroyed; it must
// be checked against a registry before use, as the three readers below do.
HUDAction::ObjectRef HUDAction::ReadObject()
{
    ObjectRef     r;
    const uint8_t tag = PeekByte(0);
    if (tag == kTagObject)
    {
        ReadByte();
        uintptr_t pointer = 0;
        for (uint32_t i = 0; i < sizeof(void*); ++i) pointer |= uintptr_t(ReadByte()) << (8 * i);
        r.pointer = reinterpret_cast<const void*>(pointer);
        r.serial  = ReadUInt32();
        return r;
    }
    if (tag == kTagString)
    {
        // The characters' address: it names no member (serial 0).
        r.pointer = ReadString();
        return r;
    }
    if (tag == kTagRuntime)
    {
        ReadByte();
        return ReadRuntimeObject(ReadByte());
    }
    SkipArgument();
    return r;
}

HUDElement* HUDAction::ReadComponent()
{
    const ObjectRef   r = ReadObject();
    const HUDElement* c = static_cast<const HUDElement*>(r.pointer);
    // The order of these tests matters. The registry must confirm the address before the serial is
    // read through it, and the serial then rejects a newer component that took over the same
    // address.
    if (!m_tree || r.serial == 0 || !m_tree->IsComponentRegistered(c) || c->serial != r.serial) return nullptr;
    return const_cast<HUDElement*>(c);
}

HUDAction* HUDAction::ReadAction()
{
    const ObjectRef  r = ReadObject();
    const HUDAction* a = static_cast<const HUDAction*>(r.pointer);
    if (!m_tree || r.serial == 0 || !m_tree->IsActionRegistered(a) || a->m_serial != r.serial) return nullptr;
    return const_cast<HUDAction*>(a);
}

HUDTimer* HUDAction::ReadTimer()
{
    const ObjectRef r = ReadObject();
    const HUDTimer* t = static_cast<const HUDTimer*>(r.pointer);
    if (!m_tree || r.serial == 0 || !m_tree->IsTimerRegistered(t) || t->serial != r.serial) return nullptr;
    return const_cast<HUDTimer*>(t);
}

void HUDAction::SkipArgument() { SkipPayload(ReadByte()); }

// Expects the tag to be consumed already. The sizes here must match what PushArgument writes and
// what the Read methods take, or the rest of the stream is decoded out of step.
void HUDAction::SkipPayload(uint8_t tag)
{
    switch (tag)
    {
    case kTagBoolean:
    case kTagInt8:
    case kTagUInt8:
    case kTagRuntime: ReadByte(); break;
    case kTagInt16:
    case kTagUInt16: ReadUInt16(); break;
    case kTagInt32:
    case kTagUInt32:
    case kTagNumber: ReadUInt32(); break;
    case kTagString:
    {
        const uint32_t length = ReadUInt32();
        const uint32_t size   = m_commands.GetSize();
        if (m_readCursor > size || length > size - m_readCursor)
        {
            if (m_readCursor < size) m_readCursor = size;
        }
        else
            m_readCursor += length;
        break;
    }
    case kTagObject:
        for (uint32_t i = 0; i < sizeof(void*) + 4; ++i) ReadByte();
        break;
    default: break; // an unknown tag is only its own byte
    }
}

// Tells the kind of the next argument but leaves it unread, so the caller must read or skip it
// before calling again. Only the end byte is consumed, and kind is then left unchanged.
bool HUDAction::NextListArgument(uint8_t& kind)
{
    // The end of the bytes ends the list too: reading on would take the first byte for ever.
    if (m_readCursor >= m_commands.GetSize()) return false;
    const uint8_t tag = PeekByte(0);
    switch (tag)
    {
    case kEndOfCommand: ReadByte(); return false;
    case kTagBoolean: kind = kArgumentBoolean; return true;
    case kTagString: kind = kArgumentString; return true;
    case kTagObject: kind = kArgumentObject; return true;
    case kTagRuntime: break;
    // The number test is a range, so it relies on the tags from kTagInt8 to kTagNumber being
    // consecutive and holding nothing but numeric kinds.
    default: kind = tag >= kTagInt8 && tag <= kTagNumber ? kArgumentNumber : kArgumentNone; return true;
    }
    // The byte after the tag is the runtime index. For call arguments and registers the kind
    // follows what the variable holds at this moment.
    const uint8_t value = PeekByte(1);
    switch (value)
    {
    case kRuntimeValueLastClickedScreenPointX:
    case kRuntimeValueLastClickedScreenPointY:
    case kRuntimeValueCurrentCursorScreenPointX:
    case kRuntimeValueCurrentCursorScreenPointY: kind = kArgumentNumber; return true;
    case kRuntimeValueCurrentUserMainObject:
    case kRuntimeValueCurrentUserMainCamera:
    case kRuntimeValueCurrentUser: kind = kArgumentObject; return true;
    default: break;
    }
    const HUDActionVariable* v = GetRuntimeVariable(value);
    // A runtime value that names no variable cannot be classified: a nil argument.
    kind = v && v->type <= kArgumentObject ? v->type : uint8_t(kArgumentNone);
    return true;
}

// --- Interpolation ---------------------------------------------------------------------------------

namespace
{
float Curve(uint32_t curve, float t)
{
    switch (curve)
    {
    case HUDAction::kInterpolatorTypeLinear: return t;
    case HUDAction::kInterpolatorTypePower2: return powf(t, 2.0f);
    case HUDAction::kInterpolatorTypePower3: return powf(t, 3.0f);
    case HUDAction::kInterpolatorTypePower4: return powf(t, 4.0f);
    case HUDAction::kInterpolatorTypeRoot2: return powf(t, 0.5f);
    case HUDAction::kInterpolatorTypeRoot3: return powf(t, 0.33333334f);
    case HUDAction::kInterpolatorTypeRoot4: return powf(t, 0.25f);
    default: break;
    }
    if (curve >= HUDAction::kInterpolatorTypeSpring1 && curve <= HUDAction::kInterpolatorTypeSpring6)
    {
        // The six springs use k from 10 to 60, a higher k swinging faster. At t = 0 the sum is 1
        // and the result 0; at t = 1 the swing has shrunk by 10^-5 and the result is nearly 1. The
        // clamp keeps the result between 0 and 2.
        const float k = 10.0f * float(curve - HUDAction::kInterpolatorTypeSpring1 + 1);
        float       s = (sinf(k * t) + cosf(k * t)) * powf(10.0f, -5.0f * t);
        s             = s < -1.0f ? -1.0f : (s > 1.0f ? 1.0f : s);
        return 1.0f - s;
    }
    return 0.0f;
}
} // namespace

// Gives the share of the distance still left to cover between times a and b of a duration d, so it
// applies to the current value and needs no starting value. Linear with a = 1, b = 2, d = 4: the
// curve goes from 0.25 to 0.5, and 0.25 / 0.75 is one third of what remains. A duration near zero,
// or a curve already at its end, gives 0 and avoids the division.
float HUDAction::ComputeInterpolationFactor(uint32_t curve, float a, float b, float d)
{
    const float inv = std::fabs(d) < 0.000001f ? 0.0f : 1.0f / d;
    const float ga  = Curve(curve, a * inv);
    const float gb  = Curve(curve, b * inv);
    return std::fabs(1.0f - ga) < 0.000001f ? 0.0f : (gb - ga) / (1.0f - ga);
}

// When the wait is over, clears m_elapsed for the next command and leaves b unset. Otherwise b is
// the time this step reaches, capped at the duration: 0.9 elapsed of 1 with a step of 0.25 gives
// 1. m_elapsed is not advanced here.
bool HUDAction::IsWaitOver(float duration, float& b)
{
    // The small tolerance lets a sum of frame times that rounds to just under the duration count
    // as complete.
    if (m_elapsed + 0.000001f >= duration)
    {
        m_elapsed = 0.0f;
        return true;
    }
    b = m_elapsed + m_stepTime;
    if (b > duration) b = duration;
    return false;
}

// --- The run loop ----------------------------------------------------------------------------------

bool HUDAction::Run(float dt, bool& finished)
{
    if (m_commands.GetSize() == 0)
    {
        finished = true;
        return true;
    }
    // A paused action keeps its cursor and elapsed time, so it resumes within the same command.
    if (m_paused)
    {
        finished = false;
        return true;
    }
    // The previous value is put back at the end, so a run started from inside another one does not
    // mark the outer run as over.
    const uint8_t wasInRun = m_inRun;
    m_inRun                = 1;
    m_stepTime             = m_toEnd ? kRunToEndStep : dt;
    const Command* table   = GetCommandTable();
    bool           done    = true;
    while (m_readCursor < m_commands.GetSize())
    {
        finished             = false;
        const uint32_t start = m_readCursor;
        const uint8_t  type  = ReadByte();
        const Command  row   = table[type];
        // A stray end byte (an end without a beginning) is consumed alone.
        const Step step = row ? (this->*row)() : (type == kEndOfCommand ? kStepNext : RunUnknownCommand());
        if (step == kStepWait)
        {
            // Back to the type byte, so the next pass decodes the arguments afresh. In a run to
            // the end the number of such repeats is bounded; once it is used up, the action stays
            // on this command as an ordinary wait.
            m_readCursor = start;
            // Running to the end, the command runs again at once with the long step.
            if (m_toEnd && ++m_toEndSteps < kMaxRunToEndSteps) continue;
            done = false;
            break;
        }
        // Leaving the loop makes the next round start on a later call; going on at once could loop
        // for ever within one frame. In a run to the end, done stays true and the action finishes
        // below.
        if (step == kStepRestart)
        {
            m_elapsed    = 0.0f;
            m_readCursor = 0;
            // Running to the end, a loop ends the action instead.
            if (m_toEnd) break;
            done = false;
            break;
        }
    }
    // A finished action is rewound, so running it again starts from its first command.
    if (done)
    {
        finished     = true;
        m_elapsed    = 0.0f;
        m_readCursor = 0;
    }
    else
        finished = false;
    m_inRun = wasInRun;
    // A run to the end asked from inside this run is over with it.
    if (!wasInRun) m_toEnd = 0;
    return true;
}

void HUDAction::RunToEnd()
{
    // Without this, Run would return at once for a paused action and nothing would be completed.
    m_paused = 0;
    if (m_inRun)
    {
        // The run under way is this action's own: it goes on to the end.
        if (!m_toEnd) m_toEndSteps = 0;
        m_toEnd    = 1;
        // Run chose its step before this command began, so the long step has to be set here for
        // the rest of that pass to use it.
        m_stepTime = kRunToEndStep;
        return;
    }
    m_toEnd      = 1;
    m_toEndSteps = 0;
    bool finished = false;
    Run(kRunToEndStep, finished);
    m_toEnd = 0;
}

HUDAction::Step HUDAction::RunUnknownCommand()
{
    // A type without a command consumes its arguments up to its end byte, so that they are not
    // read as commands.
    while (m_readCursor < m_commands.GetSize())
    {
        // Arguments are skipped whole, so a payload byte that happens to equal the end byte is not
        // taken for the end. Each skip consumes at least the tag, which guarantees that the loop
        // finishes.
        if (PeekByte(0) == kEndOfCommand)
        {
            ReadByte();
            break;
        }
        SkipArgument();
    }
    return kStepNext;
}
