#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectReflectorAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/SceneOceanUpdaterThread.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/IFFTransform.h"
#include "EngineCore/LowLevel/Core/ImageUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Math.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"

namespace
{
// The outermost ring of the grid reaches out to the horizon.
const float    kHorizon           = 10000.0f;
const uint8_t  kOceanVertexFormat   = 6; // position, colour, texture coordinates
const uint8_t  kOceanVertexFormatHQ = 1; // position, normal, texture coordinates
const float    kGravity             = 9.81f;
const float    kTwoPi               = 6.2831855f;
const float    kPi                  = 3.1415927f;
const float    kReflectorScale      = 100000.0f;
const uint32_t kOceanVertexColor  = 0xFFFFFFFFu;
const float    kUp[3]             = {0.0f, 1.0f, 0.0f};
// The side asked of the refraction map made when the framebuffer stops serving as one.
const uint16_t kRefractionMapSide = 512;

bool IsGridSize(uint16_t n) { return n != 0 && (n & (n - 1)) == 0 && n <= Scene::kOceanMaxGridSize; }

uint8_t OceanVertexFormat(bool highQuality) { return highQuality ? kOceanVertexFormatHQ : kOceanVertexFormat; }
// Two-byte indices while every vertex of the grid can be named in 16 bits.
uint8_t OceanIndexSize(uint32_t vertexCount) { return vertexCount < 65536 ? 2 : 4; }

bool HighQualityWater()
{
    GFXDevice* device = Kernel::GetInstance().GetGFXDevice();
    return device && device->GetCaps().highQualityWater[0] && device->GetCaps().highQualityWater[1];
}

bool DeviceRefractsFromFramebuffer()
{
    GFXDevice* device = Kernel::GetInstance().GetGFXDevice();
    return device && device->GetCaps().framebufferRefraction;
}

ObjectReflectorAttributes* OceanReflector(Object* object) { return object ? object->GetReflectorAttributes() : nullptr; }

// A temporary render map with one reference (the caller's), or null; a side of 0 keeps the
// map's default request.
GFXRenderMap* NewRenderMap(uint16_t side)
{
    ResourceFactory* factory = Kernel::GetInstance().GetResourceFactory();
    GFXRenderMap*    map = factory ? static_cast<GFXRenderMap*>(factory->CreateTemporaryResource(kResourceTypeRenderMap)) : nullptr;
    if (map && side)
    {
        map->SetRequestedWidth(side);
        map->SetRequestedHeight(side);
    }
    return map;
}

float* AllocFloats(uint32_t count) { return static_cast<float*>(Memory::AllocZeroed(count, sizeof(float), kMemoryTagOcean, __FILE__, __LINE__)); }
void   FreeFloats(float*& block, uint32_t count)
{
    if (block) Memory::Free(block, count * uint32_t(sizeof(float)));
    block = nullptr;
}

// Bytes of the normal map's pixels: level 0 of n x n texels and every halved level behind it
// (for a grid within the ocean's memory bound they fit in 32 bits).
uint64_t NormalMapBytes(uint32_t n)
{
    uint64_t bytes = 0;
    for (uint64_t side = n;; side >>= 1)
    {
        bytes += side * side * 4;
        if (side <= 1) return bytes;
    }
}

// What the normal map is made from on an n x n grid: the two slope transforms, their spectra
// and the pixels. Each is let go and left null.
void FreeNormalMapArrays(IFFTransform* (&transforms)[2], float* (&spectra)[2], uint8_t*& pixels, uint32_t n)
{
    for (uint32_t t = 0; t < 2; ++t)
    {
        if (transforms[t]) VEK_DELETE(transforms[t]);
        transforms[t] = nullptr;
        FreeFloats(spectra[t], n * n * 2);
    }
    if (pixels) Memory::Free(pixels, uint32_t(NormalMapBytes(n)));
    pixels = nullptr;
}

// Everything an ocean of n x n vertices allocates, in bytes: what it holds once made, and the
// working block its normal map texture takes while the levels are made. The sum is taken in
// 64 bits: for the largest grids it leaves 32.
uint64_t OceanBytes(uint32_t n, bool highQuality)
{
    const uint64_t cells = uint64_t(n) * n, floats = cells * sizeof(float);
    // The height transform's real and imaginary outputs, the initial and the current spectrum
    // (complex values), the angular frequencies.
    uint64_t bytes = floats * (2 + 2 + 2 + 1);
    // The vertices and the indices, each held in memory and as a device buffer.
    const uint64_t edge     = n > 1 ? n - 1 : 0;
    const uint64_t vertices = cells * GFXVertexBuffer::StrideOfFormat(OceanVertexFormat(highQuality));
    const uint64_t indices  = edge * edge * 6 * OceanIndexSize(uint32_t(cells));
    bytes += 2 * (vertices + indices);
    if (highQuality)
    {
        // Two slope transforms (two outputs each) and their complex spectra; the normal map's
        // pixels, its texture on the device and the copy a device may keep (no format takes
        // more than four bytes a texel), and the texture's working block of twice level 0.
        bytes += 2 * floats * (2 + 2);
        bytes += 3 * NormalMapBytes(n) + 2 * cells * 4;
    }
    return bytes;
}

uint8_t NormalMapLevels(uint32_t n)
{
    uint8_t levels = 1;
    while (n > 1)
    {
        n >>= 1;
        ++levels;
    }
    return levels;
}

float WrapPhase(float phase)
{
    if (phase < -kPi) return phase + kTwoPi;
    if (phase > kPi) return phase - kTwoPi;
    return phase;
}

GFXVertexBuffer* OceanVertices(GFXMeshInstance* instance)
{
    GFXMesh* mesh = instance ? instance->GetMesh() : nullptr;
    if (!mesh || mesh->GetSubsetCount() == 0 || !mesh->GetSubset(0)) return nullptr;
    return mesh->GetSubset(0)->GetVertexBuffer();
}

// Grid coordinate c of -h..h to its place: the border to the horizon, and beyond a quarter
// of the grid every step counts twice.
float MapToHorizon(float c, float h) { return c == -h ? -kHorizon : (c == h ? kHorizon : c); }
float Stretch(float c, float q)
{
    if (c > q) return q + 2.0f * (c - q);
    if (c < -q) return -q + 2.0f * (c + q);
    return c;
}

void WriteComponent(uint8_t* vertex, const GFXVertexBuffer* buffer, uint32_t component, const void* value, uint32_t size)
{
    if (buffer->HasComponent(component)) std::memcpy(vertex + buffer->GetComponentOffset(component), value, size);
}

bool FillGrid(GFXVertexBuffer* vertices, GFXIndexBuffer* indices, uint32_t n, float unitSize)
{
    if (!vertices->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, 1)) return false;
    uint8_t*    base   = static_cast<uint8_t*>(vertices->GetLockPointer());
    const float h      = float(n - 1) * 0.5f;
    const float q      = float(n - 1) * 0.25f;
    const float across = n > 1 ? float(n - 1) : 1.0f;
    for (uint32_t row = 0; row < n; ++row)
        for (uint32_t column = 0; column < n; ++column)
        {
            // Vertex n x (b + h) + (a + h) holds grid coordinates (a, b).
            const float a = float(column) - h, b = float(row) - h;
            const float ma = MapToHorizon(a, h), mb = MapToHorizon(b, h);
            const float position[3] = {Stretch(mb, q) * unitSize, 0.0f, Stretch(ma, q) * unitSize};
            const float uv[2]       = {ma / across, mb / across};
            uint8_t*    vertex      = base + size_t(row * n + column) * vertices->GetStride();
            WriteComponent(vertex, vertices, GFXVertexBuffer::kComponentPosition, position, sizeof(position));
            WriteComponent(vertex, vertices, GFXVertexBuffer::kComponentTexCoord0, uv, sizeof(uv));
            WriteComponent(vertex, vertices, GFXVertexBuffer::kComponentColor, &kOceanVertexColor, 4);
            WriteComponent(vertex, vertices, GFXVertexBuffer::kComponentNormal, kUp, sizeof(kUp));
        }
    vertices->Unlock();
    if (n < 2) return true;

