// HUD actions built from fuzzer-chosen sequences of BeginCommand, PushArgument,
// PushRuntimeArgument and EndCommand (open commands, stray ends and unknown types included) in a
// tree with a few components, actions and timers, then run over frames, run to their end,
// finished, stopped, paused and called while members are destroyed and made again. Command
// bytes may name destroyed members: nothing may read freed memory, read outside the bytes or
// loop without end.
#include <cstdint>
#include <cstring>
#include <vector>
#include "EngineCore/HighLevel/HUD/HUDAction.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/LowLevel/Core/Log.h"

namespace
{
// Commands that exist, so that most choices build something the interpreter runs.
const uint8_t kTypes[] = {HUDAction::kCommandTypeCallAction,           HUDAction::kCommandTypeInterpolatePosition,
                          HUDAction::kCommandTypeInterpolateSize,      HUDAction::kCommandTypeInterpolateOpacity,
                          HUDAction::kCommandTypeSleep,                HUDAction::kCommandTypeStartTimer,
                          HUDAction::kCommandTypePauseTimer,           HUDAction::kCommandTypeStopTimer,
                          HUDAction::kCommandTypeInterpolateProgressValue, HUDAction::kCommandTypeStopAction,
                          HUDAction::kCommandTypeInterpolateBackgroundColor, HUDAction::kCommandTypeInterpolateWidth,
                          HUDAction::kCommandTypeInterpolateHeight,    HUDAction::kCommandTypeInterpolateRotation,
                          HUDAction::kCommandTypeRestart,              HUDAction::kCommandTypeFinishAction};
// PushStringArgument picks from here with a fixed % 4, so a fifth entry would stay unreachable
// until that number grows too.
const char* const kTexts[] = {"", "a", "\x0d\x08\xff", "text with some length"};
constexpr uint32_t kMaxCommandBytes = 1 << 14;
constexpr int      kMaxFrames       = 64;

// Cursor over the input. Reads past the end give 0, so an op cut short by the end of the bytes
// still completes with zero arguments.
struct Reader
{
    const uint8_t* data;
    size_t         size;
    size_t         at = 0;
    bool           More() const { return at < size; }
    uint8_t        Byte() { return at < size ? data[at++] : 0; }
    // Joins four bytes, lowest first, and copies the bits into a float: 00 00 80 3F gives 1.0.
    // Every bit pattern can come out, NaN and infinities included.
    float          Number()
    {
        uint32_t bits = 0;
        for (int i = 0; i < 4; ++i) bits |= uint32_t(Byte()) << (8 * i);
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
};

// The vectors hold plain pointers to members made by the tree. A pointer has to leave its vector
// when its member is destroyed, because Action() and the timer op call through what they find
// there.
struct Members
{
    HUDTree                  tree;
    std::vector<HUDElement*> components;
    std::vector<HUDAction*>  actions;
    std::vector<HUDTimer*>   timers;
    // Compared or passed on as addresses only, never dereferenced here. Entries are not removed.
    std::vector<const void*> gone; // addresses of destroyed members, still named by bytes

