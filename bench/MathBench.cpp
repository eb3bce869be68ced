// The engine's matrix product, point transform and box culling against the same work written
// plainly over std::array.
#include <benchmark/benchmark.h>
#include <array>
#include <random>
#include <vector>
#include "EngineCore/LowLevel/Core/Frustum.h"
#include "EngineCore/LowLevel/Core/Matrix44.h"

namespace
{
using Mat  = std::array<float, 16>;
using Vec3 = std::array<float, 3>;
using Pln  = std::array<float, 4>;

const int kPoints = 1000000;
const int kBoxes  = 100000;

// The multiply and point benchmarks start from this one matrix, so engine and plain code work on
// equal operands. m[0] is scaled once the rotation is in place, so the upper 3x3 part is no longer
// a plain rotation.
Matrix44 SampleMatrix()
{
    Matrix44 m;
    m.SetTranslationRotation(Vector3(1, -2, 3), Quaternion(0.1f, 0.7f, -0.2f, 0.67f));
    m.m[0] *= 1.5f;
    return m;
}

Mat ToPlain(const Matrix44& m)
{
    Mat r;
    for (int i = 0; i < 16; ++i) r[i] = m.m[i];
    return r;
}

// Computes out = a * b with the element of row r and column c at index 4 * c + r. For c = 1, r =
// 2, out[6] = a[2] * b[4] + a[6] * b[5] + a[10] * b[6] + a[14] * b[7]. out must be neither a nor
// b: elements are written while later ones still read the inputs.
void PlainMultiply(Mat& out, const Mat& a, const Mat& b)
{
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
        {
            float s = 0.0f;
            for (int k = 0; k < 4; ++k) s += a[4 * k + r] * b[4 * c + k];
            out[4 * c + r] = s;
        }
}

std::vector<Vector3> RandomPoints(int n, float spread)
{
    // The fixed seed gives the engine benchmark and its plain counterpart the same points, and the
    // same box centres through RandomBoxes.
    std::mt19937                          rng(1);
    std::uniform_real_distribution<float> u(-spread, spread);
    std::vector<Vector3>                  p(n);
    for (Vector3& v : p) v = Vector3(u(rng), u(rng), u(rng));
    return p;
}

Frustum SampleFrustum()
{
    Matrix44 p, camera, view;
    p.SetPerspectiveProjection(0.8f, 0.6f, 1.0f, 200.0f, false);
    camera.SetTranslationRotation(Vector3(0, 0, 0), Quaternion(0, 0.2f, 0, 0.98f));
    // The view matrix is the inverse of the camera's placement, so the camera has to be set first.
    view.SetInverse(camera);
    Frustum f;
    f.BuildFromMatrices(view, p);
    return f;
}

std::vector<BoundingBox> RandomBoxes()
{
    std::vector<Vector3>     c = RandomPoints(kBoxes, 150.0f);
    std::vector<BoundingBox> boxes(kBoxes);
    // Centres lie within 150 of the origin on each axis and each box is 4 units wide, so corners
    // reach about 152.
    for (int i = 0; i < kBoxes; ++i) boxes[i] = BoundingBox(c[i] - Vector3(2, 2, 2), c[i] + Vector3(2, 2, 2));
    return boxes;
}
}

