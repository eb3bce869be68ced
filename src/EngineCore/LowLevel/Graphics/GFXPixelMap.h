#pragma once
#include <cstdint>
#include "EngineCore/Kernel/Resource.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/MemoryTag.h"
#include "EngineCore/LowLevel/Core/String.h"

class Buffer;
class GFXTexture;

// An RGBA image kept in memory for drawing (resource kind 24), shown through an unnamed
// dynamic texture that materials, mesh instances and HUD components bind. Drawing happens
// between Lock and Unlock; the unlock uploads what changed. Its file holds only its size.
// Pens and fills are solid colours or named brushes: small images cut from the map or read
// from texture files. Every drawing operation stays inside the image whatever coordinates
// it is given.
class GFXPixelMap : public Resource
{
public:
    static constexpr uint8_t kFileVersion = 1;

    typedef Array<uint32_t, kMemoryTagTextures> PixelArray;

    // A named image stamped by the pen or tiled by the fill. The origin is the brush pixel
    // placed at the drawing position.
    struct Brush
    {
        uint16_t   width   = 0;
        uint16_t   height  = 0;
        uint16_t   originX = 0;
        uint16_t   originY = 0;
        PixelArray pixels;
    };

    // Pen and fill modes.
    enum : uint8_t
    {
        kPenModeNone   = 0,
        kPenModeSolid  = 1,
        kPenModeBrush  = 2,
        kFillModeNone  = 0,
        kFillModeSolid = 1,
        kFillModeBrush = 2,
    };

    // Blend modes of drawn pixels.
    enum : uint8_t
    {
        kBlendModeDecal         = 0,
        kBlendModeReplace       = 1,
        kBlendModeModulate      = 2,
        kBlendModeAdd           = 3,
        kBlendModeDecalAddAlpha = 4,
        kBlendModeDecalSubAlpha = 5,
    };

    // Bits of the state byte. Either exchange bit makes the upload swap R and B, for
    // textures whose device layout stores blue first.
    enum : uint8_t
    {
        kStateExchangeRB0 = 1,
        kStateExchangeRB1 = 2,
        kStateLocked      = 4,
    };

    // A new empty pixel map with one reference, or null after the out-of-memory error.
    static GFXPixelMap* CreateResource();

    VEK_REFCOUNTED_RELEASE(GFXPixelMap)

    GFXPixelMap();
    ~GFXPixelMap() override;

    bool Load() override;
    bool Save() override;

    // Gives the map its size (each side limited to the device's largest texture size) and its
    // texture an image. False when the texture or the pixels could not be made.
    bool Create(uint16_t width, uint16_t height);

    // True when drawing may start: the texture has an image of the map's size.
    bool Lock();
    // Ends drawing; with upload, what changed since the last upload goes to the texture.
    void Unlock(bool upload);
    // Writes the whole image to the texture when something changed since the last upload.
    void Upload();
    bool IsLocked() const { return (m_state & kStateLocked) != 0; }

    // Writes the colour 0xRRGGBBAA at (x, y) without blending. Nothing unless locked, and
    // nothing outside the image.
    void SetPixel(uint16_t x, uint16_t y, uint32_t color);
    // Copies width x height pixels (bytes R, G, B, A) over the image. Nothing unless locked.
    void SetPixels(const void* rgba);
    // Copies an image of width x height pixels into the map's top-left corner, row by row;
    // what lies beyond the map's size is left out.
    void SetPixelsFromImage(const void* rgba, uint16_t width, uint16_t height);

    // Drawing with the pen (points, lines, outlines) and the fill (rectangles). Nothing unless
    // locked; ends beyond the image are clamped onto its last column and row.
    void DrawPoint(uint16_t x, uint16_t y);
    void DrawLine(uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2);
    void DrawRectangle(uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2);

    // Brushes; these need no lock. False for an empty name or a map without pixels.
    bool CreateBrushFromRectangle(const String& name, uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2);
    // Reads "<folders>Resources/Textures/<file>" with the first of the extensions dds, pvr,
    // jpg and tga that exists. False when nothing was read or the name would leave the data
    // directory.
    bool CreateBrushFromTexture(const String& name, const String& textureName);
    // The origin is limited to the brush. False when no brush has the name.
    bool SetBrushOrigin(const String& name, uint16_t x, uint16_t y);
    void DestroyBrush(const String& name);
    // The brush of that name; null for none (and for the empty name).
    const Brush* FindBrush(const String& name) const;
    Brush*       FindBrush(const String& name);
    uint32_t     GetBrushCount() const { return m_brushes.GetCount(); }

