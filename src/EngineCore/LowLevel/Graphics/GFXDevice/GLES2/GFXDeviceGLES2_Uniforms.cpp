// The uniform upload before every draw of the GLES2 back-end.
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES2/GFXDeviceGLES2.h"
#include "EngineCore/LowLevel/Core/Matrix44.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES2/GLES2Functions.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include <cmath>
#include <cstring>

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

void Send(const int32_t* locations, uint32_t entry, const float* v, GLsizei count = 1)
{
    if (locations[entry] != -1) g_gles2.Uniform4fv(locations[entry], count, v);
}

void Send4(const int32_t* locations, uint32_t entry, float x, float y, float z, float w)
{
    if (locations[entry] == -1) return;
    const float v[4] = {x, y, z, w};
    g_gles2.Uniform4fv(locations[entry], 1, v);
}

// Row r of a matrix in storage order, as vertex programs take it.
void SendRow(const int32_t* locations, uint32_t entry, const Matrix44& m, int r)
{
    Send4(locations, entry, m.m[r], m.m[r + 4], m.m[r + 8], m.m[r + 12]);
}

void ColorProduct(uint32_t c, uint32_t m, float out[3])
{
    for (int i = 0; i < 3; ++i)
        out[i] = float((c >> (24 - 8 * i)) & 0xFF) * kByteScale * (float((m >> (24 - 8 * i)) & 0xFF) * kByteScale);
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

    Matrix44 projection, view, world, wv;
    std::memcpy(projection.m, context->GetProjection(), sizeof(projection.m));
    std::memcpy(view.m, context->GetView(), sizeof(view.m));
    std::memcpy(world.m, context->GetWorld(), sizeof(world.m));
    wv.Multiply(view, world);

    if (vl[kModelViewProjRow0] != -1)
    {
        Matrix44 wvp;
        wvp.Multiply(projection, wv);
        for (int r = 0; r < 4; ++r) SendRow(vl, kModelViewProjRow0 + r, wvp, r);
    }
    if (vl[kModelViewITRow0] != -1)
    {
        Matrix44 inverse = wv;
        inverse.Invert(); // a singular matrix stays as it is
        for (int r = 0; r < 3; ++r) Send(vl, kModelViewITRow0 + r, &inverse.m[4 * r]);
    }
    if (vl[kModelViewRow0] != -1)
        for (int r = 0; r < 4; ++r) SendRow(vl, kModelViewRow0 + r, wv, r);
    else if (vl[kModelViewRow2] != -1)
        SendRow(vl, kModelViewRow2, wv, 2);

    const uint32_t emissive = context->GetStateValue(C::kStateEmissive);
    Send4(vl, kEmissive, float(emissive >> 24) * kByteScale, float((emissive >> 16) & 0xFF) * kByteScale,
          float((emissive >> 8) & 0xFF) * kByteScale, float(emissive & 0xFF) * kByteScale);
    const uint32_t specular  = context->GetStateValue(C::kStateSpecular);
    const float    exponent  = float(context->GetStateValue(C::kStateShininess));
    Send4(vl, kSpecular, float(specular >> 24) * kByteScale, float((specular >> 16) & 0xFF) * kByteScale,
          float((specular >> 8) & 0xFF) * kByteScale, exponent);
    Send4(vl, kShininess, exponent, 0.0f, 0.0f, 0.0f);

    for (uint32_t j = 0; j < 4; ++j)
    {
        const GFXTextureStage& stage = context->GetTextureStage(j);
        if (stage.texCoordSource != kTexCoordNone)
            for (uint32_t r = 0; r < 4; ++r) Send(vl, kTexGenRow0 + j + 4 * r, &stage.texGenMatrix[4 * r]);
        if (stage.words[1] != 0)
        {
            const float* t = stage.textureMatrix;
            Send4(vl, kTexModRow0 + j, t[0], t[4], t[8], t[12]);
            Send4(vl, kTexModRow1 + j, t[1], t[5], t[9], t[13]);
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
            Send4(vl, base, dir.x, dir.y, dir.z, 0.0f);
            Send4(vl, base + 1, half.x, half.y, half.z, 0.0f);
            Send4(vl, base + 2, color[0], color[1], color[2], 0.0f);
            ++slot;
        }
        for (const GFXPointLightEntry& light : context->GetPointLights())
        {
            if (slot >= kLightSlots) break;
            const Vector3 p = view.ProjectPoint(Vector3(light.position[0], light.position[1], light.position[2]));
            float color[3];
            ColorProduct(light.color, material, color);
            const uint32_t base = kLight0Dir + 4 * slot;
            Send4(vl, base + 3, p.x, p.y, p.z, light.range);
            Send4(vl, base + 2, color[0], color[1], color[2], light.range);
            ++slot;
        }
    }

    GFXConstantBank& vertex = context->GetVertexBank();
    if (vertex.firstDirty >= 0)
        for (uint32_t r = uint32_t(vertex.firstDirty); r < vertex.dirtyEnd && r < GFXConstantBank::kRegisterCount; ++r)
        {
            if (!vertex.IsDirty(r)) continue;
            const uint32_t t = vertex.targets[r];
            if (t == kModelMatrixRow1 || t == kHeightFogParams || (t >= kCustom0 && t <= kCustom7))
                Send(vl, t, vertex.registers[r]);
            else if (t == kSkinTarget && vertex.highestTargetEnd > kSkinTarget)
            {
                // The palette follows in consecutive registers; never more than the uniform
                // array holds, nor past the last register.
                uint32_t count = vertex.highestTargetEnd - kSkinTarget;
                if (count > kSkinVectors) count = kSkinVectors;
                if (count > GFXConstantBank::kRegisterCount - r) count = GFXConstantBank::kRegisterCount - r;
                Send(vl, kSkinTarget, vertex.registers[r], GLsizei(count));
            }
        }
    vertex.ClearBookkeeping();

    GFXConstantBank& fragment = context->GetFragmentBank();
    if (fragment.targets[0] == kAlphaParams)
    {
        const uint32_t bits = context->GetStateValue(C::kStateAlphaReference);
        std::memcpy(&fragment.registers[0][0], &bits, sizeof(bits));
        fragment.dirty[0] |= 1u;
        fragment.firstDirty = 0;
        if (fragment.dirtyEnd < 1) fragment.dirtyEnd = 1;
    }
    if (fragment.firstDirty >= 0)
        for (uint32_t r = uint32_t(fragment.firstDirty); r < fragment.dirtyEnd && r < GFXConstantBank::kRegisterCount; ++r)
        {
            // Targets past the name table have no location.
            if (fragment.IsDirty(r) && fragment.targets[r] < kFragmentUniformCount)
                Send(fl, fragment.targets[r], fragment.registers[r]);
        }
    fragment.firstDirty = -1;
    fragment.dirtyEnd   = 0;
    std::memset(fragment.dirty, 0, sizeof(fragment.dirty));

    std::memset(vertex.registers, 0xFF, sizeof(vertex.registers));
    std::memset(fragment.registers, 0xFF, sizeof(fragment.registers));
}