    Members()
    {
        for (int i = 0; i < 3; ++i) components.push_back(tree.NewComponent(HUDElement::kKindLabel, nullptr));
        for (int i = 0; i < 3; ++i) actions.push_back(tree.NewAction(nullptr));
        for (int i = 0; i < 2; ++i) timers.push_back(tree.NewTimer(nullptr));
    }
    // The remainder by 5 chooses the kind and the quotient the index: 13 gives kind 3 and index 2,
    // so gone[2 % size]. An empty list, or remainder 4, gives null.
    const void* Pick(uint8_t b)
    {
        switch (b % 5)
        {
        case 0: return components.empty() ? nullptr : components[(b / 5) % components.size()];
        case 1: return actions.empty() ? nullptr : actions[(b / 5) % actions.size()];
        case 2: return timers.empty() ? nullptr : timers[(b / 5) % timers.size()];
        case 3: return gone.empty() ? nullptr : gone[(b / 5) % gone.size()];
        default: return nullptr;
        }
    }
    // Chooses among live actions only, unlike Pick, so callers may call methods on a result that
    // is not null.
    HUDAction* Action(uint8_t b) { return actions.empty() ? nullptr : actions[b % actions.size()]; }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The static initialiser turns logging off once per process, on the first input.
    static bool quiet = (Log::SetEnabled(false), true);
    (void)quiet;
    Members    m;
    Reader     in{data, size};
    // The constructor has made three actions, so index 0 exists. From here on this may be null, or
    // an action still in m.actions.
    HUDAction* building = m.actions[0];
    int        frames   = 0;
    while (in.More())
    {
        const uint8_t op = in.Byte();
        // Stops appending once an action's commands pass 16384 bytes. The check precedes every op,
        // so choosing the same action again through op 7 drops it again before anything is added.
        if (building && building->GetCommands().GetSize() > kMaxCommandBytes) building = nullptr;
        switch (op % 16)
        {
        case 0:
        {
            const uint8_t t = in.Byte();
            // The table has 16 one-byte entries, so 0x12 (18) gives entry 2, InterpolateSize.
            // Values from 0xC0 up go through raw, which is how unknown types arise.
            if (building) building->BeginCommand(t < 0xC0 ? kTypes[t % sizeof(kTypes)] : t);
            break;
        }
        case 1:
            // With no action being built, the argument byte is left unread and becomes the next
            // op; the same holds for the other pushes.
            if (building) building->PushBooleanArgument(in.Byte() & 1);
            break;
        case 2:
            // An odd byte gives a multiple of 25 from 0 to 6375; an even one gives four raw bytes
            // as a float.
            if (building) building->PushNumberArgument(in.Byte() & 1 ? float(in.Byte()) * 25.0f : in.Number());
            break;
        case 3:
            if (building) building->PushStringArgument(kTexts[in.Byte() % 4]);
            break;
        case 4:
            // An address that is live now can still go stale inside the commands when a later op
            // 12 destroys its member.
            if (building) building->PushObjectArgument(m.Pick(in.Byte()));
            break;
        case 5:
            if (building) building->PushRuntimeArgument(in.Byte() % 20);
            break;
        case 6:
            if (building) building->EndCommand();
            break;
        case 7: building = m.Action(in.Byte()); break;
        case 8: m.tree.CallAction(m.Action(in.Byte())); break;
        case 9:
            if (frames++ < kMaxFrames) m.tree.Update(float(in.Byte()) * 0.01f);
            break;
        case 10:
            if (HUDAction* a = m.Action(in.Byte())) a->RunToEnd();
            break;
        case 11:
        {
            // One byte carries both choice and arguments. 0x8E (142) has remainder 4, so
            // FinishAction; 142 >> 3 is 17, action 2 of three; and the top bit makes the flag
            // true.
            const uint8_t b = in.Byte();
            switch (b % 6)
            {
            case 0: m.tree.FinishAllActions(b & 8); break;
            case 1: m.tree.StopAllActions(b & 8); break;
            case 2: m.tree.PauseAllActions(); break;
            case 3: m.tree.ResumeAllActions(); break;
            case 4: m.tree.FinishAction(m.Action(b >> 3), b & 0x80); break;
            default: m.tree.StopAction(m.Action(b >> 3), b & 0x80); break;
            }
            break;
        }
        case 12:
        {
            // Destroys a member, keeping its address for the bytes that still name it.
            const uint8_t b = in.Byte();
            // When the chosen kind has no members left, control falls through to destroying a
            // timer, if there is one.
            if (b % 3 == 0 && !m.components.empty())
            {
                HUDElement* c = m.components[b % m.components.size()];
                m.gone.push_back(c);
                m.components.erase(m.components.begin() + b % m.components.size());
                m.tree.DestroyComponent(c);
            }
            else if (b % 3 == 1 && !m.actions.empty())
            {
                // Here b % 3 is 1, so with three actions b itself would always give index 1;
                // dividing first reaches the others.
                const size_t i = (b / 3) % m.actions.size();
                HUDAction*   a = m.actions[i];
                // Must come before the destruction: the size check at the top of the loop reads
                // through this pointer on the next op.
                if (a == building) building = nullptr;
                m.gone.push_back(a);
                m.actions.erase(m.actions.begin() + i);
                m.tree.DestroyAction(a);
            }
            else if (!m.timers.empty())
            {
                HUDTimer* t = m.timers[b % m.timers.size()];
                m.gone.push_back(t);
                m.timers.erase(m.timers.begin() + b % m.timers.size());
                m.tree.DestroyTimer(t);
            }
            break;
        }
        case 13:
        {
            const uint8_t b = in.Byte();
            // The caps keep the tree small; a full list ignores the request until op 12 makes
            // room.
            if (b % 3 == 0 && m.components.size() < 6) m.components.push_back(m.tree.NewComponent(HUDElement::kKindLabel, nullptr));
            if (b % 3 == 1 && m.actions.size() < 6) m.actions.push_back(m.tree.NewAction(nullptr));
            if (b % 3 == 2 && m.timers.size() < 4) m.timers.push_back(m.tree.NewTimer(nullptr));
            break;
        }
        case 14:
        {
            const uint8_t b = in.Byte();
            if (!m.timers.empty())
            {
                HUDTimer* t   = m.timers[b % m.timers.size()];
                // Pick may return a component, a timer, a destroyed member or null. The cast only
                // changes the pointer's type and reads nothing.
                t->tickAction = static_cast<HUDAction*>(const_cast<void*>(m.Pick(in.Byte())));
                t->period     = float(in.Byte()) * 0.01f;
                t->Start();
            }
            break;
        }
        default:
        {
            const uint8_t b = in.Byte();
            if (HUDAction* a = m.Action(b))
            {
                bool finished = false;
                // Runs the action directly, outside the tree's update, with a value from 0 to
                // 1.275 that may go down between calls. The finished result is not used.
                a->Run(float(b) * 0.005f, finished);
            }
            break;
        }
        }
    }
    // Up to three closing frames. The counter also grows on refused frame ops, so an input with 65
    // of them gets two here, and one with 67 or more gets none.
    for (int i = 0; i < 3 && frames++ < kMaxFrames + 3; ++i) m.tree.Update(0.05f);
    m.tree.FinishAllActions(false);
    return 0;
}
