#pragma once
#include <cstring>
#include <deque>
#include <vector>
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "support/KernelDeviceFixture.h"

// A started kernel with the Mesa device, a material bound on it and helpers that set up a
// material draw the way the drawing code does: buffers, textures, lights and the per-draw
// values on the device. Everything made here is released at the end.
class MaterialDrawFixture : public KernelDeviceFixture
{
protected:
    typedef GFXDeviceContext C;
    typedef GFXMaterial      M;

    void SetUp() override
    {
        KernelDeviceFixture::SetUp();
        material = GFXMaterial::Create();
        ASSERT_NE(material, nullptr);
        D().SetMaterial(material);
    }
    void TearDown() override
    {
        D().ResetDrawOverrides();
        D().ClearLights();
        D().SetMaterial(nullptr);
        D().SetVertexBuffer(nullptr);
        D().SetColorBuffer(nullptr);
        D().SetTangentBuffer(nullptr);
        D().SetLightmapCoordinateBuffer(nullptr);
        D().SetLightmapTexture(nullptr);
        D().SetIndexBuffer(nullptr);
        D().GetBoneMatrices().RemoveAll(false);
        for (GFXVertexBuffer* b : buffers) b->Release();
        for (GFXTexture* t : textures) t->Release();
        for (GFXMaterial* m : materials) m->Release();
        if (material) material->Release();
        KernelDeviceFixture::TearDown();
    }

    GFXDevice& D() { return mesa->Device(); }
    C*         Ctx() { return D().GetCurrentRenderTarget()->GetContext(); }

    GFXVertexBuffer* Buffer(uint8_t format, uint32_t count)
    {
        GFXVertexBuffer* buffer = nullptr;
        GFXVertexBuffer::Create(format, 0, count, buffer);
        if (buffer) buffers.push_back(buffer);
        return buffer;
    }
    // A texture of one colour (0xRRGGBBAA) in RGBA or RGB; levels 0 asks for the full chain.
    GFXTexture* Texture(uint32_t color = 0xFFFFFFFF, uint8_t format = GFXTexture::kFormatRGBA, uint16_t side = 1,
                        uint8_t levels = 1)
    {
        GFXTexture* texture = GFXTexture::CreateResource();
        const uint32_t bytes = format == GFXTexture::kFormatRGB ? 3 : 4;
        std::vector<uint8_t> pixels(size_t(side) * side * bytes);
        for (size_t i = 0; i < pixels.size(); i += bytes)
            for (uint32_t c = 0; c < bytes; ++c) pixels[i + c] = uint8_t(color >> (24 - 8 * c));
        texture->Create(side, side, 1, GFXTexture::kUsageStatic, 0, 0, pixels.data(), uint32_t(pixels.size()), format,
                        levels);
        textures.push_back(texture);
        return texture;
    }
    GFXMaterial* Material()
    {
        GFXMaterial* m = GFXMaterial::Create();
        materials.push_back(m);
        return m;
    }
    // Lights go to the device's lists; the records live as long as the fixture. A material
    // draw run step by step is lit by the pass lists, which hold here the lights of group 1.
    void Light(uint16_t kind, uint16_t flags = 0, uint32_t color = 0xFFFFFFFF, float x = 0.0f, float y = 0.0f,
               float z = -1.0f, float inverseRange = 0.0f)
    {
        lights.push_back(GFXLightRecord{kind, flags, {x, y, z}, inverseRange, color});
        D().AddLight(&lights.back());
        for (uint32_t kindIndex = 0; kindIndex < 3; ++kindIndex)
        {
            Array<const GFXLightRecord*>& pass = D().GetLightList(GFXDevice::kPassDirectionalList + kindIndex);
            pass.RemoveAll(false);
            const Array<const GFXLightRecord*>& source = D().GetLightList(1 + 2 * kindIndex);
            for (uint32_t i = 0; i < source.GetCount(); ++i) pass.Add(source[i]);
        }
    }
    void Directional(uint32_t color = 0xFFFFFFFF, float x = 0.0f, float y = 0.0f, float z = -1.0f)
    {
        Light(GFXLightRecord::kKindDirectional, 0, color, x, y, z);
    }
    void Point(uint16_t flags = 0, uint32_t color = 0xFFFFFFFF) { Light(1, flags, color, 0.0f, 0.0f, 0.0f, 0.1f); }
    void Secondary(uint16_t flags = 0) { Point(uint16_t(flags | GFXLightRecord::kFlagSecondary)); }

    // The four steps of a material draw.
    bool Steps()
    {
        return D().UpdateProgramConstants() && D().SetupVertexProcessing() && D().SetupFragmentProcessing() &&
               D().BindGenericProgramPair();
    }
    const GFXVertexFeatures&   V() { return D().GetVertexFeatures(); }
    const GFXFragmentFeatures& F() { return D().GetFragmentFeatures(); }
    uint32_t State(uint32_t state) { return Ctx()->GetStateValue(state); }
    // The GL name of a linked special pair (0 when never linked), whether a GL program is one of
    // the generic pairs, and the draws of this frame.
    uint32_t Linked(ProgramKey vertex, ProgramKey fragment)
    {
        LinkedProgramRecord* const* record = D().GetLinkedProgramCache(true).Get(LinkedProgramKey{vertex, fragment});
        return record ? (*record)->programName : 0;
    }
    bool IsGenericProgram(uint32_t program)
    {
        const LinkedProgramCache& cache = D().GetLinkedProgramCache(false);
        for (uint32_t i = 0; i < cache.GetCount(); ++i)
            if (cache.GetValueAt(i)->programName == program) return program != 0;
        return false;
    }
    uint32_t Draws() { return D().GetFrameStatistics().drawCalls; }

    GFXMaterial*                  material = nullptr;
    std::vector<GFXVertexBuffer*> buffers;
    std::vector<GFXTexture*>      textures;
    std::vector<GFXMaterial*>     materials;
    std::deque<GFXLightRecord>    lights;
};
