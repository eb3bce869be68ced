// The uniform upload before every draw of the GLES2 back-end.
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES2/GFXDeviceGLES2.h"
#include "EngineCore/LowLevel/Core/Matrix44.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES2/GLES2Functions.h"
#include "EngineCore/LowLevel/Graphics/GFXDevicePrograms.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace
{
typedef GFXDeviceContext C;

constexpr float    kByteScale      = 1.0f / 255.0f;
constexpr uint32_t kLightSlots     = 6;
constexpr uint32_t kSkinTarget     = 72;
// The skin palette's uniform array holds 54 vectors (18 matrices of three rows).
constexpr uint32_t kSkinVectors    = 54;
constexpr uint32_t kTexCoordNone   = GFXDeviceContext::kTexCoordSourceNone;

enum : uint32_t
{
    kModelViewRow0     = 0,
    kModelViewRow2     = 2,
    kModelViewITRow0   = 4,
    kModelViewProjRow0 = 7,
    kModelMatrixRow1   = 11,
    kTexGenRow0        = 12,
    kTexModRow0        = 28,
    kTexModRow1        = 32,
    kHeightFogParams   = 36,
    kEmissive          = 37,
    kShininess         = 38,
    kSpecular          = 39,
    kLight0Dir         = 40,
    kCustom0           = 64,
    kCustom7           = 71,
    kAlphaParams       = 2,
};

// Sends vec4 uniforms to the bound program through a location table, skipping an entry the
// program does not use and, with the program's uniform record, a value it already holds.
class UniformSender
{
public:
    UniformSender(const int32_t* locations, float (*held)[4], uint32_t* known, uint32_t heldCount)
        : m_locations(locations), m_held(held), m_known(known), m_heldCount(heldCount)
    {
    }

    // count consecutive vectors to an entry (an array uniform when count > 1).
    void Send(uint32_t entry, const float* v, uint32_t count = 1)
    {
        if (m_locations[entry] == -1) return;
        const bool cached = m_held && entry + count <= m_heldCount;
        if (cached && Holds(entry, v, count)) return;
        g_gles2.Uniform4fv(m_locations[entry], GLsizei(count), v);
        if (!cached) return;
        std::memcpy(m_held[entry], v, count * sizeof(m_held[0]));
        for (uint32_t e = entry; e < entry + count; ++e) m_known[e >> 5] |= 1u << (e & 31);
    }
    void Send4(uint32_t entry, float x, float y, float z, float w)
    {
        const float v[4] = {x, y, z, w};
        Send(entry, v);
    }
private:
    // Bit-wise: a value that only compares equal (0 and -0) is sent again.
    bool Holds(uint32_t entry, const float* v, uint32_t count) const
    {
        for (uint32_t e = entry; e < entry + count; ++e)
            if (!((m_known[e >> 5] >> (e & 31)) & 1u)) return false;
        return std::memcmp(m_held[entry], v, count * sizeof(m_held[0])) == 0;
    }

    const int32_t* m_locations;
    float (*m_held)[4];
    uint32_t* m_known;
    uint32_t  m_heldCount;
};

void ColorProduct(uint32_t c, uint32_t m, float out[3])
{
    for (int i = 0; i < 3; ++i)
        out[i] = float((c >> (24 - 8 * i)) & 0xFF) * kByteScale * (float((m >> (24 - 8 * i)) & 0xFF) * kByteScale);
}

// The first three columns of the general inverse of m (storage order): the inverse-transpose
// rows. A singular matrix stays as it is.
void GeneralInverseColumns(const float* m, float out[12])
{
    Matrix44 inverse;
    std::memcpy(inverse.m, m, sizeof(inverse.m));
    inverse.Invert();
    std::memcpy(out, inverse.m, 12 * sizeof(float));
}

// r = a b of matrices in storage order, summed as Matrix44::Multiply sums (the same values to the
// last bit).
inline void Product(const float* a, const float* b, float* r)
{
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 4; ++row)
            r[4 * c + row] = a[row] * b[4 * c] + a[4 + row] * b[4 * c + 1] + a[8 + row] * b[4 * c + 2] +
                             a[12 + row] * b[4 * c + 3];
}

typedef LinkedProgramUniforms::MatrixInputs MatrixInputs;