    if (!indices->Lock(GFXIndexBuffer::kLockModeWrite, 0, 0, 1)) return false;
    void*    data = indices->GetLockedData();
    uint32_t k    = 0;
    auto put = [&](uint32_t value) {
        if (indices->GetIndexSize() == 2) static_cast<uint16_t*>(data)[k++] = uint16_t(value);
        else static_cast<uint32_t*>(data)[k++] = value;
    };
    for (uint32_t t = 0; t + 1 < n; ++t)
        for (uint32_t i = 0; i + 1 < n; ++i)
        {
            // (i, t) stands for vertex n x i + t.
            const uint32_t c00 = n * i + t, c01 = n * i + t + 1, c11 = n * (i + 1) + t + 1, c10 = n * (i + 1) + t;
            put(c00);
            put(c01);
            put(c11);
            put(c11);
            put(c10);
            put(c00);
        }
    indices->Unlock();
    return true;
}
} // namespace

float Scene::GaussianRandom()
{
    // The polar method needs 0 < s < 1; the low 15 bits keep the draw inside the square it
    // assumes (a 31-bit rand() would almost never land inside the circle).
    for (;;)
    {
        const float u = 2.0f * float(std::rand() & 0x7FFF) * (1.0f / 32768.0f) - 1.0f;
        const float v = 2.0f * float(std::rand() & 0x7FFF) * (1.0f / 32768.0f) - 1.0f;
        const float s = u * u + v * v;
        if (s > 0.0f && s < 1.0f) return u * std::sqrt(-2.0f * std::log(s) / s);
    }
}

float Scene::ComputePhillipsSpectrum(float kx, float kz, float windX, float windZ, float exponent, float amplitude)
{
    const float k = std::sqrt(kx * kx + kz * kz);
    if (!(k >= 0.1f) || !std::isfinite(k)) return 0.0f;
    const float wind  = std::sqrt(windX * windX + windZ * windZ);
    const float lw    = (wind * wind) / kGravity;
    const float kl    = k * lw;
    const float k2    = k * k;
    const float align = -(kx * windX + kz * windZ) / (k * wind);
    const float p     = amplitude * std::exp(-1.0f / (kl * kl)) / (k2 * k2) * std::pow(align, exponent);
    // A wave vector whose energy is not a number gets none (no wind, a tiling of 0).
    return std::isfinite(p) ? p : 0.0f;
}

float Scene::OceanFastSine(float x)
{
    float y = 1.2732395f * x - 0.4052847f * x * std::fabs(x);
    return 0.225f * (y * std::fabs(y) - y) + y;
}

void Scene::InitOceanSpectrum()
{
    const uint32_t n    = m_oceanGridSize;
    const float    half = float(n / 2);
    const float    step = kTwoPi / m_oceanWavesTiling;
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j = 0; j < n; ++j)
        {
            const uint32_t k  = n * i + j;
            const float    kx = (float(i) - half) * step, kz = (float(j) - half) * step;
            const float    p  = ComputePhillipsSpectrum(kx, kz, m_oceanWind[0], m_oceanWind[1], 2.0f, 1.0f);
            const float    a  = std::sqrt(p * 0.5f);
            const float    re = GaussianRandom() * a;
            const float    im = GaussianRandom() * a;
            m_oceanInitialSpectrum[2 * k]     = re;
            m_oceanInitialSpectrum[2 * k + 1] = im;
            const float w                     = std::sqrt(kGravity * std::sqrt(kx * kx + kz * kz));
            m_oceanFrequencies[k]             = std::isfinite(w) ? w : 0.0f;
        }
}

