// Shared geometry of the drawing code: dynamic vertex buffers, cached rectangles and discs,
// built-in textures and the sample vectors.
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Core/Random.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include <cmath>
#include <cstring>

namespace
{
// One row describes how ReserveVertices creates and grows one dynamic buffer. It uses
// alternativeFormat in place of format when the device has the alternative vertex formats, and
// growthStep counts vertices, not bytes.
struct DynamicBufferKind
{
    uint8_t  format;
    uint8_t  alternativeFormat;
    uint8_t  dynamic;
    uint32_t growthStep; // 0: grow exactly to the request
};
// Indexed directly by the buffer number passed to ReserveVertices, so the rows must stay in the
// order of the kDynamic constants.
const DynamicBufferKind kDynamicKinds[GFXDevice::kDynamicCount] = {
    {20, 21, 1, 1024}, // 2D drawing and text
    {8, 18, 1, 0},     // skinning on the processor
    {6, 16, 1, 0},     // particle quads A
    {6, 16, 1, 0},     // particle quads B
    {6, 16, 1, 0},     // trails
    {6, 16, 1, 0},     // quads
    {5, 19, 1, 256},   // curves, lines and points
};

// Corners of a quad as two triangles, 0-1-2 and 3-0-2 in the numbering of kQuadPattern4. Both turn
// the same way, so culling treats the halves alike.
const float kQuadPattern[6][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}, {1, 1}};
const float kQuadPattern4[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};

// A negative offset means the buffer's format has no such component. The write is then skipped,
// which lets the same filling code serve the standard and the alternative formats.
void Put(uint8_t* vertex, int8_t offset, const float* values, uint32_t count)
{
    if (offset >= 0) std::memcpy(vertex + offset, values, count * sizeof(float));
}

// NaN fails both comparisons and so counts as out of range, which keeps it out of the cache keys
// built from these values.
bool InUnitRange(float v) { return v >= 0.0f && v <= 1.0f; }

uint32_t Bits(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof(bits));
    return bits;
}

// A buffer of format 20 (21) with the vertices' positions and texture coordinates.
GFXVertexBuffer* CreatePositionUVBuffer(bool alternative, uint32_t count)
{
    GFXVertexBuffer* buffer = nullptr;
    if (!GFXVertexBuffer::Create(alternative ? 21 : 20, 0, count, buffer))
    {
        // The out parameter is checked even after a failure, so an object that was already made is
        // not leaked.
        if (buffer) buffer->Release();
        return nullptr;
    }
    if (!buffer->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, 0))
    {
        buffer->Release();
        return nullptr;
    }
    // The buffer is handed back still locked, with one reference for the caller. The caller writes
    // all its vertices and must call Unlock before the buffer is cached or drawn.
    return buffer;
}

// Needs the buffer locked from its first vertex, because index is counted from the lock pointer,
// and index must lie below the count given at creation. The z coordinate is written as 0.
void WritePositionUV(GFXVertexBuffer* buffer, uint32_t index, float px, float py, float u, float v)
{
    uint8_t* vertex = static_cast<uint8_t*>(buffer->GetLockPointer()) + index * buffer->GetStride();
    const float position[3] = {px, py, 0.0f};
    const float uv[2]       = {u, v};
    Put(vertex, buffer->GetComponentOffset(GFXVertexBuffer::kComponentPosition), position, 3);
    Put(vertex, buffer->GetComponentOffset(GFXVertexBuffer::kComponentTexCoord0), uv, 2);
}
}

// Makes sure the buffer holds at least count vertices, creating it on first use and growing it
// later; it does not shrink. The number in which is not checked and must be below kDynamicCount.
// False means that creating or resizing failed.
bool GFXDevice::ReserveVertices(uint32_t which, uint32_t count)
{
    const DynamicBufferKind& kind = kDynamicKinds[which];
    GFXVertexBuffer*& buffer = m_dynamicBuffers[which];
    // Skinning stays with its standard format on devices with multiple texture units, even where
    // the alternative formats are available.
    const bool alternative = HasCapability(kCapAlternativeVertexFormats) &&
                             !(which == kDynamicSkinning && HasCapability(kCapMultipleTextureUnits));
    if (!buffer)
    {
        GFXVertexBuffer* created = nullptr;
        if (!GFXVertexBuffer::Create(alternative ? kind.alternativeFormat : kind.format, kind.dynamic, count, created))
        {
            if (created) created->Release();
            return false;
        }
        // Stored before the fill, because FillNewVertices looks the buffer up in m_dynamicBuffers
        // again.
        buffer = created;
        FillNewVertices(which, 0, count);
        return true;
    }
    const uint32_t old = buffer->GetVertexCount();
    if (old >= count) return true;
    uint32_t size = count;
    if (kind.growthStep)
    {
        const uint32_t missing = count - old;
        // Rounds the missing part up to whole steps, not the total. With a step of 1024, growing
        // from 1000 to 1500 vertices gives 1000 + 1024 = 2024, so a run of slightly larger
        // requests does not resize each time.
        size = old + (missing + kind.growthStep - 1) / kind.growthStep * kind.growthStep;
    }
    if (!buffer->Resize(size)) return false;
    FillNewVertices(which, old, count);
    return true;
}

