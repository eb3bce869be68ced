#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include <cstring>
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/ImageUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXMapRecord.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"

namespace
{
// Gives a pixel array exactly count elements; the contents are left as they are. False when
// the memory could not be had.
template <typename A>
bool ResizePixels(A& pixels, uint32_t count)
{
    if (pixels.GetCount() > count) pixels.RemoveAll(false);
    if (pixels.GetCapacity() < count) pixels.Reserve(count - pixels.GetCount());
    if (pixels.GetCapacity() < count) return false;
    while (pixels.GetCount() < count) pixels.AddEmpty(false);
    return true;
}

const char kUnhandledCompression[] = "Could not open file '%s' : unhandled compression type";
const char kRefusedName[]          = "Pixel map : refused file name '%s'";
const char kBrushMemory[]          = "Could not allocate memory for brush '%s' (%dx%d)";

// Brush images are looked for under these extensions, in this order; a compressed file of
// the first kind cannot be read into a brush.
const char        kCompressedExtension[] = "ddz";
const char* const kBrushExtensions[]     = {"dds", "pvr", "jpg", "tga"};

const uint8_t  kJPGQuality    = 90;
const uint32_t kJPGHeaderRoom = 4096;

// Names from scripts become file and cache paths: they must stay below the folder they are
// appended to.
bool IsSafeScriptName(const String& name)
{
    const char* text = name.Chars();
    if (text[0] == '/') return false;
    if (name.Find("..") != String::kNotFound) return false;
    for (uint32_t i = 0; i < name.GetLength(); ++i)
    {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\\' || c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

inline uint32_t ColorOf(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

inline uint8_t Channel(uint32_t color, int index) { return uint8_t(color >> (24 - 8 * index)); }

// The product of two channels as fractions of 255, in single precision as the drawing
// rules have it (so white under white can come out just below 255).
uint8_t ModulateChannel(uint8_t a, uint8_t b)
{
    const float k = 1.0f / 255.0f;
    const float v = (float(a) * k) * (float(b) * k) * 255.0f;
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return uint8_t(v);
}

uint32_t ModulateColor(uint32_t a, uint32_t b)
{
    uint32_t result = 0;
    for (int i = 0; i < 4; ++i) result = result << 8 | ModulateChannel(Channel(a, i), Channel(b, i));
    return result;
}

// Texture layouts that store blue before red: 2, 5, 6, 9 and 10 set the first exchange bit,
// 7 to 10 the second.
uint8_t ExchangeBitsForFormat(uint8_t format)
{
    uint8_t bits = 0;
    switch (format)
    {
    case 2: case 5: case 6: case 9: case 10: bits |= GFXPixelMap::kStateExchangeRB0; break;
    default: break;
    }
    if (format >= 7 && format <= 10) bits |= GFXPixelMap::kStateExchangeRB1;
    return bits;
}
}

GFXPixelMap::GFXPixelMap()
    : Resource(kResourceTypePixelMap), m_storedWord(0), m_width(0), m_height(0), m_texture(nullptr), m_dirtyMinX(0),
      m_dirtyMinY(0), m_dirtyEndX(0), m_dirtyEndY(0), m_penMode(kPenModeSolid), m_fillMode(kFillModeNone),
      m_blendMode(kBlendModeDecal), m_state(0), m_penColor(0xFFFFFFFFu), m_fillColor(0xFFFFFFFFu)
{
    AddFlags(kFlagSaveable);
    if (ResourceFactory* factory = GetFactory())
        m_texture = static_cast<GFXTexture*>(factory->CreateTemporaryResource(kResourceTypeTexture));
}

GFXPixelMap::~GFXPixelMap()
{
    // Script pixel-map handles hold no reference: the ones naming this map must name nothing now.
    AIScriptHost::ClearCurrentHandlesTo(this, AIScriptHost::kHandlePixelMap);
    if (m_texture) m_texture->Release();
    m_texture = nullptr;
    for (uint32_t i = 0; i < m_brushes.GetCount(); ++i) VEK_DELETE(m_brushes.GetValueAt(i));
    m_brushes.Empty(true);
}

GFXPixelMap* GFXPixelMap::CreateResource()
{
    GFXPixelMap* map = VEK_NEW(GFXPixelMap, kMemoryTagTextures);
    if (!map) Log::Error(kLogChannelNone, "Not enough memory to allocate pixel map.");
    return map;
}

bool GFXPixelMap::Load()
{
    uint32_t stored = 0;
    uint16_t width = 0, height = 0;
    if (!ReadMapRecord(*this, kFileVersion, stored, width, height)) return false;
    m_storedWord = stored;
    // A map whose image could not be made still loads: it stays unlockable until created again.
    Create(width, height);
    return true;
}

bool GFXPixelMap::Save() { return WriteMapRecord(*this, kFileVersion, m_storedWord, m_width, m_height); }

bool GFXPixelMap::Create(uint16_t width, uint16_t height)
{
    if (!m_texture) return false;
    const GFXDevice* device  = GFXDevice::GetActive();
    const uint32_t   maxSize = device ? device->GetCaps().maxTextureSize : 0;
    if (maxSize && width >= maxSize) width = uint16_t(maxSize > 0xFFFF ? 0xFFFF : maxSize);
    if (maxSize && height >= maxSize) height = uint16_t(maxSize > 0xFFFF ? 0xFFFF : maxSize);

    if (!m_texture->Create(width, height, 1, GFXTexture::kUsageDynamic, 0, 0, nullptr, 0, GFXTexture::kFormatRGBA, 1))
        return false;

    // Lock compares the map's size with the texture's: a map without its pixels keeps the
    // size 0 so that it can never be drawn into.
    if (!ResizePixels(m_pixels, uint32_t(width) * height))
    {
        Log::WarningF(kLogChannelNone, "Could not allocate memory for pixel map (%dx%d)", int(width), int(height));
        m_pixels.RemoveAll(true);
        m_width = m_height = 0;
        EmptyDirty();
        return false;
    }
    // A new image is transparent black, so that no upload ever sends memory never written.
    if (!m_pixels.IsEmpty()) std::memset(m_pixels.GetItems(), 0, size_t(m_pixels.GetCount()) * sizeof(uint32_t));
    m_width  = width;
    m_height = height;
    SetDirtyWhole();
    m_state = uint8_t((m_state & ~(kStateExchangeRB0 | kStateExchangeRB1)) | ExchangeBitsForFormat(m_texture->GetPixelFormat()));
    return true;
}

bool GFXPixelMap::TextureMatches() const
{
    return m_texture && m_texture->GetPixelFormat() != 0 && m_width != 0 && m_height != 0 &&
           m_texture->GetWidth() == m_width && m_texture->GetHeight() == m_height;
}

bool GFXPixelMap::Lock()
{
    if (!TextureMatches()) return false;
    m_state |= kStateLocked;
    return true;
}

void GFXPixelMap::Unlock(bool upload)
{
    if (!IsLocked()) return;
    if (upload) Upload();
    m_state &= uint8_t(~kStateLocked);
}

void GFXPixelMap::Upload()
{
    if (!TextureMatches() || !IsDirty()) return;
    const uint32_t count  = uint32_t(m_width) * m_height;
    const void*    source = m_pixels.GetItems();
    bool           ready  = true;
    if (m_state & (kStateExchangeRB0 | kStateExchangeRB1))
    {
        ready = ResizePixels(m_uploadScratch, count);
        if (ready)
        {
            const uint8_t* from = reinterpret_cast<const uint8_t*>(m_pixels.GetItems());
            uint8_t*       to   = reinterpret_cast<uint8_t*>(m_uploadScratch.GetItems());
            for (uint32_t i = 0; i < count; ++i, from += 4, to += 4)
            {
                to[0] = from[2];
                to[1] = from[1];
                to[2] = from[0];
                to[3] = from[3];
            }
            source = m_uploadScratch.GetItems();
        }
    }
    // A failed upload keeps the area dirty so that the next unlock tries again.
    if (ready && m_texture->UpdatePixels(source, 0, 0, m_width, m_height, 1)) EmptyDirty();
}

void GFXPixelMap::SetPixel(uint16_t x, uint16_t y, uint32_t color)
{
    // Callers pass coordinates unchecked: nothing outside the image is written.
    if (!IsLocked() || x >= m_width || y >= m_height) return;
    uint8_t* pixel = reinterpret_cast<uint8_t*>(&m_pixels[uint32_t(y) * m_width + x]);
    pixel[0] = uint8_t(color >> 24);
    pixel[1] = uint8_t(color >> 16);
    pixel[2] = uint8_t(color >> 8);
    pixel[3] = uint8_t(color);
    GrowDirty(x, y, x, y);
}

void GFXPixelMap::SetPixels(const void* rgba)
{
    if (!IsLocked() || !rgba) return;
    std::memcpy(m_pixels.GetItems(), rgba, size_t(m_width) * m_height * 4);
    SetDirtyWhole();
}

const uint8_t* GFXPixelMap::GetPixelBytes(uint16_t x, uint16_t y) const
{
    if (x >= m_width || y >= m_height) return nullptr;
    return reinterpret_cast<const uint8_t*>(&m_pixels[uint32_t(y) * m_width + x]);
}

void GFXPixelMap::GrowDirty(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1)
{
    if (x0 < m_dirtyMinX) m_dirtyMinX = x0;
    if (y0 < m_dirtyMinY) m_dirtyMinY = y0;
    if (uint32_t(x1) + 1 > m_dirtyEndX) m_dirtyEndX = uint16_t(x1 + 1);
    if (uint32_t(y1) + 1 > m_dirtyEndY) m_dirtyEndY = uint16_t(y1 + 1);
}

void GFXPixelMap::SetDirtyWhole()
{
    m_dirtyMinX = m_dirtyMinY = 0;
    m_dirtyEndX = m_width;
    m_dirtyEndY = m_height;
}

void GFXPixelMap::EmptyDirty()
{
    m_dirtyMinX = m_width;
    m_dirtyMinY = m_height;
    m_dirtyEndX = m_dirtyEndY = 0;
}

void GFXPixelMap::SetPixelsFromImage(const void* rgba, uint16_t width, uint16_t height)
{
    if (!IsLocked() || !rgba) return;
    // Only the part of the image that lies on the map is copied.
    const uint16_t columns = width < m_width ? width : m_width;
    const uint16_t rows    = height < m_height ? height : m_height;
    const uint8_t* source  = static_cast<const uint8_t*>(rgba);
    for (uint32_t y = 0; y < rows; ++y)
        std::memcpy(&m_pixels[y * m_width], source + size_t(y) * width * 4, size_t(columns) * 4);
    m_dirtyMinX = m_dirtyMinY = 0;
    m_dirtyEndX = columns;
    m_dirtyEndY = rows;
}

void GFXPixelMap::BlendPixel(uint32_t x, uint32_t y, uint32_t color)
{
    uint8_t*      d  = reinterpret_cast<uint8_t*>(&m_pixels[y * m_width + x]);
    const uint8_t sa = Channel(color, 3);
    switch (m_blendMode)
    {
    case kBlendModeReplace:
        for (int i = 0; i < 4; ++i) d[i] = Channel(color, i);
        break;
    case kBlendModeModulate:
        for (int i = 0; i < 4; ++i) d[i] = ModulateChannel(Channel(color, i), d[i]);
        break;
    case kBlendModeAdd:
        for (int i = 0; i < 4; ++i)
        {
            const uint32_t sum = uint32_t(Channel(color, i)) + d[i];
            d[i]               = uint8_t(sum > 255 ? 255 : sum);
        }
        break;
    case kBlendModeDecal:
    case kBlendModeDecalAddAlpha:
    case kBlendModeDecalSubAlpha:
    {
        if (sa == 0) return;
        for (int i = 0; i < 3; ++i)
        {
            const int32_t s = Channel(color, i);
            d[i]            = sa == 255 ? uint8_t(s) : uint8_t(d[i] + int32_t(sa) * (s - d[i]) / 255);
        }
        if (m_blendMode == kBlendModeDecalAddAlpha)
        {
            const uint32_t sum = uint32_t(d[3]) + sa;
            d[3]               = uint8_t(sum > 255 ? 255 : sum);
        }
        else if (m_blendMode == kBlendModeDecalSubAlpha)
            d[3] = d[3] > sa ? uint8_t(d[3] - sa) : 0;
        break;
    }
    default:
        break;
    }
}

void GFXPixelMap::StampBrush(const Brush& brush, uint16_t x, uint16_t y)
{
    // The origin lies inside the brush, so the stamp always reaches the map's first column
    // and row; one lying beyond the map puts its first column (row) on the last one.
    const int32_t  x0 = int32_t(x) - brush.originX, y0 = int32_t(y) - brush.originY;
    const int32_t  w = m_width, h = m_height;
    const int32_t  skipX = x0 < 0 ? -x0 : 0, skipY = y0 < 0 ? -y0 : 0;
    const int32_t  cx = x0 < 0 ? 0 : (x0 > w - 1 ? w - 1 : x0);
    const int32_t  cy = y0 < 0 ? 0 : (y0 > h - 1 ? h - 1 : y0);
    const int32_t  ex = x0 + brush.width < w ? x0 + brush.width - 1 : w - 1;
    const int32_t  ey = y0 + brush.height < h ? y0 + brush.height - 1 : h - 1;
    const bool     plain = m_penColor == 0xFFFFFFFFu;
    for (int32_t i = 0; i <= ex - cx; ++i)
        for (int32_t j = 0; j <= ey - cy; ++j)
        {
            const uint32_t index = uint32_t(skipY + j) * brush.width + uint32_t(skipX + i);
            const uint32_t t     = ColorOf(reinterpret_cast<const uint8_t*>(&brush.pixels[index]));
            BlendPixel(uint32_t(cx + i), uint32_t(cy + j), plain ? t : ModulateColor(m_penColor, t));
        }
    GrowDirty(uint16_t(cx), uint16_t(cy), uint16_t(ex), uint16_t(ey));
}

void GFXPixelMap::DrawPoint(uint16_t x, uint16_t y)
{
    if (!IsLocked()) return;
    if (m_penMode == kPenModeSolid)
    {
        // A solid point is written as it is, whatever the blend mode.
        if (x >= m_width) x = uint16_t(m_width - 1);
        if (y >= m_height) y = uint16_t(m_height - 1);
        uint8_t* pixel = reinterpret_cast<uint8_t*>(&m_pixels[uint32_t(y) * m_width + x]);
        for (int i = 0; i < 4; ++i) pixel[i] = Channel(m_penColor, i);
        GrowDirty(x, y, x, y);
    }
    else if (m_penMode == kPenModeBrush)
    {
        if (const Brush* brush = FindBrush(m_penBrushName)) StampBrush(*brush, x, y);
    }
}

void GFXPixelMap::DrawLine(uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2)
{
    if (!IsLocked()) return;
    if (m_penMode == kPenModeSolid) DrawLineWith(nullptr, x1, y1, x2, y2);
    else if (m_penMode == kPenModeBrush)
    {
        if (const Brush* brush = FindBrush(m_penBrushName)) DrawLineWith(brush, x1, y1, x2, y2);
    }
}

void GFXPixelMap::DrawLineWith(const Brush* brush, uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2)
{
    // Ends are clamped onto the image, not clipped: the line keeps its direction only
    // while both ends lie on the map.
    const uint16_t lastX = uint16_t(m_width - 1), lastY = uint16_t(m_height - 1);
    if (x1 > lastX) x1 = lastX;
    if (x2 > lastX) x2 = lastX;
    if (y1 > lastY) y1 = lastY;
    if (y2 > lastY) y2 = lastY;
    GrowDirty(x1 < x2 ? x1 : x2, y1 < y2 ? y1 : y2, x1 < x2 ? x2 : x1, y1 < y2 ? y2 : y1);

    const int32_t dx = int32_t(x2) - x1, dy = int32_t(y2) - y1;
    const int32_t sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
    const int32_t ax = dx < 0 ? -dx : dx, ay = dy < 0 ? -dy : dy;
    int32_t       x = x1, y = y1, e = 0;
    // One walk for both slopes: the major axis steps every pixel, the minor one when the
    // error passes the major distance (x is major on a tie).
    const bool    xMajor = ax >= ay;
    int32_t&      major = xMajor ? x : y;
    int32_t&      minor = xMajor ? y : x;
    const int32_t majorEnd = xMajor ? x2 : y2, majorStep = xMajor ? sx : sy, minorStep = xMajor ? sy : sx;
    const int32_t majorDistance = xMajor ? ax : ay, minorDistance = xMajor ? ay : ax;
    for (;;)
    {
        if (brush) StampBrush(*brush, uint16_t(x), uint16_t(y));
        else       BlendPixel(uint32_t(x), uint32_t(y), m_penColor);
        if (major == majorEnd) break;
        e += 2 * minorDistance;
        if (e > majorDistance)
        {
            minor += minorStep;
            e -= 2 * majorDistance;
        }
        major += majorStep;
    }
}

void GFXPixelMap::DrawRectangle(uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2)
{
    if (!IsLocked()) return;
    const uint16_t lastX = uint16_t(m_width - 1), lastY = uint16_t(m_height - 1);
    uint16_t       xa = x1 < x2 ? x1 : x2, xb = x1 < x2 ? x2 : x1;
    uint16_t       ya = y1 < y2 ? y1 : y2, yb = y1 < y2 ? y2 : y1;
    if (xa > lastX) xa = lastX;
    if (xb > lastX) xb = lastX;
    if (ya > lastY) ya = lastY;
    if (yb > lastY) yb = lastY;
    GrowDirty(xa, ya, xb, yb);

    if (m_fillMode == kFillModeSolid)
    {
        for (uint32_t y = ya; y <= yb; ++y)
            for (uint32_t x = xa; x <= xb; ++x) BlendPixel(x, y, m_fillColor);
    }
    else if (m_fillMode == kFillModeBrush)
    {
        // The brush tiles the whole map, anchored by its origin.
        if (const Brush* brush = FindBrush(m_fillBrushName))
            for (uint32_t y = ya; y <= yb; ++y)
                for (uint32_t x = xa; x <= xb; ++x)
                {
                    const uint32_t index = ((y + brush->originY) % brush->height) * brush->width + (x + brush->originX) % brush->width;
                    const uint32_t t     = ColorOf(reinterpret_cast<const uint8_t*>(&brush->pixels[index]));
                    BlendPixel(x, y, ModulateColor(m_fillColor, t));
                }
    }

    if (m_penMode == kPenModeSolid)
    {
        // Corners are drawn twice, which shows with blending pens.
        for (uint32_t x = xa; x <= xb; ++x) BlendPixel(x, ya, m_penColor);
        for (uint32_t x = xa; x <= xb; ++x) BlendPixel(x, yb, m_penColor);
        for (uint32_t y = ya; y <= yb; ++y)
        {
            BlendPixel(xa, y, m_penColor);
            BlendPixel(xb, y, m_penColor);
        }
    }
    else if (m_penMode == kPenModeBrush)
    {
        if (const Brush* brush = FindBrush(m_penBrushName))
        {
            DrawLineWith(brush, xa, ya, xa, yb);
            DrawLineWith(brush, xa, yb, xb, yb);
            DrawLineWith(brush, xb, yb, xb, ya);
            DrawLineWith(brush, xb, ya, xa, ya);
        }
    }
}

// ---------------------------------------------------------------- brushes

const GFXPixelMap::Brush* GFXPixelMap::FindBrush(const String& name) const
{
    if (name.IsEmpty()) return nullptr;
    Brush* const* found = m_brushes.Get(name);
    return found ? *found : nullptr;
}

GFXPixelMap::Brush* GFXPixelMap::FindBrush(const String& name)
{
    // The brushes are the map's own blocks: a map that may change may change them.
    return const_cast<Brush*>(static_cast<const GFXPixelMap*>(this)->FindBrush(name));
}

GFXPixelMap::Brush* GFXPixelMap::MakeBrush(const String& name, uint16_t width, uint16_t height)
{
    if (name.IsEmpty() || width == 0 || height == 0) return nullptr;
    Brush* brush = FindBrush(name);
    if (!brush)
    {
        brush = VEK_NEW(Brush, kMemoryTagTextures);
        if (!brush || !m_brushes.Add(name, brush))
        {
            VEK_DELETE(brush);
            Log::WarningF(kLogChannelNone, kBrushMemory, name.Chars(), int(width), int(height));
            return nullptr;
        }
    }
    // A brush that cannot have its pixels is removed rather than left with a size it lacks.
    if (!ResizePixels(brush->pixels, uint32_t(width) * height))
    {
        Log::WarningF(kLogChannelNone, kBrushMemory, name.Chars(), int(width), int(height));
        DestroyBrush(name);
        return nullptr;
    }
    std::memset(brush->pixels.GetItems(), 0, size_t(brush->pixels.GetCount()) * sizeof(uint32_t));
    brush->width   = width;
    brush->height  = height;
    brush->originX = brush->originY = 0;
    return brush;
}

bool GFXPixelMap::CreateBrushFromRectangle(const String& name, uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2)
{
    if (name.IsEmpty() || m_pixels.IsEmpty() || m_width == 0 || m_height == 0) return false;
    const uint16_t lastX = uint16_t(m_width - 1), lastY = uint16_t(m_height - 1);
    uint16_t       xa = x1 < x2 ? x1 : x2, xb = x1 < x2 ? x2 : x1;
    uint16_t       ya = y1 < y2 ? y1 : y2, yb = y1 < y2 ? y2 : y1;
    if (xa > lastX) xa = lastX;
    if (xb > lastX) xb = lastX;
    if (ya > lastY) ya = lastY;
    if (yb > lastY) yb = lastY;
    Brush* brush = MakeBrush(name, uint16_t(xb - xa + 1), uint16_t(yb - ya + 1));
    if (!brush) return false;
    for (uint32_t j = 0; j < brush->height; ++j)
        std::memcpy(&brush->pixels[j * brush->width], &m_pixels[(ya + j) * m_width + xa], size_t(brush->width) * 4);
    return true;
}

bool GFXPixelMap::CreateBrushFromTexture(const String& name, const String& textureName)
{
    if (name.IsEmpty() || textureName.IsEmpty()) return false;
    if (!IsSafeScriptName(textureName))
    {
        Log::WarningF(kLogChannelNone, kRefusedName, textureName.Chars());
        return false;
    }
    String directory, file;
    if (!textureName.SplitPath(directory, file, false)) file.Assign(textureName);
    String base(Kernel::GetInstance().GetDataPath());
    base.Append(directory);
    base.AppendCString(ResourceFactory::GetResourcesFolder());
    base.AppendCString(ResourceFactory::GetTypeFolder(kResourceTypeTexture));
    base.Append(file);
    base.AppendChar('.');

    File   image;
    String path;
    path.Assign(base);
    path.AppendCString(kCompressedExtension);
    if (image.OpenForRead(path.Chars(), true))
    {
        image.Close();
        Log::WarningF(kLogChannelNone, kUnhandledCompression, path.Chars());
        return false;
    }
    uint32_t kind = 0;
    for (; kind < sizeof(kBrushExtensions) / sizeof(kBrushExtensions[0]); ++kind)
    {
        path.Assign(base);
        path.AppendCString(kBrushExtensions[kind]);
        if (image.OpenForRead(path.Chars(), true)) break;
    }
    if (!image.IsOpen()) return false;

    // Only the first file found is read, even when it cannot be decoded.
    const Buffer&  data = image.GetBuffer();
    const uint8_t* bytes = data.GetData();
    const uint32_t size  = data.GetSize();
    uint32_t       width = 0, height = 0, bytesPerPixel = 0;
    uint64_t       leastJPGData = 0;
    bool           info  = false;
    switch (kind)
    {
    case 0: info = ImageUtils::GetDDSInfo(bytes, size, &width, &height, &bytesPerPixel); break;
    case 1: info = ImageUtils::GetPVRInfo(bytes, size, &width, &height, &bytesPerPixel); break;
    case 2:
        // The decoded image is sized from the frame header: a header announcing more blocks
        // than the file's bytes could code is not believed.
        info          = ImageUtils::GetJPGInfo(bytes, size, &width, &height, &leastJPGData) && leastJPGData <= size;
        bytesPerPixel = 3;
        break;
    default: info = ImageUtils::GetTGAInfo(bytes, size, &width, &height, &bytesPerPixel); break;
    }
    // Sides come from the file: a brush keeps 16-bit sides and its pixels must fit a block.
    if (!info || width == 0 || height == 0 || width > 0xFFFF || height > 0xFFFF ||
        ImageUtils::GetImageSize(width, height, 4) == 0)
    {
        image.Close();
        return false;
    }

    if (bytesPerPixel != 3 && bytesPerPixel != 4)
    {
        // Pixels of other sizes are not read: the brush takes the image's size and stays
        // transparent black. The densest image file holds 128 pixels a byte, so a header
        // claiming more than that is not believed.
        const bool plausible = uint64_t(width) * height <= uint64_t(size) * 128;
        image.Close();
        return plausible && MakeBrush(name, uint16_t(width), uint16_t(height)) != nullptr;
    }

    // Nothing is allocated for pixels the file does not hold: a header alone may announce a
    // picture of hundreds of megabytes.
    bool holdsPixels = true;
    switch (kind)
    {
    case 0: holdsPixels = ImageUtils::HasDDSPixelData(bytes, size, width, height); break;
    case 1: holdsPixels = ImageUtils::HasPVRPixelData(bytes, size, width, height); break;
    case 2: break; // the JPEG's least data was checked with its header
    default: holdsPixels = ImageUtils::HasTGAPixelData(bytes, size, width, height); break;
    }
    if (!holdsPixels)
    {
        image.Close();
        return false;
    }
    const uint32_t decodedSize = ImageUtils::GetImageSize(width, height, bytesPerPixel);
    uint8_t* decoded = static_cast<uint8_t*>(Memory::Alloc(decodedSize, kMemoryTagTextures, __FILE__, __LINE__));
    bool     ok      = false;
    if (decoded)
    {
        switch (kind)
        {
        case 0: ok = ImageUtils::DecodeDDS(bytes, size, width, height, decoded); break;
        case 1: ok = ImageUtils::DecodePVR(bytes, size, width, height, decoded); break;
        case 2: ok = ImageUtils::DecodeJPG(bytes, size, width, height, decoded); break;
        default: ok = ImageUtils::DecodeTGA(bytes, size, width, height, decoded); break;
        }
    }
    image.Close();
    // An existing brush of that name changes only once an image was decoded.
    Brush* brush = ok ? MakeBrush(name, uint16_t(width), uint16_t(height)) : nullptr;
    if (brush)
    {
        const uint32_t count = uint32_t(width) * height;
        uint8_t*       to    = reinterpret_cast<uint8_t*>(brush->pixels.GetItems());
        if (bytesPerPixel == 4)
            std::memcpy(to, decoded, size_t(count) * 4);
        else
            for (uint32_t i = 0; i < count; ++i, to += 4)
            {
                std::memcpy(to, decoded + size_t(i) * 3, 3);
                to[3] = 0xFF;
            }
    }
    if (decoded) Memory::Free(decoded, decodedSize);
    return brush != nullptr;
}

bool GFXPixelMap::SetBrushOrigin(const String& name, uint16_t x, uint16_t y)
{
    Brush* brush = FindBrush(name);
    if (!brush) return false;
    brush->originX = x < brush->width ? x : uint16_t(brush->width - 1);
    brush->originY = y < brush->height ? y : uint16_t(brush->height - 1);
    return true;
}

void GFXPixelMap::DestroyBrush(const String& name)
{
    uint32_t index;
    if (name.IsEmpty() || !m_brushes.Find(name, index)) return;
    VEK_DELETE(m_brushes.GetValueAt(index));
    m_brushes.RemoveAt(index);
}

// ---------------------------------------------------------------- saving

bool GFXPixelMap::EncodeImage(bool jpeg, Buffer& out)
{
    const uint64_t count = uint64_t(m_width) * m_height;
    // Room for any run-length encoding of 32-bit pixels, header included. A JPEG gets room
    // for its markers and tables besides, plus the three-byte copy of the pixels.
    const uint64_t blockSize = jpeg ? count * 6 + kJPGHeaderRoom : count * 6 + 128;
    if (blockSize > 0xFFFFFFFFull) return false;
    uint8_t* block = static_cast<uint8_t*>(Memory::Alloc(uint32_t(blockSize), kMemoryTagTextures, __FILE__, __LINE__));
    if (!block) return false;
    uint32_t length = 0;
    bool     ok     = false;
    if (!jpeg)
        ok = ImageUtils::EncodeTGA(m_width, m_height, 4, m_pixels.GetItems(), block, &length, true, false);
    else
    {
        // The three-byte copy sits in the block's tail, behind the room the encoder writes to.
        const uint32_t rgbSize = uint32_t(count * 3);
        uint8_t*       rgb     = block + (blockSize - rgbSize);
        length                 = uint32_t(blockSize - rgbSize);
        ok = ImageUtils::ConvertPixels(m_width, m_height, m_pixels.GetItems(), kPixelFormatRGBA, rgb, kPixelFormatRGB) &&
             ImageUtils::EncodeJPG(m_width, m_height, 3, rgb, block, &length, kJPGQuality);
    }
    ok = ok && out.Append(length, block);
    Memory::Free(block, uint32_t(blockSize));
    return ok;
}

bool GFXPixelMap::SaveToTexture(const String& name)
{
    if (name.IsEmpty() || !IsSafeScriptName(name))
    {
        Log::WarningF(kLogChannelNone, kRefusedName, name.Chars());
        return false;
    }
    const uint32_t length       = name.GetLength();
    const bool     hasExtension = length >= 4 && name[length - 4] == '.';
    bool           jpeg         = false;
    String         fileName(name), textureName(name);
    if (hasExtension)
    {
        char extension[4] = {};
        for (uint32_t i = 0; i < 3; ++i)
        {
            const char c  = name[length - 3 + i];
            extension[i] = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
        }
        if (std::strcmp(extension, "jpg") == 0) jpeg = true;
        else if (std::strcmp(extension, "tga") != 0) return false;
        textureName = String::Left(name, length - 4);
    }
    else
        fileName.AppendCString(".tga");

    if (!Lock()) return false;
    Buffer encoded;
    const bool made = EncodeImage(jpeg, encoded);
    // Saving ends the caller's drawing period too, and shows what was drawn.
    Unlock(true);
    if (!made) return false;

    if (!Kernel::GetInstance().CacheWriteFile(fileName, encoded)) return false;
    if (ResourceFactory* factory = GetFactory())
    {
        Resource* texture = factory->FindResource(kResourceTypeTexture, textureName);
        if (texture && texture->HasFlags(kFlagLoaded))
        {
            texture->AddRef();
            texture->Load();
            texture->Release();
        }
    }
    return true;
}
