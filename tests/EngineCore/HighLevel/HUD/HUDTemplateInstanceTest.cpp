/*
 * Checks how a HUDTree turns the records of a HUDTemplate into live components, timers and
 * actions. The tests fill a template in memory through TemplateHolder, call NewTemplateInstance
 * with a prefix, then look the results up by tags made of the prefix, a dot and the record's name.
 * Names inside the records and command texts carry no prefix; they are resolved within the
 * instance. Compiled commands are compared byte for byte, so CommandBytes and AppendObject have to
 * follow the layout of HUDAction's command buffer. The holder is declared before the tree in each
 * test, so the tree is destroyed first and the template is still alive then.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/HUD/HUDAction.h"
#include "EngineCore/HighLevel/HUD/HUDTemplate.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace
{
typedef std::vector<uint8_t> Bytes;

// A template built in memory, released at the end of the test.
struct TemplateHolder
{
    // The holder owns the reference it gets from Create and gives it back in its destructor, so
    // tests must not release t themselves.
    HUDTemplate* t = static_cast<HUDTemplate*>(HUDTemplate::Create());
    ~TemplateHolder() { t->Release(); }
    // Gives the record visible, active, half-size and opaque defaults and returns it, so a test
    // sets only the fields it is about. A later assignment to flags replaces both default bits
    // rather than adding to them. The container is named without the instance prefix.
    HUDTemplateComponent* Add(const char* name, uint8_t type, const char* container = "")
    {
        HUDTemplateComponent* r = t->NewComponentRecord(String(name), type);
        r->containerName        = container;
        r->flags                = HUDElement::kFlagVisible | HUDElement::kFlagActive;
        r->size                 = Vector2(0.5f, 0.5f);
        r->opacity              = 255;
        return r;
    }
    // Each string is one whole command, kept as text in the template. It becomes bytes only when
    // an instance is made, since its object names need live objects to point to.
    HUDTemplateAction* Action(const char* name, std::initializer_list<const char*> commands)
    {
        HUDTemplateAction* a = t->NewActionRecord(String(name));
        for (const char* c : commands) a->commands.Add(String(c));
        return a;
    }
};

// Returns a copy, so a result taken before a second instantiation stays as it was while the
// action's own buffer grows.
Bytes CommandBytes(HUDAction* a)
{
    const Buffer& b = a->GetCommands();
    return Bytes(b.GetData(), b.GetData() + b.GetSize());
}

// Writes an object argument as the action stores it: one tag byte, the raw pointer, then a
// four-byte serial, which is 13 bytes where pointers take 8. A name that finds nothing is expected
// as a null pointer with serial 0.
void AppendObject(Bytes& out, const void* pointer, uint32_t serial)
{
    out.push_back(HUDAction::kTagObject);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&pointer);
    out.insert(out.end(), p, p + sizeof(pointer));
    const uint8_t* s = reinterpret_cast<const uint8_t*>(&serial);
    out.insert(out.end(), s, s + 4);
}

// Menu: a panel holding a button and a label; a "press" action hiding the label, a start
// action showing the button, and a timer ticking "press".
void BuildMenu(TemplateHolder& h)
{
    h.Add("panel", HUDElement::kKindContainer);
    HUDTemplateComponent* button = h.Add("button", HUDElement::kKindButton, "panel");
    button->onClickActionName    = "press";
    button->gainFocusActionName  = "press";
    button->mouseLeaveActionName = "missing";
    h.Add("label", HUDElement::kKindLabel, "panel");
    // The leading <4> is the command type; each argument is then <type,length> followed by exactly
    // that many characters. Here <4,5>label names a component in five characters and <3,1>0 is the
    // boolean false. A changed name needs its length changed too.
    h.Action("press", {"<4><4,5>label<3,1>0"});
    h.Action("start", {"<4><4,6>button<3,1>1"});
    HUDTemplateTimer* timer = h.t->NewTimerRecord(String("tick"));
    // The record holds thousandths of the live timer's unit: 250 here is read back as 0.25 from
    // the timer's period.
    timer->period           = 250;
    timer->tickActionName   = "press";
}
} // namespace

TEST(HUDTemplateInstanceTest, EachInstanceIsAGroupOfItsOwn)
{
    TemplateHolder h;
    BuildMenu(h);
    HUDTree tree;
    ASSERT_TRUE(tree.NewTemplateInstance(h.t, "menu"));
    ASSERT_TRUE(tree.NewTemplateInstance(h.t, "hud2"));
    // Two instances of three components, two actions and one timer each: 6, 4 and 2.
    EXPECT_EQ(tree.GetComponents().GetCount(), 6u);
    EXPECT_EQ(tree.GetActions().GetCount(), 4u);
    EXPECT_EQ(tree.GetTimers().GetCount(), 2u);
    for (const char* p : {"menu", "hud2"})
    {
        SCOPED_TRACE(p);
        const std::string P(p);
        HUDElement* panel  = tree.FindComponent((P + ".panel").c_str());
        HUDElement* button = tree.FindComponent((P + ".button").c_str());
        HUDElement* label  = tree.FindComponent((P + ".label").c_str());
        HUDAction*  press  = tree.FindAction((P + ".press").c_str());
        ASSERT_TRUE(panel && button && label && press);
        EXPECT_EQ(button->container, panel);
        EXPECT_EQ(label->container, panel);
        EXPECT_EQ(button->actions[0], press);
        EXPECT_EQ(button->eventHandlers[6], press); // GainFocus
        EXPECT_EQ(button->eventHandlers[5], nullptr); // MouseLeave names no action
        // The command argument names the label of its own instance.
        Bytes expected{HUDAction::kCommandTypeSetVisible};
        AppendObject(expected, label, label->serial);
        // The boolean 0 is the payload of <3,1>0, and the end byte closes the command. As the
        // label's pointer and serial are part of the bytes, the two instances' "press" actions
        // hold different commands.
        expected.insert(expected.end(), {HUDAction::kTagBoolean, 0, HUDAction::kEndOfCommand});
        EXPECT_EQ(CommandBytes(press), expected);
        HUDTimer* tick = tree.FindTimer((P + ".tick").c_str());
        ASSERT_NE(tick, nullptr);
        EXPECT_FLOAT_EQ(tick->period, 0.25f);
        EXPECT_FALSE(tick->IsRunning());
        EXPECT_EQ(tick->tickAction, press);
    }
    // Only the two panels are top-level.
    EXPECT_EQ(tree.GetRootComponents().GetCount(), 2u);
    // Serials follow creation: an instance's components, then its timers, then its actions.
    const HUDElement* lastComponent = tree.FindComponent("menu.button");
    // Finds the highest serial of the three components, so the checks below do not depend on the
    // order in which the components themselves were created.
    for (const char* name : {"menu.panel", "menu.label"})
        if (tree.FindComponent(name)->serial > lastComponent->serial) lastComponent = tree.FindComponent(name);
    EXPECT_LT(lastComponent->serial, tree.FindTimer("menu.tick")->serial);
    EXPECT_LT(tree.FindTimer("menu.tick")->serial, tree.FindAction("menu.press")->GetSerial());
    EXPECT_LT(tree.FindTimer("menu.tick")->serial, tree.FindAction("menu.start")->GetSerial());
}

TEST(HUDTemplateInstanceTest, TheStartActionRunsLastAndSeesTheWholeInstance)
{
    // The start action's name comes from the file's first section.
    TemplateHolder h;
    BuildMenu(h);
    {
        // A file held in memory with only the start section (a file opened for writing reads
        // its buffer like any binary file).
        TempDir        dir;
        // Declared after the directory, so the file object is destroyed before the directory it
        // was opened in.
        File           file;
        ASSERT_TRUE(file.OpenForWrite(dir.File("start.bin").c_str(), true));
        // The section size leaves out its own four bytes: 4 for the length field plus 5 for
        // "start" makes 9.
        const uint32_t size = 4 + 5, length = 5;
        file.GetBuffer().Append(4, &size);
        file.GetBuffer().Append(4, &length);
        file.GetBuffer().Append(5, "start");
        // Back to the start of the buffer, so that ReadBody meets the section size first.
        file.SetPosition(0);
        // The buffer has no header, so the version is passed in by hand. The records added by
        // BuildMenu have to survive this read, because the instance below is built from them.
        h.t->ReadBody(file, 12);
    }
    ASSERT_EQ(h.t->GetStartActionName(), String("start"));
    HUDTree tree;
    ASSERT_TRUE(tree.NewTemplateInstance(h.t, "menu"));
    HUDAction* start = tree.FindAction("menu.start");
    ASSERT_NE(start, nullptr);
    // Only the action named by the template is started; "press" is created and compiled but stays
    // idle.
    EXPECT_TRUE(tree.IsActionRunning(start));
    EXPECT_FALSE(tree.IsActionRunning(tree.FindAction("menu.press")));
    HUDElement* button = tree.FindComponent("menu.button");
    // The command carries the button's real pointer and serial, which is possible only if the
    // button existed when the text was compiled.
    Bytes       expected{HUDAction::kCommandTypeSetVisible};
    AppendObject(expected, button, button->serial);
    expected.insert(expected.end(), {HUDAction::kTagBoolean, 1, HUDAction::kEndOfCommand});
    EXPECT_EQ(CommandBytes(start), expected);
}

TEST(HUDTemplateInstanceTest, FieldsAreCopiedThroughTheirRules)
{
    TemplateHolder h;
    HUDTemplateComponent* turned = h.Add("turned", HUDElement::kKindLabel);
    turned->rotation             = 7.0f;
    // This replaces the defaults from Add, so the active bit is gone and the check below expects
    // just these three flags.
    turned->flags                = HUDElement::kFlagVisible | HUDElement::kFlagIgnoredByMouse | HUDElement::kFlagPixelSnapped;
    h.Add("back", HUDElement::kKindPicture)->rotation = -7.0f;
    h.Add("small", HUDElement::kKindPicture)->rotation = 1.0f;
    HUDTemplateComponent* slider = h.Add("slider", HUDElement::kKindSlider);
    // The value lies above the range 0 to 255 and should arrive as 255; the next slider's -3 lies
    // below 10 to 20 and should arrive as 10.
    slider->sliderValue = 300, slider->sliderRangeMin = 0, slider->sliderRangeMax = 255, slider->sliderType = 1;
    HUDTemplateComponent* low = h.Add("low", HUDElement::kKindSlider);
    low->sliderValue = -3, low->sliderRangeMin = 10, low->sliderRangeMax = 20;
    // A Button is focusable by kind; the template's focusable bit changes nothing.
    h.Add("button", HUDElement::kKindButton)->flags = HUDElement::kFlagVisible;
    // The opposite of the button: the record asks for focus, but a Label does not get it.
    h.Add("label", HUDElement::kKindLabel)->flags = HUDElement::kFlagVisible | HUDElement::kFlagFocusable;
    HUDTemplateComponent* list = h.Add("list", HUDElement::kKindList);
    // Template list flags and live list flags are separate sets. Disabled toggling comes out as
    // the single-selection-without-toggle flag, and plain single selection must stay clear, as
    // this record does not set it.
    list->listFlags = HUDTemplateComponent::kListSelectionDisabled | HUDTemplateComponent::kListTogglingDisabled | HUDTemplateComponent::kListMouseWheel;
    h.Add("open", HUDElement::kKindList)->listFlags = HUDTemplateComponent::kListSingleSelection | HUDTemplateComponent::kListFingerScrolling;
    HUDTemplateComponent* check = h.Add("check", HUDElement::kKindCheck);
    check->checkState           = 1;
    check->text                 = "tick";
    HUDTemplateComponent* edit  = h.Add("edit", HUDElement::kKindEdit);
    edit->editSecure = 1, edit->text = "secret", edit->origin = 5, edit->backgroundColor = 0x12345678u;

    HUDTree tree;
    ASSERT_TRUE(tree.NewTemplateInstance(h.t, "p"));
    HUDElement* c = tree.FindComponent("p.turned");
    // One full turn is taken off: 7.0 - 6.2831855 is about 0.717. The picture at -7.0 gains a turn
    // and ends near -0.717, while 1.0 is kept exactly.
    EXPECT_FLOAT_EQ(c->rotation, 7.0f - 6.2831855f);
    // Focusability is masked out here because it is decided by kind and checked separately below.
    EXPECT_EQ(c->flags & ~uint32_t(HUDElement::kFlagFocusable),
              uint32_t(HUDElement::kFlagVisible | HUDElement::kFlagIgnoredByMouse | HUDElement::kFlagPixelSnapped));
    EXPECT_FLOAT_EQ(tree.FindComponent("p.back")->rotation, -7.0f + 6.2831855f);
    EXPECT_EQ(tree.FindComponent("p.small")->rotation, 1.0f);
    HUDElement* s = tree.FindComponent("p.slider");
    EXPECT_EQ(s->sliderValue, 255);
    EXPECT_EQ(s->progressType, 1);
    EXPECT_EQ(tree.FindComponent("p.low")->sliderValue, 10);
    EXPECT_NE(tree.FindComponent("p.button")->flags & HUDElement::kFlagFocusable, 0u);
    EXPECT_EQ(tree.FindComponent("p.label")->flags & HUDElement::kFlagFocusable, 0u);
    HUDElement* l = tree.FindComponent("p.list");
    EXPECT_NE(l->kindFlags & HUDElement::kListFlagSelectionDisabled, 0);
    EXPECT_NE(l->kindFlags & HUDElement::kListFlagSingleSelectionNoToggle, 0);
    EXPECT_NE(l->kindFlags & HUDElement::kListFlagMouseWheel, 0);
    EXPECT_EQ(l->kindFlags & HUDElement::kListFlagSingleSelection, 0);
    HUDElement* o = tree.FindComponent("p.open");
    EXPECT_EQ(o->kindFlags & (HUDElement::kListFlagSelectionDisabled | HUDElement::kListFlagSingleSelectionNoToggle), 0);
    EXPECT_NE(o->kindFlags & HUDElement::kListFlagSingleSelection, 0);
    EXPECT_NE(o->kindFlags & HUDElement::kListFlagFingerScrolling, 0);
    HUDElement* k = tree.FindComponent("p.check");
    // The same bit serves two kinds: on a Check it is the checked state, on an Edit it marks
    // secure text. The record's checkState of 1 is not carried over, whereas editSecure is.
    EXPECT_EQ(k->kindFlags & HUDElement::kKindFlagState, 0); // starts unchecked
    EXPECT_EQ(k->text, String("tick"));
    HUDElement* e = tree.FindComponent("p.edit");
    EXPECT_NE(e->kindFlags & HUDElement::kKindFlagState, 0); // secure
    EXPECT_EQ(e->text, String("secret"));
    EXPECT_EQ(e->origin, 5);
    EXPECT_EQ(e->backgroundColor, 0x12345678u);
}

TEST(HUDTemplateInstanceTest, CommandTextsCompileToCommandBytes)
{
    // Copies the float's bytes in the machine's own order, as the command buffer is expected to
    // hold them.
    auto f32 = [](float v) {
        uint8_t b[4];
        std::memcpy(b, &v, 4);
        return Bytes(b, b + 4);
    };
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // "menu." and these make tags of 1023 and 1024 characters.
    const std::string fits(1018, 'n'), tooLong(1019, 'm');
    // One command text with the exact bytes it should compile to; the reason is printed when they
    // differ.
    struct Case
    {
        std::string text;
        Bytes       bytes; // empty: the component's own pointer is appended by the test
        const char* why;
    };
    // A broken argument ends the command but keeps what was read before it, and the end byte still
    // follows. In "<7><7,3> -4x" the payload is the three characters " -4", giving -4; the "x"
    // left over is no '<', so reading stops. A string's stored length counts its closing zero, so
    // "abc" has length 4. Only the type 300, too large for a byte, leaves the buffer empty.
    const Case cases[] = {
        {"<12><3,1>1<1,4>2.50", cat({{12, HUDAction::kTagBoolean, 1, HUDAction::kTagNumber}, f32(2.5f), {0xFF}}), "header, boolean, number"},
        {"plain", {0, 0xFF}, "no header: type 0"},
        {"<7><7,3> -4x", cat({{7, HUDAction::kTagNumber}, f32(-4.0f), {0xFF}}), "type 7 is a number, read leniently"},
        {"<7><1,3>1-2", {7, 0xFF}, "a number the parser refuses pushes nothing"},
        {"<7><2,3>abc", {7, HUDAction::kTagString, 4, 0, 0, 0, 'a', 'b', 'c', 0, 0xFF}, "string"},
        {"<7><3,0>", {7, HUDAction::kTagBoolean, 0, 0xFF}, "no digits: false"},
        {"<7><8,2>12", {7, HUDAction::kTagRuntime, 12, 0xFF}, "runtime value"},
        {"<7><9,2>zz<3,1>1", {7, HUDAction::kTagBoolean, 1, 0xFF}, "an unknown type is skipped"},
        {"<7><3,5>1", {7, 0xFF}, "a payload past the end ends the command"},
        {"<7>x<3,1>1", {7, 0xFF}, "no '<' where an argument begins"},
        {"<7><3 1>1", {7, 0xFF}, "no ','"},
        {"<7><3,1", {7, 0xFF}, "no '>'"},
        {"<7", {7, 0xFF}, "a header without '>'"},
        {"<300><3,1>1", {}, "a type no byte holds is no command"},
    };
    TemplateHolder h;
    h.Add("button", HUDElement::kKindButton);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    {
        // Counting from 100 gives each case its own action name of equal length, c100 to c113.
        names.push_back("c" + std::to_string(100 + i));
        h.Action(names.back().c_str(), {cases[i].text.c_str()});
    }
    // Covers object lookups that succeed and fail. The action also names itself, which works only
    // if actions are created before their commands are compiled.
    h.Action("named", {"<3><4,6>button<4,7>nothing<6,5>named<5,1>x"});
    const std::string fitting = "<3><4,1018>" + fits, refused = "<3><4,1019>" + tooLong;
    h.Action("long", {fitting.c_str(), refused.c_str()});
    HUDTree     tree;
    // Both long-named labels are made by hand under the tag the command should look up. A null
    // result for the longer one therefore comes from its length, not from a missing component.
    HUDElement* fitted = tree.NewComponent(HUDElement::kKindLabel, ("menu." + fits).c_str());
    ASSERT_NE(fitted, nullptr);
    ASSERT_NE(tree.NewComponent(HUDElement::kKindLabel, ("menu." + tooLong).c_str()), nullptr);
    ASSERT_TRUE(tree.NewTemplateInstance(h.t, "menu"));
    for (uint32_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(CommandBytes(tree.FindAction(("menu." + names[i]).c_str())), cases[i].bytes) << cases[i].why;

    HUDElement* button = tree.FindComponent("menu.button");
    HUDAction*  named  = tree.FindAction("menu.named");
    // Follows the text argument by argument: the button, a null for "nothing", the action itself,
    // and a null for the type 5 argument "x". A failed lookup still takes its place, so later
    // arguments do not shift.
    Bytes       expected{3};
    AppendObject(expected, button, button->serial);
    AppendObject(expected, nullptr, 0);
    AppendObject(expected, named, named->GetSerial());
    AppendObject(expected, nullptr, 0);
    expected.push_back(0xFF);
    EXPECT_EQ(CommandBytes(named), expected);
    // A tag past the 1023 characters of the name buffer names nothing, even one that exists.
    Bytes longs{3};
    AppendObject(longs, fitted, fitted->serial);
    // The end byte closes the first command and 3 is the type of the second: the commands of one
    // action lie back to back in one buffer.
    longs.insert(longs.end(), {0xFF, 3});
    AppendObject(longs, nullptr, 0);
    longs.push_back(0xFF);
    EXPECT_EQ(CommandBytes(tree.FindAction("menu.long")), longs);
}

TEST(HUDTemplateInstanceTest, MembersAreLinkedAndSortedOnceCreated)
{
    TemplateHolder h;
    // Keys sort shorter first: "b", "aa", "ab", "ac".
    h.Add("b", HUDElement::kKindContainer)->zOrder  = 5;
    h.Add("aa", HUDElement::kKindContainer)->zOrder = 1;
    h.Add("ab", HUDElement::kKindPicture, "b")->zOrder = 9;
    h.Add("ac", HUDElement::kKindPicture, "b")->zOrder = 2;
    // Ties with "aa" at z order 1, to show that sorting keeps equal members in their earlier
    // order.
    h.Add("ad", HUDElement::kKindPicture)->zOrder  = 1;
    HUDTree tree;
    ASSERT_TRUE(tree.NewTemplateInstance(h.t, "s"));
    // Sorting must be switched on again when the call returns, with the lists below already in
    // order.
    EXPECT_FALSE(tree.IsSortingSuspended());
    const auto& roots = tree.GetRootComponents();
    ASSERT_EQ(roots.GetCount(), 3u);
    // Equal z orders keep the table's order.
    EXPECT_EQ(roots[0], tree.FindComponent("s.aa"));
    EXPECT_EQ(roots[1], tree.FindComponent("s.ad"));
    EXPECT_EQ(roots[2], tree.FindComponent("s.b"));
    HUDElement* b = tree.FindComponent("s.b");
    ASSERT_EQ(b->children.GetCount(), 2u);
    // Ascending z order within the container as well: "ac" at 2 comes before "ab" at 9, although
    // "ab" was added first.
    EXPECT_EQ(b->children[0], tree.FindComponent("s.ac"));
    EXPECT_EQ(b->children[1], tree.FindComponent("s.ab"));
}

TEST(HUDTemplateInstanceTest, APrefixUsedTwiceAppendsToWhatIsThere)
{
    TemplateHolder h;
    BuildMenu(h);
    HUDTree tree;
    ASSERT_TRUE(tree.NewTemplateInstance(h.t, "menu"));
    const Bytes once = CommandBytes(tree.FindAction("menu.press"));
    // Capturing starts after the first instance, so the messages found below belong to the second
    // call.
    LogCapture  log;
    // The call still succeeds although each tag is taken: creation is refused and logged, and the
    // existing objects stay.
    ASSERT_TRUE(tree.NewTemplateInstance(h.t, "menu"));
    EXPECT_TRUE(log.Contains("Could not create component : tag 'menu.button' already in use"));
    EXPECT_TRUE(log.Contains("Could not create action : tag 'menu.press' already in use"));
    EXPECT_TRUE(log.Contains("Could not create timer : tag 'menu.tick' already in use"));
    EXPECT_EQ(tree.GetComponents().GetCount(), 3u);
    EXPECT_EQ(tree.GetActions().GetCount(), 2u);
    // The second pass finds the existing "press" by its tag and compiles the command onto the end
    // of its buffer. The label is the same object both times, so the result is the first bytes
    // twice over.
    Bytes twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(CommandBytes(tree.FindAction("menu.press")), twice);
}

TEST(HUDTemplateInstanceTest, DestroyingAnInstanceTakesEveryMemberOfItsPrefix)
{
    TemplateHolder h;
    BuildMenu(h);
    HUDTree tree;
    ASSERT_TRUE(tree.NewTemplateInstance(h.t, "menu"));
    // "menus" begins with "menu", so a match on the bare prefix without the dot would wrongly take
    // this instance too.
    ASSERT_TRUE(tree.NewTemplateInstance(h.t, "menus"));
    // Made by hand, not from the template, yet it goes with the instance because membership is
    // decided by the tag alone.
    ASSERT_NE(tree.NewComponent(HUDElement::kKindLabel, "menu.extra"), nullptr);
    ASSERT_NE(tree.NewComponent(HUDElement::kKindLabel, "menus.x"), nullptr);
    // An action whose tag is the prefix itself, with no dot after it, is not a member and has to
    // stay.
    ASSERT_NE(tree.NewAction("menu"), nullptr);
    tree.DestroyTemplateInstance("menu");
    for (const char* gone : {"menu.panel", "menu.button", "menu.label", "menu.extra"}) EXPECT_EQ(tree.FindComponent(gone), nullptr) << gone;
    EXPECT_EQ(tree.FindAction("menu.press"), nullptr);
    EXPECT_EQ(tree.FindTimer("menu.tick"), nullptr);
    EXPECT_NE(tree.FindComponent("menus.x"), nullptr);
    EXPECT_NE(tree.FindComponent("menus.button"), nullptr);
    EXPECT_NE(tree.FindAction("menu"), nullptr);
    // Of 3 + 3 + 2 = 8 components, the four under "menu." are gone. Of 2 + 2 + 1 = 5 actions two
    // are gone, and one of the two timers remains.
    EXPECT_EQ(tree.GetComponents().GetCount(), 4u);
    EXPECT_EQ(tree.GetActions().GetCount(), 3u);
    EXPECT_EQ(tree.GetTimers().GetCount(), 1u);

    // A null template or a null prefix is refused with false, and the component count below shows
    // that no component was added on the way.
    EXPECT_FALSE(tree.NewTemplateInstance(nullptr, "x"));
    EXPECT_FALSE(tree.NewTemplateInstance(h.t, nullptr));
    EXPECT_EQ(tree.GetComponents().GetCount(), 4u);
}