// Writes the values that a buffer's users may rely on without setting them: the corner texture
// coordinates of quads, or zeroed components for 2D and skinning. The range runs from from up to,
// but not including, to.
void GFXDevice::FillNewVertices(uint32_t which, uint32_t from, uint32_t to)
{
    GFXVertexBuffer* buffer = m_dynamicBuffers[which];
    if (!buffer || to <= from) return;
    const bool quads = which == kDynamicParticles || which == kDynamicQuad;
    if (which != kDynamic2D && which != kDynamicSkinning && !quads) return; // filled by their users
    if (!buffer->Lock(GFXVertexBuffer::kLockModeWrite, from, to - from, 0)) return;
    uint8_t*       p      = static_cast<uint8_t*>(buffer->GetLockPointer());
    const uint32_t stride = buffer->GetStride();
    const uint32_t n      = to - from;
    static const float kZero[3] = {0.0f, 0.0f, 0.0f};
    if (quads)
    {
        const bool     four    = HasCapability(kCapQuadsAsFourVertices);
        const uint32_t perQuad = four ? 4 : 6;
        const int8_t   uv      = buffer->GetComponentOffset(GFXVertexBuffer::kComponentTexCoord0);
        // The corner pattern restarts at the first locked vertex, so from has to fall on a quad
        // boundary. The division drops an incomplete quad at the end: 20 vertices at six per quad
        // fill 18.
        for (uint32_t i = 0; i < n / perQuad * perQuad; ++i)
            Put(p + i * stride, uv, four ? kQuadPattern4[i % 4] : kQuadPattern[i % 6], 2);
    }
    else
    {
        for (uint32_t i = 0; i < n; ++i)
        {
            uint8_t* vertex = p + i * stride;
            Put(vertex, buffer->GetComponentOffset(GFXVertexBuffer::kComponentPosition), kZero, 3);
            Put(vertex, buffer->GetComponentOffset(GFXVertexBuffer::kComponentNormal), kZero, 3);
            Put(vertex, buffer->GetComponentOffset(GFXVertexBuffer::kComponentTexCoord0), kZero, 2);
            Put(vertex, buffer->GetComponentOffset(GFXVertexBuffer::kComponentTexCoord1), kZero, 2);
            const int8_t color = buffer->GetComponentOffset(GFXVertexBuffer::kComponentColor);
            // Skinned vertices start opaque white so that an unset colour does not darken them.
            // The offset is tested here because memset bypasses the check in Put.
            if (which == kDynamicSkinning && color >= 0) std::memset(vertex + color, 0xFF, 4);
        }
    }
    buffer->Unlock();
}

// Returns a cached buffer whose positions span the unit square and whose texture coordinates span
// the given rectangle. Null means the rectangle leaves the 0 to 1 range or the buffer could not be
// made. The cache owns the reference, so callers must not release it, and a later call may evict
// it unless it is bound.
GFXVertexBuffer* GFXDevice::GetRectangleVertexBuffer(float x, float y, float width, float height)
{
    const float x2 = x + width, y2 = y + height;
    if (!InUnitRange(x) || !InUnitRange(y) || !InUnitRange(x2) || !InUnitRange(y2)) return nullptr;
    // Each edge becomes 16 bits of the key, truncated: 0.5 gives 32767. Rectangles whose edges all
    // truncate to the same steps share one buffer. The range check above is what keeps the product
    // within uint16_t.
    auto q = [](float v) { return uint64_t(uint16_t(v * 65535.0f)); };
    const uint64_t key = q(x) | (q(y) << 16) | (q(x2) << 32) | (q(y2) << 48);
    if (CachedShape* found = m_rectangleBuffers.Get(key))
    {
        found->lastUse = ++m_shapeUseClock;
        return found->buffer;
    }

    GFXVertexBuffer* buffer = CreatePositionUVBuffer(HasCapability(kCapAlternativeVertexFormats), 5);
    if (!buffer) return nullptr;
    WritePositionUV(buffer, 0, 0, 0, x, y);
    WritePositionUV(buffer, 1, 1, 0, x2, y);
    WritePositionUV(buffer, 2, 1, 1, x2, y2);
    WritePositionUV(buffer, 3, 0, 1, x, y2);
    // The fifth vertex repeats the first and closes the outline.
    WritePositionUV(buffer, 4, 0, 0, x, y);
    buffer->Unlock();
    // Room is made before the new entry goes in, so the buffer just built cannot be the one
    // evicted.
    if (m_rectangleBuffers.GetCount() >= kMaxCachedShapes) ReleaseOldestRectangle();
    if (!m_rectangleBuffers.Add(key, CachedShape{buffer, ++m_shapeUseClock}))
    {
        buffer->Release();
        return nullptr;
    }
    return buffer;
}

