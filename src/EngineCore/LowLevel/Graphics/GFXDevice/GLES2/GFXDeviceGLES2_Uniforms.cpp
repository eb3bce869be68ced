// The uniform upload before every draw of the GLES2 back-end.
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES2/GFXDeviceGLES2.h"
#include "EngineCore/LowLevel/Core/Matrix44.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES2/GLES2Functions.h"
#include "EngineCore/LowLevel/Graphics/GFXDevicePrograms.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include <cmath>
#include <cstring>
#if defined(__SSE__)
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
    // Row r of a matrix in storage order, as vertex programs take it.
    void SendRow(uint32_t entry, const Matrix44& m, int r) { Send4(entry, m.m[r], m.m[r + 4], m.m[r + 8], m.m[r + 12]); }
    // The first count rows of a matrix whose rows are one uniform array: one call from its
    // first element (held entries compare as a whole, so one changed row sends them all).
    void SendRows(uint32_t entry, const Matrix44& m, uint32_t count)
    {
        float rows[4][4];
        for (uint32_t r = 0; r < count; ++r)
        {
            rows[r][0] = m.m[r];
            rows[r][1] = m.m[r + 4];
            rows[r][2] = m.m[r + 8];
            rows[r][3] = m.m[r + 12];
        }
        Send(entry, rows[0], count);
    }
    bool Uses(uint32_t entry) const { return m_locations[entry] != -1; }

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

// r = a b of matrices in storage order, summed as Matrix44::Multiply sums (the same values to the
// last bit), from the context's arrays without copies.
inline void Product(const float* a, const float* b, float* r)
{
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 4; ++row)
            r[4 * c + row] = a[row] * b[4 * c] + a[4 + row] * b[4 * c + 1] + a[8 + row] * b[4 * c + 2] +
                             a[12 + row] * b[4 * c + 3];
}

// The first three columns of the inverse of m (storage order, as the inverse-transpose rows
// go up). Model-view matrices are affine: the inverse's 3 x 3 block is the inverse of m's,
// from its cofactors, and its last row is (0, 0, 0, 1): about a sixth of the general
// inverse's instructions on every lit draw. Anything else, or a singular block, takes the
// general inverse (a singular matrix stays as it is).
void InverseColumns(const float* a, float out[12])
{
    // a[4 * c + r] is row r, column c.
    if (a[3] == 0.0f && a[7] == 0.0f && a[11] == 0.0f && a[15] == 1.0f)
    {
#if defined(__SSE__)
        // The cofactor rows are the cross products of the block's columns x, y, z: y z, z x and
        // x y, whose components are the products and differences below one by one.
        const __m128 x = _mm_loadu_ps(a), y = _mm_loadu_ps(a + 4), z = _mm_loadu_ps(a + 8);
        const __m128 x1 = _mm_shuffle_ps(x, x, _MM_SHUFFLE(3, 0, 2, 1)), x2 = _mm_shuffle_ps(x, x, _MM_SHUFFLE(3, 1, 0, 2));
        const __m128 y1 = _mm_shuffle_ps(y, y, _MM_SHUFFLE(3, 0, 2, 1)), y2 = _mm_shuffle_ps(y, y, _MM_SHUFFLE(3, 1, 0, 2));
        const __m128 z1 = _mm_shuffle_ps(z, z, _MM_SHUFFLE(3, 0, 2, 1)), z2 = _mm_shuffle_ps(z, z, _MM_SHUFFLE(3, 1, 0, 2));
        __m128 yz = _mm_sub_ps(_mm_mul_ps(y1, z2), _mm_mul_ps(y2, z1));
        __m128 zx = _mm_sub_ps(_mm_mul_ps(z1, x2), _mm_mul_ps(z2, x1));
        __m128 xy = _mm_sub_ps(_mm_mul_ps(x1, y2), _mm_mul_ps(x2, y1));
        const float det = _mm_cvtss_f32(
            _mm_add_ss(_mm_add_ss(_mm_mul_ss(x, yz), _mm_mul_ss(y, zx)), _mm_mul_ss(z, xy)));
        if (det != 0.0f)
        {
            // Inverse-transpose row r is cofactor row r over the determinant: component r of
            // each cross product.
            const __m128 k = _mm_set1_ps(1.0f / det);
            yz = _mm_mul_ps(yz, k);
            zx = _mm_mul_ps(zx, k);
            xy = _mm_mul_ps(xy, k);
            __m128 w = _mm_setzero_ps();
            _MM_TRANSPOSE4_PS(yz, zx, xy, w);
            _mm_storeu_ps(out, yz);
            _mm_storeu_ps(out + 4, zx);
            _mm_storeu_ps(out + 8, xy);
            return;
        }
#else
        const float c00 = a[5] * a[10] - a[9] * a[6], c01 = a[9] * a[2] - a[1] * a[10], c02 = a[1] * a[6] - a[5] * a[2];
        const float det = a[0] * c00 + a[4] * c01 + a[8] * c02;
        if (det != 0.0f)
        {
            // Inverse-transpose row r is cofactor row r over the determinant.
            const float k = 1.0f / det;
            out[0]  = c00 * k;
            out[1]  = c01 * k;
            out[2]  = c02 * k;
            out[3]  = 0.0f;
            out[4]  = (a[8] * a[6] - a[4] * a[10]) * k;
            out[5]  = (a[0] * a[10] - a[8] * a[2]) * k;
            out[6]  = (a[4] * a[2] - a[0] * a[6]) * k;
            out[7]  = 0.0f;
            out[8]  = (a[4] * a[9] - a[8] * a[5]) * k;
            out[9]  = (a[8] * a[1] - a[0] * a[9]) * k;
            out[10] = (a[0] * a[5] - a[4] * a[1]) * k;
            out[11] = 0.0f;
            return;
        }
#endif
    }
    Matrix44 inverse;
    std::memcpy(inverse.m, a, sizeof(inverse.m));
    inverse.Invert(); // a singular matrix stays as it is
    std::memcpy(out, inverse.m, 12 * sizeof(float));
}