// Spreads the view and the projection times the view over the lanes the entries of a world
// matrix are summed from.
void SpreadCamera(const float* projection, const float* view, MatrixInputs& in)
{
    float viewProjection[16];
    Product(projection, view, viewProjection);
    for (int r = 0; r < 4; ++r)
        for (int k = 0; k < 4; ++k)
            for (int lane = 0; lane < 4; ++lane)
            {
                in.viewLanes[4 * r + k][lane]           = view[4 * k + r];
                in.viewProjectionLanes[4 * r + k][lane] = viewProjection[4 * k + r];
            }
    in.viewAffine = view[3] == 0.0f && view[7] == 0.0f && view[11] == 0.0f && view[15] == 1.0f;
    // Entry (r, 3) times the world's last row: times 0 keeps the sign the full product's
    // terms have, so that both sum to the same bits.
    for (int r = 0; r < 4; ++r)
        for (int lane = 0; lane < 4; ++lane)
        {
            const float scale = lane == 3 ? 1.0f : 0.0f;
            in.viewLast[r][lane]           = view[12 + r] * scale;
            in.viewProjectionLast[r][lane] = viewProjection[12 + r] * scale;
        }
}

// The matrix entries of a draw, in the rows vertex programs take: model-view (wv),
// model-view-projection (wvp, the projection times the view times the world) and the
// inverse-transpose of model-view (it, three rows with 0 as their last component). Model-view
// matrices are affine: the inverse-transpose is then the cofactor rows of the 3 x 3 block over
// its determinant, about a sixth of the general inverse's instructions; anything else, or a
// singular block, takes the general inverse. Row r of a product with the world matrix sums
// over k the entry (r, k) of the left matrix times row k of the world matrix, as
// Matrix44::Multiply sums.
struct MatrixEntries
{
    float wv[16], wvp[16], it[12];
};

#if defined(__SSE2__)
// The lanes are aligned (see MatrixInputs): an aligned load folds into the product.
inline __m128 Lane(const float (&lanes)[4]) { return _mm_load_ps(lanes); }

// The rows of left times the world matrix w (by rows).
inline void ProductRows(const float (*left)[4], const __m128 w[4], __m128 out[4])
{
    for (int r = 0; r < 4; ++r)
    {
        const float(*l)[4] = left + 4 * r;
        out[r] = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(Lane(l[0]), w[0]), _mm_mul_ps(Lane(l[1]), w[1])),
                                       _mm_mul_ps(Lane(l[2]), w[2])),
                            _mm_mul_ps(Lane(l[3]), w[3]));
    }
}

// a x b in the first three components (the fourth is a's times b's less the same).
inline __m128 Cross(__m128 a, __m128 b)
{
    const __m128 a1 = _mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 0, 2, 1)), a2 = _mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 1, 0, 2));
    const __m128 b1 = _mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 0, 2, 1)), b2 = _mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 1, 0, 2));
    return _mm_sub_ps(_mm_mul_ps(a1, b2), _mm_mul_ps(a2, b1));
}

// Rows first to end of left times an affine world matrix (by its first three rows w): the
// fourth term of row r is last[r], the entry (r, 3) times the world's last row.
inline void AffineProductRows(const float (*left)[4], const float (*last)[4], const __m128 w[3], __m128 out[4],
                              int first, int end)
{
    for (int r = first; r < end; ++r)
    {
        const float(*l)[4] = left + 4 * r;
        out[r] = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(Lane(l[0]), w[0]), _mm_mul_ps(Lane(l[1]), w[1])),
                                       _mm_mul_ps(Lane(l[2]), w[2])),
                            Lane(last[r]));
    }
}