// Evicts the entry with the smallest use stamp by a linear search. An index equal to the count
// stands for nothing found, in which case the cache is left as it is.
void GFXDevice::ReleaseOldestRectangle()
{
    uint32_t oldest = m_rectangleBuffers.GetCount();
    for (uint32_t i = 0; i < m_rectangleBuffers.GetCount(); ++i)
    {
        const CachedShape& shape = m_rectangleBuffers.GetValueAt(i);
        // The bound buffer may still be drawn from, so it is passed over however old it is.
        if (shape.buffer == m_boundVertexBuffer) continue;
        if (oldest == m_rectangleBuffers.GetCount() || shape.lastUse < m_rectangleBuffers.GetValueAt(oldest).lastUse)
            oldest = i;
    }
    if (oldest == m_rectangleBuffers.GetCount()) return;
    m_rectangleBuffers.GetValueAt(oldest).buffer->Release();
    m_rectangleBuffers.RemoveAt(oldest);
}

// Does for discs what ReleaseOldestRectangle does for rectangles, but searches two levels:
// rectangles outside, segment counts inside. An outer index equal to the table's count means no
// candidate was found.
void GFXDevice::ReleaseOldestDisc()
{
    uint32_t outer = m_discBuffers.GetCount(), inner = 0;
    uint64_t oldestUse = 0;
    for (uint32_t i = 0; i < m_discBuffers.GetCount(); ++i)
    {
        const HashTable<uint32_t, CachedShape>& bySegments = m_discBuffers.GetValueAt(i);
        for (uint32_t j = 0; j < bySegments.GetCount(); ++j)
        {
            const CachedShape& shape = bySegments.GetValueAt(j);
            if (shape.buffer == m_boundVertexBuffer) continue;
            if (outer == m_discBuffers.GetCount() || shape.lastUse < oldestUse)
            {
                outer = i, inner = j;
                oldestUse = shape.lastUse;
            }
        }
    }
    if (outer == m_discBuffers.GetCount()) return;
    HashTable<uint32_t, CachedShape>& bySegments = m_discBuffers.GetValueAt(outer);
    bySegments.GetValueAt(inner).buffer->Release();
    bySegments.RemoveAt(inner);
    // The total is kept separately because the outer table's count gives rectangles, not discs.
    --m_discBufferCount;
    // Dropping the emptied table invalidates pointers callers hold to it, which is why
    // GetDiscVertexBuffer looks its table up again.
    if (bySegments.IsEmpty()) m_discBuffers.RemoveAt(outer);
}

