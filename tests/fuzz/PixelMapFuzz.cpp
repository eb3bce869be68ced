// A pixel map file loaded by name through the resource factory's path rules (header, stored
// word, width, height) on the Mesa device, whose largest texture is made small. The bytes
// after the file's 16 are a drawing program run on the loaded map: pens, fills, blend modes,
// brushes with any origin, points, lines, rectangles and images at any coordinates, and
// saves through a cache that keeps nothing. The sanitizer sees any write outside the image.
#include <cstdint>
#include <vector>
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "FuzzFolder.h"
#include "TextureFuzzDevice.h"

namespace
{
const size_t   kFileBytes      = 16;
const uint32_t kLargestTexture = 32;

// Reads the program's bytes; zero once they run out.
struct Program
{
    const uint8_t* data;
    size_t         size, at;
    uint8_t        Byte() { return at < size ? data[at++] : 0; }
    uint16_t       Coordinate()
    {
        // Mostly small values near the image, sometimes the far end of the range.
        const uint8_t b = Byte();
        return b >= 0xF0 ? uint16_t(0xFFFF - (b & 0x0F)) : uint16_t(b & 0x3F);
    }
    uint32_t Color() { return uint32_t(Byte()) << 24 | uint32_t(Byte()) << 16 | uint32_t(Byte()) << 8 | Byte(); }
};

bool DropWrite(const String&, const Buffer& buffer, void*) { return buffer.GetSize() > 0; }

void Run(GFXPixelMap& map, Program& p)
{
    const String names[2] = {String("a"), String("b")};
    for (int steps = 0; steps < 64 && p.at < p.size; ++steps)
    {
        switch (p.Byte() % 16)
        {
        case 0: map.Lock(); break;
        case 1: map.Unlock(p.Byte() & 1); break;
        case 2: map.SetPenMode(p.Byte() % 4); break;
        case 3: map.SetFillMode(p.Byte() % 4); break;
        case 4: map.SetBlendMode(p.Byte() % 8); break;
        case 5: map.SetPenColor(p.Color()); break;
        case 6: map.SetFillColor(p.Color()); break;
        case 7: map.SetPenBrush(names[p.Byte() & 1]); map.SetFillBrush(names[p.Byte() & 1]); break;
        case 8:
        {
            const String& name = names[p.Byte() & 1];
            const uint16_t x1 = p.Coordinate(), y1 = p.Coordinate(), x2 = p.Coordinate(), y2 = p.Coordinate();
            map.CreateBrushFromRectangle(name, x1, y1, x2, y2);
            break;
        }
        case 9:
        {
            const String& name = names[p.Byte() & 1];
            const uint16_t x = p.Coordinate(), y = p.Coordinate();
            map.SetBrushOrigin(name, x, y);
            break;
        }
        case 10: map.DestroyBrush(names[p.Byte() & 1]); break;
        case 11:
        {
            const uint16_t x = p.Coordinate(), y = p.Coordinate();
            map.DrawPoint(x, y);
            break;
        }
        case 12:
        {
            const uint16_t x1 = p.Coordinate(), y1 = p.Coordinate(), x2 = p.Coordinate(), y2 = p.Coordinate();
            map.DrawLine(x1, y1, x2, y2);
            break;
        }
        case 13:
        {
            const uint16_t x1 = p.Coordinate(), y1 = p.Coordinate(), x2 = p.Coordinate(), y2 = p.Coordinate();
            map.DrawRectangle(x1, y1, x2, y2);
            break;
        }
        case 14:
        {
            // An image of exactly the size it claims, larger or smaller than the map.
            const uint16_t w = p.Byte() % 48, h = p.Byte() % 48;
            std::vector<uint8_t> image(size_t(w) * h * 4, p.Byte());
            map.SetPixelsFromImage(image.empty() ? nullptr : image.data(), w, h);
            break;
        }
        default:
        {
            static const char* const saves[] = {"shot", "shot.jpg", "shot.TGA", "shot.png"};
            map.SaveToTexture(String(saves[p.Byte() % 4]));
            break;
        }
        }
    }
    map.Unlock(true);
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = [] {
        FuzzFolder::Get();
        Kernel::GetInstance().Init(1);
        Log::SetEnabled(false);
        Kernel::GetInstance().SetDataPath(String((FuzzFolder::Get() + "/").c_str()));
        Kernel::GetInstance().SetCacheWriteContentHook(&DropWrite, nullptr);
        GFXDevice* device = TextureFuzz::Device();
        if (!device->IsInitialized()) return false;
        device->GetCapsForUpdate().maxTextureSize = kLargestTexture;
        return true;
    }();
    if (!ready || size > 1 << 12) return 0;
    FuzzFolder::WriteFile("Resources/PixelMaps/fuzz.pmp", data, size < kFileBytes ? size : kFileBytes);
    GFXPixelMap* map = GFXPixelMap::CreateResource();
    if (!map) return 0;
    map->SetName(String("fuzz"));
    if (map->Load() && size > kFileBytes)
    {
        Program program = {data + kFileBytes, size - kFileBytes, 0};
        Run(*map, program);
    }
    map->Release();
    return 0;
}