void Scene::ComputeOceanWaves(float waveClock)
{
    const uint32_t n = m_oceanBuiltGridSize;
    if (!m_oceanHeightTransform || !m_oceanInitialSpectrum || !m_oceanSpectrum || !m_oceanFrequencies)
    {
        SetOceanWaveStepPending(false);
        return;
    }
    const uint32_t count = n * n;
    const float*   h0    = m_oceanInitialSpectrum;
    for (uint32_t k = 0; k < count; ++k)
    {
        const uint32_t m     = count - 1 - k;
        // A late clock times a high frequency can leave the float range: that product is
        // taken in double.
        const float    product = waveClock * m_oceanFrequencies[k];
        const float    phase   = WrapPhase(std::isfinite(product)
                                               ? std::fmod(product, kTwoPi)
                                               : float(std::fmod(double(waveClock) * double(m_oceanFrequencies[k]), double(kTwoPi))));
        float          cosPhase = phase + kPi * 0.5f;
        if (cosPhase > kPi) cosPhase -= kTwoPi;
        const float s = OceanFastSine(phase), c = OceanFastSine(cosPhase);
        m_oceanSpectrum[2 * k]     = (h0[2 * k] + h0[2 * m]) * c - (h0[2 * k + 1] + h0[2 * m + 1]) * s;
        m_oceanSpectrum[2 * k + 1] = (h0[2 * k] - h0[2 * m]) * s + (h0[2 * k + 1] - h0[2 * m + 1]) * c;
    }
    m_oceanHeightTransform->SetSpectrum(m_oceanSpectrum);
    m_oceanHeightTransform->Compute();
    m_oceanHeightTransform->Normalize(0.0f);

    if (m_oceanNormalPixels && m_oceanSlopeSpectra[0] && m_oceanSlopeSpectra[1] && m_oceanSlopeTransforms[0] &&
        m_oceanSlopeTransforms[1])
    {
        const float half = float(n / 2), step = kTwoPi / float(n);
        for (uint32_t i = 0; i < n; ++i)
            for (uint32_t j = 0; j < n; ++j)
            {
                const uint32_t k  = n * i + j;
                const float    kx = (float(i) - half) * step, kz = (float(j) - half) * step;
                const float    re = m_oceanSpectrum[2 * k], im = m_oceanSpectrum[2 * k + 1];
                m_oceanSlopeSpectra[0][2 * k]     = re * kx;
                m_oceanSlopeSpectra[0][2 * k + 1] = -im * kx;
                m_oceanSlopeSpectra[1][2 * k]     = re * kz;
                m_oceanSlopeSpectra[1][2 * k + 1] = -im * kz;
            }
        for (uint32_t t = 0; t < 2; ++t)
        {
            m_oceanSlopeTransforms[t]->SetSpectrum(m_oceanSlopeSpectra[t]);
            m_oceanSlopeTransforms[t]->Compute();
        }
        for (uint32_t i = 0; i < n; ++i)
            for (uint32_t j = 0; j < n; ++j)
            {
                // A slope that is not finite would reach the byte conversion as no number:
                // it is taken as flat.
                float dx = m_oceanSlopeTransforms[0]->GetValue(i, j);
                float dz = m_oceanSlopeTransforms[1]->GetValue(i, j);
                if (!std::isfinite(dx)) dx = 0.0f;
                if (!std::isfinite(dz)) dz = 0.0f;
                const float r  = 1.0f / std::sqrt(dx * dx + dz * dz + 1.0f);
                uint8_t*    texel = m_oceanNormalPixels + size_t(n * i + j) * 4;
                texel[0] = uint8_t(int32_t(dz * r * 127.0f + 128.0f));
                texel[1] = uint8_t(int32_t(dx * r * 127.0f + 128.0f));
                texel[2] = uint8_t(int32_t(r * 127.0f + 128.0f));
            }
        uint8_t* level = m_oceanNormalPixels;
        for (uint32_t side = n; side > 1; side >>= 1)
        {
            uint8_t* next = level + size_t(side) * side * 4;
            ImageUtils::Resample(side, side, 4, level, side / 2, side / 2, next, side);
            level = next;
        }
    }
    // The last write of the step: after it the frame thread owns the arrays again.
    SetOceanWaveStepPending(false);
}

void Scene::FreeOceanArrays()
{
    const uint32_t n = m_oceanBuiltGridSize, count = n * n;
    if (m_oceanHeightTransform) VEK_DELETE(m_oceanHeightTransform);
    m_oceanHeightTransform = nullptr;
    FreeFloats(m_oceanInitialSpectrum, count * 2);
    FreeFloats(m_oceanSpectrum, count * 2);
    FreeFloats(m_oceanFrequencies, count);
    FreeNormalMapArrays(m_oceanSlopeTransforms, m_oceanSlopeSpectra, m_oceanNormalPixels, n);
}

