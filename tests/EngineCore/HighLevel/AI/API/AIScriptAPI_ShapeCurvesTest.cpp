/*
 * Checks the curve entries of the shape script package, each through Lua and through the native
 * binding, against the curve objects of the engine. A curve holds points, a type, a box, a start
 * and an end colour, and a table of lengths that is built when needed and marked as out of date by
 * a change. Several tests depend on that order: they build the lengths or clear the object's
 * bounds flag, make one call and look at what became invalid. The last test has an AI model add a
 * curve and finds it in the drawn picture.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/LowLevel/Graphics/GFXCurve.h"
#include "support/AIScriptKit.h"
#include "AIScriptAPI_ShapeFixture.h"

namespace
{
// Colour channels are kept as bytes and given to scripts times this factor, so a stored 127 comes
// back as about 0.498.
const float kByte = 1.0f / 255.0f; // the float 0x3B808081

class ShapeCurves : public ShapePackageTest
{
protected:
    // A shape with one curve of the type through the points.
    Object* WithCurve(uint8_t type, const std::vector<Vector3>& points)
    {
        // Filled through the engine and not through the script entries, so tests of lengths and
        // colours do not lean on addCurve and addCurvePoint working.
        Object*   o     = Add(ObjectAttributes::kTypeShape, Vector3(0, 0, -5));
        GFXCurve* curve = o->GetShapeAttributes()->AddCurve();
        curve->GetCurve().SetType(type);
        for (const Vector3& p : points) curve->GetCurve().AddPoint(p);
        return o;
    }
    static GFXCurve* CurveOf(Object* o, uint32_t i = 0) { return o->GetShapeAttributes()->GetCurve(i); }
    // Used in pairs with Clean: clear the flag, make one call, then see whether that call set it
    // again.
    static bool Dirty(const Object* o) { return (o->GetActivityFlags() & Object::kActivityBoundsOutOfDate) != 0; }
    static void Clean(Object* o) { o->SetActivityFlag(Object::kActivityBoundsOutOfDate, false); }
    static bool Close(const Results& got, const std::vector<double>& want, double tolerance = 1e-4)
    {
        // Checked first, because the loop below uses the same index for both lists. A nil among
        // the results fails by its type.
        if (got.size() != want.size()) return false;
        for (size_t i = 0; i < got.size(); ++i)
            if (got[i].type != Result::kNumber || std::fabs(got[i].number - want[i]) > tolerance) return false;
        return true;
    }
};
} // namespace

TEST_F(ShapeCurves, AddingAndRemovingCurves)
{
    for (bool native : {false, true})
    {
        // The light has no shape part at first, so its count is 0. Adding a curve gives it one and
        // leaves it a light as well.
        Object* light = Add(ObjectAttributes::kTypeLight, Vector3(0, 0, -5));
        EXPECT_EQ(Run("getCurveCount", {O(light)}, native), Ns({0})) << "not a shape";
        EXPECT_EQ(Run("addCurve", {O(light), 0}, native), Bs(true)) << How(native);
        EXPECT_EQ(light->GetKindFlags(), uint32_t(ObjectAttributes::kTypeLight | ObjectAttributes::kTypeShape));
        EXPECT_EQ(Run("getCurveCount", {O(light)}, native), Ns({1}));
        EXPECT_EQ(Run("addCurve", {Arg::RawHandle(0), 0}, native), Bs(false));

        Object* shape = Add(ObjectAttributes::kTypeShape, Vector3(0, 0, -5));
        // A type is cut to its low byte, so 258 becomes 258 - 256 = 2, while a negative one
        // becomes 0 and not 255.
        const struct { double type; uint8_t stored; } types[] = {{258, 2}, {-1, 0}, {3, 3}};
        for (const auto& t : types) ASSERT_EQ(Run("addCurve", {O(shape), t.type}, native), Bs(true));
        for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(CurveOf(shape, i)->GetCurve().GetType(), types[i].stored) << How(native) << i;
        EXPECT_TRUE(shape->GetShapeAttributes()->GetFlags() & ObjectShapeAttributes::kFlagCurves);
        // Remembered so that the removal below can be shown to move this very curve from index 1
        // to index 0 and not to build another.
        GFXCurve* second = CurveOf(shape, 1);
        Clean(shape);
        // Valid indices are 0 to 2 here, so 3 must leave the list alone.
        Run("removeCurve", {O(shape), 3}, native);
        EXPECT_EQ(Run("getCurveCount", {O(shape)}, native), Ns({3})) << "an index at the count";
        Run("removeCurve", {O(shape), 0}, native);
        EXPECT_EQ(Run("getCurveCount", {O(shape)}, native), Ns({2}));
        EXPECT_EQ(CurveOf(shape, 0), second) << "the others move down";
        EXPECT_FALSE(Dirty(shape)) << "removing a curve touches no bounds";
    }
}

TEST_F(ShapeCurves, PointsBoxesAndBounds)
{
    for (bool native : {false, true})
    {
        // Three levels, group above shape above child, to show which way a change of bounds
        // travels.
        Object* group = Add(ObjectAttributes::kTypeGroup, Vector3(0, 0, 0));
        Object* shape = Add(ObjectAttributes::kTypeShape | ObjectAttributes::kTypeGroup, Vector3(0, 0, -5));
        Object* child = Add(ObjectAttributes::kTypeDummy, Vector3(0, 0, -5));
        shape->SetParent(group, true);
        child->SetParent(shape, true);
        ASSERT_EQ(Run("addCurve", {O(shape), 0}, native), Bs(true));
        // Cleared only after the objects are linked and the curve is added, so that a flag seen
        // below comes from the point calls.
        for (Object* o : {group, shape, child}) Clean(o);
        Run("addCurvePoint", {O(shape), 0, 1, 2, 3}, native);
        Run("addCurvePoint", {O(shape), 0, -1, 0, 5}, native);
        // The parent's bounds take in those of the shape, so it has to be marked as well. The
        // child's do not depend on the shape's curves.
        EXPECT_TRUE(Dirty(shape) && Dirty(group)) << How(native);
        EXPECT_FALSE(Dirty(child)) << "not into the children";
        // Taken axis by axis, so the corners need not be points of the curve: (1, 2, 3) and (-1,
        // 0, 5) give the minimum (-1, 0, 3).
        EXPECT_EQ(CurveOf(shape)->GetCurve().GetBounds().min, Vector3(-1, 0, 3));
        EXPECT_EQ(CurveOf(shape)->GetCurve().GetBounds().max, Vector3(1, 2, 5));
        EXPECT_EQ(Run("getCurvePointCount", {O(shape), 0}, native), Ns({2}));
        EXPECT_EQ(Run("getCurvePoint", {O(shape), 0, 1}, native), Ns({-1, 0, 5}));
        // Out of range: neutral results, nothing set.
        EXPECT_EQ(Run("getCurvePoint", {O(shape), 0, 2}, native), Ns({0, 0, 0}));
        EXPECT_EQ(Run("getCurvePoint", {O(shape), 1, 0}, native), Ns({0, 0, 0}));
        EXPECT_EQ(Run("getCurvePointCount", {O(shape), 1}, native), Ns({0}));
        // Index 2 is the count, and setting it must not append a point.
        Run("setCurvePoint", {O(shape), 0, 2, 9, 9, 9}, native);
        EXPECT_EQ(CurveOf(shape)->GetCurve().GetPointCount(), 2u);
        Run("setCurvePoint", {O(shape), 0, 0, 0, 0, 0}, native);
        EXPECT_EQ(Run("getCurvePoint", {O(shape), 0, 0}, native), Ns({0, 0, 0}));
        // The points are now (0, 0, 0) and (-1, 0, 5). The old maximum of (1, 2, 5) has to shrink,
        // which takes a fresh box and not just one that grows with new points.
        EXPECT_EQ(CurveOf(shape)->GetCurve().GetBounds().max, Vector3(0, 0, 5)) << "the box follows";
        // Removing past the last point removes nothing but invalidates the lengths and the bounds.
        CurveOf(shape)->GetCurve().GetLength();
        for (Object* o : {group, shape}) Clean(o);
        Run("removeCurvePoint", {O(shape), 0, 5}, native);
        EXPECT_EQ(CurveOf(shape)->GetCurve().GetPointCount(), 2u);
        EXPECT_FALSE(CurveOf(shape)->GetCurve().GetFlags() & Curve3D::kFlagLengthsValid);
        EXPECT_TRUE(Dirty(shape) && Dirty(group)) << How(native);
        Run("removeCurvePoint", {O(shape), 0, 0}, native);
        // The second point has moved down to index 0.
        EXPECT_EQ(Run("getCurvePoint", {O(shape), 0, 0}, native), Ns({-1, 0, 5}));
    }
}

TEST_F(ShapeCurves, LengthsAndEvaluation)
{
    for (bool native : {false, true})
    {
        // The two pieces are 1 and 3 long, 4 together. The factor is a share of that length: 0.25
        // reaches 1, the corner, and 0.5 reaches 2, one unit up the second piece. The last four
        // results are the colour, white and opaque on a new curve.
        Object* poly = WithCurve(0, {Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(1, 3, 0)});
        EXPECT_TRUE(Close(Run("getCurveLength", {O(poly), 0}, native), {4})) << How(native);
        EXPECT_TRUE(Close(Run("evaluateCurve", {O(poly), 0, 0.25}, native), {1, 0, 0, 1, 1, 1, 1})) << How(native);
        EXPECT_TRUE(Close(Run("evaluateCurve", {O(poly), 0, 0.5}, native), {1, 1, 0, 1, 1, 1, 1})) << How(native);
        Run("setCurvePoint", {O(poly), 0, 2, 1, 1, 0}, native);
        // Both pieces are now 1 long. An old length table would still give 4.
        EXPECT_TRUE(Close(Run("getCurveLength", {O(poly), 0}, native), {2})) << "moving a point changes the length";
        // Two points evaluate linearly whatever the type; fewer have no length.
        for (uint8_t type : {0, 1, 2, 3, 9})
        {
            Object* two = WithCurve(type, {Vector3(0, 0, 0), Vector3(2, 0, 0)});
            EXPECT_TRUE(Close(Run("evaluateCurve", {O(two), 0, 0.5}, native), {1, 0, 0, 1, 1, 1, 1})) << How(native) << int(type);
            Object* one = WithCurve(type, {Vector3(5, 0, 0)});
            EXPECT_TRUE(Close(Run("getCurveLength", {O(one), 0}, native), {0}));
        }
        // A Bezier of five points: P0..P3, then P3 to P4 with P4 repeated.
        Object* bezier = WithCurve(2, {Vector3(0, 0, 0), Vector3(0, 3, 0), Vector3(3, 3, 0), Vector3(3, 0, 0), Vector3(6, 0, 0)});
        Curve3D& b     = CurveOf(bezier)->GetCurve();
        // With false the factor runs over the points and not the length: 0.375 * 4 = 1.5, the
        // middle of the piece from 0 to 3. The Bezier weights there are 1, 3, 3 and 1 eighths, so
        // x = (3 * 3 + 3) / 8 = 1.5 and y = (9 + 9) / 8 = 2.25.
        EXPECT_NEAR(b.Evaluate(0.375f, false).x, 1.5f, 1e-4f) << "e = 1.5: the middle of the first piece";
        EXPECT_NEAR(b.Evaluate(0.375f, false).y, 2.25f, 1e-4f);
        const Vector3 second = b.Evaluate(0.875f, false); // e = 3.5: half way from P3 to P4
        EXPECT_NEAR(second.x, 5.625f, 1e-4f); // P3 / 8 + 7 P4 / 8
        EXPECT_NEAR(second.y, 0.0f, 1e-4f);
        const Results end = Run("evaluateCurve", {O(bezier), 0, 1}, native);
        // Only the position is compared; the four colour values after it are not the subject here.
        EXPECT_TRUE(Close(Results(end.begin(), end.begin() + 3), {6, 0, 0}));
        // A Catmull-Rom passes through its points where the length reaches them.
        Object* catmull = WithCurve(3, {Vector3(0, 0, 0), Vector3(1, 1, 0), Vector3(2, 0, 0), Vector3(3, 1, 0)});
        Curve3D& c      = CurveOf(catmull)->GetCurve();
        // Has to come before the loop, since building the lengths is what fills in the length kept
        // at each point.
        const float total = c.GetLength();
        for (uint32_t i = 0; i < 4; ++i)
        {
            // A point's length over the total is the factor at which the curve arrives there, from
            // 0 at the first point to 1 at the last.
            const Vector3 at = c.Evaluate(c.GetPoint(i).length / total, true);
            EXPECT_NEAR((at - c.GetPoint(i).position).GetLength(), 0.0f, 1e-3f * total) << How(native) << "point " << i;
        }
    }
}

TEST_F(ShapeCurves, ColoursAndTheirBlend)
{
    for (bool native : {false, true})
    {
        Object* shape = WithCurve(0, {Vector3(0, 0, 0), Vector3(1, 0, 0)});
        Run("setCurveStartColor", {O(shape), 0, 1, 0.5, 0}, native);
        // Red is in the highest byte and alpha in the lowest. 0.5 * 255 = 127.5 is cut to 127, or
        // 7F, so the getter gives 127 / 255 and not the 0.5 that was set.
        EXPECT_EQ(CurveOf(shape)->GetStartColor(), 0xFF7F00FFu) << How(native);
        EXPECT_EQ(Run("getCurveStartColor", {O(shape), 0}, native), Ns({1, 127 * kByte, 0}));
        Run("setCurveStartOpacity", {O(shape), 0, 0.5}, native);
        EXPECT_EQ(CurveOf(shape)->GetStartColor(), 0xFF7F007Fu) << "only alpha";
        // The 16-bit conversion: 1.5 gives 255, -0.2 gives 0, 200 gives 0.
        Run("setCurveEndColor", {O(shape), 0, 1.5, -0.2, 200}, native);
        // 200 * 255 = 51000 does not fit a signed 16-bit number and wraps to -14536, which is held
        // at 0. 1.5 gives 382, which fits and is held at 255.
        EXPECT_EQ(CurveOf(shape)->GetEndColor(), 0xFF0000FFu) << How(native);
        // Sets the alphas apart, 255 at the start and 0 at the end, so the blend below has
        // something to show.
        Run("setCurveEndOpacity", {O(shape), 0, 0}, native);
        Run("setCurveStartOpacity", {O(shape), 0, 1}, native);
        EXPECT_EQ(Run("getCurveEndColor", {O(shape), 0}, native), Ns({1, 0, 0}));
        // Factor 1 gives the end colour, -3 the start; alpha 255 to 0 at 0.5 is 0.5.
        EXPECT_TRUE(Close(Run("evaluateCurve", {O(shape), 0, 1}, native), {1, 0, 0, 1, 0, 0, 0})) << How(native);
        EXPECT_TRUE(Close(Run("evaluateCurve", {O(shape), 0, -3}, native), {0, 0, 0, 1, 127 * kByte, 0, 1})) << How(native);
        const Results half = Run("evaluateCurve", {O(shape), 0, 0.5}, native);
        ASSERT_EQ(half.size(), 7u);
        // Half way from 1 to 0 is 0.5 and not 127 / 255, so the blend works on fractions and does
        // not go back through bytes.
        EXPECT_FLOAT_EQ(float(half[6].number), 0.5f);
    }
}

TEST_F(ShapeCurves, NeutralResults)
{
    Object* light = Add(ObjectAttributes::kTypeLight, Vector3(0, 0, -5));
    Object* bare  = Add(ObjectAttributes::kTypeShape, Vector3(0, 0, -5));
    Object* shape = WithCurve(0, {Vector3(0, 0, 0), Vector3(1, 0, 0)});
    // What each getter gives when it finds no curve, with as many values as on success, so a
    // script can always unpack them. For evaluateCurve that means seven zeros, alpha included.
    const struct { const char* get; std::vector<Arg> rest; Results neutral; } getters[] = {
        {"getCurveCount", {}, Ns({0})},
        {"getCurvePointCount", {0}, Ns({0})},
        {"getCurvePoint", {0, 0}, Ns({0, 0, 0})},
        {"getCurveStartColor", {0}, Ns({0, 0, 0})},
        {"getCurveEndColor", {0}, Ns({0, 0, 0})},
        {"evaluateCurve", {0, 0.5}, Ns({0, 0, 0, 0, 0, 0, 0})},
        {"getCurveLength", {0}, Ns({0})},
    };
    for (bool native : {false, true})
        for (const auto& g : getters)
            for (const Arg& target : {Arg::RawHandle(0), O(light), O(bare)})
            {
                std::vector<Arg> args = {target};
                args.insert(args.end(), g.rest.begin(), g.rest.end());
                EXPECT_EQ(Run(g.get, args, native), g.neutral) << How(native) << g.get;
                // getCurveCount takes no curve index, so nothing can be out of range, and on this
                // shape it would rightly give 1.
                if (g.rest.empty()) continue;
                // A curve index out of range on a shape with a curve.
                args[0] = O(shape);
                // Replaces the curve index 0 with 1, which is the number of curves this shape has.
                args[1] = Arg(1);
                EXPECT_EQ(Run(g.get, args, native), g.neutral) << How(native) << g.get << " past the curves";
            }
}

TEST_F(ShapeCurves, LengthsAreBuiltOncePerChangeAndGettersAllocateNothing)
{
    Object*        shape = WithCurve(3, {Vector3(0, 0, 0), Vector3(1, 1, 0), Vector3(2, 0, 0), Vector3(3, 1, 0)});
    Curve3D&       c     = CurveOf(shape)->GetCurve();
    const uint32_t h     = host->RegisterHandle(AIScriptHost::kHandleObject, shape, false);
    SetGlobalHandle("hShape", h);
    // Builds the length table now, so that the false length planted next goes into a table already
    // marked as valid.
    const float total = c.GetLength();
    // A length the build would overwrite: it stays while nothing rebuilds the table.
    const_cast<Curve3DPoint&>(c.GetPoint(3)).length = 100.0f;
    ScriptCallRunner::LuaChunk loop(host->GetLuaState(), R"(
        local n = 0
        for i = 1, 10000 do
          local x, y, z, r, g, b, a = shape.evaluateCurve(hShape, 0, 0.5)
          local sr, sg, sb = shape.getCurveStartColor(hShape, 0)
          local px, py, pz = shape.getCurvePoint(hShape, 0, 1)
          n = n + x + shape.getCurveLength(hShape, 0) + shape.getCurveCount(hShape) + shape.getCurvePointCount(hShape, 0) + sr + py
        end
        return n)");
    // A first run outside the watch, so that whatever Lua sets up on first use is not counted
    // against the getters.
    ASSERT_TRUE(loop.CallGivesNumber());
    {
        ScriptCallRunner::NoAllocationWatch watch;
        EXPECT_TRUE(loop.CallGivesNumber());
        watch.Check();
    }
    const char* entries[] = {"evaluateCurve", "getCurveLength", "getCurveCount", "getCurvePointCount", "getCurvePoint", "getCurveStartColor"};
    // Eight places are enough for the longest answer, the seven values of evaluateCurve. The same
    // three arguments serve all the entries, and those that need fewer leave the rest unread.
    VekX::AIVariable in[3], out[8];
    in[0].SetHandle(h);
    in[1].SetNumber(0);
    in[2].SetNumber(0.5f);
    {
        ScriptCallRunner::NoAllocationWatch watch;
        for (int i = 0; i < 10000; ++i)
            for (const char* e : entries) FindNative("shape", e)(3, in, out);
        watch.Check();
    }
    // The length of the curve is the one kept at its last point, so the planted 100 comes back as
    // long as nothing has rebuilt the table in all those calls.
    EXPECT_EQ(Run("getCurveLength", {O(shape), 0}, true), Ns({100})) << "no rebuild on an unchanged curve";
    // Puts the point where it already was. The shape stays the same, so the length must return to
    // total, but the call still counts as a change and the planted value is overwritten.
    Run("setCurvePoint", {O(shape), 0, 3, 3, 1, 0}, false);
    EXPECT_TRUE(Close(Run("getCurveLength", {O(shape), 0}, true), {total})) << "rebuilt once after the change";
}

TEST_F(ShapeCurves, AModelDrawsARedLineAcrossTheView)
{
    // The folder has to be there before the model is saved.
    std::filesystem::create_directories(dir.File("Resources/AIModels"));
    // The handler starts from a plain object: adding the curve is what makes it a shape. The
    // points at -3 and 3 are in the object's space, level with the middle of the view.
    const std::string onInit = "function Line.onInit()\n"
                               "  local o = this.getObject()\n"
                               "  shape.addCurve(o, shape.kCurveTypePolyLine)\n"
                               "  shape.addCurvePoint(o, 0, -3, 0, 0)\n"
                               "  shape.addCurvePoint(o, 0, 3, 0, 0)\n"
                               "  shape.setCurveStartColor(o, 0, 1, 0, 0)\n"
                               "  shape.setCurveEndColor(o, 0, 1, 0, 0)\n"
                               "end";
    const std::string onRemove = "function Line.onRemove()\n"
                                 "  shape.removeCurve(this.getObject(), 0)\n"
                                 "end";
    AIModel* model = AIScriptKit::BuildModel(dir, AIScriptKit::ModelRecipe("Line", {}, {}, {}, {{"onInit", onInit}, {"onRemove", onRemove}}));
    ASSERT_NE(model, nullptr);
    ASSERT_TRUE(model->Save());
    Object* holder = Add(ObjectAttributes::kTypeDummy, Vector3(0, 0, -5));
    // Red pixels on the middle row of the window.
    auto redOnTheRow = [&] {
        EXPECT_EQ(View(), 1u);
        int red = 0;
        for (int x = 0; x < kSize; ++x)
            for (int y = kSize / 2 - 1; y <= kSize / 2; ++y)
            {
                const std::vector<int> p = Pixel(x, y);
                // Leaves room for pixels that are only partly covered, as long as red clearly
                // dominates.
                if (p[0] > 120 && p[1] < 40 && p[2] < 40) ++red;
            }
        return red;
    };
    // No red before the model runs, so whatever is counted later comes from the script.
    EXPECT_EQ(redOnTheRow(), 0);
    ASSERT_TRUE(holder->CreateAIController());
    AIInstance* instance = holder->GetAIController()->AddInstance(model);
    ASSERT_NE(instance, nullptr);
    // This update runs onInit; the curve is looked for right after it.
    scene->Update(0.016f, 0);
    // The holder began without a shape part, so a missing one counts as 0 curves instead of being
    // read through a null pointer.
    ASSERT_EQ(holder->GetShapeAttributes() ? holder->GetShapeAttributes()->GetCurveCount() : 0u, 1u);
    EXPECT_GE(redOnTheRow(), kSize / 2) << "the line crosses the view";
    ASSERT_TRUE(instance->CallHandler("onRemove", 0, nullptr));
    EXPECT_EQ(redOnTheRow(), 0);
    // The scene goes first: the holder's AI instance is built on the model, so the test gives up
    // the model only afterwards.
    scene->Clear();
    model->Release();
}