// Builds or finds a disc of radius 0.5 centred in the unit square, with texture coordinates mapped
// onto the given rectangle. Ownership and eviction follow GetRectangleVertexBuffer. Zero segments
// are refused, which also protects the division for the angle step.
GFXVertexBuffer* GFXDevice::GetDiscVertexBuffer(float x, float y, float width, float height, uint32_t segments)
{
    const float x2 = x + width, y2 = y + height;
    if (segments == 0 || !InUnitRange(x) || !InUnitRange(y) || !InUnitRange(x2) || !InUnitRange(y2)) return nullptr;
    // Keyed by the exact rectangle and the segment count: a shared hash of them could hand
    // back a disc with another number of vertices.
    const HashKey128 key = {{Bits(x), Bits(y), Bits(width), Bits(height)}};
    HashTable<uint32_t, CachedShape>* bySegments = m_discBuffers.Get(key);
    if (bySegments)
    {
        if (CachedShape* found = bySegments->Get(segments))
        {
            found->lastUse = ++m_shapeUseClock;
            return found->buffer;
        }
    }

    // One centre and segments + 1 rim vertices. Four segments take 6 vertices: the centre, then
    // the angles 0, 90, 180, 270 and 360 degrees, the last repeating the first to close the rim.
    GFXVertexBuffer* buffer = CreatePositionUVBuffer(HasCapability(kCapAlternativeVertexFormats), segments + 2);
    if (!buffer) return nullptr;
    WritePositionUV(buffer, 0, 0.5f, 0.5f, x + width / 2, y + height / 2);
    const float step = 2.0f * 3.14159265358979f / float(segments);
    for (uint32_t i = 0; i <= segments; ++i)
    {
        const float a = float(i) * step;
        const float c = 0.5f + 0.5f * std::cos(a);
        const float s = 0.5f + 0.5f * std::sin(a);
        WritePositionUV(buffer, i + 1, c, s, x + c * width, y + s * height);
    }
    buffer->Unlock();
    if (m_discBufferCount >= kMaxCachedShapes)
    {
        // Making room may empty and remove the table of this very rectangle.
        ReleaseOldestDisc();
        bySegments = m_discBuffers.Get(key);
    }
    if (!bySegments)
    {
        m_discBuffers.AddEmpty(key);
        bySegments = m_discBuffers.Get(key);
    }
    // The lookup after AddEmpty also catches a table that could not be added. Either failure
    // releases the new buffer and leaves the total untouched.
    if (!bySegments || !bySegments->Add(segments, CachedShape{buffer, ++m_shapeUseClock}))
    {
        buffer->Release();
        return nullptr;
    }
    ++m_discBufferCount;
    return buffer;
}

// Creates a 16x16 texture of unit directions in the plane on first use. After a failure the member
// stays null, so the next call tries again.
bool GFXDevice::GetRandomDirectionTexture()
{
    if (m_randomDirectionTexture) return true;
    uint8_t pixels[16 * 16 * 4];
    const int32_t seed = Random::GetSeed();
    // A fixed seed gives the same texture on each run. The previous seed is put back after the
    // loop, so other users of the generator see their sequence undisturbed.
    Random::SetSeed(1);
    for (uint32_t i = 0; i < 16 * 16; ++i)
    {
        const float a = 2.0f * Random::Uniform() - 1.0f;
        const float b = 2.0f * Random::Uniform() - 1.0f;
        // The small term keeps the division valid when both components are zero; such a texel
        // encodes as 127, 127.
        const float length = std::sqrt(a * a + b * b + 1e-10f);
        // Maps -1..1 to 0..254 with 127 as zero. The direction (0.6, -0.8) is stored as 203 and
        // 25.
        pixels[4 * i + 0] = uint8_t(127.0f + 127.0f * a / length);
        pixels[4 * i + 1] = uint8_t(127.0f + 127.0f * b / length);
        pixels[4 * i + 2] = 127;
        pixels[4 * i + 3] = 0;
    }
    Random::SetSeed(seed);
    GFXTexture* texture = GFXTexture::CreateResource();
    if (!texture) return false;
    if (!texture->Create(16, 16, 1, GFXTexture::kUsageStatic, 0, 0, pixels, sizeof(pixels), GFXTexture::kFormatRGBA, 1))
    {
        texture->Release();
        return false;
    }
    m_randomDirectionTexture = texture;
    return true;
}

// Creates whichever of the two textures and the material is still absent. The result is true even
// if one could not be made; its member then stays null and is tried again on the next call.
bool GFXDevice::GetLightPassResources()
{
    // Two 32x32 textures whose border rows are empty: full white, and half grey.
    static const uint8_t kLevels[2] = {255, 127};
    for (uint32_t t = 0; t < 2; ++t)
    {
        if (m_lightPassTextures[t]) continue;
        uint8_t pixels[32 * 32 * 4];
        for (uint32_t row = 0; row < 32; ++row)
        {
            uint8_t* p = pixels + row * 32 * 4;
            // Just the first and last rows are cleared, alpha included; the left and right columns
            // keep the full level.
            const bool border = row == 0 || row == 31;
            for (uint32_t i = 0; i < 32; ++i, p += 4)
            {
                p[0] = p[1] = p[2] = border ? 0 : kLevels[t];
                p[3] = border ? 0 : 255;
            }
        }
        GFXTexture* texture = GFXTexture::CreateResource();
        if (texture &&
            !texture->Create(32, 32, 1, GFXTexture::kUsageStatic, 0, 0, pixels, sizeof(pixels), GFXTexture::kFormatRGBA, 1))
        {
            texture->Release();
            texture = nullptr;
        }
        m_lightPassTextures[t] = texture;
    }
    if (!m_lightPassMaterial)
    {
        GFXMaterial* material = CreateTemporaryMaterial();
        if (material)
        {
            material->SetEmissive(0x7F7F7FFF);
            material->SetAmbient(0);
            material->SetDiffuse(0);
            material->SetSpecular(0);
            material->SetWriteDepth(false);
            material->SetType(2);
            material->SetTextureAddressingMode(1);
            material->SetTextureFilteringMode(4);
            if (material->CreateEffectMap0Params()) material->GetEffectMap0Params()->texGenMode = 5;
            if (material->CreateEffectMap1Params()) material->GetEffectMap1Params()->texGenMode = 4;
        }
        m_lightPassMaterial = material;
    }
    return true;
}