bool Scene::CreateOcean(uint16_t gridSize, float unitSize, float wavesTiling)
{
    DestroyOcean(true);
    if (!IsGridSize(gridSize))
    {
        if (gridSize > kOceanMaxGridSize) Log::WarningF(kLogChannelGame, "Ocean grid size %u is above the largest, %u", unsigned(gridSize), unsigned(kOceanMaxGridSize));
        return false;
    }
    const bool     highQuality = HighQualityWater();
    const uint64_t need        = OceanBytes(gridSize, highQuality);
    if (need > kOceanMaxBytes)
    {
        Log::WarningF(kLogChannelGame, "Ocean grid size %u needs %llu bytes, above the most an ocean holds, %llu",
                      unsigned(gridSize), static_cast<unsigned long long>(need), static_cast<unsigned long long>(kOceanMaxBytes));
        return false;
    }
    m_oceanGridSize    = gridSize;
    m_oceanUnitSize    = unitSize;
    m_oceanWavesTiling = wavesTiling;
    SetOceanWaveStepPending(false);
    m_oceanBuiltGridSize = gridSize;

    const uint32_t n     = gridSize;
    const uint32_t count = n * n;
    m_oceanHeightTransform = VEK_NEW(IFFTransform, kMemoryTagOcean);
    m_oceanInitialSpectrum = AllocFloats(count * 2);
    m_oceanSpectrum        = AllocFloats(count * 2);
    m_oceanFrequencies     = AllocFloats(count);
    if (!m_oceanHeightTransform || !m_oceanInitialSpectrum || !m_oceanSpectrum || !m_oceanFrequencies ||
        !m_oceanHeightTransform->SetSize(int32_t(n)))
    {
        FreeOceanArrays();
        return false;
    }
    InitOceanSpectrum();

    ResourceFactory* factory     = Kernel::GetInstance().GetResourceFactory();
    GFXMesh*         mesh        = factory ? static_cast<GFXMesh*>(factory->CreateTemporaryResource(kResourceTypeMesh)) : nullptr;
    if (!mesh)
    {
        FreeOceanArrays();
        return false;
    }
    const uint32_t   cells    = (n - 1) * (n - 1);
    GFXMeshSubset*   subset   = mesh->AddSubset();
    GFXVertexBuffer* vertices = nullptr;
    GFXIndexBuffer*  indices  = nullptr;
    bool built = subset && GFXVertexBuffer::Create(OceanVertexFormat(highQuality), 1, count, vertices);
    if (built && cells) built = GFXIndexBuffer::Create(OceanIndexSize(count), 0, 0, cells * 6, indices);
    if (built) built = FillGrid(vertices, indices, n, unitSize);
    if (built)
    {
        subset->SetVertexBuffer(vertices);
        if (indices) subset->SetIndexBuffer(indices);
        subset->UpdateBoundingBox();
        mesh->UpdateBoundingVolumesFromSubsetBoxes();
        m_oceanMeshInstance = VEK_NEW(GFXMeshInstance, kMemoryTagOcean);
        if (m_oceanMeshInstance) m_oceanMeshInstance->SetMesh(mesh);
    }
    if (vertices) vertices->Release();
    if (indices) indices->Release();
    mesh->Release();
    if (!m_oceanMeshInstance)
    {
        FreeOceanArrays();
        return false;
    }

    // The reflector draws the reflection and refraction maps of the surface: a plane facing up.
    ObjectFactory* objects = Kernel::GetInstance().GetObjectFactory();
    m_oceanObject          = objects ? objects->CreateObject(ObjectAttributes::kTypeReflector, 0) : nullptr;
    if (m_oceanObject)
    {
        Transform& transform = m_oceanObject->GetTransform();
        Quaternion rotation;
        rotation.SetFromEulerAngles(-1.5707964f, 0.0f, 0.0f);
        transform.SetTranslation(Vector3(0.0f, 0.0f, 0.0f), Transform::kParentSpace);
        transform.SetRotation(rotation, Transform::kParentSpace);
        transform.SetScale(Vector3(kReflectorScale, kReflectorScale, kReflectorScale));
    }
    if (ObjectReflectorAttributes* reflector = OceanReflector(m_oceanObject))
    {
        reflector->SetReflectionClearColor(m_oceanSurfaceColor);
        reflector->SetRefractionClearColor(m_oceanUnderwaterFogColor);
        reflector->SetRefractionFogColor(m_oceanUnderwaterFogColor);
        reflector->SetRefractionFogDensity(m_oceanUnderwaterFogDensity);
        GFXRenderMap* reflection = NewRenderMap(0);
        reflector->SetReflectionMap(reflection);
        if (reflection) reflection->Release();
        // The framebuffer stands in for the refraction map where the device allows it.
        if (highQuality && !(UsesFramebufferAsOceanRefractionMap() && DeviceRefractsFromFramebuffer()))
        {
            GFXRenderMap* refraction = NewRenderMap(0);
            reflector->SetRefractionMap(refraction);
            if (refraction) refraction->Release();
        }
    }

    if (highQuality)
    {
        m_oceanNormalMap = factory ? static_cast<GFXTexture*>(factory->CreateTemporaryResource(kResourceTypeTexture)) : nullptr;
        for (uint32_t t = 0; t < 2; ++t)
        {
            m_oceanSlopeTransforms[t] = VEK_NEW(IFFTransform, kMemoryTagOcean);
            if (m_oceanSlopeTransforms[t] && !m_oceanSlopeTransforms[t]->SetSize(int32_t(n)))
            {
                VEK_DELETE(m_oceanSlopeTransforms[t]);
                m_oceanSlopeTransforms[t] = nullptr;
            }
            m_oceanSlopeSpectra[t] = AllocFloats(count * 2);
        }
        m_oceanNormalPixels = static_cast<uint8_t*>(Memory::AllocZeroed(uint32_t(NormalMapBytes(n)), 1, kMemoryTagOcean, __FILE__, __LINE__));
        if (!m_oceanNormalMap || !m_oceanSlopeTransforms[0] || !m_oceanSlopeTransforms[1] || !m_oceanSlopeSpectra[0] ||
            !m_oceanSlopeSpectra[1] || !m_oceanNormalPixels)
        {
            // Without a normal map the ocean is only plainer.
            FreeNormalMapArrays(m_oceanSlopeTransforms, m_oceanSlopeSpectra, m_oceanNormalPixels, n);
            if (m_oceanNormalMap) m_oceanNormalMap->Release();
            m_oceanNormalMap = nullptr;
        }
    }

    // The first step runs here so that heights and the normal map exist before the first frame.
    ComputeOceanWaves();
    if (m_oceanNormalPixels && m_oceanNormalMap)
    {
        GFXDevice*    device = Kernel::GetInstance().GetGFXDevice();
        const uint8_t format = device && device->GetCaps().oceanNormalMapFormat ? device->GetCaps().oceanNormalMapFormat
                                                                                 : uint8_t(GFXTexture::kFormatRGBA);
        m_oceanNormalMap->Create(uint16_t(n), uint16_t(n), 1, GFXTexture::kUsageStatic, 0, 0, m_oceanNormalPixels,
                                 uint32_t(NormalMapBytes(n)), format, NormalMapLevels(n));
    }
    return m_oceanMeshInstance != nullptr;
}