// modelView: all four rows of wv are sent (otherwise row 2 at most, which is stored anyway).
void ComputeMatrixEntries(const MatrixInputs& in, const float* world, bool modelView, bool wvp, bool it,
                          MatrixEntries& out)
{
    __m128 w[4] = {_mm_loadu_ps(world), _mm_loadu_ps(world + 4), _mm_loadu_ps(world + 8), _mm_loadu_ps(world + 12)};
    _MM_TRANSPOSE4_PS(w[0], w[1], w[2], w[3]);
    // Placements are affine; any other last row (-0 among them, bit for bit) takes the full
    // product.
    const __m128i lastRow = _mm_castps_si128(w[3]);
    const bool affine =
        _mm_movemask_epi8(_mm_cmpeq_epi32(lastRow, _mm_setr_epi32(0, 0, 0, 0x3F800000))) == 0xFFFF;
    // The product of two affine matrices is affine: its last row is only computed to be sent.
    const bool affineModelView = affine && in.viewAffine;
    __m128 wv[4];
    if (!affine)
        ProductRows(in.viewLanes, w, wv);
    else
        AffineProductRows(in.viewLanes, in.viewLast, w, wv, 0, affineModelView && !modelView ? 3 : 4);
    for (int r = 0; r < 3; ++r) _mm_storeu_ps(out.wv + 4 * r, wv[r]);
    if (modelView) _mm_storeu_ps(out.wv + 12, wv[3]);
    if (wvp)
    {
        __m128 m[4];
        if (affine)
            AffineProductRows(in.viewProjectionLanes, in.viewProjectionLast, w, m, 0, 4);
        else
            ProductRows(in.viewProjectionLanes, w, m);
        for (int r = 0; r < 4; ++r) _mm_storeu_ps(out.wvp + 4 * r, m[r]);
    }
    if (!it) return;
    // The cofactor rows are the cross products of the block's rows x, y, z: y z, z x and x y;
    // the determinant is x . (y z), summed component by component.
    if (affineModelView || _mm_movemask_ps(_mm_cmpneq_ps(wv[3], _mm_setr_ps(0.0f, 0.0f, 0.0f, 1.0f))) == 0)
    {
        const __m128 yz = Cross(wv[1], wv[2]), zx = Cross(wv[2], wv[0]), xy = Cross(wv[0], wv[1]);
        const __m128 p   = _mm_mul_ps(wv[0], yz);
        const float  det = _mm_cvtss_f32(_mm_add_ss(_mm_add_ss(p, _mm_shuffle_ps(p, p, _MM_SHUFFLE(1, 1, 1, 1))),
                                                    _mm_shuffle_ps(p, p, _MM_SHUFFLE(2, 2, 2, 2))));
        if (det != 0.0f)
        {
            const __m128 k = _mm_set1_ps(1.0f / det), xyz = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
            _mm_storeu_ps(out.it, _mm_and_ps(_mm_mul_ps(yz, k), xyz));
            _mm_storeu_ps(out.it + 4, _mm_and_ps(_mm_mul_ps(zx, k), xyz));
            _mm_storeu_ps(out.it + 8, _mm_and_ps(_mm_mul_ps(xy, k), xyz));
            return;
        }
        if (affineModelView && !modelView) wv[3] = _mm_setr_ps(0.0f, 0.0f, 0.0f, 1.0f);
    }
    _MM_TRANSPOSE4_PS(wv[0], wv[1], wv[2], wv[3]);
    float columns[16];
    for (int c = 0; c < 4; ++c) _mm_storeu_ps(columns + 4 * c, wv[c]);
    GeneralInverseColumns(columns, out.it);
}
#else
void ComputeMatrixEntries(const MatrixInputs& in, const float* world, bool /*modelView*/, bool wvp, bool it,
                          MatrixEntries& out)
{
    // a[4 * c + r] is row r, column c.
    float view[16], viewProjection[16], a[16];
    for (int r = 0; r < 4; ++r)
        for (int k = 0; k < 4; ++k)
        {
            view[4 * k + r]           = in.viewLanes[4 * r + k][0];
            viewProjection[4 * k + r] = in.viewProjectionLanes[4 * r + k][0];
        }
    auto rows = [](const float* m, float* out) {
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) out[4 * r + c] = m[4 * c + r];
    };
    Product(view, world, a);
    rows(a, out.wv);
    if (wvp)
    {
        float m[16];
        Product(viewProjection, world, m);
        rows(m, out.wvp);
    }
    if (!it) return;
    if (a[3] == 0.0f && a[7] == 0.0f && a[11] == 0.0f && a[15] == 1.0f)
    {
        // Row r of the inverse-transpose is cofactor row r over the determinant.
        const float c00 = a[5] * a[10] - a[9] * a[6], c01 = a[9] * a[2] - a[1] * a[10], c02 = a[1] * a[6] - a[5] * a[2];
        const float det = a[0] * c00 + a[4] * c01 + a[8] * c02;
        if (det != 0.0f)
        {
            const float k = 1.0f / det;
            float* o = out.it;
            o[0]  = c00 * k;
            o[1]  = c01 * k;
            o[2]  = c02 * k;
            o[3]  = 0.0f;
            o[4]  = (a[8] * a[6] - a[4] * a[10]) * k;
            o[5]  = (a[0] * a[10] - a[8] * a[2]) * k;
            o[6]  = (a[4] * a[2] - a[0] * a[6]) * k;
            o[7]  = 0.0f;
            o[8]  = (a[4] * a[9] - a[8] * a[5]) * k;
            o[9]  = (a[8] * a[1] - a[0] * a[9]) * k;
            o[10] = (a[0] * a[5] - a[4] * a[1]) * k;
            o[11] = 0.0f;
            return;
        }
    }
    GeneralInverseColumns(a, out.it);
}
#endif