// Takes the material from the resource factory when the kernel has one and creates it directly
// otherwise. The caller owns the result, which may be null.
GFXMaterial* GFXDevice::CreateTemporaryMaterial()
{
    ResourceFactory* factory = Kernel::GetInstance().GetResourceFactory();
    if (factory) return static_cast<GFXMaterial*>(factory->CreateTemporaryResource(kResourceTypeMaterial));
    return GFXMaterial::Create();
}

// Fills the table with vectors of random length leaning toward positive z. Both generators are
// reseeded and restored, since the Gaussian one keeps its own seed. The order of the draws within
// the loop determines the vectors, so reordering them changes the whole table.
void GFXDevice::FillSampleVectors()
{
    const int32_t  seed         = Random::GetSeed();
    const uint32_t gaussianSeed = Random::GetGaussianSeed();
    Random::SetSeed(1);
    Random::SetGaussianSeed(1);
    for (uint32_t i = 0; i < kSampleVectorCount; ++i)
    {
        const float a = Random::Gaussian(0.0f, 1.0f);
        const float b = Random::Gaussian(0.0f, 1.0f);
        const float c = 0.5f + 0.5f * Random::Uniform();
        // The absolute value keeps the length from turning negative, which would flip the vector
        // to the other side.
        const float length = std::fabs(Random::Gaussian(0.0f, 0.75f) + 0.25f);
        const float squared = a * a + b * b + c * c;
        // Normalises and applies the length in one factor. For (0.6, 0, 0.8) and length 0.5 the
        // factor is 0.5, giving (0.3, 0, 0.4).
        const float scale = squared > 1e-10f ? length / std::sqrt(squared) : 0.0f;
        m_sampleVectors[i][0] = a * scale;
        m_sampleVectors[i][1] = b * scale;
        m_sampleVectors[i][2] = c * scale;
        m_sampleVectors[i][3] = 0.0f;
    }
    Random::SetSeed(seed);
    Random::SetGaussianSeed(gaussianSeed);
}

// Gives up the device's references and clears the members, so a repeated call does nothing more
// and the functions above can build everything anew on demand.
void GFXDevice::ReleaseSharedGeometry()
{
    auto release = [](GFXTexture*& texture) {
        if (texture) texture->Release();
        texture = nullptr;
    };
    auto releaseMaterial = [](GFXMaterial*& material) {
        if (material) material->Release();
        material = nullptr;
    };
    release(m_builtinTexture);
    releaseMaterial(m_builtinMaterial);
    releaseMaterial(m_lightPassMaterial);
    release(m_lightPassTextures[0]);
    release(m_lightPassTextures[1]);
    release(m_randomDirectionTexture);
    if (m_dynamicBuffers[kDynamic2D]) m_dynamicBuffers[kDynamic2D]->Release();
    m_dynamicBuffers[kDynamic2D] = nullptr;
    // These positions refer to the 2D buffer just released and would be meaningless in a new one.
    m_2DFirstVertex = m_2DNextVertex = 0;
    // The tables hold plain pointers, so each buffer is released before its table is emptied.
    for (uint32_t i = 0; i < m_rectangleBuffers.GetCount(); ++i) m_rectangleBuffers.GetValueAt(i).buffer->Release();
    m_rectangleBuffers.Empty(true);
    for (uint32_t i = 0; i < m_discBuffers.GetCount(); ++i)
    {
        HashTable<uint32_t, CachedShape>& bySegments = m_discBuffers.GetValueAt(i);
        for (uint32_t j = 0; j < bySegments.GetCount(); ++j) bySegments.GetValueAt(j).buffer->Release();
    }
    m_discBuffers.Empty(true);
    m_discBufferCount = 0;
    // The 2D buffer was released above; starting one past it relies on kDynamic2D being the first
    // slot.
    for (uint32_t i = kDynamic2D + 1; i < kDynamicCount; ++i)
    {
        if (m_dynamicBuffers[i]) m_dynamicBuffers[i]->Release();
        m_dynamicBuffers[i] = nullptr;
    }
}
