/*
 * Tests the HUD template resource against real files in a temporary data directory. Byte images
 * are either built with the writer, version by version, or produced by the template's own Save;
 * the resource factory then loads them by name, and the tests inspect the resulting component,
 * action and timer tables along with the captured log. Other cases edit a template in memory and
 * check how records leave their tables and give back the references they hold. Resources made
 * without a file stand in for textures, fonts, movies and maps, and must exist before a load so
 * that the factory can find them by name.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include "EngineCore/HighLevel/HUD/HUDTemplate.h"
#include "EngineCore/Kernel/ResourceRefList.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXFont.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"
#include "HUDTemplateFileWriter.h"
#include "support/CostRatio.h"
#include "support/KernelDeviceFixture.h"
#include "support/LogCapture.h"

namespace
{
typedef HUDTemplateFileWriter Writer;

// Adds HUD file helpers to the device fixture. Tests reach templates through the factory, so what
// they check includes the name guard, the path building and the warnings around the reader.
class HUDTemplateTest : public KernelDeviceFixture
{
protected:
    void SetUp() override
    {
        KernelDeviceFixture::SetUp();
        // An output file stream does not create directories, so the folder must exist before
        // WriteFile opens anything in it.
        std::filesystem::create_directories(dir.File("Resources/HUD"));
    }
    void TearDown() override
    {
        // The references kept by Named are given back before the base fixture is torn down.
        // Templates are not tracked here: a test releases its own.
        for (Resource* r : held) r->Release();
        held.clear();
        KernelDeviceFixture::TearDown();
    }
    // A named resource that the factory hands out without a file.
    template <typename T>
    T* Named(uint32_t kind, const char* name)
    {
        // The reference returned here belongs to the fixture. A test that stores the pointer in a
        // record must call AddRef for that record, because the record releases its own references
        // later.
        Resource* r = factory->NewResource(kind, String(name));
        EXPECT_NE(r, nullptr) << name;
        held.push_back(r);
        return static_cast<T*>(r);
    }
    void WriteFile(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        // Binary mode keeps the bytes unchanged on platforms that translate line ends. An existing
        // file is replaced, which the reload test relies on, and the stream closes on return, so
        // the bytes are on disk before a load starts.
        std::ofstream out(dir.File("Resources/HUD/" + name + ".hud"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    std::vector<uint8_t> ReadFile(const std::string& name)
    {
        std::ifstream in(dir.File("Resources/HUD/" + name + ".hud"), std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Gives the caller a reference to release, or null when the load fails. The cast is unchecked
    // and rests on asking for the HUD type.
    HUDTemplate* Load(const char* name) { return static_cast<HUDTemplate*>(factory->GetResource(kResourceTypeHUD, String(name))); }
    static const HUDTemplateComponent* Component(const HUDTemplate* t, const char* name)
    {
        // The table returns a pointer to its slot, not the record itself, and null for an unknown
        // name; the extra step turns both cases into a plain record pointer.
        HUDTemplateComponent* const* r = t->GetComponents().Get(String(name));
        return r ? *r : nullptr;
    }
    static bool Logged(const LogCapture& log, char level, uint32_t channel, const std::string& text)
    {
        // Level, channel and the whole text must match, so a changed wording in the log fails the
        // tests that use this. For a part of a line they use ContainsSubstring.
        for (const LogCapture::Entry& e : log.Entries())
            if (e.level == level && e.channel == channel && e.text == text) return true;
        return false;
    }

    std::vector<Resource*> held;
};

// A file of `version` holding one entry of `type` named "x", then a Container named "zz" whose
// fields show that the reader kept its place; an action and a timer.
std::vector<uint8_t> OneEntryFile(uint8_t version, uint8_t type)
{
    Writer w;
    w.Header(version);
    // Begin and End bracket one section. The four sections come in a fixed order: start action,
    // components, actions, timers.
    w.Begin();
    w.Text("go");
    w.End();
    w.Begin();
    // The component count is 32 bits wide, while the action, command and timer counts below are 16
    // bits wide.
    w.U32(2);
    w.Common(version, "x", type);
    // The kind's own fields follow the common ones directly, with no length between them. A reader
    // that takes one byte too many or too few here misreads the entry that comes next.
    w.KindPart(version, type);
    // A container's entry ends with its common fields, so no kind part is written for it.
    w.Common(version, "zz", HUDElement::kKindContainer, "x");
    w.End();
    w.Begin();
    w.U16(1);
    w.Text("go");
    // Two commands are announced and the second is empty. The reader has to consume it to stay in
    // step, yet the loaded action ends up with one command.
    w.U16(2);
    w.Text("<12>");
    w.Text("");
    // The extra text exists from version 9 on. Written into an older layout, it would be read as
    // the start of the next field.
    if (version >= 9) w.Text("extra");
    w.End();
    w.Begin();
    w.U16(1);
    w.Text("t");
    w.U32(1500);
    w.Text("go");
    w.End();
    return w.bytes;
}
} // namespace

// Fills one record of each listed kind, saves the template and compares the loaded copy field by
// field. A field added to the file format needs a value here that differs from its default, and a
// comparison below, or a lost field would go unnoticed.
TEST_F(HUDTemplateTest, SavedTemplatesLoadBackWithEveryKindAndResource)
{
    GFXTexture*   bg     = Named<GFXTexture>(kResourceTypeTexture, "bg");
    GFXTexture*   icon   = Named<GFXTexture>(kResourceTypeTexture, "icon");
    GFXFont*      font   = Named<GFXFont>(kResourceTypeFont, "font");
    MOVMovie*     movie  = Named<MOVMovie>(kResourceTypeMovie, "movie");
    GFXRenderMap* rmap   = Named<GFXRenderMap>(kResourceTypeRenderMap, "rmap");
    GFXPixelMap*  pmap   = Named<GFXPixelMap>(kResourceTypePixelMap, "pmap");
    HUDTemplate*  source = static_cast<HUDTemplate*>(HUDTemplate::Create());
    ASSERT_NE(source, nullptr);
    source->SetName(String("round"));
    const uint8_t kinds[] = {1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 14, 15};
    // Counts the records from 1 to 12 so that opacity, depth, position and colour differ between
    // them: the first record gets opacity 101 and the last 112. Mixing up two records would then
    // show in the comparison.
    uint32_t      n       = 0;
    for (uint8_t kind : kinds)
    {
        const std::string     name = "k" + std::to_string(kind);
        HUDTemplateComponent* r    = source->NewComponentRecord(String(name.c_str()), kind);
        ASSERT_NE(r, nullptr);
        ++n;
        // The first record is the root and the others name it as their container. The name must
        // belong to an existing component, because saving replaces an unknown container with none.
        r->containerName = kind == 1 ? "" : "k1";
        r->origin = 3, r->opacity = uint8_t(100 + n), r->fillMode = 2, r->blendMode = 1, r->shapeType = 2, r->zOrder = uint8_t(n);
        r->flags = 0x7B, r->position = Vector2(0.1f * n, -0.2f), r->size = Vector2(0.5f, 0.25f), r->rotation = 1.5f;
        r->shapeRoundRectangleCornerRadius = 0.125f;
        // Only the record of kind 2 gets this distinctive colour; the byte search after the save
        // looks for it.
        r->backgroundColor = kind == 2 ? 0xA1B2C3D4u : 0x01020300u + n, r->foregroundColor = 0x10203040u, r->borderColor = 0x50607080u;
        // The pointer is assigned directly, so the reference must be added by hand. One AddRef
        // goes with each field that holds a resource, even when two fields of a record hold the
        // same one.
        r->backgroundImage = bg, bg->AddRef();
        r->backgroundImageUVOffset = Vector2(0.5f, 0.75f), r->backgroundImageUVScale = Vector2(2.0f, 4.0f);
        r->backgroundImageAddressingMode[0] = 0, r->backgroundImageAddressingMode[1] = 2;
        r->gainFocusActionName = "g", r->looseFocusActionName = "l", r->mouseEnterActionName = "e", r->mouseLeaveActionName = "m";
        r->text = String(("text " + name).c_str());
        r->textHeight = 0.5f, r->textLetterSpacing = 0.01f, r->textLineSpacing = 0.02f;
        r->textCase = 1, r->textEncoding = 1, r->textDirection = 1, r->textAlignment[0] = 2, r->textAlignment[1] = 4;
        // Fonts, icons, movies and maps are set just on the kinds listed for them, because the
        // comparison checks these pointers on every record. Elsewhere both sides are expected to
        // be null.
        if (kind == 2 || kind == 3 || kind == 4 || kind == 6 || kind == 15) r->font = font, font->AddRef();
        // From here on, plain values are set on every record whatever its kind. Those that belong
        // to one kind's part are compared for that kind alone.
        r->editSecure = 1, r->checkState = 1;
        r->onClickActionName = "c", r->onClickedActionName = "cd", r->onChangedActionName = "ch";
        r->onCheckedActionName = "on", r->onUncheckedActionName = "off", r->onSelectionChangedActionName = "sel";
        if (kind == 15) r->checkedIcon = icon, r->uncheckedIcon = bg, icon->AddRef(), bg->AddRef();
        // The negative slider value and minimum show that signs survive the file, and 300 does not
        // fit in a single byte.
        r->progressValue = 77, r->progressType = 2, r->sliderType = 1, r->sliderValue = -5, r->sliderRangeMin = -10, r->sliderRangeMax = 300;
        if (kind == 11) r->thumbImage = icon, icon->AddRef();
        if (kind == 7) r->movie = movie, movie->AddRef();
        if (kind == 12) r->renderMap = rmap, rmap->AddRef();
        if (kind == 14) r->pixelMap = pmap, pmap->AddRef();
        r->listFlags = 0x2D, r->listTextLeftMargin = 0.03f, r->listTextRightMargin = 0.04f, r->listItemsHeight = 0.2f;
        if (kind == 3)
        {
            r->listItemsBackgroundImage = icon, r->listItemsBackgroundImageSelected = bg, icon->AddRef(), bg->AddRef();
            for (GFXTexture*& image : r->listScrollBarImages) image = icon, icon->AddRef();
        }
        // The seven list colours get the values 1 to 7 in field order, which lets one loop check
        // them later and exposes two swapped fields.
        r->listItemsBackgroundColorOdd = 1, r->listItemsBackgroundColorEven = 2, r->listItemsBackgroundColorSelected = 3;
        r->listItemsForegroundColorSelected = 4, r->listScrollBarBackgroundColor = 5, r->listScrollBarForegroundColor = 6;
        r->listScrollBarArrowColor = 7, r->listVerticalScrollBarWidth = 0.06f, r->listVerticalScrollBarArrowHeight = 0.09f;
    }
    HUDTemplateAction* action = source->NewActionRecord(String("act"));
    action->commands.Add(String("<12><3,1>1"));
    action->commands.Add(String("<2><6,3>act"));
    action->extraText = "notes";
    source->NewTimerRecord(String("tick"))->period = 1500;
    // Get returns a pointer to the table's slot, so index 0 is the record just created, not the
    // first timer of the table.
    source->GetTimers().Get(String("tick"))[0]->tickActionName = "act";
    ASSERT_TRUE(source->Save());

    // One colour byte by byte: the word's memory order, A B G R.
    const std::vector<uint8_t> file = ReadFile("round");
    // Lowest byte first: 0xA1B2C3D4 is expected as D4 C3 B2 A1. The search does not fix the
    // offset, so the layout in front of the colour may change without breaking this check.
    const uint8_t              abgr[4] = {0xD4, 0xC3, 0xB2, 0xA1};
    EXPECT_NE(std::search(file.begin(), file.end(), abgr, abgr + 4), file.end());

    HUDTemplate* loaded = Load("round");
    ASSERT_NE(loaded, nullptr);
    // A fatal check, because the loop below uses the source's indices on the loaded table as well.
    ASSERT_EQ(loaded->GetComponents().GetCount(), source->GetComponents().GetCount());
    for (uint32_t i = 0; i < source->GetComponents().GetCount(); ++i)
    {
        // Pairing by index works because the tables order their entries by key and not by arrival.
        // The key comparison below confirms the pairing for each record.
        const HUDTemplateComponent& a = *source->GetComponents().GetValueAt(i);
        const HUDTemplateComponent& b = *loaded->GetComponents().GetValueAt(i);
        SCOPED_TRACE(source->GetComponents().GetKeyAt(i).Chars());
        EXPECT_EQ(source->GetComponents().GetKeyAt(i), loaded->GetComponents().GetKeyAt(i));
        EXPECT_EQ(a.containerName, b.containerName);
        EXPECT_EQ(a.type, b.type);
        EXPECT_EQ(a.origin, b.origin);
        EXPECT_EQ(a.opacity, b.opacity);
        EXPECT_EQ(a.fillMode, b.fillMode);
        EXPECT_EQ(a.blendMode, b.blendMode);
        EXPECT_EQ(a.shapeType, b.shapeType);
        EXPECT_EQ(a.zOrder, b.zOrder);
        EXPECT_EQ(a.flags, b.flags);
        EXPECT_EQ(a.position, b.position);
        EXPECT_EQ(a.size, b.size);
        // Floats are compared for equality, with no tolerance: the file must give back the same
        // value, not a close one.
        EXPECT_EQ(a.rotation, b.rotation);
        EXPECT_EQ(a.shapeRoundRectangleCornerRadius, b.shapeRoundRectangleCornerRadius);
        EXPECT_EQ(a.backgroundColor, b.backgroundColor);
        EXPECT_EQ(a.foregroundColor, b.foregroundColor);
        EXPECT_EQ(a.borderColor, b.borderColor);
        // Comparing pointers is enough, since the factory finds the resources that Named created
        // and does not make second copies under the same name.
        EXPECT_EQ(a.backgroundImage, b.backgroundImage);
        EXPECT_EQ(a.backgroundImageUVOffset, b.backgroundImageUVOffset);
        EXPECT_EQ(a.backgroundImageUVScale, b.backgroundImageUVScale);
        EXPECT_EQ(a.backgroundImageAddressingMode[0], b.backgroundImageAddressingMode[0]);
        EXPECT_EQ(a.backgroundImageAddressingMode[1], b.backgroundImageAddressingMode[1]);
        EXPECT_EQ(a.gainFocusActionName, b.gainFocusActionName);
        EXPECT_EQ(a.looseFocusActionName, b.looseFocusActionName);
        EXPECT_EQ(a.mouseEnterActionName, b.mouseEnterActionName);
        EXPECT_EQ(a.mouseLeaveActionName, b.mouseLeaveActionName);
        EXPECT_EQ(a.font, b.font);
        EXPECT_EQ(a.checkedIcon, b.checkedIcon);
        EXPECT_EQ(a.uncheckedIcon, b.uncheckedIcon);
        EXPECT_EQ(a.thumbImage, b.thumbImage);
        EXPECT_EQ(a.movie, b.movie);
        EXPECT_EQ(a.renderMap, b.renderMap);
        EXPECT_EQ(a.pixelMap, b.pixelMap);
        const uint8_t k = a.type;
        // A list, kind 3, shares the text settings but has no text or alignment of its own, which
        // is why it is left out here and joins in the next block.
        const bool    textKind = k == 2 || k == 4 || k == 6 || k == 15;
        if (textKind)
        {
            EXPECT_EQ(a.text, b.text);
            EXPECT_EQ(a.textAlignment[0], b.textAlignment[0]);
            EXPECT_EQ(a.textAlignment[1], b.textAlignment[1]);
        }
        if (textKind || k == 3)
        {
            EXPECT_EQ(a.textHeight, b.textHeight);
            EXPECT_EQ(a.textLetterSpacing, b.textLetterSpacing);
            EXPECT_EQ(a.textLineSpacing, b.textLineSpacing);
            EXPECT_EQ(a.textCase, b.textCase);
            EXPECT_EQ(a.textEncoding, b.textEncoding);
            EXPECT_EQ(a.textDirection, b.textDirection);
        }
        if (k == 2)
        {
            EXPECT_EQ(a.onClickActionName, b.onClickActionName);
            EXPECT_EQ(a.onClickedActionName, b.onClickedActionName);
        }
        if (k == 6 || k == 11) { EXPECT_EQ(a.onChangedActionName, b.onChangedActionName); }
        if (k == 6) { EXPECT_EQ(b.editSecure, 1); }
        if (k == 15)
        {
            EXPECT_EQ(b.checkState, 1);
            EXPECT_EQ(a.onCheckedActionName, b.onCheckedActionName);
            EXPECT_EQ(a.onUncheckedActionName, b.onUncheckedActionName);
        }
        if (k == 8)
        {
            EXPECT_EQ(b.progressValue, 77);
            EXPECT_EQ(b.progressType, 2);
        }
        if (k == 11)
        {
            EXPECT_EQ(b.sliderType, 1);
            EXPECT_EQ(b.sliderValue, -5);
            EXPECT_EQ(b.sliderRangeMin, -10);
            EXPECT_EQ(b.sliderRangeMax, 300);
        }
        if (k == 3)
        {
            EXPECT_EQ(b.listFlags, 0x2D);
            EXPECT_EQ(a.listTextLeftMargin, b.listTextLeftMargin);
            EXPECT_EQ(a.listTextRightMargin, b.listTextRightMargin);
            EXPECT_EQ(a.onSelectionChangedActionName, b.onSelectionChangedActionName);
            EXPECT_EQ(a.listItemsHeight, b.listItemsHeight);
            EXPECT_EQ(b.listItemsBackgroundImage, icon);
            EXPECT_EQ(b.listItemsBackgroundImageSelected, bg);
            for (GFXTexture* image : b.listScrollBarImages) EXPECT_EQ(image, icon);
            const uint32_t colors[] = {b.listItemsBackgroundColorOdd,      b.listItemsBackgroundColorEven, b.listItemsBackgroundColorSelected,
                                       b.listItemsForegroundColorSelected, b.listScrollBarBackgroundColor, b.listScrollBarForegroundColor,
                                       b.listScrollBarArrowColor};
            // Slot c must hold c + 1, matching the values 1 to 7 assigned to the source in the
            // same order.
            for (uint32_t c = 0; c < 7; ++c) EXPECT_EQ(colors[c], c + 1);
            EXPECT_EQ(a.listVerticalScrollBarWidth, b.listVerticalScrollBarWidth);
            EXPECT_EQ(a.listVerticalScrollBarArrowHeight, b.listVerticalScrollBarArrowHeight);
        }
    }
    // The source was never given a start action, so an empty name has to survive the round trip
    // too.
    EXPECT_EQ(loaded->GetStartActionName(), String());
    ASSERT_EQ(loaded->GetActions().GetCount(), 1u);
    const HUDTemplateAction& act = *loaded->GetActions().GetValueAt(0);
    ASSERT_EQ(act.commands.GetCount(), 2u);
    EXPECT_EQ(act.commands[0], String("<12><3,1>1"));
    EXPECT_EQ(act.commands[1], String("<2><6,3>act"));
    EXPECT_EQ(act.extraText, String("notes"));
    ASSERT_EQ(loaded->GetTimers().GetCount(), 1u);
    EXPECT_EQ(loaded->GetTimers().GetValueAt(0)->period, 1500u);
    EXPECT_EQ(loaded->GetTimers().GetValueAt(0)->tickActionName, String("act"));
    loaded->Release();
    source->Release();
}

// Writes one entry per version and kind, then checks that fields the version has carry the
// writer's values and the rest carry defaults. Each condition names the first version that stores
// the field. Take a version 4 file: its corner radius is the stored 0.2, but its origin is the
// default 0, because origin starts at version 5.
TEST_F(HUDTemplateTest, EveryVersionReadsItsOwnLayoutWithTheDefaultsOfWhatItLacks)
{
    const uint8_t kinds[] = {HUDElement::kKindButton, HUDElement::kKindList, HUDElement::kKindLabel, HUDElement::kKindEdit, HUDElement::kKindCheck};
    for (uint8_t version = 0; version <= 12; ++version)
        for (uint8_t kind : kinds)
        {
            SCOPED_TRACE("version " + std::to_string(version) + " kind " + std::to_string(kind));
            // A name of its own for each pair means that no load can be answered by a template
            // loaded for another pair.
            const std::string name = "v" + std::to_string(version) + "k" + std::to_string(kind);
            WriteFile(name, OneEntryFile(version, kind));
            HUDTemplate* t = Load(name.c_str());
            ASSERT_NE(t, nullptr);
            const HUDTemplateComponent* x    = Component(t, "x");
            const HUDTemplateComponent* tail = Component(t, "zz");
            ASSERT_NE(x, nullptr);
            // The entry after it was read from its first byte: the layout was right.
            ASSERT_NE(tail, nullptr);
            // These tail fields are at the two ends of what matters: type and container come early
            // in the lookup of a misplaced entry, and the border colour shows that its later
            // fields line up as well.
            EXPECT_EQ(tail->type, HUDElement::kKindContainer);
            EXPECT_EQ(tail->containerName, String("x"));
            EXPECT_EQ(tail->borderColor, Writer::kBorder);
            EXPECT_EQ(x->flags, Writer::kFlags);
            EXPECT_EQ(x->position, Vector2(0.1f, 0.2f));
            EXPECT_EQ(x->rotation, 0.5f);
            EXPECT_EQ(x->zOrder, 3);
            EXPECT_EQ(x->backgroundColor, Writer::kBackground);

            // Common fields of later versions.
            EXPECT_EQ(x->origin, version >= 5 ? 2 : 0);
            EXPECT_EQ(x->blendMode, version >= 7 ? 2 : 0);
            EXPECT_EQ(x->shapeRoundRectangleCornerRadius, version >= 4 ? 0.2f : 0.05f);
            EXPECT_EQ(x->backgroundImageUVOffset, version >= 11 ? Vector2(0.25f, 0.5f) : Vector2(0.0f, 0.0f));
            // The default scale is 1, not 0, so an image from an older file is drawn unscaled. The
            // offset defaults to 0.
            EXPECT_EQ(x->backgroundImageUVScale, version >= 11 ? Vector2(2.0f, 3.0f) : Vector2(1.0f, 1.0f));
            // The stored modes are 0 and 2 and the default is 1 for both axes, so neither stored
            // value can be mistaken for the default.
            EXPECT_EQ(x->backgroundImageAddressingMode[0], version >= 11 ? 0 : 1);
            EXPECT_EQ(x->backgroundImageAddressingMode[1], version >= 11 ? 2 : 1);
            EXPECT_EQ(x->gainFocusActionName, String(version >= 2 ? "gain" : ""));
            EXPECT_EQ(x->mouseLeaveActionName, String(version >= 2 ? "leave" : ""));

            // The text settings.
            EXPECT_EQ(x->textLineSpacing, version >= 8 ? 0.3f : 0.05f);
            // Encoding and direction entered the format one version apart: a version 11 file has
            // the first and still takes the default for the second.
            EXPECT_EQ(x->textEncoding, version >= 11 ? 1 : 0);
            EXPECT_EQ(x->textDirection, version >= 12 ? 1 : 0);
            // A list stores the text settings checked above, but no text or alignment, so these
            // two checks would have nothing to compare with.
            if (kind != HUDElement::kKindList)
            {
                EXPECT_EQ(x->text, String("hi"));
                EXPECT_EQ(x->textAlignment[1], 2);
            }
            if (kind == HUDElement::kKindButton)
            {
                // The two click actions did not arrive together. Files of versions 1 and 2 hold
                // the clicked action alone, and version 0 holds neither.
                EXPECT_EQ(x->onClickActionName, String(version >= 3 ? "click" : ""));
                EXPECT_EQ(x->onClickedActionName, String(version >= 1 ? "clicked" : ""));
            }
            if (kind == HUDElement::kKindEdit)
            {
                EXPECT_EQ(x->editSecure, version >= 12 ? 1 : 0);
                EXPECT_EQ(x->onChangedActionName, String(version >= 1 ? "changed" : ""));
            }
            if (kind == HUDElement::kKindCheck)
            {
                EXPECT_EQ(x->checkState, version >= 12 ? 1 : 0);
                // Present since version 0, unlike the check state, so it has no condition.
                EXPECT_EQ(x->onUncheckedActionName, String("off"));
            }
            if (kind == HUDElement::kKindList)
            {
                EXPECT_EQ(x->listFlags, 0x05);
                EXPECT_EQ(x->onSelectionChangedActionName, String("selected"));
                // The seven colours entered the format together at version 6. Before that the
                // reader must supply the fixed defaults listed here, and changing one would alter
                // how old files look.
                EXPECT_EQ(x->listItemsBackgroundColorOdd, version >= 6 ? 0x01010101u : 0x444444CCu);
                EXPECT_EQ(x->listItemsBackgroundColorEven, version >= 6 ? 0x02020202u : 0x444444CCu);
                EXPECT_EQ(x->listItemsBackgroundColorSelected, version >= 6 ? 0x03030303u : 0x444444FFu);
                EXPECT_EQ(x->listItemsForegroundColorSelected, version >= 6 ? 0x04040404u : 0xFFFF00FFu);
                EXPECT_EQ(x->listScrollBarBackgroundColor, version >= 6 ? 0x05050505u : 0x000000FFu);
                EXPECT_EQ(x->listScrollBarForegroundColor, version >= 6 ? 0x06060606u : 0x666666FFu);
                EXPECT_EQ(x->listScrollBarArrowColor, version >= 6 ? 0x07070707u : 0x555555FFu);
                EXPECT_EQ(x->listVerticalScrollBarWidth, version >= 10 ? 0.07f : 0.05f);
                EXPECT_EQ(x->listVerticalScrollBarArrowHeight, version >= 10 ? 0.08f : 0.05f);
            }

            // Actions: the empty command text is dropped; the extra text from version 9.
            ASSERT_EQ(t->GetActions().GetCount(), 1u);
            const HUDTemplateAction& go = *t->GetActions().GetValueAt(0);
            // Two commands were written, "<12>" and an empty one. The check is fatal because the
            // next line reads index 0.
            ASSERT_EQ(go.commands.GetCount(), 1u);
            EXPECT_EQ(go.commands[0], String("<12>"));
            EXPECT_EQ(go.extraText, String(version >= 9 ? "extra" : ""));
            ASSERT_EQ(t->GetTimers().GetCount(), 1u);
            EXPECT_EQ(t->GetTimers().GetValueAt(0)->period, 1500u);
            EXPECT_EQ(t->GetStartActionName(), String("go"));
            t->Release();
        }
}

TEST_F(HUDTemplateTest, HeadersDecideWhetherAFileLoadsAndSectionsCutShort)
{
    LogCapture log;
    // A newer version is read as version 12 after the header's warning.
    std::vector<uint8_t> newer = OneEntryFile(12, HUDElement::kKindEdit);
    // Byte 7 of the image is the version. Only that byte changes, so the body is still a complete
    // version 12 layout and can be read as such.
    newer[7]                   = 13;
    WriteFile("newer", newer);
    HUDTemplate* t = Load("newer");
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(Logged(log, 'W', 3, "Trying to load resource file 'newer' which has been saved in a more recent format"));
    ASSERT_NE(Component(t, "zz"), nullptr);
    // This field exists from version 12 on, so finding it set shows that the file was read with
    // the newest known layout and not an older one.
    EXPECT_EQ(Component(t, "x")->editSecure, 1);
    t->Release();

    // A missing file and a foreign tag fail the load.
    EXPECT_EQ(Load("missing"), nullptr);
    EXPECT_TRUE(Logged(log, 'W', 3, "Could not load resource 'missing'"));
    std::vector<uint8_t> foreign = OneEntryFile(12, HUDElement::kKindLabel);
    // Byte 4 belongs to the tag that identifies the file type. Unlike a newer version, a wrong tag
    // is not tolerated.
    foreign[4]                   = 'Q';
    WriteFile("foreign", foreign);
    EXPECT_EQ(Load("foreign"), nullptr);
    EXPECT_TRUE(Logged(log, 'W', 3, "Could not load resource 'foreign'"));
    // A failed load must leave nothing registered, or a later request for the name would find a
    // half-made template.
    EXPECT_EQ(factory->FindResource(kResourceTypeHUD, String("foreign")), nullptr);
    // The template's own name passes the guard of every resource path, loading and saving.
    WriteFile("inside", OneEntryFile(12, HUDElement::kKindLabel));
    EXPECT_EQ(Load("HUD/../../Resources/HUD/inside"), nullptr);
    EXPECT_TRUE(log.ContainsSubstring("Refused resource name 'HUD/../../Resources/HUD/inside'"));
    HUDTemplate* escaping = static_cast<HUDTemplate*>(HUDTemplate::Create());
    escaping->SetName(String("../../escape"));
    // The guard applies to writing too: Save reports failure and the file must not appear above
    // the data directory.
    EXPECT_FALSE(escaping->Save());
    EXPECT_FALSE(std::filesystem::exists(dir.File("../escape.hud")));
    escaping->Release();

    // Sections that cannot be opened read nothing; the load still succeeds.
    Writer w;
    // The image ends after the component section. The action and timer sections do not exist at
    // all, so both tables stay empty while the first two sections keep their content.
    w.Header(12);
    w.Begin();
    w.Text("start");
    w.End();
    w.Begin();
    w.U32(1);
    w.Common(12, "only", HUDElement::kKindLabel);
    w.KindPart(12, HUDElement::kKindLabel);
    w.End();
    WriteFile("short", w.bytes);
    t = Load("short");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->GetStartActionName(), String("start"));
    EXPECT_NE(Component(t, "only"), nullptr);
    EXPECT_EQ(t->GetActions().GetCount(), 0u);
    EXPECT_EQ(t->GetTimers().GetCount(), 0u);
    t->Release();
}

TEST_F(HUDTemplateTest, CountsAndLengthsNeverReachPastTheirSection)
{
    // Huge counts over a few bytes, and a text whose length runs past its section: the reader
    // stops at the section's end and goes on with the next one.
    Writer w;
    w.Header(12);
    w.Begin();
    // A text is stored as a 32-bit length followed by its bytes. Here the length stands alone with
    // no bytes behind it, and the name has to come out empty.
    w.U32(0x7FFFFFFF); // start action name longer than its section
    w.End();
    w.Begin();
    // The count announces over four billion entries, but one complete entry and a bare name
    // follow. Reading must be limited by the bytes left in the section, not by the count.
    w.U32(0xFFFFFFFF);
    w.Common(12, "first", HUDElement::kKindContainer);
    w.Text("second");
    w.End();
    w.Begin();
    // One action with one command is really present, though both counts say 65,535. The reads
    // beyond the end must not add further actions or commands, so each count below is 1.
    w.U16(0xFFFF);
    w.Text("a");
    w.U16(0xFFFF);
    w.Text("<1>");
    w.End();
    w.Begin();
    // The last section is cut short as well, with one timer where two are announced. Finding its
    // period of 250 proves that the damage in the earlier sections did not move the reader's
    // place.
    w.U16(2);
    w.Text("t");
    w.U32(250);
    w.Text("");
    w.End();
    WriteFile("damaged", w.bytes);
    HUDTemplate* t = Load("damaged");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->GetStartActionName(), String());
    EXPECT_NE(Component(t, "first"), nullptr);
    ASSERT_EQ(t->GetActions().GetCount(), 1u);
    EXPECT_EQ(t->GetActions().GetValueAt(0)->commands.GetCount(), 1u);
    ASSERT_EQ(t->GetTimers().GetCount(), 1u);
    EXPECT_EQ(t->GetTimers().GetValueAt(0)->period, 250u);
    t->Release();
}

// Components and the other two tables treat repeated names differently: a component is renamed and
// kept, while an action or timer with a repeated or empty name is dropped.
TEST_F(HUDTemplateTest, NamesAreMadeUniqueAndDuplicatesDropped)
{
    Writer w;
    w.Header(12);
    w.Begin();
    w.Text("");
    w.End();
    w.Begin();
    w.U32(4);
    // A name already in use gets "0" appended until it is free. The second "a" becomes "a0"; the
    // third finds "a" and "a0" taken and becomes "a00"; the empty name becomes "0".
    for (const char* name : {"a", "a", "a", ""}) w.Common(12, name, HUDElement::kKindContainer);
    w.End();
    w.Begin();
    w.U16(4);
    // An empty name and a repeated one are read whole and dropped: the first of a name wins.
    for (const char* name : {"act", "", "act", "other"})
    {
        // The dropped actions are complete entries with a command and an extra text. If they were
        // skipped without being read through, "other" at the end would be lost.
        w.Text(name);
        w.U16(1);
        w.Text(std::string("<2>") + name);
        w.Text("");
    }
    w.End();
    w.Begin();
    w.U16(3);
    for (uint32_t period : {1500u, 10u, 20u})
    {
        // The periods tell the timers apart: 1500 is the first "t", 10 repeats that name, and 20
        // has an empty name. Only the first may remain.
        w.Text(period == 20u ? "" : "t");
        w.U32(period);
        w.Text("x");
    }
    w.End();
    WriteFile("names", w.bytes);
    HUDTemplate* t = Load("names");
    ASSERT_NE(t, nullptr);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < t->GetComponents().GetCount(); ++i) names.push_back(t->GetComponents().GetKeyAt(i).Chars());
    // The keys come back in sorted order, not file order: "0" was the last entry written.
    EXPECT_EQ(names, (std::vector<std::string>{"0", "a", "a0", "a00"}));
    ASSERT_EQ(t->GetActions().GetCount(), 2u);
    EXPECT_EQ(t->GetActions().GetKeyAt(0), String("act"));
    EXPECT_EQ(t->GetActions().GetValueAt(0)->commands[0], String("<2>act"));
    EXPECT_EQ(t->GetActions().GetKeyAt(1), String("other"));
    ASSERT_EQ(t->GetTimers().GetCount(), 1u);
    EXPECT_EQ(t->GetTimers().GetValueAt(0)->period, 1500u);
    t->Release();
}

TEST_F(HUDTemplateTest, ResourcesAreAskedUnderTheLoadPathAndMissingOnesWarn)
{
    // The texture is registered with its folder, while the file below asks for plain "bg". The two
    // match only if the loader puts the template's own folder in front of the name.
    GFXTexture* bg = Named<GFXTexture>(kResourceTypeTexture, "menus/bg");
    Writer      w;
    w.Header(12);
    w.Begin();
    w.Text("");
    w.End();
    w.Begin();
    w.U32(6);
    // A background image that loads, one name per kind that loads nothing, a refused name.
    auto entry = [&](const char* name, uint8_t type, const char* background) { w.Common(12, name, type, "", background); };
    entry("a", HUDElement::kKindPicture, "bg");
    entry("b", HUDElement::kKindLabel, "");
    // The label's part is written by hand so that the font name can be one that does not exist.
    // The text settings come first and the font name follows them.
    w.TextBlock(12, false);
    w.Text("nofont");
    entry("c", HUDElement::kKindMovie, "");
    w.Text("nomovie");
    entry("d", HUDElement::kKindRenderMap, "");
    w.Text("normap");
    entry("e", HUDElement::kKindPixelMap, "");
    w.Text("nopmap");
    entry("f", HUDElement::kKindPicture, "../escape");
    w.End();
    // The type's folder goes between the name's folder and its last part, so loading "menus/t"
    // opens menus/Resources/HUD/t.hud.
    std::filesystem::create_directories(dir.File("menus/Resources/HUD"));
    std::ofstream(dir.File("menus/Resources/HUD/t.hud"), std::ios::binary).write(reinterpret_cast<const char*>(w.bytes.data()), std::streamsize(w.bytes.size()));

    // A missing movie file counts as one still to arrive; a damaged one does not load.
    const std::string movieFolder = dir.File(std::string("menus/Resources/") + ResourceFactory::GetTypeFolder(kResourceTypeMovie));
    std::filesystem::create_directories(movieFolder);
    // The folder string must already end in a separator, since the file name is appended to it
    // directly. The extension comes without its dot.
    std::ofstream(movieFolder + "nomovie." + ResourceFactory::GetTypeExtension(kResourceTypeMovie, 0)) << "not a movie at all";

    // Taken before the load, so the two later comparisons show exactly what the template adds and
    // gives back, apart from the reference the fixture holds.
    const uint32_t refs = bg->GetRefCount();
    LogCapture     log;
    HUDTemplate*   t = Load("menus/t");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->GetComponents().GetCount(), 6u);
    EXPECT_EQ(Component(t, "a")->backgroundImage, bg);
    EXPECT_EQ(bg->GetRefCount(), refs + 1);
    EXPECT_EQ(Component(t, "b")->font, nullptr);
    EXPECT_EQ(Component(t, "c")->movie, nullptr);
    EXPECT_EQ(Component(t, "d")->renderMap, nullptr);
    EXPECT_EQ(Component(t, "e")->pixelMap, nullptr);
    EXPECT_EQ(Component(t, "f")->backgroundImage, nullptr);
    // The template's own warnings quote the name as it is stored in the file, without the "menus/"
    // folder that was added for the request.
    for (const char* line : {"Could not load font : 'nofont'", "Could not load movie : 'nomovie'", "Could not load rendermap : 'normap'",
                             "Could not load pixelmap : 'nopmap'", "Could not load texture : '../escape'"})
        EXPECT_TRUE(Logged(log, 'W', 3, line)) << line;
    // The guard sees the combined name, so its message contains the folder. One refused image
    // therefore leaves two lines in the log.
    EXPECT_TRUE(Logged(log, 'W', 3, "Refused resource name 'menus/../escape': it leads outside the data directory"));
    // Empty names ask for nothing and say nothing.
    EXPECT_FALSE(log.ContainsSubstring("Could not load texture : ''"));
    // Releasing the template must also release what its records hold, which brings the texture
    // back to its earlier count.
    t->Release();
    EXPECT_EQ(bg->GetRefCount(), refs);
}

TEST_F(HUDTemplateTest, SavingAndRemovingKeepTheTablesConsistent)
{
    GFXTexture*  bg   = Named<GFXTexture>(kResourceTypeTexture, "bg");
    GFXFont*     font = Named<GFXFont>(kResourceTypeFont, "font");
    const uint32_t bgRefs = bg->GetRefCount(), fontRefs = font->GetRefCount();
    HUDTemplate* t    = static_cast<HUDTemplate*>(HUDTemplate::Create());
    t->SetName(String("tree"));
    // Pairs of name and container: "root" holds "mid", which holds "leaf"; "other" stands alone;
    // "stray" names a container that does not exist.
    const char* const names[][2] = {{"root", ""}, {"mid", "root"}, {"leaf", "mid"}, {"other", ""}, {"stray", "nobody"}};
    for (const auto& n : names)
    {
        HUDTemplateComponent* r = t->NewComponentRecord(String(n[0]), HUDElement::kKindLabel);
        r->containerName        = n[1];
        r->backgroundImage = bg, bg->AddRef();
        r->font = font, font->AddRef();
    }
    // Creating a record in memory refuses a repeated or empty name with null, whereas loading a
    // file invents a free name for such a component.
    EXPECT_EQ(t->NewComponentRecord(String("root"), 1), nullptr);
    EXPECT_EQ(t->NewComponentRecord(String(), 1), nullptr);
    EXPECT_EQ(bg->GetRefCount(), bgRefs + 5);

    // A container that names no component is saved as none.
    ASSERT_TRUE(t->Save());
    HUDTemplate* loaded = Load("tree");
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(Component(loaded, "stray")->containerName, String());
    EXPECT_EQ(Component(loaded, "mid")->containerName, String("root"));
    // The loaded copy holds references to the same texture and font, so it has to go before the
    // counts below can be compared.
    loaded->Release();

    // Removing a container removes what it contains, recursively, with their resources.
    t->RemoveComponent(String("root"));
    // Of five records, "root", "mid" and "leaf" are gone, leaving "other" and "stray". The
    // reference counts must fall by three with them.
    EXPECT_EQ(t->GetComponents().GetCount(), 2u);
    EXPECT_EQ(Component(t, "leaf"), nullptr);
    EXPECT_NE(Component(t, "other"), nullptr);
    EXPECT_EQ(bg->GetRefCount(), bgRefs + 2);
    EXPECT_EQ(font->GetRefCount(), fontRefs + 2);
    t->Release();
    EXPECT_EQ(bg->GetRefCount(), bgRefs);
    EXPECT_EQ(font->GetRefCount(), fontRefs);
}

// Components nested 50,000 deep (each contained by the one before, with a cycle and a record
// hanging on it beside them) are removed, reloaded and released without a stack level per level.
TEST_F(HUDTemplateTest, TemplatesNestedFiftyThousandDeepAreRemovedReloadedAndReleased)
{
    // Deep enough that one recursive call per level could exhaust the stack, so removal, loading
    // and release have to walk the chain without recursion.
    const uint32_t deep = 50000;
    auto name = [](uint32_t i) { return String(("c" + std::to_string(i)).c_str()); };
    HUDTemplate* t = static_cast<HUDTemplate*>(HUDTemplate::Create());
    ASSERT_NE(t, nullptr);
    t->SetName(String("deep"));
    for (uint32_t i = 0; i < deep; ++i)
    {
        HUDTemplateComponent* r = t->NewComponentRecord(name(i), HUDElement::kKindContainer);
        ASSERT_NE(r, nullptr);
        // Record c0 is the root; record i names record i - 1, which makes a single chain of 50,000
        // levels.
        if (i) r->containerName = name(i - 1);
    }
    // "x" and "y" contain each other and "z" hangs on "y". No root leads to these three, and a
    // walk that does not mark its visits would circle forever.
    const char* const cycle[][2] = {{"x", "y"}, {"y", "x"}, {"z", "y"}};
    for (const auto& n : cycle) t->NewComponentRecord(String(n[0]), HUDElement::kKindLabel)->containerName = String(n[1]);
    ASSERT_TRUE(t->Save());

    // The middle of the chain goes with everything below it; the cycle stays.
    t->RemoveComponent(name(deep / 2));
    // Removing c25000 takes c25000 to c49999, which is 25,000 records. The 25,000 above it and the
    // three of the cycle remain.
    EXPECT_EQ(t->GetComponents().GetCount(), deep / 2 + 3);
    EXPECT_NE(Component(t, "c24999"), nullptr);
    EXPECT_EQ(Component(t, "c25000"), nullptr);
    EXPECT_EQ(Component(t, "c49999"), nullptr);
    // A record of the cycle takes the cycle and what hangs on it.
    t->RemoveComponent(String("x"));
    // Starting at "x", the removal reaches "y" and through it "z", and must stop on meeting "x"
    // again. The chain is not touched.
    EXPECT_EQ(t->GetComponents().GetCount(), deep / 2);
    t->Release();

    HUDTemplate* loaded = Load("deep");
    ASSERT_NE(loaded, nullptr);
    // The file was written before the removals, so the full chain and the cycle return: 50,003
    // records.
    EXPECT_EQ(loaded->GetComponents().GetCount(), deep + 3);
    ASSERT_TRUE(loaded->Reload());
    // The same count after the reload shows that the old records were replaced, not joined by
    // renamed copies.
    EXPECT_EQ(loaded->GetComponents().GetCount(), deep + 3);
    EXPECT_EQ(Component(loaded, "c49999")->containerName, String("c49998"));
    loaded->RemoveComponent(String("c0"));
    EXPECT_EQ(loaded->GetComponents().GetCount(), 3u);
    loaded->Release();
}

// Both the edit made in memory and the first file's content must be gone after a reload. The
// second file differs in version and kind so that values left over would show.
TEST_F(HUDTemplateTest, ReloadReadsTheFileAgain)
{
    WriteFile("again", OneEntryFile(12, HUDElement::kKindLabel));
    HUDTemplate* t = Load("again");
    ASSERT_NE(t, nullptr);
    t->NewComponentRecord(String("added"), 1);
    WriteFile("again", OneEntryFile(3, HUDElement::kKindButton));
    EXPECT_TRUE(t->Reload());
    EXPECT_EQ(Component(t, "added"), nullptr);
    ASSERT_NE(Component(t, "x"), nullptr);
    EXPECT_EQ(Component(t, "x")->type, HUDElement::kKindButton);
    // The first file, version 12, stored origin 2. Version 3 has no origin, so the reload must
    // restore the default and not keep the old value.
    EXPECT_EQ(Component(t, "x")->origin, 0);
    EXPECT_EQ(t->GetActions().GetCount(), 1u);
    t->Release();
}

TEST_F(HUDTemplateTest, ATemplateLoadsAndReloadsInTimeProportionalToItsComponents)
{
    // Templates of 18,750 and of 150,000 containers side by side, with as many actions and
    // timers (at most 65,535): loading, reloading and releasing the larger takes time in
    // proportion, and the larger with its names in descending order the same time as in
    // ascending order.
    auto file = [](uint32_t n, bool descending) {
        Writer w;
        w.Header(HUDTemplate::kFileVersion);
        w.Begin();
        w.Text("");
        w.End();
        w.Begin();
        w.U32(n);
        for (uint32_t k = 0; k < n; ++k)
        {
            // Ascending names run from c0 upwards; descending ones start at c149999 for the large
            // file. Both orders hold the same set of names.
            w.Common(HUDTemplate::kFileVersion, "c" + std::to_string(descending ? n - 1 - k : k), HUDElement::kKindContainer);
            w.KindPart(HUDTemplate::kFileVersion, HUDElement::kKindContainer);
        }
        w.End();
        // Actions (no command), then timers (1000 ms, no action).
        const uint32_t listed = n < 0xFFFF ? n : 0xFFFF;
        // One loop writes both sections because their entries differ only in the middle: an action
        // has a 16-bit command count, here 0, and a timer a 32-bit period. The closing empty text
        // is the action's extra text or the timer's action name.
        for (const char* prefix : {"a", "t"})
        {
            w.Begin();
            w.U16(uint16_t(listed));
            for (uint32_t k = 0; k < listed; ++k)
            {
                w.Text(prefix + std::to_string(descending ? listed - 1 - k : k));
                if (*prefix == 'a') w.U16(0);
                else w.U32(1000);
                w.Text("");
            }
            w.End();
        }
        return w.bytes;
    };
    WriteFile("small", file(18750, false));
    WriteFile("large", file(150000, false));
    WriteFile("reversed", file(150000, true));
    std::string names[2];
    auto cycle = [&](const char* name, uint32_t n, std::string* seen = nullptr) {
        // A failed fatal check inside this lambda leaves only the lambda, and the test itself goes
        // on.
        HUDTemplate* t = Load(name);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->GetComponents().GetCount(), n);
        EXPECT_TRUE(t->Reload());
        EXPECT_EQ(t->GetComponents().GetCount(), n);
        EXPECT_EQ(t->GetActions().GetCount(), n < 0xFFFF ? n : 0xFFFFu);
        EXPECT_EQ(t->GetTimers().GetCount(), n < 0xFFFF ? n : 0xFFFFu);
        // Samples every 997th key rather than all of them, which is 151 samples for 150,000
        // components. The action index is wrapped because that table holds at most 65,535 entries.
        // The text is appended, so two strings can be compared only after equally many runs.
        if (seen)
            for (uint32_t i = 0; i < n; i += 997)
                *seen += t->GetComponents().GetKeyAt(i).Chars() + std::string(" ") + t->GetActions().GetKeyAt(i % 0xFFFF).Chars() + " ";
        t->Release();
    };
    // The bound of 8 is the size ratio, 150,000 / 18,750. Work that grew with the square of the
    // count would come out near 64.
    EXPECT_TRUE(CostRatio::Within("templates of 18,750 and 150,000 components loaded, reloaded and released",
                                  [&] { cycle("small", 18750); }, [&] { cycle("large", 150000, &names[0]); }, 8.0));
    // The sizes are equal, so the ratio is 1. A table that handled keys arriving in one direction
    // more slowly than in the other would fail here.
    EXPECT_TRUE(CostRatio::Within("a template of 150,000 components named in ascending and in descending order",
                                  [&] { cycle("large", 150000); }, [&] { cycle("reversed", 150000, &names[1]); }, 1.0));
    // Equal samples mean that the same index holds the same key whichever order the file had.
    EXPECT_EQ(names[1], names[0]);
}

TEST_F(HUDTemplateTest, DependenciesFollowTheRecordsInOrderOnceEach)
{
    GFXTexture*   bg    = Named<GFXTexture>(kResourceTypeTexture, "bg");
    GFXTexture*   icon  = Named<GFXTexture>(kResourceTypeTexture, "icon");
    GFXTexture*   thumb = Named<GFXTexture>(kResourceTypeTexture, "thumb");
    GFXFont*      font  = Named<GFXFont>(kResourceTypeFont, "font");
    GFXRenderMap* rmap  = Named<GFXRenderMap>(kResourceTypeRenderMap, "rmap");
    GFXTexture*   arrow = Named<GFXTexture>(kResourceTypeTexture, "arrow");
    HUDTemplate*  t     = static_cast<HUDTemplate*>(HUDTemplate::Create());
    HUDTemplateComponent* check = t->NewComponentRecord(String("a"), HUDElement::kKindCheck);
    // The background and the unchecked icon are the same texture on purpose, which gives a
    // duplicate inside a single record.
    check->backgroundImage = bg, check->font = font, check->checkedIcon = icon, check->uncheckedIcon = bg;
    HUDTemplateComponent* list = t->NewComponentRecord(String("b"), HUDElement::kKindList);
    list->font = font, list->listItemsBackgroundImage = thumb;
    list->listScrollBarImages[HUDTemplateComponent::kScrollArrowTop]    = icon;
    list->listScrollBarImages[HUDTemplateComponent::kScrollArrowBottom] = arrow;
    HUDTemplateComponent* map = t->NewComponentRecord(String("c"), HUDElement::kKindRenderMap);
    map->renderMap            = rmap;
    // One reference for each field set above, nine in total, so bg, font and icon appear twice.
    // The release of the template at the end gives them all back.
    for (Resource* r : std::initializer_list<Resource*>{bg, font, icon, bg, font, thumb, icon, arrow, rmap}) r->AddRef();

    auto listed = [](const ResourceRefList& l) {
        std::vector<std::string> out;
        // Written as kind and name, for example "1:bg" for a texture, so a failure shows readable
        // text.
        for (uint32_t i = 0; i < l.GetCount(); ++i) out.push_back(std::to_string(l.GetAt(i).kind) + ":" + l.GetAt(i).name.Chars());
        return out;
    };
    ResourceRefList all;
    EXPECT_TRUE(t->GetDependencies(kResourceTypeAll, all, false));
    // Record "a" gives bg, font and icon, and its second bg is dropped. Record "b" adds thumb and
    // arrow, as its font and icon are already listed. Record "c" adds rmap.
    EXPECT_EQ(listed(all), (std::vector<std::string>{"1:bg", "4:font", "1:icon", "1:thumb", "1:arrow", "22:rmap"}));
    ResourceRefList fonts;
    EXPECT_TRUE(t->GetDependencies(kResourceTypeFont, fonts, false));
    EXPECT_EQ(listed(fonts), (std::vector<std::string>{"4:font"}));
    // A font is asked for its own resources, whether or not it was listed itself.
    font->SetTexture(Named<GFXTexture>(kResourceTypeTexture, "glyphs"));
    ResourceRefList withGlyphs;
    EXPECT_TRUE(t->GetDependencies(kResourceTypeAll, withGlyphs, false));
    // The glyph texture comes directly after its font, before the icon of the same record: a
    // resource's own dependencies are visited as soon as it is met.
    EXPECT_EQ(listed(withGlyphs), (std::vector<std::string>{"1:bg", "4:font", "1:glyphs", "1:icon", "1:thumb", "1:arrow", "22:rmap"}));
    ResourceRefList textures;
    EXPECT_TRUE(t->GetDependencies(kResourceTypeTexture, textures, false));
    // The font is filtered out of this list, yet its texture is in it and keeps its place in the
    // order.
    EXPECT_EQ(listed(textures), (std::vector<std::string>{"1:bg", "1:glyphs", "1:icon", "1:thumb", "1:arrow"}));
    font->SetTexture(nullptr);
    withGlyphs.Free();
    textures.Free();
    ResourceRefList modified;
    // With the last argument set, only modified resources count. Nothing is modified yet, so the
    // result is false and the list stays empty for the second call.
    EXPECT_FALSE(t->GetDependencies(kResourceTypeAll, modified, true));
    arrow->AddFlags(Resource::kFlagModified);
    EXPECT_TRUE(t->GetDependencies(kResourceTypeAll, modified, true));
    EXPECT_EQ(listed(modified), (std::vector<std::string>{"1:arrow"}));
    all.Free();
    fonts.Free();
    modified.Free();
    t->Release();
}

TEST_F(HUDTemplateTest, AFailedAllocationGivesNoTemplate)
{
    LogCapture log;
    // Makes the next allocation fail, which is the one Create needs for the template. The capture
    // is set up beforehand so that the error line is recorded.
    Memory::FailNextAllocations(1);
    EXPECT_EQ(HUDTemplate::Create(), nullptr);
    // Sets the count back to zero, so the allocations of later code are not affected even if
    // Create did not use up the failure.
    Memory::FailNextAllocations(0);
    EXPECT_TRUE(Logged(log, 'E', 0, "Not enough memory to allocate hud template"));
    EXPECT_EQ(factory->GetCreateFunction(kResourceTypeHUD), &HUDTemplate::Create);
}