void Scene::DestroyOcean(bool keepFoamMap)
{
    // A wave step still running on the worker uses the arrays.
    while (IsOceanWaveStepPending()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (m_oceanMeshInstance) VEK_DELETE(m_oceanMeshInstance);
    m_oceanMeshInstance = nullptr;
    FreeOceanArrays();
    if (m_oceanObject) m_oceanObject->Release();
    m_oceanObject = nullptr;
    if (m_oceanNormalMap) m_oceanNormalMap->Release();
    m_oceanNormalMap = nullptr;
    if (!keepFoamMap) SetOceanFoamMap(nullptr);
}

void Scene::SetOceanUseFramebufferAsRefractionMap(bool use)
{
    if (UsesFramebufferAsOceanRefractionMap() == use) return;
    if (ObjectReflectorAttributes* reflector = OceanReflector(m_oceanObject))
    {
        if (use) reflector->SetRefractionMap(nullptr);
        else if (HighQualityWater())
        {
            GFXRenderMap* refraction = NewRenderMap(kRefractionMapSide);
            reflector->SetRefractionMap(refraction);
            if (refraction) refraction->Release();
        }
    }
    if (use) m_oceanFlags |= kOceanFlagFramebufferRefraction;
    else m_oceanFlags &= uint16_t(~kOceanFlagFramebufferRefraction);
}

void Scene::SetOceanWavesAmplitude(float amplitude)
{
    if (amplitude == m_oceanWavesAmplitude) return;
    m_oceanWavesAmplitude = amplitude;
    if (std::fabs(amplitude) < 1e-6f) FlattenOcean();
}

void Scene::SetOceanWavesFrequency(float frequency)
{
    if (!std::isfinite(frequency))
    {
        Log::Warning(kLogChannelGame, "Ocean waves frequency is not finite: the frequency is kept");
        return;
    }
    m_oceanWavesFrequency = frequency;
}

void Scene::FlattenOcean()
{
    GFXVertexBuffer* vertices = OceanVertices(m_oceanMeshInstance);
    if (!vertices || !vertices->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, 0)) return;
    uint8_t*       base  = static_cast<uint8_t*>(vertices->GetLockPointer());
    const uint32_t count = vertices->GetVertexCount();
    for (uint32_t v = 0; v < count; ++v)
    {
        uint8_t* vertex = base + size_t(v) * vertices->GetStride();
        if (vertices->HasComponent(GFXVertexBuffer::kComponentPosition))
        {
            const float zero = 0.0f;
            std::memcpy(vertex + vertices->GetComponentOffset(GFXVertexBuffer::kComponentPosition) + sizeof(float), &zero,
                        sizeof(zero));
        }
        WriteComponent(vertex, vertices, GFXVertexBuffer::kComponentNormal, kUp, sizeof(kUp));
        WriteComponent(vertex, vertices, GFXVertexBuffer::kComponentColor, &kOceanVertexColor, 4);
    }
    vertices->Unlock();
}

void Scene::SetOceanSurfaceColor(uint32_t color)
{
    m_oceanSurfaceColor = color;
    if (ObjectReflectorAttributes* reflector = OceanReflector(m_oceanObject)) reflector->SetReflectionClearColor(color);
}

void Scene::SetOceanUnderwaterFogColor(uint32_t color)
{
    m_oceanUnderwaterFogColor = color;
    if (ObjectReflectorAttributes* reflector = OceanReflector(m_oceanObject))
    {
        reflector->SetRefractionClearColor(color);
        reflector->SetRefractionFogColor(color);
    }
}

void Scene::SetOceanUnderwaterFogDensity(float density)
{
    m_oceanUnderwaterFogDensity = density;
    if (ObjectReflectorAttributes* reflector = OceanReflector(m_oceanObject)) reflector->SetRefractionFogDensity(density);
}

void Scene::SetOceanFoamMap(GFXTexture* map)
{
    if (map == m_oceanFoamMap) return;
    if (m_oceanFoamMap) m_oceanFoamMap->Release();
    m_oceanFoamMap = map;
    if (map) map->AddRef();
}

namespace
{
// Bilinear lookup of the vertex (i, j) values around grid point (gx, gz); false outside.
struct OceanCell
{
    uint32_t i0, i1, j0, j1;
    float    fx, fz;
};

bool FindCell(const Vector3& origin, uint32_t n, float unitSize, float x, float z, OceanCell& cell)
{
    const float e = float(n / 2) * unitSize;
    if (!(x > origin.x - e && x < origin.x + e && z > origin.z - e && z < origin.z + e) || unitSize <= 0.0f) return false;
    const float gx = (x - origin.x + e) / unitSize, gz = (z - origin.z + e) / unitSize;
    // A unit size so large that the grid's width overflows leaves no cell to index.
    if (!std::isfinite(e) || !std::isfinite(gx) || !std::isfinite(gz)) return false;
    // Just inside the far border ceil() reaches n: the last vertex is n - 1.
    const uint32_t last = n - 1;
    cell.i0 = std::min(uint32_t(std::floor(gx)), last);
    cell.j0 = std::min(uint32_t(std::floor(gz)), last);
    cell.i1 = std::min(uint32_t(std::ceil(gx)), last);
    cell.j1 = std::min(uint32_t(std::ceil(gz)), last);
    cell.fx = gx - std::floor(gx);
    cell.fz = gz - std::floor(gz);
    return true;
}

template <typename Read>
float Blend(const OceanCell& c, Read v)
{
    return c.fx * (c.fz * v(c.i1, c.j1) + (1.0f - c.fz) * v(c.i1, c.j0)) +
           (1.0f - c.fx) * (c.fz * v(c.i0, c.j1) + (1.0f - c.fz) * v(c.i0, c.j0));
}
} // namespace