// The matrix entries of the bound program. With its record they are sent only when the
// context's camera or world matrix took another number since the program's last upload, and
// then without comparing values: the world matrix changes from draw to draw, and the same three
// matrices make the same entries. What the camera's matrices spread to is kept with the number.
// Returns whether the camera is that of the program's last upload. Inline: a call of its own
// saves and restores the registers the upload around it saved already, at every draw.
__attribute__((always_inline)) inline bool UploadMatrixEntries(GFXDeviceContext* context, const int32_t* vl, LinkedProgramUniforms* held)
{
    const GFXDeviceContext* c            = context;
    const uint64_t          cameraWrites = c->GetCameraWrites(), worldWrites = c->GetWorldWrites();
    MatrixInputs  local;
    MatrixInputs* in         = &local;
    bool          sameCamera = false;
    if (held)
    {
        in = &held->matrices;
        sameCamera = held->matricesKnown && in->cameraWrites == cameraWrites;
        if (sameCamera && in->worldWrites == worldWrites) return true;
        held->matricesKnown = true;
        in->worldWrites     = worldWrites;
        if (!sameCamera)
        {
            in->cameraWrites = cameraWrites;
            SpreadCamera(c->GetProjection(), c->GetView(), *in);
        }
    }
    const bool modelView = vl[kModelViewRow0] != -1, row2 = vl[kModelViewRow2] != -1;
    const bool inverse = vl[kModelViewITRow0] != -1, full = vl[kModelViewProjRow0] != -1;
    if (!modelView && !row2 && !inverse && !full) return sameCamera;
    if (!held) SpreadCamera(c->GetProjection(), c->GetView(), local);
    // Computed whole before the first call, so that nothing waits across the calls.
    MatrixEntries m;
    ComputeMatrixEntries(*in, c->GetWorld(), modelView, full, inverse, m);
    if (full) g_gles2.Uniform4fv(vl[kModelViewProjRow0], 4, m.wvp);
    if (inverse) g_gles2.Uniform4fv(vl[kModelViewITRow0], 3, m.it);
    if (modelView)
        g_gles2.Uniform4fv(vl[kModelViewRow0], 4, m.wv);
    else if (row2)
        g_gles2.Uniform4fv(vl[kModelViewRow2], 1, m.wv + 8);
    return sameCamera;
}

// Compares the inputs of the derived vertex entries with those of the program's last upload and
// takes them as its own: true when they are the same (nothing to derive or send). The view and
// light lists count only when lighting is on (sameView: the camera is the last upload's); a
// stage's matrices only where the stage uses them. The stages are left uncompared while nobody
// took them for writing since they were last taken here.
bool TakeDerivedInputs(LinkedProgramUniforms& held, GFXDeviceContext* context, bool sameView)
{
    typedef LinkedProgramUniforms::DerivedInputs D;
    // What is kept must cover every light slot and stage the upload derives from.
    static_assert(D::kLights == kLightSlots, "the kept lights are the light slots");
    D& d = held.derived;
    const bool known = held.derivedKnown;
    bool same = known;
    held.derivedKnown = true;
    auto take = [&same](uint32_t& kept, uint32_t value) {
        if (kept != value) same = false, kept = value;
    };
    auto takeBytes = [&same](void* kept, const void* value, size_t size) {
        if (std::memcmp(kept, value, size) != 0) same = false, std::memcpy(kept, value, size);
    };
    // The material colours in one compare: the specular colour's alpha and the diffuse
    // colour's reach no entry, nor does the diffuse colour without lighting.
    static_assert(C::kStateDiffuse == C::kStateEmissive + 2 && C::kStateSpecular == C::kStateEmissive + 3,
                  "the colour states are a run");
    const uint32_t  lighting = context->GetStateValue(C::kStateLighting) != 0 ? 1 : 0;
    const uint32_t* states   = context->GetStateValues() + C::kStateEmissive;
#if defined(__SSE2__)
    const __m128i colors = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(states)),
                                         _mm_setr_epi32(-1, 0, lighting ? int32_t(0xFFFFFF00u) : 0, int32_t(0xFFFFFF00u)));
    __m128i* keptColors = reinterpret_cast<__m128i*>(d.colors);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(colors, _mm_load_si128(keptColors))) != 0xFFFF)
        same = false, _mm_store_si128(keptColors, colors);
