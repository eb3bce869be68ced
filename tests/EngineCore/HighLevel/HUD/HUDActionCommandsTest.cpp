/*
 * Builds HUD actions one command at a time, runs them once and checks what they did to components,
 * registers, movies, textures and script handlers. Arg values describe a command's arguments;
 * Command pushes them between BeginCommand and EndCommand, and RunOnce then runs the whole action
 * and expects it to succeed and finish. Commands given to one action run in the order they were
 * added, which the tests use to read back a register or to show that a skipped command does not
 * stop the next. Component tests use bare trees, while the event tests need a kernel, a current
 * game and script models, and see a message in a handler only after the game's queue is flushed.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/HUD/HUDAction.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "support/AIScriptKit.h"
#include "support/KernelDeviceFixture.h"
#include "support/LogCapture.h"
#include "support/StillMovie.h"
#include "support/TempDir.h"

using AIScriptKit::HandlerRecipe;
using AIScriptKit::ModelRecipe;

namespace
{
typedef HUDAction A;
typedef HUDElement E;

// One argument of a command as a script pushes it.
struct Arg
{
    enum Kind { kNumber, kBoolean, kString, kObject, kRuntime } kind = kNumber;
    // Holds the value of a kNumber, and of a kBoolean as 1 or 0, which Command turns back into a
    // bool by comparing with 0.
    float       number  = 0.0f;
    std::string text;
    // An untyped address, so a test can pass a component, a game object, a user or null, including
    // kinds that the command must refuse.
    const void* object  = nullptr;
    uint8_t     runtime = 0;
    // Makes Command push a null pointer. The text field alone cannot express that, because c_str()
    // of an empty std::string is still a valid pointer.
    bool        noText  = false;
};
Arg N(float v)
{
    Arg a;
    a.kind = Arg::kNumber;
    a.number = v;
    return a;
}
Arg B(bool v)
{
    Arg a;
    a.kind = Arg::kBoolean;
    a.number = v ? 1.0f : 0.0f;
    return a;
}
Arg S(const std::string& v)
{
    Arg a;
    a.kind = Arg::kString;
    a.text = v;
    return a;
}
// Differs from S(""), which pushes a pointer to an empty string: this one pushes no string at all.
Arg NoString()
{
    Arg a;
    a.kind = Arg::kString;
    a.noText = true;
    return a;
}
Arg O(const void* v)
{
    Arg a;
    a.kind = Arg::kObject;
    a.object = v;
    return a;
}
// Names a value that is looked up while the action runs, not when the command is built.
// R(A::kRuntimeValueRegister0 + 2), for example, reads whatever an earlier command of the same
// action left in register 2.
Arg R(uint8_t index)
{
    Arg a;
    a.kind = Arg::kRuntime;
    a.runtime = index;
    return a;
}

// Appends one command to the action. The order of args is the order in which the command reads
// them, so the target comes first where there is one. Calling this repeatedly on one action builds
// a sequence that a single RunOnce carries out.
void Command(HUDAction* a, uint8_t type, const std::vector<Arg>& args)
{
    // A failed ASSERT leaves only this helper, not the test that called it. The failure is
    // recorded, but the caller goes on with the action as it stands.
    ASSERT_TRUE(a->BeginCommand(type));
    for (const Arg& g : args)
    {
        switch (g.kind)
        {
        case Arg::kNumber: a->PushNumberArgument(g.number); break;
        case Arg::kBoolean: a->PushBooleanArgument(g.number != 0.0f); break;
        // The pointer lasts only as long as args, which callers usually pass as a temporary. The
        // action runs after that temporary is gone, so the tests count on the action keeping its
        // own text.
        case Arg::kString: a->PushStringArgument(g.noText ? nullptr : g.text.c_str()); break;
        case Arg::kObject: a->PushObjectArgument(g.object); break;
        case Arg::kRuntime: a->PushRuntimeArgument(g.runtime); break;
        }
    }
    ASSERT_TRUE(a->EndCommand());
}

// Runs the action once; every command here acts at once, so it finishes.
void RunOnce(HUDTree& tree, HUDAction* a)
{
    // Starts false so that the check below passes only if Run itself reports the end.
    bool finished = false;
    ASSERT_TRUE(a->Run(0.016f, finished));
    EXPECT_TRUE(finished);
    (void)tree;
}

// A tree with a focused Button `c`, a second top-level component `ref`, and an action.
struct Scene3
{
    HUDTree     tree;
    HUDElement* c   = nullptr;
    HUDElement* ref = nullptr;
    HUDAction*  a   = nullptr;
    Scene3()
    {
        c   = tree.NewComponent(E::kKindButton, "c");
        ref = tree.NewComponent(E::kKindPicture, "ref");
        a   = tree.NewAction("a");
        // The flags go on before SetFocus so that c can hold the focus from the start. The cases
        // that hide, deactivate or shrink it can then check that the focus is lost, and the others
        // that it stays.
        c->flags |= E::kFlagVisible | E::kFlagActive | E::kFlagFocusable;
        tree.SetFocus(c);
    }
};

// Compares with an absolute tolerance of 0.0001, since the matched positions and sizes come out of
// float arithmetic and need not be exact.
bool Near(float a, float b) { return std::fabs(a - b) < 1e-4f; }

// The value bytes of a register.
std::string TextOf(const HUDActionVariable& v) { return v.value.GetSize() ? std::string(reinterpret_cast<const char*>(v.value.GetData())) : "<none>"; }
// Returns -12345, which no case expects, when the register does not hold exactly four bytes, so a
// value of the wrong size fails the comparison instead of being read past its end. The memcpy
// avoids assuming that the bytes are aligned for a float.
float NumberOf(const HUDActionVariable& v)
{
    float f = -12345.0f;
    if (v.value.GetSize() == 4) std::memcpy(&f, v.value.GetData(), 4);
    return f;
}
// A boolean register is one byte. Any other size reads as false, so the caller checks the
// register's type before it trusts this result.
bool BooleanOf(const HUDActionVariable& v) { return v.value.GetSize() == 1 && v.value.GetData()[0] != 0; }
} // namespace

// --- Component commands ------------------------------------------------------------------------

TEST(HUDActionCommandsTest, ComponentCommandsChangeTheComponentAsTheirSettersDo)
{
    struct Case
    {
        const char*                       name;
        uint8_t                           type;
        // Called on the fresh scene just before the command is built, because the component
        // pointers exist only then. Several cases also use it to set the starting state, such as a
        // rotation of 0.5 or a position for ref.
        std::function<std::vector<Arg>(Scene3&)> args;
        std::function<void(Scene3&)>      check;
    };
    // Rotation commands take degrees while the component stores radians, with whole turns removed.
    // -400 degrees leaves -40, so the sign is kept, and 6.0 radians plus 90 degrees gives about
    // 7.571, which less one turn is about 1.288.
    const float kPi = 3.14159265f;
    const std::vector<Case> cases = {
        {"hide the focused", A::kCommandTypeSetVisible, [](Scene3& s) { return std::vector<Arg>{O(s.c), B(false)}; },
         [](Scene3& s) {
             EXPECT_EQ(s.c->flags & E::kFlagVisible, 0u);
             EXPECT_EQ(s.tree.GetFocus(), nullptr);
         }},
        {"show", A::kCommandTypeSetVisible, [](Scene3& s) { return std::vector<Arg>{O(s.c), B(true)}; },
         [](Scene3& s) {
             // The component was visible already, so showing it again must not disturb the focus.
             EXPECT_NE(s.c->flags & E::kFlagVisible, 0u);
             EXPECT_EQ(s.tree.GetFocus(), s.c);
         }},
        {"deactivate the focused", A::kCommandTypeSetActive, [](Scene3& s) { return std::vector<Arg>{O(s.c), B(false)}; },
         [](Scene3& s) {
             EXPECT_EQ(s.c->flags & E::kFlagActive, 0u);
             EXPECT_EQ(s.tree.GetFocus(), nullptr);
         }},
        // 256 keeps its low 8 bits: 0, which takes the focus away.
        {"opacity 256", A::kCommandTypeSetOpacity, [](Scene3& s) { return std::vector<Arg>{O(s.c), N(256.0f)}; },
         [](Scene3& s) {
             EXPECT_EQ(s.c->opacity, 0u);
             EXPECT_EQ(s.tree.GetFocus(), nullptr);
         }},
        {"opacity 128", A::kCommandTypeSetOpacity, [](Scene3& s) { return std::vector<Arg>{O(s.c), N(128.0f)}; },
         [](Scene3& s) {
             // 128 fits in 8 bits and is not zero, so it is stored unchanged and the focus stays,
             // unlike 256 above.
             EXPECT_EQ(s.c->opacity, 128u);
             EXPECT_EQ(s.tree.GetFocus(), s.c);
         }},
        // The Picture cannot take the focus: the Button keeps it.
        {"focus on an unfocusable", A::kCommandTypeSetFocus, [](Scene3& s) { return std::vector<Arg>{O(s.ref)}; },
         [](Scene3& s) { EXPECT_EQ(s.tree.GetFocus(), s.c); }},
        {"focus on none", A::kCommandTypeSetFocus, [](Scene3&) { return std::vector<Arg>{O(nullptr)}; },
         [](Scene3& s) { EXPECT_EQ(s.tree.GetFocus(), nullptr); }},
        {"position", A::kCommandTypeSetPosition, [](Scene3& s) { return std::vector<Arg>{O(s.c), N(25.0f), N(100.0f)}; },
         [](Scene3& s) {
             // A position is given in percent of an axis that runs from -1 to 1, so the result is
             // percent / 50 - 1: 25 gives -0.5 and 100 gives 1.
             EXPECT_FLOAT_EQ(s.c->position.x, -0.5f);
             EXPECT_FLOAT_EQ(s.c->position.y, 1.0f);
         }},
        {"size", A::kCommandTypeSetSize, [](Scene3& s) { return std::vector<Arg>{O(s.c), N(50.0f), N(10.0f)}; },
         [](Scene3& s) {
             // A size is a length on the same two-unit axis, so it is percent / 50 with no offset:
             // 50 gives 1 and 10 gives 0.2.
             EXPECT_FLOAT_EQ(s.c->size.x, 1.0f);
             EXPECT_FLOAT_EQ(s.c->size.y, 0.2f);
         }},
        // Size 0 by 0 takes the focus away, as SetSize does.
        {"size 0", A::kCommandTypeSetSize, [](Scene3& s) { return std::vector<Arg>{O(s.c), N(0.0f), N(0.0f)}; },
         [](Scene3& s) { EXPECT_EQ(s.tree.GetFocus(), nullptr); }},
        {"width", A::kCommandTypeSetWidth, [](Scene3& s) { return std::vector<Arg>{O(s.c), N(150.0f)}; },
         [](Scene3& s) {
             // 150 / 50 is 3, so a width above 100 percent is not clamped. The height keeps the
             // 0.4 that the loop below gave it.
             EXPECT_FLOAT_EQ(s.c->size.x, 3.0f);
             EXPECT_FLOAT_EQ(s.c->size.y, 0.4f);
         }},
        {"height", A::kCommandTypeSetHeight, [](Scene3& s) { return std::vector<Arg>{O(s.c), N(5.0f)}; },
         [](Scene3& s) {
             // Here the width keeps its 0.4 and only the height changes, 5 / 50 being 0.1.
             EXPECT_FLOAT_EQ(s.c->size.x, 0.4f);
             EXPECT_FLOAT_EQ(s.c->size.y, 0.1f);
         }},
        {"background colour", A::kCommandTypeSetBackgroundColor,
         [](Scene3& s) { return std::vector<Arg>{O(s.c), N(1.0f), N(2.0f), N(3.0f), N(4.0f)}; },
         [](Scene3& s) { EXPECT_EQ(s.c->backgroundColor, 0x01020304u); }},
        // Each channel keeps its low 8 bits: 300 -> 44, -1 -> 255.
        {"foreground colour", A::kCommandTypeSetForegroundColor,
         [](Scene3& s) { return std::vector<Arg>{O(s.c), N(300.0f), N(-1.0f), N(0.0f), N(255.0f)}; },
         [](Scene3& s) { EXPECT_EQ(s.c->foregroundColor, 0x2CFF00FFu); }},
        {"border colour", A::kCommandTypeSetBorderColor,
         [](Scene3& s) { return std::vector<Arg>{O(s.c), N(0xAB), N(0xCD), N(0xEF), N(0x12)}; },
         [](Scene3& s) { EXPECT_EQ(s.c->borderColor, 0xABCDEF12u); }},
        {"rotation 720", A::kCommandTypeSetRotation, [](Scene3& s) { return std::vector<Arg>{O(s.c), N(720.0f)}; },
         [](Scene3& s) { EXPECT_NEAR(s.c->rotation, 0.0f, 1e-5f); }},
        {"rotation -400", A::kCommandTypeSetRotation, [](Scene3& s) { return std::vector<Arg>{O(s.c), N(-400.0f)}; },
         [kPi](Scene3& s) { EXPECT_NEAR(s.c->rotation, -40.0f * kPi / 180.0f, 1e-4f); }},
        // Rotate adds to the 0.5 radians the component has.
        {"rotate", A::kCommandTypeRotate, [](Scene3& s) { s.c->rotation = 0.5f; return std::vector<Arg>{O(s.c), N(90.0f)}; },
         [kPi](Scene3& s) { EXPECT_NEAR(s.c->rotation, 0.5f + kPi / 2.0f, 1e-5f); }},
        {"rotate past a turn", A::kCommandTypeRotate, [](Scene3& s) { s.c->rotation = 6.0f; return std::vector<Arg>{O(s.c), N(90.0f)}; },
         [kPi](Scene3& s) { EXPECT_NEAR(s.c->rotation, 6.0f + kPi / 2.0f - 2.0f * kPi, 1e-4f); }},
        {"uv offset", A::kCommandTypeSetBackgroundImageUVOffset, [](Scene3& s) { return std::vector<Arg>{O(s.c), N(0.25f), N(-3.0f)}; },
         [](Scene3& s) {
             // Offsets and scales of the image are stored as given, without the percent conversion
             // that positions and sizes get. -3 stays -3, so the offset is neither wrapped nor
             // clamped.
             EXPECT_FLOAT_EQ(s.c->backgroundImageUVOffset.x, 0.25f);
             EXPECT_FLOAT_EQ(s.c->backgroundImageUVOffset.y, -3.0f);
         }},
        {"uv scale", A::kCommandTypeSetBackgroundImageUVScale, [](Scene3& s) { return std::vector<Arg>{O(s.c), N(2.0f), N(0.5f)}; },
         [](Scene3& s) {
             EXPECT_FLOAT_EQ(s.c->backgroundImageUVScale.x, 2.0f);
             EXPECT_FLOAT_EQ(s.c->backgroundImageUVScale.y, 0.5f);
         }},
        {"cursor hidden", A::kCommandTypeSetCursorVisible, [](Scene3&) { return std::vector<Arg>{B(false)}; },
         [](Scene3& s) { EXPECT_FALSE(s.tree.IsCursorVisible()); }},
        // The numbers go to the tree as they are, not as percentages.
        {"cursor position", A::kCommandTypeSetCursorPosition, [](Scene3&) { return std::vector<Arg>{N(0.5f), N(-0.25f)}; },
         [](Scene3& s) {
             EXPECT_FLOAT_EQ(s.tree.GetCursorPosition().x, 0.5f);
             EXPECT_FLOAT_EQ(s.tree.GetCursorPosition().y, -0.25f);
         }},
        {"enter modal", A::kCommandTypeEnterModalMode, [](Scene3& s) { return std::vector<Arg>{O(s.ref)}; },
         [](Scene3& s) {
             // The count is asserted first because the next line indexes the stack, which would be
             // invalid if it were empty.
             ASSERT_EQ(s.tree.GetModalStack().GetCount(), 1u);
             EXPECT_EQ(s.tree.GetModalStack()[0], s.ref);
         }},
        {"leave modal", A::kCommandTypeLeaveModalMode, [](Scene3& s) { s.tree.EnterModalMode(s.ref); return std::vector<Arg>{O(s.ref)}; },
         [](Scene3& s) { EXPECT_EQ(s.tree.GetModalStack().GetCount(), 0u); }},
        {"match centre", A::kCommandTypeMatchScreenSpaceCenter,
         [](Scene3& s) { s.ref->position = Vector2(0.3f, -0.2f); return std::vector<Arg>{O(s.c), O(s.ref)}; },
         [](Scene3& s) {
             // A match moves c's own position onto the chosen point of ref: its centre here, a
             // corner in the next two cases. With half of ref's size being 0.2, the bottom-left
             // corner is (0.3 - 0.2, -0.2 - 0.2) = (0.1, -0.4).
             EXPECT_TRUE(Near(s.c->position.x, 0.3f) && Near(s.c->position.y, -0.2f)) << s.c->position.x << ", " << s.c->position.y;
         }},
        // ref is 0.4 by 0.4 about (0.3, -0.2): its top-right corner is (0.5, 0).
        {"match top right", A::kCommandTypeMatchScreenSpaceTopRightCorner,
         [](Scene3& s) { s.ref->position = Vector2(0.3f, -0.2f); return std::vector<Arg>{O(s.c), O(s.ref)}; },
         [](Scene3& s) { EXPECT_TRUE(Near(s.c->position.x, 0.5f) && Near(s.c->position.y, 0.0f)) << s.c->position.x << ", " << s.c->position.y; }},
        {"match bottom left", A::kCommandTypeMatchScreenSpaceBottomLeftCorner,
         [](Scene3& s) { s.ref->position = Vector2(0.3f, -0.2f); return std::vector<Arg>{O(s.c), O(s.ref)}; },
         [](Scene3& s) { EXPECT_TRUE(Near(s.c->position.x, 0.1f) && Near(s.c->position.y, -0.4f)) << s.c->position.x << ", " << s.c->position.y; }},
        {"match width", A::kCommandTypeMatchScreenSpaceWidth,
         [](Scene3& s) { s.ref->SetSize(1.5f, 0.7f); return std::vector<Arg>{O(s.c), O(s.ref)}; },
         [](Scene3& s) { EXPECT_TRUE(Near(s.c->size.x, 1.5f) && Near(s.c->size.y, 0.4f)) << s.c->size.x << ", " << s.c->size.y; }},
        {"match height", A::kCommandTypeMatchScreenSpaceHeight,
         [](Scene3& s) { s.ref->SetSize(1.5f, 0.7f); return std::vector<Arg>{O(s.c), O(s.ref)}; },
         [](Scene3& s) { EXPECT_TRUE(Near(s.c->size.x, 0.4f) && Near(s.c->size.y, 0.7f)) << s.c->size.x << ", " << s.c->size.y; }},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        // A new scene for each case, since many of them take the focus away or change sizes and
        // would otherwise upset the next one.
        Scene3 s;
        // Both components start at 0.4 by 0.4. The width, height and match cases depend on this
        // when they check that the other axis is untouched, and the corner cases use half of it.
        s.c->SetSize(0.4f, 0.4f);
        s.ref->SetSize(0.4f, 0.4f);
        s.tree.SetViewport(nullptr);
        Command(s.a, k.type, k.args(s));
        RunOnce(s.tree, s.a);
        k.check(s);
    }
}

// The commands with a bad target or reference all go into one action, and RunOnce expects that
// action to succeed and finish. Such a command must therefore be skipped quietly, not end the run
// or make it fail.
TEST(HUDActionCommandsTest, CommandsOnNonMembersDoNothing)
{
    // A component of another tree, one destroyed after the command was built, and a match
    // whose reference is not a member: every command that names them leaves all as it was.
    HUDTree     other;
    HUDElement* foreign = other.NewComponent(E::kKindButton, nullptr);
    Scene3      s;
    HUDElement* gone = s.tree.NewComponent(E::kKindLabel, nullptr);
    // Chosen to differ from foreign's position on both axes, so a match that wrongly used foreign
    // would show in the checks below.
    s.c->position    = Vector2(0.1f, 0.2f);
    // Percent 0 would place foreign at -1, so a 0.7 that is still there afterwards shows that the
    // position command did not reach it.
    foreign->position = Vector2(0.7f, 0.7f);
    Command(s.a, A::kCommandTypeSetPosition, {O(foreign), N(0.0f), N(0.0f)});
    Command(s.a, A::kCommandTypeSetOpacity, {O(gone), N(0.0f)});
    Command(s.a, A::kCommandTypeMatchScreenSpaceCenter, {O(s.c), O(foreign)});
    Command(s.a, A::kCommandTypeMatchScreenSpaceWidth, {O(s.c), O(gone)});
    Command(s.a, A::kCommandTypeEnterModalMode, {O(foreign)});
    Command(s.a, A::kCommandTypeSetLabelText, {O(gone), S("x")});
    // Destroyed only after the commands were built, so they still name a component that has left
    // the tree by the time the action runs.
    s.tree.DestroyComponent(gone);
    // This test sets no size itself, so the current one is remembered here and later compared
    // exactly with what the two width and centre matches left.
    const Vector2 size = s.c->size;
    RunOnce(s.tree, s.a);
    EXPECT_FLOAT_EQ(foreign->position.x, 0.7f);
    EXPECT_FLOAT_EQ(s.c->position.x, 0.1f);
    EXPECT_FLOAT_EQ(s.c->position.y, 0.2f);
    EXPECT_EQ(s.c->size.x, size.x);
    EXPECT_EQ(s.tree.GetModalStack().GetCount(), 0u);
    EXPECT_EQ(s.tree.GetFocus(), s.c);
}

// --- Texts -----------------------------------------------------------------------------------------

TEST(HUDActionCommandsTest, TextCommandsActOnTheirOwnKindOnly)
{
    struct Case
    {
        const char* name;
        uint8_t     type;
        uint8_t     kind;
        // Says whether the new text is expected to arrive. When the command and the kind of
        // component do not belong together, the old text must survive.
        bool        changes;
    };
    const Case cases[] = {
        {"label text on a Label", A::kCommandTypeSetLabelText, E::kKindLabel, true},
        {"label text on a Button", A::kCommandTypeSetLabelText, E::kKindButton, false},
        {"button text on a Button", A::kCommandTypeSetButtonText, E::kKindButton, true},
        {"button text on a Check", A::kCommandTypeSetButtonText, E::kKindCheck, false},
        {"check text on a Check", A::kCommandTypeSetCheckText, E::kKindCheck, true},
        {"check text on an Edit", A::kCommandTypeSetCheckText, E::kKindEdit, false},
        {"edit text on an Edit", A::kCommandTypeSetEditText, E::kKindEdit, true},
        {"edit text on a Label", A::kCommandTypeSetEditText, E::kKindLabel, false},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        HUDTree     tree;
        HUDElement* c = tree.NewComponent(k.kind, nullptr);
        HUDAction*  a = tree.NewAction(nullptr);
        // Written straight into the field so that a refused command has a recognisable text to
        // leave behind.
        c->text.AssignCString("old");
        // Plain texts are not cut: 4 is below the new text's length.
        c->SetTextMaxLength(k.kind == E::kKindEdit ? 64 : 4);
        // The text has 13 characters: under the limit of 64 given to an Edit, so it arrives whole
        // there, and over the limit of 4 given to the other kinds, which ignore it.
        Command(a, k.type, {O(c), S("a longer text")});
        RunOnce(tree, a);
        EXPECT_STREQ(c->text.Chars(), k.changes ? "a longer text" : "old");
    }
}

TEST(HUDActionCommandsTest, EditTextGoesThroughSetTextWhichCutsItAndMovesTheCursor)
{
    HUDTree     tree;
    HUDElement* c = tree.NewComponent(E::kKindEdit, nullptr);
    HUDAction*  a = tree.NewAction(nullptr);
    // With a limit of 5, the eight characters of "abcdefgh" are cut to "abcde" and the cursor
    // lands behind the last one, at 5.
    c->SetTextMaxLength(5);
    Command(a, A::kCommandTypeSetEditText, {O(c), S("abcdefgh")});
    RunOnce(tree, a);
    EXPECT_STREQ(c->text.Chars(), "abcde");
    EXPECT_EQ(c->cursorPosition, 5u);

    // The same text again is left as SetText leaves it: the cursor moved by hand stays. A
    // longer text that is cut to the same one differs before the cut, so SetText takes it
    // and the cursor goes to the end.
    c->cursorPosition = 1;
    // A new action keeps this step to one command, because the first action still holds the
    // command that was built for it.
    HUDAction* same   = tree.NewAction(nullptr);
    Command(same, A::kCommandTypeSetEditText, {O(c), S("abcde")});
    RunOnce(tree, same);
    EXPECT_STREQ(c->text.Chars(), "abcde");
    EXPECT_EQ(c->cursorPosition, 1u);
    HUDAction* longer = tree.NewAction(nullptr);
    Command(longer, A::kCommandTypeSetEditText, {O(c), S("abcdefgh")});
    RunOnce(tree, longer);
    EXPECT_STREQ(c->text.Chars(), "abcde");
    EXPECT_EQ(c->cursorPosition, 5u);

    // A text that is none empties the field.
    HUDAction* none = tree.NewAction(nullptr);
    Command(none, A::kCommandTypeSetEditText, {O(c), NoString()});
    RunOnce(tree, none);
    EXPECT_STREQ(c->text.Chars(), "");
}

TEST(HUDActionCommandsTest, CheckStateChangesTheBitAndRunsNoCheckAction)
{
    HUDTree     tree;
    HUDElement* check  = tree.NewComponent(E::kKindCheck, nullptr);
    HUDElement* button = tree.NewComponent(E::kKindButton, nullptr);
    HUDAction*  onCheck = tree.NewAction(nullptr);
    HUDAction*  a       = tree.NewAction(nullptr);
    // The same action goes into both action slots and, on the next line, into every event handler,
    // so whichever of them a change of state might start, it would show up as running.
    check->actions[0] = check->actions[1] = onCheck;
    for (HUDAction** h = check->eventHandlers; h != check->eventHandlers + E::kEventHandlerCount; ++h) *h = onCheck;
    // Kept whole, so the test notices a change to any bit of the Button's flags and not just to
    // the state bit that the second command tries to set.
    const uint8_t buttonFlags = button->kindFlags;
    Command(a, A::kCommandTypeSetCheckState, {O(check), B(true)});
    Command(a, A::kCommandTypeSetCheckState, {O(button), B(true)});
    RunOnce(tree, a);
    EXPECT_NE(check->kindFlags & E::kKindFlagState, 0u);
    EXPECT_EQ(button->kindFlags, buttonFlags);
    EXPECT_FALSE(tree.IsActionRunning(onCheck));
    // The action under test is run directly and not started through the tree, so the list of
    // running actions must be quite empty.
    EXPECT_EQ(tree.GetRunningActions().GetCount(), 0u);

    // Clears the state set above, which shows that the command writes the given value and does not
    // merely switch the bit on or toggle it.
    HUDAction* clear = tree.NewAction(nullptr);
    Command(clear, A::kCommandTypeSetCheckState, {O(check), B(false)});
    RunOnce(tree, clear);
    EXPECT_EQ(check->kindFlags & E::kKindFlagState, 0u);
}

// --- Registers -------------------------------------------------------------------------------------

TEST(HUDActionCommandsTest, CopyCommandsFillARegisterOrItsNeutralValue)
{
    HUDTree     tree;
    HUDElement* edit     = tree.NewComponent(E::kKindEdit, "edit");
    HUDElement* check    = tree.NewComponent(E::kKindCheck, nullptr);
    HUDElement* list     = tree.NewComponent(E::kKindList, "list");
    HUDElement* empty    = tree.NewComponent(E::kKindList, nullptr);
    HUDElement* progress = tree.NewComponent(E::kKindProgress, nullptr);
    HUDElement* slider   = tree.NewComponent(E::kKindSlider, nullptr);
    HUDTree     other;
    // Has the same kind and the same tag as edit, so belonging to another tree is what sets it
    // apart. Its text must not reach the register.
    HUDElement* foreign = other.NewComponent(E::kKindEdit, "edit");
    edit->SetText(String("typed"));
    foreign->SetText(String("elsewhere"));
    check->SetCheckState(true);
    // Two columns make 0 and 1 valid and 2 the first index past the end, which one of the cases
    // asks for.
    list->AddListColumn();
    list->AddListColumn();
    // The item texts land in column 0. Reading row 2, column 0 as "r2" shows that the command
    // takes the row first and then the column.
    for (const char* t : {"r0", "r1", "r2"}) list->AddListItem(String(t), nullptr);
    list->SetListItemText(1, 1, String("r1c1"));
    // Two items are selected so that the expected answer, 2, must be the last of them and cannot
    // be mistaken for the first.
    ASSERT_TRUE(list->SetListItemSelected(0, true));
    ASSERT_TRUE(list->SetListItemSelected(2, true));
    empty->AddListColumn();
    // This list has an item but no selection, so the -1 it yields means that nothing is selected
    // and not that there are no rows.
    empty->AddListItem(String("x"), nullptr);
    progress->progressValue = 200;
    // A range that goes below zero lets the slider hold -300, so the copied number must keep its
    // sign and must not be turned into a fraction of the range.
    slider->sliderRange[0]  = -500;
    slider->sliderRange[1]  = 500;
    slider->sliderValue     = -300;

    // Tells the switch below which register type to expect. Each type has its own neutral value:
    // an empty text, 0 or false, except that a missing selection gives -1 because 0 is a valid
    // row.
    enum Want { kText, kNumber, kBoolean };
    struct Case
    {
        const char*      name;
        uint8_t          type;
        std::vector<Arg> args; // without the register
        Want             want;
        std::string      text;
        // Also holds the expected boolean, as 1 or 0.
        float            number;
    };
    const std::vector<Case> cases = {
        {"edit text", A::kCommandTypeCopyEditTextToRegister, {O(edit)}, kText, "typed", 0},
        {"edit text of a Check", A::kCommandTypeCopyEditTextToRegister, {O(check)}, kText, "", 0},
        {"edit text of another tree", A::kCommandTypeCopyEditTextToRegister, {O(foreign)}, kText, "", 0},
        {"tag", A::kCommandTypeCopyTagToRegister, {O(list)}, kText, "list", 0},
        {"no tag", A::kCommandTypeCopyTagToRegister, {O(check)}, kText, "", 0},
        {"tag of another tree", A::kCommandTypeCopyTagToRegister, {O(foreign)}, kText, "", 0},
        {"check state", A::kCommandTypeCopyCheckStateToRegister, {O(check)}, kBoolean, "", 1},
        {"check state of an Edit", A::kCommandTypeCopyCheckStateToRegister, {O(edit)}, kBoolean, "", 0},
        {"item text", A::kCommandTypeCopyListItemTextToRegister, {O(list), N(1), N(1)}, kText, "r1c1", 0},
        {"item text of column 0", A::kCommandTypeCopyListItemTextToRegister, {O(list), N(2), N(0)}, kText, "r2", 0},
        {"item past the rows", A::kCommandTypeCopyListItemTextToRegister, {O(list), N(3), N(0)}, kText, "", 0},
        {"column past the columns", A::kCommandTypeCopyListItemTextToRegister, {O(list), N(0), N(2)}, kText, "", 0},
        {"item text of an Edit", A::kCommandTypeCopyListItemTextToRegister, {O(edit), N(0), N(0)}, kText, "", 0},
        {"last selected", A::kCommandTypeCopyListLastSelectedItemToRegister, {O(list)}, kNumber, "", 2},
        {"none selected", A::kCommandTypeCopyListLastSelectedItemToRegister, {O(empty)}, kNumber, "", -1},
        {"last selected of an Edit", A::kCommandTypeCopyListLastSelectedItemToRegister, {O(edit)}, kNumber, "", -1},
        {"progress", A::kCommandTypeCopyProgressValueToRegister, {O(progress)}, kNumber, "", 200},
        {"progress of a Slider", A::kCommandTypeCopyProgressValueToRegister, {O(slider)}, kNumber, "", 0},
        {"slider", A::kCommandTypeCopySliderValueToRegister, {O(slider)}, kNumber, "", -300},
        {"slider of another tree", A::kCommandTypeCopySliderValueToRegister, {O(foreign)}, kNumber, "", 0},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        HUDAction* a = tree.NewAction(nullptr);
        // Register 2 starts as a number that every case overwrites.
        a->SetRegisterNumber(2, 77.0f);
        std::vector<Arg> args = k.args;
        // The register number is the last argument of every copy command, so it can be added here
        // in one place. The vector is copied first because the cases are const.
        args.push_back(N(2));
        Command(a, k.type, args);
        // The register is then a runtime value: copied into the component's label text.
        HUDElement* out = tree.NewComponent(E::kKindLabel, nullptr);
        // Belongs to the same action and must come second: the register gets its text from the
        // copy command during the run, and this command reads it after that.
        Command(a, A::kCommandTypeSetLabelText, {O(out), R(A::kRuntimeValueRegister0 + 2)});
        RunOnce(tree, a);
        const HUDActionVariable& r = a->GetRegister(2);
        switch (k.want)
        {
        case kText:
            // The type is asserted first because TextOf reads the bytes as a C string, which would
            // be wrong for a number or a boolean.
            ASSERT_EQ(r.type, A::kArgumentString);
            EXPECT_EQ(TextOf(r), k.text);
            EXPECT_STREQ(out->text.Chars(), k.text.c_str());
            break;
        case kNumber:
            ASSERT_EQ(r.type, A::kArgumentNumber);
            // Compared exactly, which is sound here because small whole numbers such as 200, -300
            // and -1 have exact float values.
            EXPECT_EQ(NumberOf(r), k.number);
            break;
        case kBoolean:
            ASSERT_EQ(r.type, A::kArgumentBoolean);
            EXPECT_EQ(BooleanOf(r), k.number != 0.0f);
            break;
        }
    }
}

TEST(HUDActionCommandsTest, ARegisterAboveThreeStoresNothing)
{
    HUDTree     tree;
    HUDElement* edit = tree.NewComponent(E::kKindEdit, nullptr);
    HUDAction*  a    = tree.NewAction(nullptr);
    edit->SetText(String("typed"));
    // All registers get a known number so that a store that went astray would be seen. If the
    // index were cut down to two bits, for instance, 4 would overwrite register 0 with a text.
    for (uint8_t r = 0; r < A::kRegisterCount; ++r) a->SetRegisterNumber(r, 5.0f);
    // 4, and 260 (whose low 8 bits are 4), name no register; the next command still runs.
    Command(a, A::kCommandTypeCopyEditTextToRegister, {O(edit), N(4)});
    Command(a, A::kCommandTypeCopyEditTextToRegister, {O(edit), N(260)});
    Command(a, A::kCommandTypeSetOpacity, {O(edit), N(9)});
    RunOnce(tree, a);
    for (uint8_t r = 0; r < A::kRegisterCount; ++r)
    {
        EXPECT_EQ(a->GetRegister(r).type, A::kArgumentNumber) << int(r);
        EXPECT_EQ(NumberOf(a->GetRegister(r)), 5.0f) << int(r);
    }
    EXPECT_EQ(edit->opacity, 9u);
}

// --- Movies ----------------------------------------------------------------------------------------

namespace
{
// A still movie that counts the playback calls made on it.
class CountingMovie : public StillMovie
{
public:
    CountingMovie() : StillMovie(nullptr, 4, 4) {}
    // Each playback call adds one letter to calls, which therefore records the order of the calls
    // as well as their number.
    bool Play() override
    {
        calls += "p";
        // A movie that does not start is no error for the action: RunOnce still expects the run to
        // succeed after this false.
        return false;
    }
    void Pause() override { calls += "u"; }
    void Stop() override { calls += "s"; }
    std::string calls;
};
} // namespace

TEST(HUDActionCommandsTest, MovieCommandsReachTheComponentsMovie)
{
    CountingMovie movie; // outlives the tree, which gives its reference back
    HUDTree       tree;
    HUDElement*   withMovie = tree.NewComponent(E::kKindMovie, nullptr);
    HUDElement*   without   = tree.NewComponent(E::kKindMovie, nullptr);
    HUDAction*    a         = tree.NewAction(nullptr);
    withMovie->SetMovieClip(&movie);
    // Every command is added twice, once for each component. The one without a movie comes between
    // the others, so it would break the sequence if it stopped the run.
    for (uint8_t type : {A::kCommandTypePlayMovie, A::kCommandTypePauseMovie, A::kCommandTypeStopMovie, A::kCommandTypePlayMovie})
    {
        Command(a, type, {O(withMovie)});
        Command(a, type, {O(without)}); // nothing to do
    }
    RunOnce(tree, a);
    // Play, pause, stop and play again, in the order they were built, with nothing added by the
    // component that has no movie.
    EXPECT_EQ(movie.calls, "pusp");
    EXPECT_EQ(without->movie, nullptr);
    // Takes the movie off the component while both still exist. At the end of the test, locals go
    // in reverse order, so the tree is destroyed before the movie.
    withMovie->SetMovieClip(nullptr);
}

// --- Background image ------------------------------------------------------------------------------

namespace
{
class HUDActionBackgroundTest : public KernelDeviceFixture
{
protected:
    // Registers a texture under a name that the command can later find. The caller holds a
    // reference and must release it. The cast is valid because the resource type asked for is a
    // texture.
    GFXTexture* NewTexture(const char* name) { return static_cast<GFXTexture*>(factory->NewResource(kResourceTypeTexture, String(name))); }
};
} // namespace

TEST_F(HUDActionBackgroundTest, ANameSetsTheTextureAnEmptyOneRemovesItAndAFailedOneKeepsIt)
{
    GFXTexture* first  = NewTexture("first");
    GFXTexture* second = NewTexture("second");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Taken after creation, so the later checks count only the references that the component adds
    // or gives back.
    const uint32_t before = first->GetRefCount();
    {
        // Lives in an inner block so that the tree is gone before the test releases its own
        // references to the textures.
        HUDTree     tree;
        HUDElement* c = tree.NewComponent(E::kKindPicture, nullptr);
        // Builds a new action for every call, so each run carries out just one image command,
        // while the component keeps its image from one call to the next.
        auto run = [&](const std::vector<Arg>& args) {
            HUDAction* a = tree.NewAction(nullptr);
            Command(a, A::kCommandTypeSetBackgroundImage, args);
            RunOnce(tree, a);
        };
        run({O(c), S("first")});
        EXPECT_EQ(c->backgroundImage, first);
        // The component holds one reference; the factory's was given back.
        EXPECT_EQ(first->GetRefCount(), before + 1);

        LogCapture log;
        run({O(c), S("missing")});
        EXPECT_EQ(c->backgroundImage, first);
        // Names that leave the data folder are refused before the factory sees them.
        run({O(c), S("../first")});
        run({O(c), S("/first")});
        EXPECT_EQ(c->backgroundImage, first);

        run({O(c), S("second")});
        EXPECT_EQ(c->backgroundImage, second);
        // Replacing the image gives back the reference to the old one, which returns first to its
        // starting count.
        EXPECT_EQ(first->GetRefCount(), before);
        run({O(c), S("")});
        EXPECT_EQ(c->backgroundImage, nullptr);
        // Puts a texture back so that the null string has something to remove. Without this, the
        // check after it would hold already.
        run({O(c), S("first")});
        run({O(c), NoString()});
        EXPECT_EQ(c->backgroundImage, nullptr);
        EXPECT_EQ(first->GetRefCount(), before);
    }
    // Gives back the references obtained from NewTexture. The component's own were dropped when
    // its image was removed.
    first->Release();
    second->Release();
}

// --- Events ----------------------------------------------------------------------------------------

namespace
{
// A started game whose user 7 runs the model "Menu" and whose runtime object runs the model
// "Door"; each handler of "onPing" records its model and its arguments, delivered by the
// game's flush.
class HUDActionEventsTest : public ::testing::Test
{
protected:
    // The order matters: the kernel comes before the game, and the game before its script host,
    // its user and the object. If an ASSERT fails here, gtest skips the test body but still calls
    // TearDown.
    void SetUp() override
    {
        ASSERT_TRUE(kernel.Init(1));
        kernel.SetDataPath(String((dir.Path() + "/").c_str()));
        std::filesystem::create_directories(dir.File("Resources/AIModels"));
        game = VEK_NEW(Game, kMemoryTagNone);
        // The event commands find the game through the kernel. With no current game they send
        // nothing, as the last test shows.
        kernel.SetCurrentGame(game);
        host = game->GetScriptHost();
        // Runs before any handler can fire, because the handlers call rec, and Run reads and
        // clears the log.
        ASSERT_TRUE(host->RunString(AIScriptKit::kRecorder));
        menu = Model("Menu");
        door = Model("Door");
        user = game->CreatePlayer(7, 0, 0);
        ASSERT_NE(user, nullptr);
        ASSERT_NE(user->GetAIController()->AddInstance(menu), nullptr);
        tree = user->GetHUDTree();
        ASSERT_NE(tree, nullptr);
        object = kernel.GetObjectFactory()->CreateObject(0, 0x80000100u);
        object->SetActivityFlag(Object::kActivityActive, true);
        // The game must hold the object for it to be a valid target or argument. An object that
        // merely exists is refused, which the test of invalid targets checks.
        ASSERT_TRUE(game->AddRuntimeObject(object->GetID(), object));
        ASSERT_TRUE(object->CreateAIController());
        ASSERT_NE(object->GetAIController()->AddInstance(door), nullptr);
    }
    // Detaches the game from the kernel before releasing it, releases the models after the game
    // whose controllers use them, and shuts the kernel down last. The user and its tree are
    // obtained from the game and are not released here.
    void TearDown() override
    {
        object->Release();
        kernel.SetCurrentGame(nullptr);
        game->Release();
        for (AIModel* m : models) m->Release();
        kernel.Shutdown();
    }
    AIModel* Model(const std::string& name)
    {
        // For "Door" this gives function Door.onPing(...) rec('Door', ...) end. The model's name
        // is recorded first and the received arguments follow, however many there are.
        const std::string body = "function " + name + ".onPing(...) rec('" + name + "', ...) end";
        AIModel* m = AIScriptKit::BuildModel(dir, ModelRecipe(name, {}, {}, {}, {HandlerRecipe("onPing", body, 0)}));
        // Remembered so that TearDown can release it.
        models.push_back(m);
        return m;
    }
    // Runs the action's commands, then the game's flush; what the handlers recorded.
    std::vector<std::vector<std::string>> Run(HUDAction* a)
    {
        // Running the action only queues the messages. The handlers are called by the flush, so
        // the log has to be read after it.
        RunOnce(*tree, a);
        game->GetMessageManager().Flush();
        std::vector<std::vector<std::string>> got = AIScriptKit::ReadLog(host->GetLuaState());
        // Empties the script's log, so another call in the same test returns just its own records.
        host->RunString("log = {}");
        return got;
    }

    Kernel&               kernel = Kernel::GetInstance();
    TempDir               dir;
    Game*                 game   = nullptr;
    AIScriptHost*         host   = nullptr;
    AIModel *             menu = nullptr, *door = nullptr;
    std::vector<AIModel*> models;
    Object*               object = nullptr;
    GamePlayer*           user   = nullptr;
    HUDTree*              tree   = nullptr;
};

// A handler's object argument is recorded as "h" followed by more characters. Only the form is
// checked, since the test cannot predict the rest.
bool IsHandle(const std::string& s) { return s.size() > 1 && s[0] == 'h'; }
} // namespace

TEST_F(HUDActionEventsTest, EventsReachTheTargetsModelWithEveryArgumentInOrder)
{
    HUDAction* a = tree->NewAction(nullptr);
    // The model name is cut after its last "/"; the list holds every kind of argument, a
    // none-typed call argument among them.
    ASSERT_TRUE(a->AddCallArgument(true));
    // The first three arguments say where the message goes: object, model and handler. The
    // remaining six are passed on, so the record has seven entries with the model's name in front.
    Command(a, A::kCommandTypeSendEventToObject,
            {O(object), S("Some/Folder/Door"), S("onPing"), B(true), N(2.5f), S("text"), O(object), R(A::kRuntimeValueCallArgument0 + 3), B(false)});
    // The current user is looked up during the run and turns out to be user 7, whose tree holds
    // the action, so the "Menu" model receives the message.
    Command(a, A::kCommandTypeSendEventToUser, {R(A::kRuntimeValueCurrentUser), S("Menu"), S("onPing"), S("to the user"), N(-1.0f)});
    const std::vector<std::vector<std::string>> got = Run(a);
    ASSERT_EQ(got.size(), 2u);
    ASSERT_EQ(got[0].size(), 7u);
    EXPECT_EQ(got[0][0], "Door");
    EXPECT_EQ(got[0][1], "true");
    // The recorder marks numbers with "#", which tells the number 2.5 apart from a text "2.5".
    EXPECT_EQ(got[0][2], "#2.5");
    EXPECT_EQ(got[0][3], "text");
    EXPECT_TRUE(IsHandle(got[0][4])) << got[0][4];
    // An argument without a value still takes its place as nil. If it were dropped, the false
    // after it would move up by one.
    EXPECT_EQ(got[0][5], "nil");
    EXPECT_EQ(got[0][6], "false");
    EXPECT_EQ(got[1], (std::vector<std::string>{"Menu", "to the user", "#-1"}));
}

TEST_F(HUDActionEventsTest, AnInvalidTargetOrArgumentSendsNothingAndLendsNothingToTheNextMessage)
{
    // Despite its name, this object stays alive until the release at the end of the test. What
    // makes it invalid is that it was never added to the game.
    Object* destroyed = kernel.GetObjectFactory()->CreateObject(0, 0x80000200u);
    struct Case
    {
        const char*      name;
        uint8_t          type;
        std::vector<Arg> args;
        // The model name that the warning quotes, which is "nil" when the command gave no string.
        const char*      logged;
    };
    // Serves twice: as an argument that is not a game object, and as the target whose opacity
    // shows that the last command of each action ran.
    HUDElement* component = tree->NewComponent(E::kKindLabel, nullptr);
    const std::vector<Case> cases = {
        {"no target", A::kCommandTypeSendEventToObject, {O(nullptr), S("Door"), S("onPing"), N(1)}, "Door"},
        {"no target, no model", A::kCommandTypeSendEventToObject, {O(nullptr), NoString(), S("onPing"), N(1)}, "nil"},
        {"an object no game holds", A::kCommandTypeSendEventToObject, {O(destroyed), S("Door"), S("onPing"), N(1)}, "Door"},
        {"a string for the object", A::kCommandTypeSendEventToObject, {S("door"), S("Door"), S("onPing"), N(1)}, "Door"},
        {"an object for the user", A::kCommandTypeSendEventToUser, {O(object), S("Menu"), S("onPing"), N(1)}, "Menu"},
        {"a component for an object argument", A::kCommandTypeSendEventToObject, {O(object), S("Door"), S("onPing"), N(1), O(component), N(2)}, "Door"},
        {"a destroyed object argument", A::kCommandTypeSendEventToUser, {O(user), S("Menu"), S("onPing"), S("x"), O(destroyed)}, "Menu"},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        HUDAction* a = tree->NewAction(nullptr);
        // The invalid command goes first, so anything it leaves behind would end up in the valid
        // message built after it.
        Command(a, k.type, k.args);
        // The next message carries only its own arguments, and the command after it runs.
        Command(a, A::kCommandTypeSendEventToObject, {O(object), S("Door"), S("onPing"), S("next")});
        Command(a, A::kCommandTypeSetOpacity, {O(component), N(17)});
        // The case before left 17 here, so it is reset for the check to prove something.
        component->opacity = 0;
        LogCapture log;
        const std::vector<std::vector<std::string>> got = Run(a);
        // In the case with a component among the arguments, the 1 comes before the bad one and has
        // been read by the time the message is refused. Had it been left behind, the record would
        // be Door, #1, next.
        EXPECT_EQ(got, (std::vector<std::vector<std::string>>{{"Door", "next"}}));
        EXPECT_EQ(component->opacity, 17u);
        // One warning (the first flush may also report loading the models' scripts).
        std::vector<LogCapture::Entry> warnings;
        // rfind with a start position of 0 can match only at the beginning, so this picks the
        // entries that start with the given words.
        for (const LogCapture::Entry& e : log.Entries())
            if (e.text.rfind("Could not send", 0) == 0) warnings.push_back(e);
        // One warning also means that the valid message after the refused one reported nothing.
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].level, 'W');
        EXPECT_EQ(warnings[0].channel, 5u);
        EXPECT_EQ(warnings[0].text, std::string("Could not send message to ai : \"") + k.logged + "\"");
    }
    destroyed->Release();
}

TEST_F(HUDActionEventsTest, WithoutAGameNothingIsSent)
{
    HUDAction* a = tree->NewAction(nullptr);
    Command(a, A::kCommandTypeSendEventToUser, {O(user), S("Menu"), S("onPing"), N(1), S("x")});
    LogCapture log;
    // Only the kernel's link to the game is removed. The game itself lives on, so its queue can be
    // inspected afterwards.
    kernel.SetCurrentGame(nullptr);
    RunOnce(*tree, a);
    // Reached even if an ASSERT in RunOnce fails, since that returns only from the helper.
    kernel.SetCurrentGame(game);
    // Checked without a flush, which would empty the queue and hide a message wrongly added to it.
    EXPECT_EQ(game->GetMessageManager().GetQueue().GetSize(), 0u);
    // The number and the text of the command must not remain in the shared argument store, where
    // they could be taken for arguments of a later message.
    EXPECT_EQ(game->GetMessageManager().GetArgumentCount(), 0u);
    EXPECT_TRUE(log.Contains("Could not send message to ai : \"Menu\""));
}
