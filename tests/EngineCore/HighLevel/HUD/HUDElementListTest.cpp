/*
 * Exercises the list kind of HUDElement through a HUDTree: columns and rows, components placed in
 * cells, selection, scrolling and the geometry derived from the scroll position. The fixture gives
 * each test a fresh tree with one empty list and replaces the timer's clock by a manual one, so
 * elapsed time is exact. Scroll positions are fractions of the whole content height, and their
 * upper limit, called R here, is 1 - 1 / (rows x row height). Table-driven tests build a new tree
 * per case where leftover state would matter.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Timer.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "support/ManualClock.h"

namespace
{
class HUDElementListTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The manual clock counts microseconds and is installed before the list is made, so no
        // timer in the list starts on real time.
        ManualClock::now = 1000000000LL;
        Timer::SetClockSource(&ManualClock::Read);
        list = tree.NewComponent(HUDElement::kKindList, "list");
        ASSERT_NE(list, nullptr);
    }
    // The clock source is shared by all timers, so it is taken out again before another test runs.
    void TearDown() override { Timer::SetClockSource(nullptr); }

    void AddRows(uint32_t n)
    {
        for (uint32_t i = 0; i < n; ++i)
        {
            const int32_t expected = int32_t(list->listItems.GetCount());
            // AddListItem returns the index of the new row, which must equal the count before the
            // call. A failed ASSERT leaves only this helper, not the test that called it.
            ASSERT_EQ(list->AddListItem(String("row"), nullptr), expected);
        }
    }
    bool Registered(const HUDElement* e) const { return tree.IsComponentRegistered(e); }
    // Find takes a pointer to a non-const element, hence the cast; the element itself is only
    // compared by address.
    bool IsRoot(const HUDElement* e) const { return tree.GetRootComponents().Find(const_cast<HUDElement*>(e)) != Array<HUDElement*>::kInvalidIndex; }

    HUDTree     tree;
    HUDElement* list = nullptr;
};

TEST_F(HUDElementListTest, ColumnsAndRowsPadTheirCellsAndIgnoreWhatIsOutOfRange)
{
    // A new list already has one column, so the first one added gets index 1 and two additions
    // make three.
    EXPECT_EQ(list->AddListColumn(), 1);
    EXPECT_EQ(list->AddListColumn(), 2);
    list->SetListColumnWidth(1, 0.25f);
    list->SetListColumnTextAlignment(2, HUDElement::kAlignRight, HUDElement::kAlignTop);
    list->SetListColumnWidth(3, 0.5f); // beyond the count: nothing
    list->SetListColumnTextAlignment(3, 1, 1);
    ASSERT_EQ(list->listColumns.GetCount(), 3u);
    EXPECT_EQ(list->listColumns[0].width, 1.0f);
    EXPECT_EQ(list->listColumns[1].width, 0.25f);
    EXPECT_EQ(list->listColumns[2].textAlignment[0], HUDElement::kAlignRight);
    EXPECT_EQ(list->listColumns[2].textAlignment[1], HUDElement::kAlignTop);

    GFXTexture* icon = VEK_NEW(GFXTexture, kMemoryTagTextures);
    EXPECT_EQ(list->AddListItem(String("first"), icon), 0);
    EXPECT_EQ(icon->GetRefCount(), 2u);
    EXPECT_EQ(list->AddListItem(String("second"), nullptr), 1);
    // This reference points into the row array, so it is taken after both rows are added and not
    // used once row 0 is removed.
    const HUDListItem& row = list->listItems[0];
    EXPECT_TRUE(row.texts[0] == "first");
    EXPECT_EQ(row.icons[0], icon);
    // A new row starts with one cell in each array even though the list has three columns; further
    // cells appear when they are first set.
    ASSERT_EQ(row.children.GetCount(), 1u);
    EXPECT_EQ(row.children[0], nullptr);

    // Each of the three arrays pads on its own.
    list->SetListItemText(0, 3, String("d"));
    EXPECT_EQ(row.texts.GetCount(), 4u);
    EXPECT_TRUE(row.texts[2].IsEmpty());
    EXPECT_TRUE(row.texts[3] == "d");
    EXPECT_EQ(row.icons.GetCount(), 1u);
    list->SetListItemIcon(0, 2, icon);
    EXPECT_EQ(row.icons.GetCount(), 3u);
    EXPECT_EQ(row.icons[1], nullptr);
    // The count is one for the test, one for cell 0 and one for cell 2: each cell holds its own
    // reference, even to the same texture.
    EXPECT_EQ(icon->GetRefCount(), 3u);
    list->SetListItemIcon(0, 2, icon); // the held one: nothing
    EXPECT_EQ(icon->GetRefCount(), 3u);
    HUDElement* cell = tree.NewComponent(HUDElement::kKindLabel, nullptr);
    list->SetListItemChild(0, 1, cell);
    EXPECT_EQ(row.children.GetCount(), 2u);
    EXPECT_EQ(row.children[1], cell);
    EXPECT_EQ(cell->container, list);
    EXPECT_FALSE(IsRoot(cell));

    // Rows at or beyond the count, and columns above the cell limit, change nothing.
    list->SetListItemText(2, 0, String("x"));
    list->SetListItemIcon(2, 0, icon);
    list->SetListItemChild(2, 0, cell);
    // The first column above the limit tests the boundary. The largest 32-bit value used for the
    // icon tests overflow: adding one to it gives 0, so a size worked out before the limit check
    // would look harmless.
    list->SetListItemText(1, HUDElement::kMaxListCellColumn + 1, String("x"));
    list->SetListItemIcon(1, 0xFFFFFFFFu, icon);
    list->SetListItemChild(1, HUDElement::kMaxListCellColumn + 1, cell);
    EXPECT_EQ(list->listItems.GetCount(), 2u);
    EXPECT_EQ(list->listItems[1].texts.GetCount(), 1u);
    EXPECT_EQ(list->listItems[1].icons.GetCount(), 1u);
    EXPECT_EQ(list->listItems[1].children.GetCount(), 1u);
    EXPECT_EQ(icon->GetRefCount(), 3u);

    // Removing the row gives the icons back and destroys the component of its cell.
    list->RemoveListItem(0);
    // Both cells of the row released their reference, 3 - 2 = 1, leaving the one the test gives up
    // at the end.
    EXPECT_EQ(icon->GetRefCount(), 1u);
    EXPECT_FALSE(Registered(cell));
    EXPECT_TRUE(list->children.IsEmpty());
    ASSERT_EQ(list->listItems.GetCount(), 1u);
    EXPECT_TRUE(list->listItems[0].texts[0] == "second");
    icon->Release();
}

TEST_F(HUDElementListTest, ACellChildReplacedOrMovedAwayLeavesNoCellNamingIt)
{
    // Two rows are needed because one component is later put into cells of different rows.
    AddRows(2);
    HUDElement* a = tree.NewComponent(HUDElement::kKindButton, "a");
    HUDElement* b = tree.NewComponent(HUDElement::kKindButton, "b");
    list->SetListItemChild(0, 0, a);
    list->SetListItemChild(0, 0, b);
    // The replaced child is top-level again.
    EXPECT_EQ(a->container, nullptr);
    EXPECT_TRUE(IsRoot(a));
    EXPECT_EQ(list->listItems[0].children[0], b);
    EXPECT_EQ(list->children.GetCount(), 1u);

    // Moved to another container, it leaves its cells; destroying it later leaves none stale.
    HUDElement* box = tree.NewComponent(HUDElement::kKindContainer, nullptr);
    // The button now sits in row 0, column 0 and in row 1, column 2. Moving it to the box must
    // clear both cells, not just the first one found.
    list->SetListItemChild(1, 2, b);
    ASSERT_TRUE(box->AddChild(b));
    EXPECT_EQ(list->listItems[0].children[0], nullptr);
    EXPECT_EQ(list->listItems[1].children[2], nullptr);
    uint32_t row, column;
    EXPECT_FALSE(list->FindListCell(b, row, column));
    tree.DestroyComponent(b);
    EXPECT_TRUE(tree.CheckValidity());

    // RemoveChild on the list itself clears the cell too.
    list->SetListItemChild(1, 1, a);
    ASSERT_TRUE(list->RemoveChild(a));
    EXPECT_EQ(list->listItems[1].children[1], nullptr);

    // A component of another tree, or not registered at all, is refused.
    HUDTree     other;
    HUDElement* stranger = other.NewComponent(HUDElement::kKindLabel, nullptr);
    // This element was never made by a tree, and its memory belongs to the stack, so a list that
    // adopted it would later destroy something it does not own.
    HUDElement  onStack(HUDElement::kKindLabel);
    list->SetListItemChild(0, 0, stranger);
    list->SetListItemChild(0, 0, &onStack);
    EXPECT_EQ(list->listItems[0].children[0], nullptr);
    EXPECT_EQ(stranger->container, nullptr);
    EXPECT_EQ(onStack.container, nullptr);

    // Removing every row destroys the cells' components and rests the scroll.
    list->SetListItemChild(0, 0, a);
    list->SetListItemsHeight(0.5f);
    list->SetListVerticalScroll(0.5f);
    list->SetListScrollSpeed(0.2f);
    list->RemoveAllListItems();
    EXPECT_FALSE(Registered(a));
    EXPECT_TRUE(list->listItems.IsEmpty());

    // A component in two cells of a row is destroyed once when the row goes, and once when
    // the list itself goes (the memory it had is never read again).
    for (bool wholeList : {false, true})
    {
        // The row-only pass runs first because the other one destroys the list. Each pass starts
        // from an empty list, so the new row is row 0.
        AddRows(1);
        HUDElement* twice = tree.NewComponent(HUDElement::kKindButton, nullptr);
        list->SetListItemChild(0, 0, twice);
        list->SetListItemChild(0, 2, twice);
        ASSERT_EQ(list->listItems[0].children[2], twice);
        if (wholeList) tree.DestroyComponent(list);
        else list->RemoveListItem(0);
        // Asked before anything new is made: an allocator that reuses freed memory at once
        // could give the next component the address it had.
        EXPECT_FALSE(Registered(twice));
        // The fixture's pointer dangles after the list is destroyed, so it is renewed before
        // anything uses it again.
        if (wholeList) list = tree.NewComponent(HUDElement::kKindList, "list");
        EXPECT_TRUE(tree.CheckValidity());
    }
    EXPECT_EQ(list->GetListScrollTarget(), 0.0f);
    EXPECT_EQ(list->GetListScrollPos(), 0.0f);
    EXPECT_EQ(list->GetListScrollSpeed(), 0.0f);
}

TEST_F(HUDElementListTest, SelectionRules)
{
    struct Case
    {
        // Each case runs its actions on a list of five rows. In the mask, bit i stands for row i,
        // so 1u << 2 means that row 2 alone is selected.
        const char* name;
        uint8_t     kindFlags;
        void (*act)(HUDElement*);
        bool        lastResult; // of the last SetListItemSelected call in act, when it makes one
        uint32_t    selectedMask;
    };
    // The lambdas must stay without captures to convert to plain function pointers; a static local
    // can be written from them without being captured.
    static bool last;
    const Case cases[] = {
        {"single, toggling disabled: row 2 twice, then unselect", HUDElement::kListFlagSingleSelection | HUDElement::kListFlagSingleSelectionNoToggle,
         [](HUDElement* l) {
             // The result tells whether the row's state changed: selecting row 2 again gives
             // false, and so does unselecting it while toggling is disabled.
             EXPECT_TRUE(l->SetListItemSelected(2, true));
             EXPECT_FALSE(l->SetListItemSelected(2, true));
             last = l->SetListItemSelected(2, false);
         },
         false, 1u << 2},
        {"single with toggling: unselecting works", HUDElement::kListFlagSingleSelection,
         [](HUDElement* l) {
             l->SetListItemSelected(2, true);
             last = l->ToggleListItemSelection(2);
         },
         true, 0},
        {"single: selecting a disabled row leaves none selected", HUDElement::kListFlagSingleSelection,
         [](HUDElement* l) {
             // Row 3 refuses the selection, yet row 1 loses its own, so the request clears the old
             // selection before it fails.
             l->SetListItemSelected(1, true);
             l->SetListItemSelectionEnabled(3, false);
             last = l->SetListItemSelected(3, true);
         },
         false, 0},
        {"single: select all keeps the last row", HUDElement::kListFlagSingleSelection,
         [](HUDElement* l) {
             // The rows are selected in order and each one replaces the one before, so row 4 is
             // what remains.
             l->SelectAllListItems(true);
             last = false;
         },
         false, 1u << 4},
        {"multiple: select all, disable row 1 unselects it", 0,
         [](HUDElement* l) {
             // Disabling row 1 drops its selection and enabling it does not bring it back, so the
             // final unselect changes nothing. 0x1D is binary 11101: rows 0, 2, 3 and 4.
             l->SelectAllListItems(true);
             l->SetListItemSelectionEnabled(1, false);
             l->SetListItemSelectionEnabled(1, true);
             last = l->SetListItemSelected(1, false);
         },
         false, 0x1Du},
        {"disabling the list's selection unselects every row", 0,
         [](HUDElement* l) {
             l->SelectAllListItems(true);
             l->EnableListSelection(false);
             last = l->SetListItemSelected(9, true); // out of range
         },
         false, 0},
    };
    for (const Case& c : cases)
    {
        HUDTree     t;
        HUDElement* l = t.NewComponent(HUDElement::kKindList, nullptr);
        for (int i = 0; i < 5; ++i) l->AddListItem(String("r"), nullptr);
        l->kindFlags = c.kindFlags;
        // Starting from the opposite of the expected value makes a case fail if its action never
        // stores a result.
        last         = !c.lastResult;
        c.act(l);
        EXPECT_EQ(last, c.lastResult) << c.name;
        uint32_t mask = 0, count = 0;
        for (uint32_t i = 0; i < 5; ++i)
            if (l->listItems[i].flags & HUDListItem::kFlagSelected) mask |= 1u << i, ++count;
        EXPECT_EQ(mask, c.selectedMask) << c.name;
        EXPECT_EQ(l->GetListSelectedItemCount(), count) << c.name;
        // The selected rows in row order, then -1.
        uint32_t n = 0;
        for (uint32_t i = 0; i < 5; ++i)
        {
            // The selection index n advances only on selected rows, so after the loop it is one
            // past the last selected row and must give -1.
            if (mask & (1u << i)) { EXPECT_EQ(l->GetListSelectedItemAt(n++), int32_t(i)) << c.name; }
        }
        EXPECT_EQ(l->GetListSelectedItemAt(n), -1) << c.name;
    }
    EXPECT_EQ(list->GetListSelectedItemAt(0), -1);
}

TEST_F(HUDElementListTest, ScrollRangeTargetAndVisibleRows)
{
    // With the default height of 0.125, 20 rows are 2.5 list heights tall, so R = 1 - 1 / 2.5 =
    // 0.6. A scroll of 0.33 hides 0.33 x 20 = 6.6 rows: row 6 is 0.6 hidden. Eight rows fit, so
    // the bottom edge lies at 14.6 and row 14 is 0.4 hidden.
    struct Case
    {
        uint32_t rows;
        float    request;
        bool     smooth;
        float    range, target, shown;
        int32_t  first;
        float    firstPart; // hidden above the list
        int32_t  last;
        float    lastPart; // hidden below the list
    };
    // NaN fails every ordered comparison, so a clamp written with plain comparisons could let it
    // through; the expected outcome is 0.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case  cases[] = {
        {20, 1.0f, false, 0.6f, 0.6f, 0.6f, 12, 0.0f, 19, 0.0f},
        {20, 0.33f, false, 0.6f, 0.33f, 0.33f, 6, 0.6f, 14, 0.4f},
        // Smooth scrolling moves only the target. At the top, the row below the last
        // visible one starts at the list's bottom edge: wholly hidden.
        {20, 0.33f, true, 0.6f, 0.33f, 0.0f, 0, 0.0f, 8, 1.0f},
        // 8 rows fill the list exactly: nothing scrolls.
        {8, 0.5f, false, 0.0f, 0.0f, 0.0f, 0, 0.0f, 7, 0.0f},
        {20, -0.2f, false, 0.6f, 0.0f, 0.0f, 0, 0.0f, 8, 1.0f},
        {20, nan, false, 0.6f, 0.0f, 0.0f, 0, 0.0f, 8, 1.0f},
        {0, 0.5f, false, 0.0f, 0.0f, 0.0f, -1, 0.0f, -1, 0.0f},
    };
    for (const Case& c : cases)
    {
        HUDTree     t;
        HUDElement* l = t.NewComponent(HUDElement::kKindList, nullptr);
        for (uint32_t i = 0; i < c.rows; ++i) l->AddListItem(String("r"), nullptr);
        l->EnableListSmoothScrolling(c.smooth);
        // A speed is set beforehand so that the zero checked below proves that setting the scroll
        // stops finger scrolling.
        l->SetListScrollSpeed(0.5f);
        EXPECT_NEAR(l->SetListVerticalScroll(c.request), c.range, 1e-6f) << c.rows << " " << c.request;
        EXPECT_NEAR(l->GetListScrollTarget(), c.target, 1e-6f) << c.rows << " " << c.request;
        EXPECT_NEAR(l->GetListScrollPos(), c.shown, 1e-6f) << c.rows << " " << c.request;
        EXPECT_EQ(l->GetListScrollSpeed(), 0.0f);
        // The value -1 is no valid part, so it exposes a call that leaves the output unwritten,
        // including on an empty list, where 0 is expected.
        float part = -1.0f;
        EXPECT_EQ(l->GetListFirstVisibleItem(&part), c.first) << c.rows << " " << c.request;
        EXPECT_NEAR(part, c.firstPart, 1e-4f) << c.rows << " " << c.request;
        EXPECT_EQ(l->GetListLastVisibleItem(&part), c.last) << c.rows << " " << c.request;
        EXPECT_NEAR(part, c.lastPart, 1e-4f) << c.rows << " " << c.request;
    }

    // A position between rows hides part of the first and the last row.
    AddRows(20);
    float part;
    list->SetListVerticalScroll(0.075f); // 0.075 x 2.5 list heights: one and a half rows
    EXPECT_EQ(list->GetListFirstVisibleItem(&part), 1);
    EXPECT_NEAR(part, 0.5f, 1e-4f);
    // The bottom edge lies 8 rows below the top one, at 1.5 + 8 = 9.5, so half of row 9 is out of
    // view.
    EXPECT_EQ(list->GetListLastVisibleItem(&part), 9);
    EXPECT_NEAR(part, 0.5f, 1e-4f);

    // One row per step; a list that does not overflow does not move.
    list->SetListVerticalScroll(0.0f);
    list->ScrollListDown();
    // A step of one row is 1 / 20 of the content. Of the two upward steps that follow, the second
    // would go below zero and must be clamped.
    EXPECT_NEAR(list->GetListScrollTarget(), 0.05f, 1e-6f);
    list->ScrollListUp();
    list->ScrollListUp();
    EXPECT_EQ(list->GetListScrollTarget(), 0.0f);
    HUDElement* small = tree.NewComponent(HUDElement::kKindList, nullptr);
    for (int i = 0; i < 8; ++i) small->AddListItem(String("r"), nullptr);
    small->ScrollListDown();
    EXPECT_EQ(small->GetListScrollTarget(), 0.0f);
}

TEST_F(HUDElementListTest, UpdateListScrollEasesTowardsTheTargetWithABoundedStep)
{
    AddRows(20);
    list->EnableListSmoothScrolling(true);
    list->SetListVerticalScroll(0.5f);
    ASSERT_EQ(list->GetListScrollPos(), 0.0f);
    list->listScrollTimer.Reset();
    ManualClock::now += 100000;
    list->UpdateListScroll();
    // The position moves by distance x seconds x 5: 0.5 x 0.1 x 5 = 0.25. The next step covers
    // half of the remaining 0.25 and ends at 0.375, because a full second counts as only 0.1 s.
    EXPECT_NEAR(list->GetListScrollPos(), 0.25f, 1e-5f);
    // After a long pause the step is still 0.1 s.
    ManualClock::now += 1000000;
    list->UpdateListScroll();
    EXPECT_NEAR(list->GetListScrollPos(), 0.375f, 1e-5f);

    // At rest nothing happens and the timer is not restarted.
    list->listScrollPos = list->listScrollTarget;
    ManualClock::now += 50000;
    list->UpdateListScroll();
    EXPECT_EQ(list->GetListScrollPos(), 0.5f);
    // The target is written directly, so this checks the update alone. Its time includes the 50 ms
    // that passed at rest: 0.05 + 0.02 = 0.07 s, a factor of 0.35, which takes the position from
    // 0.5 to 0.325.
    list->listScrollTarget = 0.0f;
    ManualClock::now += 20000;
    list->UpdateListScroll(); // 70 ms since the last restart
    EXPECT_NEAR(list->GetListScrollPos(), 0.5f - 0.5f * 0.07f * 5.0f, 1e-4f);

    // A finger speed adds to the target within 0..R and dies away over the inertia.
    list->listScrollPos = list->listScrollTarget = 0.5f;
    list->SetListFingerScrollingInertia(0.5f);
    list->SetListScrollSpeed(0.3f);
    ManualClock::now += 100000;
    list->UpdateListScroll();
    // 0.6 is R for 20 rows, so the finger's movement has been cut off at the end of the range. The
    // speed falls by elapsed time over inertia: 0.3 x (1 - 0.2) = 0.24.
    EXPECT_NEAR(list->GetListScrollTarget(), 0.6f, 1e-6f);
    EXPECT_NEAR(list->GetListScrollSpeed(), 0.3f * (1.0f - 0.1f / 0.5f), 1e-6f);
    list->SetListScrollSpeed(-2.0f);
    ManualClock::now += 100000;
    list->UpdateListScroll();
    EXPECT_EQ(list->GetListScrollTarget(), 0.0f);
    // Below 0.001 s of inertia the speed stops at once.
    list->SetListFingerScrollingInertia(0.0005f);
    list->SetListScrollSpeed(0.1f);
    ManualClock::now += 100000;
    list->UpdateListScroll();
    EXPECT_EQ(list->GetListScrollSpeed(), 0.0f);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each pair is the requested inertia and the stored one: negative values and NaN become 0, and
    // large ones stop at 9999.
    const float inertia[][2] = {{-1.0f, 0.0f}, {0.0f, 0.0f}, {nan, 0.0f}, {2.5f, 2.5f}, {20000.0f, 9999.0f}};
    for (const auto& c : inertia)
    {
        list->SetListFingerScrollingInertia(c[0]);
        EXPECT_EQ(list->listFingerScrollingInertia, c[1]) << c[0];
    }
}

TEST_F(HUDElementListTest, LayoutPointsOfAScrolledList)
{
    AddRows(20); // R = 0.6
    list->SetListVerticalScroll(0.3f);
    // Points run from 0 to 1 with y upwards. The track is 1 - 2 x 0.05 = 0.9 high, and the thumb
    // takes the visible share, 1 - R = 0.4, so it is 0.36 high. At s = 0.3 it spans y 0.32 to
    // 0.68; at s = R its lower end would meet the bottom arrow.
    const float w = 0.05f, a = 0.05f, s = 0.3f, R = 0.6f, track = 1.0f - 2.0f * a;
    struct Case
    {
        const char* name;
        // A pointer to member function lets one loop call every layout getter; they must all share
        // this signature.
        Vector2 (HUDElement::*point)() const;
        Vector2 expected;
    };
    const Case cases[] = {
        {"items min", &HUDElement::GetListItemsAreaMin, {0.0f, 0.0f}},
        {"items max", &HUDElement::GetListItemsAreaMax, {1.0f - w, 1.0f}},
        {"bottom arrow min", &HUDElement::GetListScrollBottomArrowMin, {1.0f - w, 0.0f}},
        {"bottom arrow max", &HUDElement::GetListScrollBottomArrowMax, {1.0f, a}},
        {"track min", &HUDElement::GetListScrollTrackMin, {1.0f - w, a}},
        {"track max", &HUDElement::GetListScrollTrackMax, {1.0f, 1.0f - a}},
        {"top arrow min", &HUDElement::GetListScrollTopArrowMin, {1.0f - w, 1.0f - a}},
        {"top arrow max", &HUDElement::GetListScrollTopArrowMax, {1.0f, 1.0f}},
        {"thumb min", &HUDElement::GetListScrollThumbMin, {1.0f - w, 1.0f - a - (1.0f - R) * track - track * s}},
        {"thumb max", &HUDElement::GetListScrollThumbMax, {1.0f, 1.0f - a - track * s}},
    };
    for (const Case& c : cases)
    {
        const Vector2 p = (list->*c.point)();
        EXPECT_NEAR(p.x, c.expected.x, 1e-5f) << c.name;
        EXPECT_NEAR(p.y, c.expected.y, 1e-5f) << c.name;
    }
}

TEST_F(HUDElementListTest, ACellComponentMapsOntoItsCellOfTheScrolledList)
{
    // An off-centre position, unequal sizes and a corner origin make sure that the list's own
    // placement takes part in the mapping.
    list->position = {0.2f, -0.1f};
    list->size     = {1.2f, 1.6f};
    list->origin   = HUDElement::kOriginTopLeft;
    list->SetListColumnWidth(0, 0.25f);
    ASSERT_EQ(list->AddListColumn(), 1);
    list->SetListColumnWidth(1, 0.75f);
    AddRows(10);
    list->SetListVerticalScroll(0.1f);
    const float w = 0.05f, h = 0.125f, n = 10.0f, s = 0.1f;

    // The cell of row 3, column 1 in the list's own -1..1 space.
    const Vector2 cellLo{-1.0f + 2.0f * (1.0f - w) * 0.25f, 1.0f - 2.0f * h * 4.0f + 2.0f * n * h * s};
    const Vector2 cellHi{-1.0f + 2.0f * (1.0f - w) * 1.0f, 1.0f - 2.0f * h * 3.0f + 2.0f * n * h * s};

    HUDElement* child = tree.NewComponent(HUDElement::kKindLabel, nullptr);
    // The parent space spans -1 to 1, so a size of 2 covers it completely and the child's corners
    // must fall on the cell's corners.
    child->size = {2.0f, 2.0f}; // fills its cell
    list->SetListItemChild(3, 1, child);
    const float   A  = 0.75f;
    const Vector2 lo = child->LocalToScreen({-1.0f, -1.0f}, A), hi = child->LocalToScreen({1.0f, 1.0f}, A);
    const Vector2 wantLo = list->LocalToScreen(cellLo, A), wantHi = list->LocalToScreen(cellHi, A);
    EXPECT_NEAR(lo.x, wantLo.x, 1e-5f);
    EXPECT_NEAR(lo.y, wantLo.y, 1e-5f);
    EXPECT_NEAR(hi.x, wantHi.x, 1e-5f);
    EXPECT_NEAR(hi.y, wantHi.y, 1e-5f);

    // A smaller component keeps its place inside the cell: its centre at the cell's centre.
    child->size   = {1.0f, 0.5f};
    const Vector2 centre = child->LocalToScreen({0.0f, 0.0f}, A);
    const Vector2 want   = list->LocalToScreen({(cellLo.x + cellHi.x) / 2.0f, (cellLo.y + cellHi.y) / 2.0f}, A);
    EXPECT_NEAR(centre.x, want.x, 1e-5f);
    EXPECT_NEAR(centre.y, want.y, 1e-5f);

    // Out of the cell, the child is carried as in any container.
    list->SetListItemChild(3, 1, nullptr);
    ASSERT_EQ(child->container, nullptr);
    ASSERT_TRUE(list->AddChild(child));
    const Vector2 plain = child->LocalToScreen({0.0f, 0.0f}, A);
    const Vector2 wantPlain = list->LocalToScreen({0.0f, 0.0f}, A);
    EXPECT_NEAR(plain.x, wantPlain.x, 1e-5f);
    EXPECT_NEAR(plain.y, wantPlain.y, 1e-5f);
}
} // namespace