#else
    const uint32_t colors[4] = {states[0], 0, lighting ? states[2] & 0xFFFFFF00u : 0, states[3] & 0xFFFFFF00u};
    takeBytes(d.colors, colors, sizeof(colors));
#endif
    take(d.shininess, context->GetStateValue(C::kStateShininess));
    take(d.lighting, lighting);
    if (lighting)
    {
        if (!sameView) same = false;
        const Array<GFXDirectionalLightEntry>& directional = context->GetDirectionalLights();
        const Array<GFXPointLightEntry>&       point       = context->GetPointLights();
        const uint32_t dc = directional.GetCount() < D::kLights ? directional.GetCount() : D::kLights;
        const uint32_t pc = point.GetCount() < D::kLights - dc ? point.GetCount() : D::kLights - dc;
        take(d.directionalCount, dc);
        take(d.pointCount, pc);
        // Light by light: a compare of fixed size is a few instructions inline.
        for (uint32_t i = 0; i < dc; ++i) takeBytes(&d.directional[i], &directional[i], sizeof(d.directional[i]));
        for (uint32_t i = 0; i < pc; ++i) takeBytes(&d.point[i], &point[i], sizeof(d.point[i]));
    }
    const uint64_t stageWrites = context->GetStageWrites();
    if (known && d.stageWrites == stageWrites) return same;
    d.stageWrites = stageWrites;
    for (uint32_t j = 0; j < D::kStages; ++j)
    {
        const GFXTextureStage& stage = static_cast<const GFXDeviceContext*>(context)->GetTextureStage(j);
        take(d.texCoordSource[j], stage.texCoordSource);
        take(d.textureMatrixOn[j], stage.words[1] != 0 ? 1 : 0);
        if (stage.texCoordSource != kTexCoordNone) takeBytes(d.texGen[j], stage.texGenMatrix, sizeof(d.texGen[j]));
        if (stage.words[1] != 0) takeBytes(d.textureMatrix[j], stage.textureMatrix, sizeof(d.textureMatrix[j]));
    }
    return same;
}

void Normalize(Vector3& v)
{
    const float squared = v.x * v.x + v.y * v.y + v.z * v.z;
    if (squared > 1e-10f)
    {
        const float inverse = 1.0f / std::sqrt(squared);
        v = Vector3(v.x * inverse, v.y * inverse, v.z * inverse);
    }
    else
        v = Vector3(0.0f, 0.0f, 0.0f);
}