static void BM_Matrix44Multiply(benchmark::State& state)
{
    Matrix44 a = SampleMatrix(), b = SampleMatrix(), out;
    for (auto _ : state)
    {
        // Makes the compiler assume that a may have changed, so the product cannot be computed
        // once and moved out of the loop.
        benchmark::DoNotOptimize(a);
        out.Multiply(a, b);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_Matrix44Multiply);

static void BM_PlainMultiply(benchmark::State& state)
{
    Mat a = ToPlain(SampleMatrix()), b = ToPlain(SampleMatrix()), out;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(a);
        PlainMultiply(out, a, b);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_PlainMultiply);

static void BM_Matrix44TransformPoints(benchmark::State& state)
{
    Matrix44             m   = SampleMatrix();
    std::vector<Vector3> src = RandomPoints(kPoints, 100.0f), dst(kPoints);
    for (auto _ : state)
    {
        m.TransformPoints(kPoints, src.data(), sizeof(Vector3), dst.data(), sizeof(Vector3));
        benchmark::DoNotOptimize(dst.data());
        // With the pointer made visible above, this forces the writes to dst to count as used
        // although nothing reads them.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_Matrix44TransformPoints)->Unit(benchmark::kMillisecond);

static void BM_PlainTransformPoints(benchmark::State& state)
{
    Mat                  m = ToPlain(SampleMatrix());
    std::vector<Vector3> p = RandomPoints(kPoints, 100.0f);
    std::vector<Vec3>    src(kPoints), dst(kPoints);
    for (int i = 0; i < kPoints; ++i) src[i] = {p[i].x, p[i].y, p[i].z};
    for (auto _ : state)
    {
        for (int i = 0; i < kPoints; ++i)
        {
            const Vec3& v = src[i];
            // Treats the point as having w = 1: x becomes m[0] * x + m[4] * y + m[8] * z + m[12].
            // Elements 3, 7, 11 and 15 are not used, so there is no perspective divide.
            for (int r = 0; r < 3; ++r) dst[i][r] = m[r] * v[0] + m[4 + r] * v[1] + m[8 + r] * v[2] + m[12 + r];
        }
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_PlainTransformPoints)->Unit(benchmark::kMillisecond);

static void BM_FrustumIsBoxVisible(benchmark::State& state)
{
    Frustum                  f     = SampleFrustum();
    std::vector<BoundingBox> boxes = RandomBoxes();
    for (auto _ : state)
    {
        int visible = 0;
        for (const BoundingBox& b : boxes) visible += f.IsBoxVisible(b) ? 1 : 0;
        benchmark::DoNotOptimize(visible);
        // Reported so that the count can be compared with the one from BM_PlainCullEightCorners,
        // which tests the same boxes.
        state.counters["visible"] = visible;
    }
    state.SetItemsProcessed(state.iterations() * kBoxes);
}
BENCHMARK(BM_FrustumIsBoxVisible)->Unit(benchmark::kMicrosecond);

// The culling rule written out plainly: a plane culls the box when all eight corners are on
// or behind it.
static void BM_PlainCullEightCorners(benchmark::State& state)
{
    Frustum            f = SampleFrustum();
    std::array<Pln, 6> planes;
    // The plane values come from the engine's own frustum, so a differing count cannot stem from
    // how the planes were built.
    for (int i = 0; i < 6; ++i) planes[i] = {f.planes[i].a, f.planes[i].b, f.planes[i].c, f.planes[i].d};
    std::vector<BoundingBox>          b = RandomBoxes();
    std::vector<std::array<Vec3, 2>> boxes(kBoxes);
    for (int i = 0; i < kBoxes; ++i)
        boxes[i] = {Vec3{b[i].min.x, b[i].min.y, b[i].min.z}, Vec3{b[i].max.x, b[i].max.y, b[i].max.z}};
    for (auto _ : state)
    {
        int visible = 0;
        for (const auto& box : boxes)
        {
            bool culled = false;
            for (const Pln& p : planes)
            {
                bool anyInFront = false;
                for (int k = 0; k < 8; ++k)
                {
                    // Each bit of k picks min (0) or max (1) for one axis: k = 5, binary 101,
                    // gives max x, min y, max z.
                    float x = box[k & 1][0], y = box[(k >> 1) & 1][1], z = box[(k >> 2) & 1][2];
                    // The test is strict, so a corner exactly on the plane counts as behind it.
                    // The loop goes on after a hit and works through all eight corners.
                    if (p[0] * x + p[1] * y + p[2] * z + p[3] > 0.0f) anyInFront = true;
                }
                // One plane with no corner in front settles it, and the remaining planes are
                // skipped. A box outside the frustum that has some corner in front of each plane
                // still counts as visible.
                if (!anyInFront)
                {
                    culled = true;
                    break;
                }
            }
            visible += culled ? 0 : 1;
        }
        benchmark::DoNotOptimize(visible);
        state.counters["visible"] = visible;
    }
    state.SetItemsProcessed(state.iterations() * kBoxes);
}
BENCHMARK(BM_PlainCullEightCorners)->Unit(benchmark::kMicrosecond);