    // Encodes the image as a TGA (the default) or a JPEG file, as the name's extension says,
    // and stores it in the cache; a loaded texture of that name is reloaded from it. Ends any
    // lock the caller held. False for other extensions, names that would leave the cache
    // folder, and failures to encode or store.
    bool SaveToTexture(const String& name);

    void SetPenMode(uint8_t mode) { m_penMode = mode; }
    void SetFillMode(uint8_t mode) { m_fillMode = mode; }
    void SetBlendMode(uint8_t mode) { m_blendMode = mode; }
    void SetPenColor(uint32_t color) { m_penColor = color; }
    void SetFillColor(uint32_t color) { m_fillColor = color; }
    // Brushes are looked up by name at each drawing: the name may come before the brush.
    void SetPenBrush(const String& name) { m_penBrushName.Assign(name); }
    void SetFillBrush(const String& name) { m_fillBrushName.Assign(name); }
    const String& GetPenBrush() const { return m_penBrushName; }
    const String& GetFillBrush() const { return m_fillBrushName; }

    uint16_t    GetWidth() const { return m_width; }
    uint16_t    GetHeight() const { return m_height; }
    GFXTexture* GetTexture() const { return m_texture; }
    uint32_t    GetStoredWord() const { return m_storedWord; }
    uint8_t     GetState() const { return m_state; }
    // The first byte of the image (width x height pixels of bytes R, G, B, A, row after row);
    // null without pixels. Good while the map lives and keeps its size.
    uint8_t* GetPixelBuffer() { return reinterpret_cast<uint8_t*>(m_pixels.GetItems()); }
    // The four bytes R, G, B, A of pixel (x, y); null outside the image.
    const uint8_t* GetPixelBytes(uint16_t x, uint16_t y) const;

    // The changed area since the last upload: smallest x and y, ends exclusive.
    uint16_t GetDirtyMinX() const { return m_dirtyMinX; }
    uint16_t GetDirtyMinY() const { return m_dirtyMinY; }
    uint16_t GetDirtyEndX() const { return m_dirtyEndX; }
    uint16_t GetDirtyEndY() const { return m_dirtyEndY; }

    uint8_t  GetPenMode() const { return m_penMode; }
    uint8_t  GetFillMode() const { return m_fillMode; }
    uint8_t  GetBlendMode() const { return m_blendMode; }
    uint32_t GetPenColor() const { return m_penColor; }
    uint32_t GetFillColor() const { return m_fillColor; }

private:
    typedef HashTable<String, Brush*, kMemoryTagTextures> BrushTable;

    bool TextureMatches() const;
    // A brush of that name and size (found or added), origin (0, 0), pixels zeroed; null
    // when memory runs out.
    Brush* MakeBrush(const String& name, uint16_t width, uint16_t height);
    void   BlendPixel(uint32_t x, uint32_t y, uint32_t color);
    void   StampBrush(const Brush& brush, uint16_t x, uint16_t y);
    void   DrawLineWith(const Brush* brush, uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2);
    bool   EncodeImage(bool jpeg, Buffer& out);
    bool IsDirty() const { return m_dirtyEndX > m_dirtyMinX || m_dirtyEndY > m_dirtyMinY; }
    void GrowDirty(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1);
    void SetDirtyWhole();
    void EmptyDirty();

    uint32_t    m_storedWord;
    uint16_t    m_width;
    uint16_t    m_height;
    GFXTexture* m_texture;
    PixelArray  m_pixels;
    uint16_t    m_dirtyMinX;
    uint16_t    m_dirtyMinY;
    uint16_t    m_dirtyEndX;
    uint16_t    m_dirtyEndY;
    uint8_t     m_penMode;
    uint8_t     m_fillMode;
    uint8_t     m_blendMode;
    uint8_t     m_state;
    uint32_t    m_penColor;
    uint32_t    m_fillColor;
    String      m_penBrushName;
    String      m_fillBrushName;
    BrushTable  m_brushes;
    PixelArray  m_uploadScratch;
};