float Scene::GetOceanHeight(float x, float z) const
{
    OceanCell        cell;
    GFXVertexBuffer* vertices = OceanVertices(m_oceanMeshInstance);
    const uint32_t   n        = m_oceanGridSize;
    if (!vertices || vertices->GetVertexCount() < n * n || !vertices->HasComponent(GFXVertexBuffer::kComponentPosition) ||
        !FindCell(m_oceanPosition, n, m_oceanUnitSize, x, z, cell) ||
        !vertices->Lock(GFXVertexBuffer::kLockModeRead, 0, 0, 0))
        return m_oceanPosition.y;
    const uint8_t* base   = static_cast<const uint8_t*>(vertices->GetLockPointer());
    const uint32_t offset = vertices->GetComponentOffset(GFXVertexBuffer::kComponentPosition) + sizeof(float);
    const uint32_t stride = vertices->GetStride();
    const float    height = Blend(cell, [&](uint32_t i, uint32_t j) {
        float y;
        std::memcpy(&y, base + size_t(n * i + j) * stride + offset, sizeof(y));
        return y;
    });
    vertices->Unlock();
    return m_oceanPosition.y + height;
}

Vector3 Scene::GetOceanNormal(float x, float z) const
{
    OceanCell        cell;
    GFXVertexBuffer* vertices = OceanVertices(m_oceanMeshInstance);
    const uint32_t   n        = m_oceanGridSize;
    const Vector3    up(0.0f, 1.0f, 0.0f);
    if (!vertices || vertices->GetVertexCount() < n * n || !vertices->HasComponent(GFXVertexBuffer::kComponentNormal) ||
        !FindCell(m_oceanPosition, n, m_oceanUnitSize, x, z, cell) ||
        !vertices->Lock(GFXVertexBuffer::kLockModeRead, 0, 0, 0))
        return up;
    const uint8_t* base   = static_cast<const uint8_t*>(vertices->GetLockPointer());
    const uint32_t offset = vertices->GetComponentOffset(GFXVertexBuffer::kComponentNormal);
    const uint32_t stride = vertices->GetStride();
    float          result[3];
    for (uint32_t axis = 0; axis < 3; ++axis)
        result[axis] = Blend(cell, [&](uint32_t i, uint32_t j) {
            float value;
            std::memcpy(&value, base + size_t(n * i + j) * stride + offset + axis * sizeof(float), sizeof(value));
            return value;
        });
    vertices->Unlock();
    return Vector3(result[0], result[1], result[2]);
}

bool Scene::WriteOceanSection(File& file) const
{
    if (!file.BeginWriteSection()) return false;
    file.WriteUInt8(HasOcean() ? 1 : 0);
    file.WriteFloat(m_oceanPosition.x).WriteFloat(m_oceanPosition.y).WriteFloat(m_oceanPosition.z);
    file.WriteUInt16(m_oceanGridSize).WriteFloat(m_oceanUnitSize).WriteFloat(m_oceanWavesAmplitude);
    file.WriteFloat(m_oceanWavesTiling).WriteFloat(m_oceanWavesFrequency);
    file.WriteFloat(m_oceanWind[0]).WriteFloat(m_oceanWind[1]);
    file.WriteColor(m_oceanSurfaceColor).WriteColor(m_oceanUnderwaterFogColor).WriteFloat(m_oceanUnderwaterFogDensity);
    file.WriteFloat(m_oceanReflectionNoiseScale).WriteFloat(m_oceanRefractionNoiseScale);
    file.WriteFloat(m_oceanSurfaceColorMaxDistance).WriteFloat(m_oceanNormalMapTiling).WriteFloat(m_oceanFoamMapTiling);
    file.WriteFloat(m_oceanFresnelPower).WriteFloat(m_oceanFresnelBias);
    file.WriteString(m_oceanFoamMap ? m_oceanFoamMap->GetName() : String());
    file.WriteFloat(m_oceanReflectorBias).WriteFloat(m_oceanDepthAttenuation).WriteUInt16(m_oceanFlags);
    file.EndWriteSection();
    return true;
}

