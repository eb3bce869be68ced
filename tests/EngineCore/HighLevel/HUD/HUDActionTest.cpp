/*
 * Checks a byte-coded command language for HUD actions, from how commands are stored to how a tree
 * of actions advances frame by frame. Helpers build commands through the begin, push and end
 * calls, or append raw bytes where a test wants a particular encoding; the tests then compare the
 * bytes, read arguments back at a cursor, or run the action. Many run tests drive one action
 * directly with Step, while the update tests go through the tree, which ticks timers and then
 * advances its running list. CallAction puts an action on that list, which the tree's pause,
 * resume and finish calls work on. Timers started by commands serve as markers of what was reached
 * and when.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/HUD/HUDAction.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "support/LogCapture.h"

namespace
{
typedef HUDAction A;

// Returns a copy, so a result taken earlier stays as it was when more bytes are appended to the
// action.
std::vector<uint8_t> Bytes(HUDAction* a)
{
    Buffer& b = a->GetCommands();
    return std::vector<uint8_t>(b.GetData(), b.GetData() + b.GetSize());
}

// Writes straight to the command buffer, past the begin and end calls. Tests use it for tags the
// push helpers here do not produce, such as the 8 and 16 bit integers, and for lone arguments that
// belong to no command.
void AppendRaw(HUDAction* a, std::initializer_list<uint8_t> bytes)
{
    for (uint8_t b : bytes) a->GetCommands().Append(1, &b);
}

// Appends the value's bytes in the machine's own order. memcpy is used because the destination has
// no alignment guarantee, and the expected bytes must match pointers and floats exactly as they
// lie in memory.
template <typename T>
void AppendValue(std::vector<uint8_t>& v, T value)
{
    uint8_t b[sizeof(T)];
    std::memcpy(b, &value, sizeof(T));
    v.insert(v.end(), b, b + sizeof(T));
}

// Commands built as scripts build them.
void Sleep(HUDAction* a, float ms)
{
    // A sleep takes one number, its length in milliseconds, while Step and Update take seconds:
    // Sleep(a, 100) lasts two steps of 0.05.
    a->BeginCommand(A::kCommandTypeSleep);
    a->PushNumberArgument(ms);
    a->EndCommand();
}

// The command type is a parameter because start, pause and stop share one layout: a type byte, one
// timer argument and the end byte.
void OnTimer(HUDAction* a, uint8_t type, HUDTimer* t)
{
    a->BeginCommand(type);
    a->PushObjectArgument(t);
    a->EndCommand();
}

// Also used for the call command, whose wait flag and argument list are then absent; the flag
// reads as false and the called action gets no arguments.
void OnAction(HUDAction* a, uint8_t type, HUDAction* target)
{
    a->BeginCommand(type);
    a->PushObjectArgument(target);
    a->EndCommand();
}

// Argument order matters, since the command is read front to back: the component, its target
// values (one for opacity, two for position, four for a color), the curve number, then the
// duration in milliseconds.
void Interpolate(HUDAction* a, uint8_t type, HUDElement* c, std::initializer_list<float> values, float curve, float ms)
{
    a->BeginCommand(type);
    a->PushObjectArgument(c);
    for (float v : values) a->PushNumberArgument(v);
    a->PushNumberArgument(curve);
    a->PushNumberArgument(ms);
    a->EndCommand();
}

void Restart(HUDAction* a)
{
    a->BeginCommand(A::kCommandTypeRestart);
    a->EndCommand();
}

// Runs one frame; the finished flag.
bool Step(HUDAction* a, float dt)
{
    // Run reports two things: its return value, expected to be true in each call here, and the
    // finished flag, which turns true in the frame where the commands come to their end.
    bool finished = false;
    EXPECT_TRUE(a->Run(dt, finished));
    return finished;
}
} // namespace

// --- Building ---------------------------------------------------------------------------------

TEST(HUDActionBuildTest, CommandsAreLaidDownByteByByte)
{
    HUDTree     tree;
    HUDAction*  a = tree.NewAction(nullptr);
    HUDElement* c = tree.NewComponent(HUDElement::kKindLabel, nullptr);
    int         onStack;
    ASSERT_TRUE(a->BeginCommand(A::kCommandTypeSleep));
    // Any nonzero boolean is stored as 1: the 7 pushed here shows up as the byte pair 1, 1 (tag,
    // then value) in the expected bytes.
    EXPECT_TRUE(a->PushArgument(A::kPushBoolean, 7));
    EXPECT_TRUE(a->PushNumberArgument(1.5f));
    EXPECT_TRUE(a->PushStringArgument("ab"));
    // A null string is still an argument: tag 9 and a length of 0, with no characters and no
    // terminator after it. The argument count of a command therefore does not shift when a string
    // is missing.
    EXPECT_TRUE(a->PushStringArgument(nullptr));
    EXPECT_TRUE(a->PushObjectArgument(c));
    EXPECT_TRUE(a->PushObjectArgument(&onStack)); // not a member: serial 0
    EXPECT_TRUE(a->PushRuntimeArgument(A::kRuntimeValueCallArgument0));
    // An unknown kind is not an error: the call returns true and leaves the buffer alone, unlike a
    // push outside a command, which returns false.
    EXPECT_TRUE(a->PushArgument(5, 1)); // no such kind: nothing appended
    EXPECT_TRUE(a->PushArgument(0, 1));
    EXPECT_TRUE(a->EndCommand());

    // 13 is the sleep type, 1 and 1 the boolean tag and value, and 8 the number tag, followed by
    // the four bytes of the float.
    std::vector<uint8_t> expected = {13, 1, 1, 8};
    AppendValue(expected, 1.5f);
    expected.push_back(9);
    // The stored length counts the terminator, so "ab" has length 3. An object argument is tag 10,
    // the raw address and then a serial number.
    AppendValue(expected, uint32_t(3));
    expected.insert(expected.end(), {'a', 'b', 0, 9, 0, 0, 0, 0, 10});
    AppendValue(expected, static_cast<const void*>(c));
    AppendValue(expected, c->serial);
    expected.push_back(10);
    AppendValue(expected, static_cast<const void*>(&onStack));
    AppendValue(expected, uint32_t(0));
    // 11 is the runtime tag and 7 the first call argument; only the number of the value is stored,
    // and it is looked up when read. 0xFF closes the command.
    expected.insert(expected.end(), {11, 7, 0xFF});
    EXPECT_EQ(Bytes(a), expected);
    // Members of a tree carry a nonzero serial, which is what lets 0 stand for an address that is
    // not a member.
    EXPECT_NE(c->serial, 0u);

    // Outside a command nothing is appended and the refusal is logged on the scripting channel.
    LogCapture log;
    // EndCommand has locked the action again, so both pushes must return false, leave the bytes
    // unchanged and log once each, which gives the count of 2 below.
    EXPECT_FALSE(a->PushNumberArgument(2.0f));
    EXPECT_FALSE(a->PushRuntimeArgument(3));
    EXPECT_EQ(Bytes(a), expected);
    int refusals = 0;
    for (const LogCapture::Entry& e : log.Entries())
        if (e.text == "HUD : Trying to push an argument into a locked action..." && e.channel == 5 && e.level == 'M') ++refusals;
    EXPECT_EQ(refusals, 2);
}

// --- Reading ----------------------------------------------------------------------------------

TEST(HUDActionReadTest, EveryTagReadAsEachKindConsumesItsWholePayload)
{
    HUDTree    tree;
    HUDAction* a = tree.NewAction(nullptr);
    int        target;
    // One encoded argument and what each of the four readers must make of it. A reader that does
    // not fit the tag gives its own empty result: 0, false or null.
    struct Case
    {
        const char*          name;
        std::vector<uint8_t> argument;
        float                number;
        bool                 boolean;
        const char*          string; // null: none
        bool                 objectIsTarget; // else none, except the string's address
    };
    // Built at run time because the address of the local variable is not known earlier. The serial
    // is 0 since that variable belongs to no tree.
    std::vector<uint8_t> object = {10};
    AppendValue(object, static_cast<const void*>(&target));
    AppendValue(object, uint32_t(0));
    // The multi-byte payloads are written low byte first: 0xD4, 0xFE is 0xFED4, or -300 as a
    // signed 16 bit value, and 0x70, 0x11, 0x01, 0x00 is 0x00011170, or 70000. The boolean reader
    // accepts the boolean and unsigned tags; signed integers and floats read as false even when
    // they are not zero.
    std::vector<Case> cases = {
        {"boolean", {1, 1}, 1.0f, true, nullptr, false},
        {"s8", {2, 0xFE}, -2.0f, false, nullptr, false},
        {"u8", {3, 200}, 200.0f, true, nullptr, false},
        {"s16", {4, 0xD4, 0xFE}, -300.0f, false, nullptr, false},
        // Either byte of a u16 counts for the boolean.
        {"u16", {5, 0x00, 0x01}, 256.0f, true, nullptr, false},
        {"s32", {6, 0x90, 0xEE, 0xFE, 0xFF}, -70000.0f, false, nullptr, false},
        {"u32", {7, 0x70, 0x11, 0x01, 0x00}, 70000.0f, true, nullptr, false},
        {"float", {8, 0x00, 0x00, 0x00, 0xBF}, -0.5f, false, nullptr, false},
        {"string", {9, 3, 0, 0, 0, 'h', 'i', 0}, 0.0f, false, "hi", false},
        {"object", object, 0.0f, false, nullptr, true},
        // Runtime value 12: the cursor's y.
        {"runtime", {11, 12}, 0.25f, false, nullptr, false},
        // Only the tag byte of an unknown tag is consumed.
        {"unknown", {12}, 0.0f, false, nullptr, false},
    };
    tree.SetCursorPosition(Vector2(0.5f, 0.25f));
    for (const Case& c : cases)
        for (int kind = 0; kind < 4; ++kind)
        {
            a->GetCommands().SetSize(0);
            for (uint8_t b : c.argument) a->GetCommands().Append(1, &b);
            // Acts as a sentinel. Whatever the reader made of the argument under test, it must
            // leave the cursor exactly here, so the next read gives 42; a reader that took too few
            // or too many payload bytes would give something else.
            AppendRaw(a, {3, 42}); // the next argument
            // The previous round left the cursor behind its own argument, and emptying the buffer
            // is not relied on to move it back.
            a->SetReadCursor(0);
            const std::string what = std::string(c.name) + " as kind " + std::to_string(kind);
            switch (kind)
            {
            case 0: EXPECT_EQ(a->ReadNumber(), c.number) << what; break;
            case 1: EXPECT_EQ(a->ReadBoolean(), c.boolean) << what; break;
            case 2:
            {
                const char* s = a->ReadString();
                if (c.string)
                    EXPECT_STREQ(s, c.string) << what;
                else
                    EXPECT_EQ(s, nullptr) << what;
                break;
            }
            case 3:
            {
                // Asked for an object, a string argument yields the address of its characters
                // inside the command buffer, which is offset 5: one tag byte and four length
                // bytes. The serial is 0 in each case.
                const HUDAction::ObjectRef r = a->ReadObject();
                if (c.objectIsTarget)
                    EXPECT_EQ(r.pointer, &target) << what;
                else if (c.string)
                    EXPECT_EQ(r.pointer, a->GetCommands().GetData() + 5) << what; // the characters
                else
                    EXPECT_EQ(r.pointer, nullptr) << what;
                EXPECT_EQ(r.serial, 0u) << what;
                break;
            }
            }
            EXPECT_EQ(a->ReadNumber(), 42.0f) << what;
        }

    // Past the end the buffer's first byte is read: tag 3 and payload 3.
    a->GetCommands().SetSize(0);
    AppendRaw(a, {3, 7});
    a->SetReadCursor(0);
    EXPECT_EQ(a->ReadNumber(), 7.0f);
    EXPECT_EQ(a->ReadNumber(), 3.0f);
    // A string whose length runs past the bytes is none and stops at the end.
    a->GetCommands().SetSize(0);
    // The length reads as 0x7FFFFFFF while two bytes remain. The reader must neither hand out that
    // range nor move the cursor beyond the buffer, so the cursor ends at the buffer's size.
    AppendRaw(a, {9, 0xFF, 0xFF, 0xFF, 0x7F, 'x', 0});
    a->SetReadCursor(0);
    EXPECT_EQ(a->ReadString(), nullptr);
    EXPECT_EQ(a->GetReadCursor(), a->GetCommands().GetSize());
}

// Supplies a player that has its own HUD tree, a main object and a main camera, because several
// runtime values are looked up through the player rather than through the action.
class HUDActionUserTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The kernel has to be initialized first: the object factory used below is fetched from
        // it.
        ASSERT_TRUE(kernel.Init(1));
        user = VEK_NEW(GamePlayer, kMemoryTagNone);
        ASSERT_NE(user, nullptr);
        ASSERT_NE(user->GetHUDTree(), nullptr);
        object = kernel.GetObjectFactory()->CreateObject(0, 0);
        camera = kernel.GetObjectFactory()->CreateObject(ObjectAttributes::kTypeCamera, 0);
        user->SetMainObject(object);
        user->SetMainCamera(camera);
    }
    void TearDown() override
    {
        // The references go back while the kernel is still up; Shutdown comes last because the
        // objects were created through the kernel's factory.
        user->Release();
        object->Release();
        camera->Release();
        kernel.Shutdown();
    }
    Kernel&     kernel = Kernel::GetInstance();
    GamePlayer* user   = nullptr;
    Object*     object = nullptr;
    Object*     camera = nullptr;
};

TEST_F(HUDActionUserTest, RuntimeValuesReadByKind)
{
    HUDTree*   tree = user->GetHUDTree();
    HUDAction* a    = tree->NewAction(nullptr);
    // The two press points hold different values so the table can tell them apart. Runtime values
    // 3 and 4 come from the first point times 1000: 0.25 gives 250 and -0.5 gives -500. The cursor
    // position, values 11 and 12, is read without that scaling.
    tree->GetInput().buttonPressPoints[0] = Vector2(0.25f, -0.5f);
    tree->GetInput().buttonPressPoints[1] = Vector2(0.75f, 0.75f);
    tree->SetCursorPosition(Vector2(-0.5f, 0.125f));
    // Fills three of the four call arguments, runtime values 7 to 9, and leaves 10 unset. The
    // registers start at 14, so register 0 is value 14 and register 1 is value 15.
    a->AddCallArgument(2.5f);
    a->AddCallArgument(true);
    a->AddCallArgument(String("text"));
    a->SetRegisterNumber(0, -4.0f);
    a->SetRegisterString(1, "reg");
    struct Case
    {
        uint8_t     value;
        float       number;
        bool        boolean;
        const char* string;
        const void* object;
    };
    // Each row reads one runtime value through the four readers. Values are not converted between
    // kinds: the number 2.5 is false as a boolean, and the boolean true is 0 as a number. Numbers
    // past the known range, such as 255, give the empty result of each reader.
    const Case cases[] = {
        {0, 0.0f, false, nullptr, nullptr},
        {1, 0.0f, false, nullptr, nullptr}, // last clicked zone object
        {2, 0.0f, false, nullptr, nullptr}, // last clicked zone identifier
        {3, 250.0f, false, nullptr, nullptr},
        {4, -500.0f, false, nullptr, nullptr},
        {5, 0.0f, false, nullptr, object},
        {6, 0.0f, false, nullptr, camera},
        {7, 2.5f, false, nullptr, nullptr},
        {8, 0.0f, true, nullptr, nullptr},
        {9, 0.0f, false, "text", nullptr},
        {10, 0.0f, false, "", nullptr}, // never set: type 0 (the readers' none is the empty text)
        {11, -0.5f, false, nullptr, nullptr},
        {12, 0.125f, false, nullptr, nullptr},
        {13, 0.0f, false, nullptr, user},
        {14, -4.0f, false, nullptr, nullptr},
        {15, 0.0f, false, "reg", nullptr},
        {16, 0.0f, false, nullptr, nullptr},
        {17, 0.0f, false, nullptr, nullptr},
        {18, 0.0f, false, nullptr, nullptr},
        {255, 0.0f, false, nullptr, nullptr},
    };
    for (const Case& c : cases)
    {
        // Every read moves the cursor past the argument, so the bytes and the cursor are set up
        // afresh before each of the four reads.
        auto Load = [&] {
            a->GetCommands().SetSize(0);
            AppendRaw(a, {11, c.value});
            a->SetReadCursor(0);
        };
        Load();
        EXPECT_EQ(a->ReadNumber(), c.number) << int(c.value);
        Load();
        EXPECT_EQ(a->ReadBoolean(), c.boolean) << int(c.value);
        Load();
        const char* s = a->ReadString();
        // Null and the empty text both count as no string here, because an unset call argument and
        // a value of another kind may differ in which of the two they return.
        if (c.string && *c.string)
            EXPECT_STREQ(s, c.string) << int(c.value);
        else
            EXPECT_TRUE(s == nullptr || *s == 0) << int(c.value);
        Load();
        EXPECT_EQ(a->ReadObject().pointer, c.object) << int(c.value);
    }

    // A variable holding an object is not read back as one.
    HUDAction* caller = tree->NewAction(nullptr);
    // The call command reads its target, then the wait flag, and hands the rest over as call
    // arguments. The object therefore becomes call argument 0 and replaces the 2.5 set above.
    caller->BeginCommand(A::kCommandTypeCallAction);
    caller->PushObjectArgument(a);
    caller->PushBooleanArgument(false);
    caller->PushObjectArgument(object);
    caller->EndCommand();
    ASSERT_TRUE(Step(caller, 0.0f));
    ASSERT_EQ(a->GetCallArgument(0).type, HUDActionVariable::kTypeObject);
    a->GetCommands().SetSize(0);
    // The variable does hold an object, as just checked, yet reading runtime value 7 as an object
    // still has to give null.
    AppendRaw(a, {11, 7});
    a->SetReadCursor(0);
    EXPECT_EQ(a->ReadObject().pointer, nullptr);
}

TEST(HUDActionReadTest, ArgumentListsTakeTheirKindsFromTagsAndRuntimeValues)
{
    HUDTree    tree;
    HUDAction* a = tree.NewAction(nullptr);
    a->AddCallArgument(String("s"));
    a->SetRegisterNumber(2, 1.0f);
    // This command is never run. It only supplies an argument list whose kinds are read back, with
    // runtime arguments that resolve to different kinds depending on what the action holds at that
    // moment.
    a->BeginCommand(A::kCommandTypeCallAction);
    a->PushBooleanArgument(true);
    a->PushNumberArgument(1.0f);
    a->PushStringArgument("x");
    a->PushObjectArgument(a);
    a->PushRuntimeArgument(3);  // number
    a->PushRuntimeArgument(13); // object
    a->PushRuntimeArgument(7);  // call argument 0: a string now
    a->PushRuntimeArgument(8);  // never set: none
    a->PushRuntimeArgument(16); // register 2: a number
    a->PushRuntimeArgument(1);  // not classifiable: nil
    a->PushRuntimeArgument(18);
    a->EndCommand();
    AppendRaw(a, {4, 0x10, 0x00, 0xFF}); // a second list: a read-only tag, then the end
    const std::vector<uint8_t> expected = {A::kArgumentBoolean, A::kArgumentNumber, A::kArgumentString, A::kArgumentObject,
                                           A::kArgumentNumber,  A::kArgumentObject, A::kArgumentString, A::kArgumentNone,
                                           A::kArgumentNumber,  A::kArgumentNone,   A::kArgumentNone};
    // Starts at 1 to step over the command's type byte, so that the cursor stands on the first
    // argument's tag.
    a->SetReadCursor(1);
    std::vector<uint8_t> kinds;
    uint8_t              kind;
    // NextListArgument reports the kind but leaves the argument in place, so each round has to
    // skip or read it. At the end byte it returns false and moves past that byte.
    while (a->NextListArgument(kind))
    {
        kinds.push_back(kind);
        a->SkipArgument();
    }
    EXPECT_EQ(kinds, expected);
    // The end byte was consumed: the next list starts right after it.
    ASSERT_TRUE(a->NextListArgument(kind));
    EXPECT_EQ(kind, A::kArgumentNumber);
    EXPECT_EQ(a->ReadNumber(), 16.0f);
    EXPECT_FALSE(a->NextListArgument(kind));
    EXPECT_EQ(a->GetReadCursor(), a->GetCommands().GetSize());
    // The end of the bytes ends a list too.
    EXPECT_FALSE(a->NextListArgument(kind));
}

TEST(HUDActionReadTest, NumbersBecomeUnsignedByTruncationModulo2To32)
{
    // The fraction is dropped toward zero first and the result then wraps: -3.9 becomes -3, which
    // is 0xFFFFFFFD. Values that do not fit a 64 bit integer, infinity and NaN give 0 instead of
    // depending on an undefined float conversion.
    const struct
    {
        float    value;
        uint32_t expected;
    } cases[] = {
        {3.9f, 3u},
        {-3.9f, 0xFFFFFFFDu},
        {256.0f, 256u},
        {-1.0f, 0xFFFFFFFFu},
        {5e9f, 705032704u},         // 5e9 - 2^32
        {4294967296.0f, 0u},
        {1e19f, 0u},                // beyond the 64-bit range
        {-1e19f, 0u},
        {std::numeric_limits<float>::quiet_NaN(), 0u},
        {std::numeric_limits<float>::infinity(), 0u},
    };
    for (const auto& c : cases) EXPECT_EQ(HUDAction::ToUnsigned(c.value), c.expected) << c.value;
    // Opacity keeps the low 8 bits: 256 is 0 and -1 is 255.
    EXPECT_EQ(uint8_t(HUDAction::ToUnsigned(256.0f)), 0);
    EXPECT_EQ(uint8_t(HUDAction::ToUnsigned(-1.0f)), 255);
}

// --- The run loop --------------------------------------------------------------------------------

TEST(HUDActionRunTest, FramesOfTheRunLoop)
{
    // Describes an action and the frames in which its marker must start and the action must
    // finish. A frame number of 0 means the event must not happen in the five frames tried.
    struct Case
    {
        const char* name;
        // Builds the action; the marker timer starts when the commands after the wait run.
        std::function<void(HUDTree&, HUDAction*, HUDTimer*, HUDElement*)> build;
        float dt;
        int   markerFrame;   // the frame in which the marker starts (0: never)
        int   finishedFrame; // the frame in which the action finishes (0: not within 5)
    };
    // A wait gives way in the frame after its time is used up. 100 ms in steps of 50 ms takes
    // frames 1 and 2, and the commands behind it run in frame 3. Commands that do not wait, a
    // sleep of 0 ms among them, all run within one frame.
    const Case cases[] = {
        {"no commands", [](HUDTree&, HUDAction*, HUDTimer*, HUDElement*) {}, 0.05f, 0, 1},
        {"all at once",
         [](HUDTree& tree, HUDAction* a, HUDTimer* t, HUDElement*) {
             OnTimer(a, A::kCommandTypeStopTimer, tree.NewTimer(nullptr));
             Sleep(a, 0.0f);
             OnTimer(a, A::kCommandTypeStartTimer, t);
         },
         0.05f, 1, 1},
        {"sleep 100 ms in frames of 50 ms",
         [](HUDTree&, HUDAction* a, HUDTimer* t, HUDElement*) {
             Sleep(a, 100.0f);
             OnTimer(a, A::kCommandTypeStartTimer, t);
         },
         0.05f, 3, 3},
        {"interpolation toward the current value",
         [](HUDTree&, HUDAction* a, HUDTimer* t, HUDElement* c) {
             Interpolate(a, A::kCommandTypeInterpolateOpacity, c, {float(c->opacity)}, 1.0f, 1000.0f);
             OnTimer(a, A::kCommandTypeStartTimer, t);
         },
         0.05f, 1, 1},
        {"unknown curve waits its duration",
         [](HUDTree&, HUDAction* a, HUDTimer* t, HUDElement* c) {
             // Flipping the top bit puts the target 128 away from the present opacity, so it can
             // never equal the start value, which would end the command at once. The value must
             // still arrive on the target, although the unknown curve never moves it on the way.
             Interpolate(a, A::kCommandTypeInterpolateOpacity, c, {float(c->opacity ^ 0x80)}, 99.0f, 100.0f);
             OnTimer(a, A::kCommandTypeStartTimer, t);
         },
         0.05f, 3, 3},
        {"interpolation of a component of another tree",
         [](HUDTree&, HUDAction* a, HUDTimer* t, HUDElement*) {
             // Static so that the foreign component is still alive when the action runs, after
             // this builder has returned. The command must be passed over for belonging to another
             // tree, not because its target is gone.
             static HUDTree other;
             Interpolate(a, A::kCommandTypeInterpolateOpacity, other.NewComponent(HUDElement::kKindLabel, nullptr), {0.0f}, 1.0f, 1000.0f);
             OnTimer(a, A::kCommandTypeStartTimer, t);
         },
         0.05f, 1, 1},
        {"restart at the end loops on the next frame",
         [](HUDTree&, HUDAction* a, HUDTimer* t, HUDElement*) {
             // The marker sits before the restart, so it starts again in each of the five frames
             // and the action never reports that it finished.
             OnTimer(a, A::kCommandTypeStartTimer, t);
             Restart(a);
         },
         0.05f, 1, 0},
        {"a last command without its end byte",
         [](HUDTree&, HUDAction* a, HUDTimer* t, HUDElement*) {
             a->BeginCommand(A::kCommandTypeStartTimer);
             a->PushObjectArgument(t);
         },
         0.05f, 1, 1},
        {"a type without a command skips its arguments",
         [](HUDTree&, HUDAction* a, HUDTimer* t, HUDElement*) {
             a->BeginCommand(A::kCommandTypeSetViewMode);
             a->PushNumberArgument(13.0f); // would read as a sleep
             // These two characters are 13 and 8, the sleep type and the number tag. If the skip
             // lost its place inside the string, it would find a sleep and the marker would not
             // start in frame 1.
             a->PushStringArgument("\x0d\x08");
             a->EndCommand();
             OnTimer(a, A::kCommandTypeStartTimer, t);
         },
         0.05f, 1, 1},
    };
    for (const Case& c : cases)
    {
        HUDTree     tree;
        HUDAction*  a      = tree.NewAction(nullptr);
        HUDTimer*   marker = tree.NewTimer(nullptr);
        HUDElement* label  = tree.NewComponent(HUDElement::kKindLabel, nullptr);
        const uint8_t opacity = label->opacity;
        c.build(tree, a, marker, label);
        // The tree starts the action, but the loop below advances it with Step, so exactly one run
        // takes place per counted frame.
        ASSERT_TRUE(tree.CallAction(a));
        int markerFrame = 0, finishedFrame = 0, markerRuns = 0;
        for (int frame = 1; frame <= 5 && !finishedFrame; ++frame)
        {
            const bool finished = Step(a, c.dt);
            if (marker->IsRunning())
            {
                if (!markerFrame) markerFrame = frame;
                ++markerRuns;
                // Stopping the marker each frame makes a second start visible; without it a
                // looping action would look the same as one that ran its commands once.
                marker->Stop();
            }
            if (finished) finishedFrame = frame;
        }
        EXPECT_EQ(markerFrame, c.markerFrame) << c.name;
        EXPECT_EQ(finishedFrame, c.finishedFrame) << c.name;
        if (c.finishedFrame) { EXPECT_EQ(markerRuns, c.markerFrame ? 1 : 0) << c.name; }
        if (std::string(c.name).find("restart") == 0) { EXPECT_EQ(markerRuns, 5) << "once per frame"; }
        if (std::string(c.name).find("unknown") == 0) { EXPECT_EQ(label->opacity, uint8_t(opacity ^ 0x80)); }
        if (std::string(c.name).find("another") == 0) { EXPECT_EQ(label->opacity, opacity); }
    }
}

TEST(HUDActionRunTest, InterpolationFactorOverTheCurves)
{
    // Spring constants of curves 8 to 13, in that order, used for the expected end values below.
    const float k[6] = {10, 20, 30, 40, 50, 60};
    struct Case
    {
        uint32_t curve;
        float    a, b, d, expected;
    };
    // The factor is the share of the remaining distance covered between times a and b of a span d.
    // With a linear curve, going from 0.5 to 1 of a span of 1 covers everything that is left, so
    // it is 1 and not 0.5. Curve 3 from 0 to 1 of 2 is half way, and 0.5 cubed is 0.125. Curve
    // numbers outside 1 to 13 give 0.
    std::vector<Case> cases = {
        {1, 0.0f, 0.5f, 1.0f, 0.5f},   {1, 0.5f, 1.0f, 1.0f, 1.0f},    {1, 1.0f, 2.0f, 2.0f, 1.0f},
        {1, 1.0f, 1.0f, 1.0f, 0.0f}, // nothing left: 0
        {2, 0.0f, 0.5f, 1.0f, 0.25f},  {2, 0.5f, 1.0f, 1.0f, 1.0f},    {3, 0.0f, 1.0f, 2.0f, 0.125f},
        {4, 0.0f, 0.5f, 1.0f, 0.0625f}, {5, 0.0f, 0.25f, 1.0f, 0.5f},  {6, 0.0f, 0.125f, 1.0f, 0.5f},
        {7, 0.0f, 0.0625f, 1.0f, 0.5f}, {0, 0.0f, 0.5f, 1.0f, 0.0f},   {14, 0.0f, 1.0f, 1.0f, 0.0f},
        {255, 0.2f, 0.7f, 1.0f, 0.0f},
    };
    // d = 0: both ends map to t = 0, so no curve moves.
    for (uint32_t curve = 1; curve <= 13; ++curve) cases.push_back({curve, 0.0f, 0.5f, 0.0f, 0.0f});
    // The springs reach 1 - (sin k + cos k) x 0.00001 at the end of the span.
    for (uint32_t i = 0; i < 6; ++i) cases.push_back({8 + i, 0.0f, 2.0f, 2.0f, 1.0f - (std::sin(k[i]) + std::cos(k[i])) * 0.00001f});
    for (const Case& c : cases)
        EXPECT_NEAR(HUDAction::ComputeInterpolationFactor(c.curve, c.a, c.b, c.d), c.expected, 2e-6f)
            << "curve " << c.curve << " (" << c.a << ", " << c.b << ", " << c.d << ")";
    // A spring starts at 0 and overshoots its target before settling.
    EXPECT_NEAR(HUDAction::ComputeInterpolationFactor(8, 0.0f, 0.0f, 1.0f), 0.0f, 1e-6f);
    EXPECT_GT(HUDAction::ComputeInterpolationFactor(8, 0.0f, 0.3f, 1.0f), 1.0f);
}

TEST(HUDActionRunTest, InterpolatedValuesStepFromWhereTheyAre)
{
    HUDTree     tree;
    HUDElement* c = tree.NewComponent(HUDElement::kKindLabel, nullptr);
    c->SetOpacity(0);
    c->backgroundColor = 0;
    HUDAction* fade    = tree.NewAction(nullptr);
    // Linear over 400 ms, so the first step of 100 ms covers a quarter: 200 x 0.25 = 50. The
    // second covers a third of what remains, because 0.25 of the span is left to do out of 0.75;
    // from 100 that adds 100 / 3.
    Interpolate(fade, A::kCommandTypeInterpolateOpacity, c, {200.0f}, 1.0f, 400.0f);
    HUDAction* tint = tree.NewAction(nullptr);
    Interpolate(tint, A::kCommandTypeInterpolateBackgroundColor, c, {200.0f, 100.0f, 50.0f, 255.0f}, 1.0f, 400.0f);
    EXPECT_FALSE(Step(fade, 0.1f));
    EXPECT_EQ(c->opacity, 50);
    // A script moves the value: the next step goes on from there by the next share (1/3).
    c->SetOpacity(100);
    EXPECT_FALSE(Step(fade, 0.1f));
    EXPECT_EQ(c->opacity, 133); // 133.33 truncated

    // Channel by channel, each truncated: (50, 25, 12.5, 63.75).
    EXPECT_FALSE(Step(tint, 0.1f));
    // The first value lands in the top byte: 50 is 0x32, 25 is 0x19, 12.5 is cut to 0x0C and 63.75
    // to 0x3F.
    EXPECT_EQ(c->backgroundColor, 0x32190C3Fu);

    // Position, size, width, height, rotation and progress land on their targets exactly.
    HUDAction* all = tree.NewAction(nullptr);
    // The commands run one after another, so the width and height commands later overwrite both
    // parts of the size set by the second one. That is why the size checked below is built from 30
    // and 40, not from 10 and 20.
    Interpolate(all, A::kCommandTypeInterpolatePosition, c, {25.0f, 75.0f}, 8.0f, 200.0f);
    Interpolate(all, A::kCommandTypeInterpolateSize, c, {10.0f, 20.0f}, 2.0f, 200.0f);
    Interpolate(all, A::kCommandTypeInterpolateWidth, c, {30.0f}, 3.0f, 200.0f);
    Interpolate(all, A::kCommandTypeInterpolateHeight, c, {40.0f}, 5.0f, 200.0f);
    Interpolate(all, A::kCommandTypeInterpolateRotation, c, {90.0f}, 13.0f, 200.0f);
    Interpolate(all, A::kCommandTypeInterpolateProgressValue, c, {511.0f}, 1.0f, 200.0f);
    int frames = 0;
    while (!Step(all, 0.1f) && frames < 50) ++frames;
    // The loop counts the unfinished steps. The frame that ends one command also spends the first
    // step of the next, so six commands of 200 ms leave 12 unfinished steps and the thirteenth
    // finishes.
    EXPECT_EQ(frames, 6 * 2); // each waits two frames, then ends in the third
    // Positions are given in percent and stored from -1 to 1: 25 becomes -0.5 and 75 becomes 0.5.
    // Sizes use the same scale without the shift, so 30 becomes 0.6, and rotation goes from
    // degrees to radians.
    EXPECT_EQ(c->position, Vector2(25.0f * 0.02f - 1.0f, 75.0f * 0.02f - 1.0f));
    EXPECT_EQ(c->size, Vector2(30.0f * 0.02f, 40.0f * 0.02f));
    EXPECT_EQ(c->rotation, 90.0f * 0.017453292f);
    EXPECT_EQ(c->progressValue, 255); // the low 8 bits of 511

    // A serial that is not the member's (a member made at a freed address) names nothing.
    HUDAction* stale = tree.NewAction(nullptr);
    Interpolate(stale, A::kCommandTypeInterpolateOpacity, c, {0.0f}, 1.0f, 1000.0f);
    // Skips the type byte, the tag byte and the address to reach the first byte of the serial. The
    // address stays right and only the serial is wrong, so the command must be dropped at once
    // instead of waiting its 1000 ms.
    stale->GetCommands().GetData()[2 + sizeof(void*)] ^= 0x55;
    const uint8_t before = c->opacity;
    EXPECT_TRUE(Step(stale, 0.1f));
    EXPECT_EQ(c->opacity, before);
}

TEST(HUDActionRunTest, PauseHoldsThePlaceAndRunToEndReachesEveryTarget)
{
    HUDTree     tree;
    HUDElement* c = tree.NewComponent(HUDElement::kKindLabel, nullptr);
    c->SetOpacity(0);
    HUDTimer*  marker = tree.NewTimer(nullptr);
    HUDAction* a      = tree.NewAction(nullptr);
    Interpolate(a, A::kCommandTypeInterpolateOpacity, c, {255.0f}, 9.0f, 1000.0f); // a spring
    Sleep(a, 5000.0f);
    Interpolate(a, A::kCommandTypeInterpolateBorderColor, c, {1.0f, 2.0f, 3.0f, 4.0f}, 99.0f, 1000.0f);
    OnTimer(a, A::kCommandTypeStartTimer, marker);
    // PauseAllActions acts on running actions, so the action has to be on the tree's list before
    // the pause below can reach it.
    ASSERT_TRUE(tree.CallAction(a));
    EXPECT_FALSE(Step(a, 0.1f));
    const uint8_t  midway = c->opacity;
    const uint32_t cursor = a->GetReadCursor();
    const float    spent  = a->GetElapsed();
    EXPECT_GT(midway, 0);
    tree.PauseAllActions();
    EXPECT_FALSE(Step(a, 0.5f));
    EXPECT_EQ(c->opacity, midway);
    EXPECT_EQ(a->GetReadCursor(), cursor);
    EXPECT_EQ(a->GetElapsed(), spent);

    // Called while paused, to show that running to the end lifts the pause, skips the 5 s sleep,
    // puts both values on their targets whatever the curve, and leaves the cursor and the elapsed
    // time at 0 for the next start.
    a->RunToEnd();
    EXPECT_FALSE(a->IsPaused());
    EXPECT_EQ(c->opacity, 255);
    EXPECT_EQ(c->borderColor, 0x01020304u);
    EXPECT_TRUE(marker->IsRunning());
    EXPECT_EQ(a->GetReadCursor(), 0u);
    EXPECT_EQ(a->GetElapsed(), 0.0f);

    // Bounded: a loop, a sleep longer than any number of steps and a call waiting on a running
    // action all return.
    HUDAction* loop = tree.NewAction(nullptr);
    OnTimer(loop, A::kCommandTypeStopTimer, marker);
    // Without a limit on RunToEnd this action would never return, since it never reaches an end.
    // The stop command before the restart still takes effect.
    Restart(loop);
    loop->RunToEnd();
    EXPECT_FALSE(marker->IsRunning());
    HUDAction* forever = tree.NewAction(nullptr);
    Sleep(forever, 1e30f);
    forever->RunToEnd();
    HUDAction* busy = tree.NewAction(nullptr);
    Sleep(busy, 1000.0f);
    tree.CallAction(busy);
    HUDAction* waiter = tree.NewAction(nullptr);
    waiter->BeginCommand(A::kCommandTypeCallAction);
    waiter->PushObjectArgument(busy);
    waiter->PushBooleanArgument(true);
    waiter->EndCommand();
    // Sits behind a call that waits on an action still running. The marker starting shows that
    // RunToEnd gives up the wait and carries on with the commands after it.
    OnTimer(waiter, A::kCommandTypeStartTimer, marker);
    waiter->RunToEnd();
    EXPECT_TRUE(marker->IsRunning());
    EXPECT_FALSE(waiter->IsWaitingForCall());
}

TEST(HUDActionRunTest, CallCommandHandsOverItsListAndWaitsWhenAsked)
{
    HUDTree     tree;
    HUDElement* c      = tree.NewComponent(HUDElement::kKindLabel, nullptr);
    HUDTimer*   marker = tree.NewTimer(nullptr);
    HUDAction*  called = tree.NewAction("called");
    Sleep(called, 1000.0f);
    // An argument left over from earlier. The new call has to replace the list rather than append
    // to it, or the count below would not match.
    called->AddCallArgument(String("old"));
    ASSERT_TRUE(tree.CallActionByTag("called"));
    EXPECT_FALSE(Step(called, 0.3f));
    const float spent = called->GetElapsed();

    HUDAction* caller = tree.NewAction(nullptr);
    caller->BeginCommand(A::kCommandTypeCallAction);
    caller->PushObjectArgument(called);
    // The first boolean is the wait flag. The second is already the first item of the argument
    // list, and so becomes call argument 0.
    caller->PushBooleanArgument(true);
    caller->PushBooleanArgument(true);
    caller->PushNumberArgument(2.5f);
    caller->PushStringArgument("s");
    caller->PushRuntimeArgument(A::kRuntimeValueCallArgument3); // never set: type 0
    // An action holds at most four call arguments. The unset runtime value before this one still
    // takes up a place, so the object comes too late.
    caller->PushObjectArgument(c);                               // a fifth: dropped
    caller->EndCommand();
    OnTimer(caller, A::kCommandTypeStartTimer, marker);
    ASSERT_TRUE(tree.CallAction(caller));

    // The running action takes its new arguments at once and is not restarted; the caller waits.
    EXPECT_FALSE(Step(caller, 0.1f));
    ASSERT_EQ(called->GetCallArgumentCount(), 4u);
    const uint8_t types[4] = {1, 2, 3, 0};
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(called->GetCallArgument(i).type, types[i]) << i;
    float n;
    // A number variable keeps the raw bytes of its float, which are copied out rather than read
    // through a cast pointer.
    std::memcpy(&n, called->GetCallArgument(1).value.GetData(), 4);
    EXPECT_EQ(n, 2.5f);
    EXPECT_STREQ(reinterpret_cast<const char*>(called->GetCallArgument(2).value.GetData()), "s");
    EXPECT_EQ(called->GetElapsed(), spent);
    EXPECT_TRUE(caller->IsWaitingForCall());
    EXPECT_FALSE(Step(caller, 0.1f));
    EXPECT_FALSE(marker->IsRunning());
    // Once the called action has left the running list, the caller goes on.
    tree.StopAction(called, false);
    EXPECT_TRUE(Step(caller, 0.1f));
    EXPECT_TRUE(marker->IsRunning());
    EXPECT_FALSE(caller->IsWaitingForCall());

    // Without wait: the called action starts and the caller goes on in the same frame; an
    // object argument keeps its address and serial.
    marker->Stop();
    HUDAction* starter = tree.NewAction(nullptr);
    starter->BeginCommand(A::kCommandTypeCallAction);
    starter->PushObjectArgument(called);
    starter->PushBooleanArgument(false);
    starter->PushObjectArgument(c);
    starter->EndCommand();
    OnTimer(starter, A::kCommandTypeStartTimer, marker);
    EXPECT_TRUE(Step(starter, 0.1f));
    EXPECT_TRUE(marker->IsRunning());
    EXPECT_TRUE(called->IsRunning());
    ASSERT_EQ(called->GetCallArgumentCount(), 1u);
    const HUDActionVariable& v = called->GetCallArgument(0);
    ASSERT_EQ(v.type, HUDActionVariable::kTypeObject);
    // The address is followed by four bytes of serial, the same pair an object argument carries in
    // the command bytes.
    ASSERT_EQ(v.value.GetSize(), sizeof(void*) + 4);
    const void* p;
    std::memcpy(&p, v.value.GetData(), sizeof(void*));
    EXPECT_EQ(p, c);
}

TEST(HUDActionRunTest, TimerCommands)
{
    HUDTree    tree;
    HUDTimer*  t = tree.NewTimer(nullptr);
    HUDAction* a = tree.NewAction(nullptr);
    OnTimer(a, A::kCommandTypeStartTimer, t);
    HUDAction* pause = tree.NewAction(nullptr);
    OnTimer(pause, A::kCommandTypePauseTimer, t);
    HUDAction* stop = tree.NewAction(nullptr);
    OnTimer(stop, A::kCommandTypeStopTimer, t);

    // Given a time by hand, so that each start shows whether it resets: starting a stopped timer
    // sets elapsed to 0, while starting a paused one keeps it.
    t->elapsed = 0.3f;
    // The same three actions are stepped again and again. Each finishes in a single step, and its
    // next step begins once more at the first command.
    Step(a, 0.0f);
    EXPECT_EQ(t->state, HUDTimer::kStateRunning);
    EXPECT_EQ(t->elapsed, 0.0f);
    t->elapsed = 0.3f;
    Step(pause, 0.0f);
    EXPECT_EQ(t->state, HUDTimer::kStatePaused);
    // Started again after a pause, it keeps its time.
    Step(a, 0.0f);
    EXPECT_EQ(t->state, HUDTimer::kStateRunning);
    EXPECT_EQ(t->elapsed, 0.3f);
    Step(pause, 0.0f);
    Step(stop, 0.0f);
    EXPECT_EQ(t->state, 0u);
    Step(a, 0.0f);
    EXPECT_EQ(t->elapsed, 0.0f);
    // A destroyed timer is not acted upon.
    tree.DestroyTimer(t);
    EXPECT_TRUE(Step(a, 0.0f));
}

// --- The update --------------------------------------------------------------------------------

TEST(HUDTreeUpdateTest, TimersTickOnceAndLoseTicksWhileTheirActionRuns)
{
    HUDTree    tree;
    HUDTimer*  t    = tree.NewTimer(nullptr);
    HUDAction* tick = tree.NewAction(nullptr);
    // Ten seconds is longer than all the updates of this test together, so the tick action stays
    // running while the timer ticks again.
    Sleep(tick, 10000.0f);
    t->period     = 0.5f;
    t->tickAction = tick;
    t->Start();
    // 1.6 s spans three periods of 0.5 s, but an update ticks at most once and drops the rest:
    // elapsed is 0 afterwards, not 0.1.
    EXPECT_TRUE(tree.Update(1.6f));
    EXPECT_EQ(t->elapsed, 0.0f);
    EXPECT_TRUE(tick->IsRunning());
    // The tick action ran in the same update: it has spent its first frame.
    EXPECT_GT(tick->GetElapsed(), 0.0f);
    const float spent = tick->GetElapsed();
    // Called directly for its return value, which is true when the timer ticks: 0.6 is past the
    // period of 0.5, counted from 0.
    EXPECT_TRUE(t->Update(0.6f));
    // Ticking again while the action runs does not restart it.
    EXPECT_TRUE(tree.Update(0.6f));
    EXPECT_GT(tick->GetElapsed(), spent);
    // A stopped timer does not count.
    t->Stop();
    EXPECT_FALSE(t->Update(5.0f));
    EXPECT_EQ(t->elapsed, 0.0f);

    // While the kernel stops, nothing changes.
    t->Start();
    ASSERT_TRUE(Kernel::GetInstance().Init(1));
    Kernel::GetInstance().RequestStop();
    const float before = tick->GetElapsed();
    // A false result means the update was refused. Neither the timer, though running and far past
    // its period, nor the tick action may have moved.
    EXPECT_FALSE(tree.Update(1.0f));
    EXPECT_EQ(t->elapsed, 0.0f);
    EXPECT_EQ(tick->GetElapsed(), before);
    Kernel::GetInstance().Shutdown(); // clears the stop request
}

TEST(HUDTreeUpdateTest, TheActionPassFollowsStopsAndStartsMadeDuringIt)
{
    HUDTree    tree;
    HUDTimer*  t1 = tree.NewTimer(nullptr);
    HUDTimer*  t2 = tree.NewTimer(nullptr);
    HUDAction* selfStop = tree.NewAction(nullptr);
    HUDAction* stopper  = tree.NewAction(nullptr);
    HUDAction* victim   = tree.NewAction(nullptr);
    HUDAction* empty    = tree.NewAction(nullptr);
    HUDAction* after    = tree.NewAction(nullptr);
    HUDAction* starter  = tree.NewAction(nullptr);
    HUDAction* started  = tree.NewAction("started");
    // The sleeps of 10 s keep the actions from finishing by themselves, so one that is no longer
    // running after the update was stopped by a command.
    OnAction(selfStop, A::kCommandTypeStopAction, selfStop);
    Sleep(selfStop, 10000.0f);
    OnAction(stopper, A::kCommandTypeStopAction, victim);
    Sleep(stopper, 10000.0f);
    OnTimer(victim, A::kCommandTypeStartTimer, t1);
    Sleep(victim, 10000.0f);
    OnTimer(after, A::kCommandTypeStartTimer, t2);
    Sleep(after, 10000.0f);
    OnAction(starter, A::kCommandTypeCallAction, started); // wait flag none: false
    Sleep(started, 10000.0f);
    // The order of these calls is the order of the pass. The stopper has to come before its
    // victim, and the empty action before the one that checks that a removal does not make the
    // pass skip its neighbor.
    for (HUDAction* a : {selfStop, stopper, victim, empty, after, starter}) ASSERT_TRUE(tree.CallAction(a));

    EXPECT_TRUE(tree.Update(0.1f));
    EXPECT_FALSE(selfStop->IsRunning());
    EXPECT_FALSE(victim->IsRunning());
    EXPECT_FALSE(t1->IsRunning()); // its step was prevented
    EXPECT_FALSE(empty->IsRunning());
    EXPECT_TRUE(t2->IsRunning()); // the action after a finished one still advanced
    EXPECT_TRUE(started->IsRunning());
    EXPECT_GT(started->GetElapsed(), 0.0f); // advanced in the same pass
    EXPECT_TRUE(tree.GetStoppingActions().IsEmpty());

    // A pending deferred stop and a stop of everything at once leave both lists empty.
    tree.StopAction(stopper, true);
    tree.StopAllActions(false);
    EXPECT_TRUE(tree.GetRunningActions().IsEmpty());
    EXPECT_TRUE(tree.GetStoppingActions().IsEmpty());
}

// Two actions that call each other as they end would restart each other for ever inside one
// pass: the pass stops after a bounded number of starts and the rest goes on next update.
TEST(HUDTreeUpdateTest, ActionsCallingEachOtherDoNotHoldTheFrame)
{
    HUDTree    tree;
    HUDAction* ping = tree.NewAction("ping");
    HUDAction* pong = tree.NewAction("pong");
    OnAction(ping, A::kCommandTypeCallAction, pong);
    OnAction(pong, A::kCommandTypeCallAction, ping);
    ASSERT_TRUE(tree.CallAction(ping));
    for (int frame = 0; frame < 3; ++frame)
    {
        EXPECT_TRUE(tree.Update(0.1f));
        // Each action ends right after it calls the other, so exactly one of them is on the
        // running list whenever the pass breaks off.
        EXPECT_EQ(tree.GetRunningActions().GetCount(), 1u) << frame;
    }
}

TEST(HUDTreeUpdateTest, FinishPauseAndResumeAll)
{
    HUDTree     tree;
    HUDElement* c = tree.NewComponent(HUDElement::kKindLabel, nullptr);
    c->SetOpacity(0);
    HUDAction* fade = tree.NewAction(nullptr);
    Interpolate(fade, A::kCommandTypeInterpolateOpacity, c, {255.0f}, 1.0f, 1000.0f);
    HUDAction* grow = tree.NewAction(nullptr);
    Interpolate(grow, A::kCommandTypeInterpolateWidth, c, {50.0f}, 2.0f, 1000.0f);
    HUDAction* idle = tree.NewAction(nullptr);
    // This action is never called, so it is not on the running list. It checks that pausing and
    // resuming everything changes only the running actions.
    idle->SetPaused(true);
    tree.CallAction(fade);
    tree.CallAction(grow);

    tree.PauseAllActions();
    EXPECT_TRUE(fade->IsPaused() && grow->IsPaused());
    idle->SetPaused(false);
    tree.Update(0.2f);
    EXPECT_EQ(c->opacity, 0);
    idle->SetPaused(true);
    tree.ResumeAllActions();
    EXPECT_FALSE(fade->IsPaused() || grow->IsPaused());
    EXPECT_TRUE(idle->IsPaused()); // not running: untouched

    // Both actions are far from done, yet finishing must put them on their targets: opacity 255,
    // and a width of 50 percent, which is stored as 50 x 0.02 = 1.
    tree.FinishAllActions(false);
    EXPECT_EQ(c->opacity, 255);
    EXPECT_EQ(c->size.x, 1.0f);
    EXPECT_TRUE(tree.GetRunningActions().IsEmpty());

    // A finish from inside the pass runs the action to its end at once, the removal deferred.
    HUDAction* finisher = tree.NewAction(nullptr);
    c->SetOpacity(0);
    OnAction(finisher, A::kCommandTypeFinishAction, fade);
    // Called before the finisher, so it has taken a small step of its own in this pass by the time
    // it is finished from outside.
    tree.CallAction(fade);
    tree.CallAction(finisher);
    tree.Update(0.01f);
    EXPECT_EQ(c->opacity, 255);
    EXPECT_FALSE(fade->IsRunning());
    // An action finishing itself goes on to its end in its own run.
    HUDAction* self = tree.NewAction(nullptr);
    c->SetOpacity(0);
    OnAction(self, A::kCommandTypeFinishAction, self);
    Interpolate(self, A::kCommandTypeInterpolateOpacity, c, {255.0f}, 1.0f, 1000.0f);
    tree.CallAction(self);
    tree.Update(0.01f);
    EXPECT_EQ(c->opacity, 255);
    EXPECT_FALSE(self->IsRunning());
}

// Action k finishes action k + 1, then sets its mark's width to k + 1; the last one sets the
// opacity. Finishes nest only so deep: the rest wait for the outermost one, so a chain of any
// length ends with every action run, and a short chain runs as it always did, each action's
// own commands after its finish coming back last.
TEST(HUDTreeUpdateTest, ChainedFinishesNestOnlySoDeep)
{
    // Owns the tree together with the actions in it, so each chain starts clean and can be built
    // inside a thread as well as in the test body.
    struct Chain
    {
        HUDTree                 tree;
        HUDElement*             mark = nullptr;
        std::vector<HUDAction*> actions;
        explicit Chain(size_t n)
        {
            mark = tree.NewComponent(HUDElement::kKindLabel, nullptr);
            mark->SetOpacity(0);
            for (size_t i = 0; i < n; ++i) actions.push_back(tree.NewAction(nullptr));
            // The finish command is added before the width command, so an action's own width is
            // set only after the rest of the chain was asked to finish. The last action has no
            // successor and gets the opacity command instead.
            for (size_t i = 0; i + 1 < n; ++i) OnAction(actions[i], A::kCommandTypeFinishAction, actions[i + 1]);
            for (size_t i = 0; i < n; ++i) Interpolate(actions[i], A::kCommandTypeInterpolateWidth, mark, {float(i + 1)}, 1.0f, 1000.0f);
            Interpolate(actions.back(), A::kCommandTypeInterpolateOpacity, mark, {255.0f}, 1.0f, 1000.0f);
        }
    };

    {
        Chain c(3);
        ASSERT_TRUE(c.tree.CallAction(c.actions[0]));
        c.tree.FinishAction(c.actions[0], false);
        EXPECT_EQ(c.mark->opacity, 255);
        // The finishes are nested here: the third action sets 3 percent, the second 2 percent and
        // the first 1 percent, each as its inner finish returns. The last write is 1 x 0.02.
        EXPECT_FLOAT_EQ(c.mark->size.x, 0.02f) << "the first action's width (1 %) came last";
        EXPECT_TRUE(c.tree.GetRunningActions().IsEmpty());
        EXPECT_TRUE(c.tree.GetStoppingActions().IsEmpty());
        // From inside the action pass: the same.
        c.mark->SetOpacity(0);
        ASSERT_TRUE(c.tree.CallAction(c.actions[0]));
        ASSERT_TRUE(c.tree.Update(0.01f));
        EXPECT_EQ(c.mark->opacity, 255);
        // Only the later actions were finished by a command. The first was merely advanced by 0.01
        // s, so its own 1000 ms width command is still under way.
        EXPECT_EQ(c.tree.GetRunningActions().GetCount(), 1u) << "the first one runs on";
    }

    // 60,000 from inside the action pass, on a thread of 8 MB of stack.
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    // A fixed stack size makes the result independent of the limits of the thread that runs the
    // tests. A chain that nested one call per action would need far more than this for 60,000 of
    // them.
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 8u << 20), 0);
    struct Outcome { bool updated = false; uint8_t opacity = 0; uint32_t running = 0; } outcome;
    // The lambda captures nothing, so it converts to the plain function pointer pthread_create
    // wants, and its results travel through the argument. The checks come after the join, because
    // the gtest ASSERT macros cannot be used in a function that returns a value.
    auto body = [](void* argument) -> void* {
        Outcome* out = static_cast<Outcome*>(argument);
        Chain    c(60000);
        c.tree.CallAction(c.actions[0]);
        out->updated  = c.tree.Update(0.01f);
        out->opacity  = c.mark->opacity;
        out->running  = c.tree.GetRunningActions().GetCount();
        return nullptr;
    };
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attributes, body, &outcome), 0);
    // The join must come before the checks: it guarantees that the thread has finished writing the
    // outcome, which lives on this function's stack.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    EXPECT_TRUE(outcome.updated);
    EXPECT_EQ(outcome.opacity, 255) << "the last action ran";
    EXPECT_EQ(outcome.running, 1u) << "the first one runs on";
}

TEST(HUDTreeUpdateTest, FramesOfSleepsAndInterpolationsAllocateNothing)
{
    HUDTree     tree;
    HUDElement* c = tree.NewComponent(HUDElement::kKindLabel, nullptr);
    HUDAction*  a = tree.NewAction(nullptr);
    Sleep(a, 200.0f);
    Interpolate(a, A::kCommandTypeInterpolateBackgroundColor, c, {1.0f, 2.0f, 3.0f, 4.0f}, 10.0f, 500.0f);
    Interpolate(a, A::kCommandTypeInterpolatePosition, c, {10.0f, 90.0f}, 3.0f, 500.0f);
    Restart(a);
    HUDTimer* t   = tree.NewTimer(nullptr);
    t->period     = 0.05f;
    // An action without commands finishes as soon as it runs, so each tick adds it to the running
    // list and removes it again. That brings the list handling into the measurement as well.
    t->tickAction = tree.NewAction(nullptr);
    t->Start();
    tree.CallAction(a);
    tree.Update(0.01f); // the lists have their room
    const uint32_t before = Memory::GetAllocationCount();
    // 200 frames of 16 ms make 3.2 s. One round of the looping action waits 1.2 s, so its restart
    // is reached too, and the timer ticks about every fourth frame.
    for (int frame = 0; frame < 200; ++frame) tree.Update(0.016f);
    EXPECT_EQ(Memory::GetAllocationCount(), before);
    EXPECT_TRUE(a->IsRunning());
}
