#include "EngineCore/HighLevel/AI/API/AIScriptAPI_PixelMap.h"
#include "EngineCore/HighLevel/AI/API/ScriptTextView.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"

// The pixelmap package: drawing into a GFXPixelMap named by a pixel-map handle. The handles
// hold no reference; a map that goes away clears them, so an operation finds either the live
// map or nothing. Colour channels and modes come in as numbers 0 to 255 and coordinates as
// pixel numbers: both are truncated to unsigned integers before their low bits are kept, so
// that no float reaches an integer conversion out of its range.
namespace
{
typedef AIScriptAPI::Call Call;

GFXPixelMap* MapArgument(Call& call) { return static_cast<GFXPixelMap*>(call.GetTarget(0, AIScriptHost::kHandlePixelMap)); }

// 0, negative numbers and NaN give 0; anything else its unsigned integer's low 16 bits
// (70000 gives 4464, infinity 65535).
uint16_t Coordinate(Call& call, int index) { return uint16_t(AIScriptAPI::ToUnsigned(call.GetNumber(index)) & 0xFFFFu); }

// A colour channel or a mode: the unsigned integer's low 8 bits (256 gives 0, 300 gives 44).
uint8_t Byte(Call& call, int index) { return uint8_t(AIScriptAPI::ToUnsigned(call.GetNumber(index)) & 0xFFu); }

// Four channels from index on, packed 0xRRGGBBAA.
uint32_t Color(Call& call, int index)
{
    return uint32_t(Byte(call, index)) << 24 | uint32_t(Byte(call, index + 1)) << 16 | uint32_t(Byte(call, index + 2)) << 8 |
           Byte(call, index + 3);
}

void PutNils(Call& call, int count)
{
    for (int i = 0; i < count; ++i) call.PutNil();
}

// ---- size and lock

void GetWidth(Call& call)
{
    const GFXPixelMap* map = MapArgument(call);
    if (map) call.PutUnsigned(map->GetWidth());
    else call.PutNil();
}

void GetHeight(Call& call)
{
    const GFXPixelMap* map = MapArgument(call);
    if (map) call.PutUnsigned(map->GetHeight());
    else call.PutNil();
}

void Lock(Call& call)
{
    GFXPixelMap* map = MapArgument(call);
    call.PutBoolean(map && map->Lock());
}

void Unlock(Call& call)
{
    if (GFXPixelMap* map = MapArgument(call)) map->Unlock(true);
}

// ---- pixels

void SetPixel(Call& call)
{
    // The map writes nothing unless locked, and nothing outside its image.
    if (GFXPixelMap* map = MapArgument(call)) map->SetPixel(Coordinate(call, 1), Coordinate(call, 2), Color(call, 3));
}

void GetPixel(Call& call)
{
    const GFXPixelMap* map   = MapArgument(call);
    const uint8_t*     bytes = map ? map->GetPixelBytes(Coordinate(call, 1), Coordinate(call, 2)) : nullptr;
    if (!bytes) return PutNils(call, 4); // a pixel outside the map answers as an invalid handle does
    for (int i = 0; i < 4; ++i) call.PutUnsigned(bytes[i]);
}

// ---- brushes

void CreateBrushFromTexture(Call& call)
{
    GFXPixelMap*   map = MapArgument(call);
    const ScriptTextView brush(call.GetText(1));
    const ScriptTextView texture(call.GetText(2));
    call.PutBoolean(map && !texture.Get().IsEmpty() && map->CreateBrushFromTexture(brush.Get(), texture.Get()));
}

void CreateBrushFromRectangle(Call& call)
{
    GFXPixelMap*   map = MapArgument(call);
    const ScriptTextView brush(call.GetText(1));
    call.PutBoolean(map && map->CreateBrushFromRectangle(brush.Get(), Coordinate(call, 2), Coordinate(call, 3),
                                                         Coordinate(call, 4), Coordinate(call, 5)));
}

void DestroyBrush(Call& call)
{
    GFXPixelMap* map = MapArgument(call);
    if (!map) return;
    const ScriptTextView brush(call.GetText(1));
    map->DestroyBrush(brush.Get());
}

void GetBrushCount(Call& call)
{
    const GFXPixelMap* map = MapArgument(call);
    call.PutUnsigned(map ? map->GetBrushCount() : 0);
}

// The brush named by the second argument, null for none.
const GFXPixelMap::Brush* BrushArgument(Call& call)
{
    const GFXPixelMap* map = MapArgument(call);
    if (!map) return nullptr;
    const ScriptTextView brush(call.GetText(1));
    return map->FindBrush(brush.Get());
}

void GetBrushOrigin(Call& call)
{
    const GFXPixelMap::Brush* brush = BrushArgument(call);
    if (!brush) return PutNils(call, 2);
    call.PutUnsigned(brush->originX);
    call.PutUnsigned(brush->originY);
}

void SetBrushOrigin(Call& call)
{
    GFXPixelMap* map = MapArgument(call);
    if (!map) return;
    const ScriptTextView brush(call.GetText(1));
    map->SetBrushOrigin(brush.Get(), Coordinate(call, 2), Coordinate(call, 3));
}

void GetBrushWidth(Call& call)
{
    const GFXPixelMap::Brush* brush = BrushArgument(call);
    if (brush) call.PutUnsigned(brush->width);
    else call.PutNil();
}

void GetBrushHeight(Call& call)
{
    const GFXPixelMap::Brush* brush = BrushArgument(call);
    if (brush) call.PutUnsigned(brush->height);
    else call.PutNil();
}

// ---- pen, fill and blend

void SetPenColor(Call& call)
{
    if (GFXPixelMap* map = MapArgument(call)) map->SetPenColor(Color(call, 1));
}

void SetPenBrush(Call& call)
{
    GFXPixelMap* map = MapArgument(call);
    if (!map) return;
    // Kept as a name: the brush is looked up at each drawing and may come later.
    const ScriptTextView brush(call.GetText(1));
    map->SetPenBrush(brush.Get());
}

void SetPenMode(Call& call)
{
    if (GFXPixelMap* map = MapArgument(call)) map->SetPenMode(Byte(call, 1));
}

void SetFillColor(Call& call)
{
    if (GFXPixelMap* map = MapArgument(call)) map->SetFillColor(Color(call, 1));
}

void SetFillBrush(Call& call)
{
    GFXPixelMap* map = MapArgument(call);
    if (!map) return;
    const ScriptTextView brush(call.GetText(1));
    map->SetFillBrush(brush.Get());
}

void SetFillMode(Call& call)
{
    if (GFXPixelMap* map = MapArgument(call)) map->SetFillMode(Byte(call, 1));
}

void SetBlendMode(Call& call)
{
    // Values above 5 are kept: blended drawing then leaves pixels as they are.
    if (GFXPixelMap* map = MapArgument(call)) map->SetBlendMode(Byte(call, 1));
}

// ---- drawing (the map draws only while locked)

void DrawPoint(Call& call)
{
    if (GFXPixelMap* map = MapArgument(call)) map->DrawPoint(Coordinate(call, 1), Coordinate(call, 2));
}

void DrawLine(Call& call)
{
    if (GFXPixelMap* map = MapArgument(call))
        map->DrawLine(Coordinate(call, 1), Coordinate(call, 2), Coordinate(call, 3), Coordinate(call, 4));
}

void DrawRectangle(Call& call)
{
    if (GFXPixelMap* map = MapArgument(call))
        map->DrawRectangle(Coordinate(call, 1), Coordinate(call, 2), Coordinate(call, 3), Coordinate(call, 4));
}

// ---- saving and lookup

void SaveToTexture(Call& call)
{
    GFXPixelMap*   map = MapArgument(call);
    const ScriptTextView name(call.GetText(1));
    call.PutBoolean(map && map->SaveToTexture(name.Get()));
}

void GetResourceHandle(Call& call)
{
    AIScriptAPI::PutLoadedResourceHandle(call, 0, kResourceTypePixelMap, AIScriptHost::kHandlePixelMap);
}

// ---- native only: the plug-in interface hands memory over as it is

void GetPixelBuffer(Call& call)
{
    // No result at all for a handle that names no map.
    if (GFXPixelMap* map = MapArgument(call)) call.PutPointer(map->GetPixelBuffer());
}

void SetPixels(Call& call)
{
    // The caller sizes the memory (width x height x 4 bytes): there is nothing to check it by.
    if (GFXPixelMap* map = MapArgument(call)) map->SetPixels(call.GetPointer(1));
}
} // namespace

// Every entry of the package is bound in the generated records; the operations built so far
// come before them.
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_PixelMapRecords.h"