// The vertex entries derived from the material colours, the texture stages' coordinate inputs
// and the lights in eye space.
void UploadDerivedEntries(GFXDeviceContext* context, UniformSender& vs)
{
    Matrix44 view;
    std::memcpy(view.m, static_cast<const GFXDeviceContext*>(context)->GetView(), sizeof(view.m));
    const uint32_t emissive = context->GetStateValue(C::kStateEmissive);
    vs.Send4(kEmissive, float(emissive >> 24) * kByteScale, float((emissive >> 16) & 0xFF) * kByteScale,
             float((emissive >> 8) & 0xFF) * kByteScale, float(emissive & 0xFF) * kByteScale);
    const uint32_t specular  = context->GetStateValue(C::kStateSpecular);
    const float    exponent  = float(context->GetStateValue(C::kStateShininess));
    vs.Send4(kSpecular, float(specular >> 24) * kByteScale, float((specular >> 16) & 0xFF) * kByteScale,
             float((specular >> 8) & 0xFF) * kByteScale, exponent);
    vs.Send4(kShininess, exponent, 0.0f, 0.0f, 0.0f);

    for (uint32_t j = 0; j < LinkedProgramUniforms::DerivedInputs::kStages; ++j)
    {
        const GFXTextureStage& stage = static_cast<const GFXDeviceContext*>(context)->GetTextureStage(j);
        if (stage.texCoordSource != kTexCoordNone)
            for (uint32_t r = 0; r < 4; ++r) vs.Send(kTexGenRow0 + j + 4 * r, &stage.texGenMatrix[4 * r]);
        if (stage.words[1] != 0)
        {
            const float* t = stage.textureMatrix;
            vs.Send4(kTexModRow0 + j, t[0], t[4], t[8], t[12]);
            vs.Send4(kTexModRow1 + j, t[1], t[5], t[9], t[13]);
        }
    }

    if (context->GetStateValue(C::kStateLighting) != 0)
    {
        const uint32_t material = context->GetStateValue(C::kStateDiffuse);
        uint32_t slot = 0;
        // Six slots: a seventh light would write over the custom uniforms that follow them.
        for (const GFXDirectionalLightEntry& light : context->GetDirectionalLights())
        {
            if (slot >= kLightSlots) break;
            Vector3 u = view.TransformVector(Vector3(light.direction[0], light.direction[1], light.direction[2]));
            Normalize(u);
            const Vector3 dir(-u.x, -u.y, -u.z);
            Vector3 half(dir.x, dir.y, dir.z + 1.0f);
            Normalize(half);
            float color[3];
            ColorProduct(light.color, material, color);
            const uint32_t base = kLight0Dir + 4 * slot;
            vs.Send4(base, dir.x, dir.y, dir.z, 0.0f);
            vs.Send4(base + 1, half.x, half.y, half.z, 0.0f);
            vs.Send4(base + 2, color[0], color[1], color[2], 0.0f);
            ++slot;
        }
        for (const GFXPointLightEntry& light : context->GetPointLights())
        {
            if (slot >= kLightSlots) break;
            const Vector3 p = view.ProjectPoint(Vector3(light.position[0], light.position[1], light.position[2]));
            float color[3];
            ColorProduct(light.color, material, color);
            const uint32_t base = kLight0Dir + 4 * slot;
            vs.Send4(base + 3, p.x, p.y, p.z, light.range);
            vs.Send4(base + 2, color[0], color[1], color[2], light.range);
            ++slot;
        }
    }
}
}

namespace
{
UniformSender VertexSender(const int32_t* vl, LinkedProgramUniforms* held)
{
    return UniformSender(vl, held ? held->vertex : nullptr, held ? held->vertexKnown : nullptr,
                         LinkedProgramUniforms::kVertexVectors);
}

// The parts of the upload that most draws skip are calls of their own (never inlined): the
// steady draw then neither sets them up nor saves registers for them.
__attribute__((noinline)) void SendDerivedEntries(GFXDeviceContext* context, const int32_t* vl,
                                                  LinkedProgramUniforms* held)
{
    UniformSender vs = VertexSender(vl, held);
    UploadDerivedEntries(context, vs);
}

// The vertex registers written since the last upload, sent and forgotten.
__attribute__((noinline)) void SendVertexRegisters(GFXDeviceContext* context, const int32_t* vl,
                                                   LinkedProgramUniforms* held)
{
    UniformSender vs = VertexSender(vl, held);
    GFXConstantBank& vertex = context->GetVertexBank();
    if (vertex.firstDirty >= 0)
        for (uint32_t r = uint32_t(vertex.firstDirty); r < vertex.dirtyEnd && r < GFXConstantBank::kRegisterCount; ++r)
        {
            if (!vertex.IsDirty(r)) continue;
            const uint32_t t = vertex.targets[r];
            if (t == kModelMatrixRow1 || t == kHeightFogParams || (t >= kCustom0 && t <= kCustom7))
                vs.Send(t, vertex.registers[r]);
            else if (t == kSkinTarget && vertex.highestTargetEnd > kSkinTarget)
            {
                // The palette follows in consecutive registers; never more than the uniform
                // array holds, nor past the last register.
                uint32_t count = vertex.highestTargetEnd - kSkinTarget;
                if (count > kSkinVectors) count = kSkinVectors;
                if (count > GFXConstantBank::kRegisterCount - r) count = GFXConstantBank::kRegisterCount - r;
                vs.Send(kSkinTarget, vertex.registers[r], count);
            }
        }
    vertex.ScrubWritten();
    vertex.ClearBookkeeping();
}

// The fragment registers of the draw: the alpha reference and those written since the last
// upload, sent and forgotten.
__attribute__((noinline)) void SendFragmentRegisters(GFXDeviceContext* context, const int32_t* fl,
                                                     LinkedProgramUniforms* held)
{
    UniformSender fs(fl, held ? held->fragment : nullptr, held ? held->fragmentKnown : nullptr,
                     LinkedProgramUniforms::kFragmentVectors);
    GFXConstantBank& fragment = context->GetFragmentBank();
    const uint32_t alphaBits = context->GetStateValue(C::kStateAlphaReference);
    // The alpha reference reaches register 0 at every draw. A draw that kept the alpha
    // parameters the program holds did not write the register: its other components are then
    // the ones the program holds.
    const bool fragmentWritten = fragment.firstDirty >= 0;
    bool       alphaHeld       = true;
    if (fragment.targets[0] == kAlphaParams)
    {
        if (!fragment.IsDirty(0))
        {
            alphaHeld = held && ((held->fragmentKnown[kAlphaParams >> 5] >> (kAlphaParams & 31)) & 1u);
            if (alphaHeld) std::memcpy(fragment.registers[0], held->fragment[kAlphaParams], sizeof(fragment.registers[0]));
        }
        std::memcpy(&fragment.registers[0][0], &alphaBits, sizeof(alphaBits));
        fragment.dirty[0] |= 1u;
        fragment.firstDirty = 0;
        if (fragment.dirtyEnd < 1) fragment.dirtyEnd = 1;
    }
    if (fragment.firstDirty >= 0)
        for (uint32_t r = uint32_t(fragment.firstDirty); r < fragment.dirtyEnd && r < GFXConstantBank::kRegisterCount; ++r)
        {
            // Targets past the name table have no location.
            if (fragment.IsDirty(r) && fragment.targets[r] < GFXDeviceGLES2::kFragmentUniformCount)
                fs.Send(fragment.targets[r], fragment.registers[r]);
        }
    // What the written registers came from is now what the program holds; registers written
    // from anything else leave it unknown.
    if (held)
    {
        if (fragmentWritten)
        {
            const GFXFragmentRegisterInputs* inputs = context->GetFragmentRegisterInputs();
            held->fragmentInputsKnown = inputs != nullptr;
            if (inputs) held->fragmentInputs = *inputs;
        }
        else if (!alphaHeld)
            held->fragmentInputsKnown = false;
        if (held->fragmentInputsKnown)
        {
            held->fragmentInputs.alphaReference = alphaBits;
            held->fragmentInputs.DropUnused(fl);
        }
    }
    context->SetFragmentRegisterInputs(nullptr);
    fragment.ScrubWritten();
    fragment.firstDirty = -1;
    fragment.dirtyEnd   = 0;
    std::memset(fragment.dirty, 0, sizeof(fragment.dirty));
}
}