bool Scene::ReadOceanSection(File& file, uint8_t version)
{
    if (!file.BeginReadSection()) return false;
    uint8_t  exists = 0;
    uint16_t gridSize = m_oceanGridSize;
    float    unitSize = m_oceanUnitSize, tiling = m_oceanWavesTiling;
    String   foamName;
    file.ReadUInt8(exists);
    file.ReadFloat(m_oceanPosition.x).ReadFloat(m_oceanPosition.y).ReadFloat(m_oceanPosition.z);
    file.ReadUInt16(gridSize).ReadFloat(unitSize).ReadFloat(m_oceanWavesAmplitude);
    file.ReadFloat(tiling).ReadFloat(m_oceanWavesFrequency);
    file.ReadFloat(m_oceanWind[0]).ReadFloat(m_oceanWind[1]);
    file.ReadColor(m_oceanSurfaceColor).ReadColor(m_oceanUnderwaterFogColor).ReadFloat(m_oceanUnderwaterFogDensity);
    file.ReadFloat(m_oceanReflectionNoiseScale).ReadFloat(m_oceanRefractionNoiseScale);
    file.ReadFloat(m_oceanSurfaceColorMaxDistance).ReadFloat(m_oceanNormalMapTiling).ReadFloat(m_oceanFoamMapTiling);
    file.ReadFloat(m_oceanFresnelPower).ReadFloat(m_oceanFresnelBias);
    file.ReadString(foamName);
    if (version >= 33) file.ReadFloat(m_oceanReflectorBias);
    if (version >= 36) file.ReadFloat(m_oceanDepthAttenuation);
    if (version >= 40) file.ReadUInt16(m_oceanFlags);
    if (!foamName.IsEmpty())
    {
        Kernel&          kernel  = Kernel::GetInstance();
        ResourceFactory* factory = kernel.GetResourceFactory();
        String           path(kernel.GetCurrentLoadPath());
        path.Append(foamName);
        GFXTexture* foam = factory ? static_cast<GFXTexture*>(factory->GetResource(kResourceTypeTexture, path)) : nullptr;
        if (foam)
        {
            SetOceanFoamMap(foam);
            foam->Release();
        }
        else
        {
            Log::Warning(kLogChannelLoadSave, "Could not load ocean foam texture");
        }
    }
    if (exists == 1) CreateOcean(gridSize, unitSize, tiling);
    else if (!HasOcean())
    {
        m_oceanGridSize    = gridSize;
        m_oceanUnitSize    = unitSize;
        m_oceanWavesTiling = tiling;
    }
    file.EndReadSection();
    return true;
}

namespace
{
// The height field's row (or column) that grid coordinate 0 of the ocean at this position
// reads: the floored quotient position / unit size, modulo n. Worked out in double and
// brought into [0, n) before it becomes an integer, so a far position costs nothing and
// converts safely.
uint32_t HeightFieldOffset(float position, float unitSize, uint32_t n)
{
    double offset = std::fmod(std::floor(double(position) / double(unitSize)), double(n));
    if (offset < 0.0) offset += double(n);
    if (!(offset >= 0.0 && offset < double(n))) offset = 0.0;
    return uint32_t(offset);
}

Vector3 ReadPosition(const uint8_t* vertex, uint32_t offset)
{
    float p[3];
    std::memcpy(p, vertex + offset, sizeof(p));
    return Vector3(p[0], p[1], p[2]);
}

// Unit length, or zero for a vector too short to have a direction.
Vector3 Direction(const Vector3& v)
{
    const float squared = Vector3::Dot(v, v);
    if (squared <= 1e-10f) return Vector3(0.0f, 0.0f, 0.0f);
    const float r = 1.0f / std::sqrt(squared);
    return Vector3(v.x * r, v.y * r, v.z * r);
}

float Saturate(float v) { return std::fmin(std::fmax(v, 0.0f), 1.0f); } // NaN gives 0
} // namespace