// Compares the inputs of the derived vertex entries with those of the program's last upload and
// takes them as its own: true when they are the same (nothing to derive or send). Light lists
// count only when lighting is on; a stage's matrices only where the stage uses them. The stages
// are left uncompared while nobody took them for writing since they were last taken here.
bool TakeDerivedInputs(LinkedProgramUniforms& held, GFXDeviceContext* context)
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
    take(d.emissive, context->GetStateValue(C::kStateEmissive));
    // The specular colour's alpha and the diffuse colour's reach no entry.
    take(d.specular, context->GetStateValue(C::kStateSpecular) & 0xFFFFFF00u);
    take(d.shininess, context->GetStateValue(C::kStateShininess));
    take(d.lighting, context->GetStateValue(C::kStateLighting) != 0 ? 1 : 0);
    if (d.lighting)
    {
        take(d.diffuse, context->GetStateValue(C::kStateDiffuse) & 0xFFFFFF00u);
        takeBytes(d.view, context->GetView(), sizeof(d.view));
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
    std::memcpy(view.m, context->GetView(), sizeof(view.m));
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
    UniformSender vs(vl, held ? held->vertex : nullptr, held ? held->vertexKnown : nullptr,
                     LinkedProgramUniforms::kVertexVectors);
    UniformSender fs(fl, held ? held->fragment : nullptr, held ? held->fragmentKnown : nullptr,
                     LinkedProgramUniforms::kFragmentVectors);

    Matrix44 wv;
    Product(context->GetView(), context->GetWorld(), wv.m);

    if (vs.Uses(kModelViewProjRow0))
    {
        Matrix44 wvp;
        Product(context->GetProjection(), wv.m, wvp.m);
        vs.SendRows(kModelViewProjRow0, wvp, 4);
    }
    if (vs.Uses(kModelViewITRow0))
    {
        float inverse[12];
        InverseColumns(wv.m, inverse);
        vs.Send(kModelViewITRow0, inverse, 3);
    }
    if (vs.Uses(kModelViewRow0))
        vs.SendRows(kModelViewRow0, wv, 4);
    else if (vs.Uses(kModelViewRow2))
        vs.SendRow(kModelViewRow2, wv, 2);

    // The colours, texture coordinate inputs and lights, unless this program holds what they
    // derive already.
    if (!held || !TakeDerivedInputs(*held, context))
        UploadDerivedEntries(context, vs);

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
    // Nothing written since the last upload (the steady case): nothing to forget.
    if (vertex.firstDirty >= 0 || vertex.lowestTarget >= 0 || vertex.highestTargetEnd != 0)
    {
        vertex.ScrubWritten();
        vertex.ClearBookkeeping();
    }

    GFXConstantBank& fragment = context->GetFragmentBank();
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
            if (fragment.IsDirty(r) && fragment.targets[r] < kFragmentUniformCount)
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