void GFXDeviceGLES2::UploadUniforms(GFXDeviceContext* context)
{
    const int32_t* vl = static_cast<const int32_t*>(context->GetProgramTable(0));
    const int32_t* fl = static_cast<const int32_t*>(context->GetProgramTable(1));
    if (context->GetBoundProgram() == 0 || !vl || !fl) return;

    if (context->GetBoundProgram() != context->GetLastUsedProgram())
    {
        g_gles2.UseProgram(context->GetBoundProgram());
        context->SetLastUsedProgram(context->GetBoundProgram());
    }
    LinkedProgramUniforms* held = context->GetProgramUniforms();

    const bool sameView = UploadMatrixEntries(context, vl, held);

    // The colours, texture coordinate inputs and lights, unless this program holds what they
    // derive already.
    if (!held || !TakeDerivedInputs(*held, context, sameView)) SendDerivedEntries(context, vl, held);

    // Nothing written since the last upload (the steady case): nothing to send or forget.
    const GFXConstantBank& vertex = context->GetVertexBank();
    if (vertex.firstDirty >= 0 || vertex.lowestTarget >= 0 || vertex.highestTargetEnd != 0)
        SendVertexRegisters(context, vl, held);

    const GFXConstantBank& fragment = context->GetFragmentBank();
    // No register written and the program holds the alpha parameters with this draw's
    // reference: nothing to send, and what the program holds came from these same inputs.
    const uint32_t alphaBits = context->GetStateValue(C::kStateAlphaReference);
    if (fragment.firstDirty < 0 && fragment.targets[0] == kAlphaParams && held &&
        ((held->fragmentKnown[kAlphaParams >> 5] >> (kAlphaParams & 31)) & 1u) &&
        std::memcmp(&held->fragment[kAlphaParams][0], &alphaBits, sizeof(alphaBits)) == 0)
    {
        context->SetFragmentRegisterInputs(nullptr);
        return;
    }
    SendFragmentRegisters(context, fl, held);
}