void Scene::UpdateOcean(float dt)
{
    GFXVertexBuffer* vertices = OceanVertices(m_oceanMeshInstance);
    if (!vertices) return;

    // The water mode decides the vertex format: a switch of the device rebuilds the ocean.
    const bool highQuality = HighQualityWater();
    if (vertices->HasComponent(GFXVertexBuffer::kComponentNormal) != highQuality)
    {
        GFXTexture* foam = m_oceanFoamMap;
        if (foam) foam->AddRef();
        if (CreateOcean(m_oceanGridSize, m_oceanUnitSize, m_oceanWavesTiling))
        {
            SetOceanFoamMap(foam);
            const GFXVertexBuffer* rebuilt = OceanVertices(m_oceanMeshInstance);
            if (rebuilt && rebuilt->HasComponent(GFXVertexBuffer::kComponentNormal) == highQuality) UpdateOcean(dt);
        }
        if (foam) foam->Release();
        return;
    }

    Object* camera = m_activeCamera;
    if (!camera) return;
    Transform&    view       = camera->GetTransform();
    const Vector3 eye        = view.GetGlobalTranslation();
    const float   meanHeight = m_oceanPosition.y;

    // The reflector faces the side the camera is on.
    if (m_oceanObject)
    {
        Transform& transform = m_oceanObject->GetTransform();
        Quaternion rotation;
        rotation.SetFromEulerAngles(eye.y < meanHeight ? 1.5707964f : -1.5707964f, 0.0f, 0.0f);
        transform.SetTranslation(Vector3(m_oceanPosition.x, meanHeight + m_oceanReflectorBias, m_oceanPosition.z),
                                 Transform::kParentSpace);
        transform.SetRotation(rotation, Transform::kParentSpace);
        if (ObjectReflectorAttributes* reflector = OceanReflector(m_oceanObject))
        {
            if (const ObjectCameraAttributes* lens = camera->GetCameraAttributes())
                reflector->SetRefractionMaxViewDistance(lens->GetMaxViewDistance());
            reflector->SetReflectedObjectsMaxSurfaceDistance(m_oceanReflectedObjectsDistance);
        }
    }

    // A clock run past the float range (a huge frequency, or a file's frequency that is not
    // finite) would give every wave a phase that is no number: the waves then hold.
    const float clock = m_oceanWaveClock + dt * m_oceanWavesFrequency;
    if (std::isfinite(clock)) m_oceanWaveClock = clock;
    // The worker still owns the arrays: the mesh keeps the last step's heights.
    if (IsOceanWaveStepPending()) return;

    // The grid jumps after the camera two units at a time, so that its vertices keep their
    // place on the waves. A position that is not finite (or a zero unit size) moves nothing.
    const float unitSize  = m_oceanUnitSize;
    const bool  eyeFinite = std::isfinite(eye.x) && std::isfinite(eye.y) && std::isfinite(eye.z);
    if (eyeFinite)
    {
        const float x0 = eye.x - std::fmod(eye.x, 2.0f * unitSize);
        const float z0 = eye.z - std::fmod(eye.z, 2.0f * unitSize);
        if (std::isfinite(x0) && std::isfinite(z0))
        {
            m_oceanPosition.x = x0;
            m_oceanPosition.z = z0;
        }
    }

    // Still waves: nothing to upload and no step to run.
    if (std::fabs(m_oceanWavesFrequency) < 1e-6f) return;

    if (m_oceanNormalPixels && m_oceanNormalMap) m_oceanNormalMap->UpdatePixels(m_oceanNormalPixels, 0, 0, 0, 0, 0);

    const uint32_t n = m_oceanBuiltGridSize;
    if (!(std::fabs(m_oceanWavesAmplitude) < 1e-6f) && eyeFinite && unitSize != 0.0f && m_oceanHeightTransform &&
        vertices->GetVertexCount() >= n * n && vertices->HasComponent(GFXVertexBuffer::kComponentPosition) &&
        vertices->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, 0))
    {
        uint8_t*       base     = static_cast<uint8_t*>(vertices->GetLockPointer());
        const uint32_t stride   = vertices->GetStride();
        const uint32_t position = vertices->GetComponentOffset(GFXVertexBuffer::kComponentPosition);
        const uint32_t offX     = HeightFieldOffset(m_oceanPosition.x, unitSize, n);
        const uint32_t offZ     = HeightFieldOffset(m_oceanPosition.z, unitSize, n);
        const float    fadeRate = Math::SafeReciprocal(unitSize * 1.5f * float(n) * 0.5f);
        // The camera in the grid's frame, against the still level.
        const Vector3  local(eye.x - m_oceanPosition.x, eye.y - meanHeight, eye.z - m_oceanPosition.z);
        auto vertexAt = [&](uint32_t i, uint32_t j) { return base + size_t(n * i + j) * stride; };
        auto distance = [&](const Vector3& p) { return Math::Distance(local, Vector3(p.x, 0.0f, p.z)); };

        // Heights, fading out with the distance to the camera.
        for (uint32_t i = 0; i < n; ++i)
            for (uint32_t j = 0; j < n; ++j)
            {
                uint8_t*    vertex = vertexAt(i, j);
                const float fade   = std::fmax(1.0f - distance(ReadPosition(vertex, position)) * fadeRate, 0.0f);
                const float field  = m_oceanHeightTransform->GetValue((i + offX) % n, (j + offZ) % n);
                const float height = fade * m_oceanWavesAmplitude * (field - 0.5f);
                std::memcpy(vertex + position + sizeof(float), &height, sizeof(height));
            }

        // Shading of the interior: the normal of the two grid directions, written as such in
        // high-quality mode, else turned into the underwater colour with a fresnel opacity.
        GFXDevice*     device = Kernel::GetInstance().GetGFXDevice();
        const bool     bgra   = device && device->GetCaps().vertexColorsBGRA;
        const Vector3  axis   = view.GetGlobalZAxis();
        const uint32_t fog    = m_oceanUnderwaterFogColor;
        const uint32_t red = fog >> 24, green = (fog >> 16) & 0xFF, blue = (fog >> 8) & 0xFF;
        const uint32_t rgb    = bgra ? (red << 16) | (green << 8) | blue : (blue << 16) | (green << 8) | red;
        const bool     normals = vertices->HasComponent(GFXVertexBuffer::kComponentNormal);
        const bool     colors  = vertices->HasComponent(GFXVertexBuffer::kComponentColor);
        const uint32_t normalOffset = normals ? vertices->GetComponentOffset(GFXVertexBuffer::kComponentNormal) : 0;
        const uint32_t colorOffset  = colors ? vertices->GetComponentOffset(GFXVertexBuffer::kComponentColor) : 0;
        for (uint32_t i = 1; i + 1 < n; ++i)
            for (uint32_t j = 1; j + 1 < n; ++j)
            {
                const Vector3 alongRow =
                    Direction(ReadPosition(vertexAt(i, j + 1), position) - ReadPosition(vertexAt(i, j - 1), position));
                const Vector3 alongColumn =
                    Direction(ReadPosition(vertexAt(i + 1, j), position) - ReadPosition(vertexAt(i - 1, j), position));
                const Vector3 normal = Vector3::Cross(alongRow, alongColumn);
                uint8_t*      vertex = vertexAt(i, j);
                if (highQuality)
                {
                    if (normals)
                    {
                        const float value[3] = {normal.x, normal.y, normal.z};
                        std::memcpy(vertex + normalOffset, value, sizeof(value));
                    }
                    continue;
                }
                if (!colors) continue;
                // The normal is at most of unit length, so 1 - n.D only dips below 0 by rounding:
                // held at 0 there, a fractional power of it stays a number.
                const float facing  = std::fmax(1.0f - Vector3::Dot(normal, axis), 0.0f);
                const float fresnel = Saturate(m_oceanFresnelBias + std::pow(facing, m_oceanFresnelPower));
                const float distant = m_oceanSurfaceColorMaxDistance != 0.0f
                                          ? Saturate(distance(ReadPosition(vertex, position)) / m_oceanSurfaceColorMaxDistance)
                                          : 0.0f;
                const uint32_t alpha = uint32_t(std::floor(std::fmin(fresnel + distant, 1.0f) * 255.0f));
                const uint32_t color = (alpha << 24) | rgb;
                std::memcpy(vertex + colorOffset, &color, sizeof(color));
            }
        vertices->Unlock();
    }

    if (SceneOceanUpdaterThread* worker = Kernel::GetInstance().GetSceneOceanUpdaterThread()) worker->QueueJob(this, eye);
}
