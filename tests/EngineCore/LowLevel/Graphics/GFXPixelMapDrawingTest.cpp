#include <gtest/gtest.h>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/ImageUtils.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "support/KernelDeviceFixture.h"
#include "support/LogCapture.h"

namespace
{
typedef std::vector<uint8_t>         Bytes;
typedef std::pair<int, int>          Point;
typedef std::set<Point>              Points;

Bytes Px(uint8_t r, uint8_t g, uint8_t b, uint8_t a) { return Bytes{r, g, b, a}; }

uint32_t Word(const Bytes& p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

Bytes PixelAt(const GFXPixelMap& map, uint16_t x, uint16_t y)
{
    const uint8_t* p = map.GetPixelBytes(x, y);
    return p ? Bytes(p, p + 4) : Bytes();
}

Bytes BrushPixel(const GFXPixelMap::Brush& brush, uint32_t x, uint32_t y)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&brush.pixels[y * brush.width + x]);
    return Bytes(p, p + 4);
}

// Pixels that are not transparent black.
Points Drawn(const GFXPixelMap& map)
{
    Points drawn;
    for (uint16_t y = 0; y < map.GetHeight(); ++y)
        for (uint16_t x = 0; x < map.GetWidth(); ++x)
            if (Word(PixelAt(map, x, y)) != 0) drawn.insert({x, y});
    return drawn;
}

Bytes EncodeTGA(uint32_t width, uint32_t height, uint32_t bytesPerPixel, const Bytes& pixels)
{
    Bytes    out(size_t(width) * height * 6 + 128);
    uint32_t length = 0;
    EXPECT_TRUE(ImageUtils::EncodeTGA(width, height, bytesPerPixel, pixels.data(), out.data(), &length, false, false));
    out.resize(length);
    return out;
}

// A true-colour TGA header of 16 bits a pixel and its (unread) pixels.
Bytes TGA16(uint16_t width, uint16_t height)
{
    Bytes file(18 + size_t(width) * height * 2, 0x7C);
    std::memset(file.data(), 0, 18);
    file[2]  = 2;
    file[12] = uint8_t(width);
    file[13] = uint8_t(width >> 8);
    file[14] = uint8_t(height);
    file[15] = uint8_t(height >> 8);
    file[16] = 16;
    return file;
}

Bytes Pattern(size_t bytes, uint8_t seed)
{
    Bytes p(bytes);
    for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t(seed + i * 29);
    return p;
}

class GFXPixelMapDrawingTest : public KernelDeviceFixture
{
protected:
    void TearDown() override
    {
        kernel.SetCacheWriteContentHook(nullptr, nullptr);
        if (map) map->Release();
        map = nullptr;
        KernelDeviceFixture::TearDown();
    }

    // A locked map of that size, transparent black.
    GFXPixelMap* Locked(uint16_t width, uint16_t height)
    {
        if (map) map->Release();
        map = static_cast<GFXPixelMap*>(factory->CreateResource(kResourceTypePixelMap));
        EXPECT_NE(map, nullptr);
        EXPECT_TRUE(map && map->Create(width, height) && map->Lock());
        return map;
    }

    // A brush of distinct opaque pixels cut out of the map's top-left corner.
    void MakeBrush(const char* name, uint16_t width, uint16_t height)
    {
        for (uint16_t y = 0; y < height; ++y)
            for (uint16_t x = 0; x < width; ++x) map->SetPixel(x, y, uint32_t(10 + x) << 24 | uint32_t(20 + y) << 16 | 0x3000u | 0xFFu);
        ASSERT_TRUE(map->CreateBrushFromRectangle(String(name), 0, 0, uint16_t(width - 1), uint16_t(height - 1)));
        const Bytes clear(size_t(map->GetWidth()) * map->GetHeight() * 4, 0);
        map->SetPixels(clear.data());
    }

    void WriteTexture(const std::string& name, const Bytes& bytes)
    {
        const std::filesystem::path path = dir.Path() + "/" + name;
        std::filesystem::create_directories(path.parent_path());
        dir.WriteFile(name.c_str(), std::string(bytes.begin(), bytes.end()));
    }

    GFXPixelMap* map = nullptr;
};
}

TEST_F(GFXPixelMapDrawingTest, LinesVisitTheirPointsAndClampTheirEnds)
{
    struct Case
    {
        uint16_t x1, y1, x2, y2;
        Points   points;
    };
    const Case cases[] = {
        {0, 0, 5, 2, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 2}}},
        {5, 2, 0, 0, {{5, 2}, {4, 2}, {3, 1}, {2, 1}, {1, 0}, {0, 0}}},
        {2, 0, 3, 5, {{2, 0}, {2, 1}, {2, 2}, {3, 3}, {3, 4}, {3, 5}}},
        {0, 0, 3, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
        // The error reaching the run exactly does not step yet.
        {0, 0, 4, 2, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}}},
        {5, 5, 5, 5, {{5, 5}}},
        // The far end lies outside the 8 x 8 map: the line goes to (7, 2).
        {0, 0, 100, 2, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 2}, {7, 2}}},
        {65535, 65535, 65535, 0, {{7, 0}, {7, 1}, {7, 2}, {7, 3}, {7, 4}, {7, 5}, {7, 6}, {7, 7}}},
    };
    for (const Case& c : cases)
    {
        Locked(8, 8)->SetBlendMode(GFXPixelMap::kBlendModeReplace);
        map->Unlock(true); // empties the changed area
        ASSERT_TRUE(map->Lock());
        map->DrawLine(c.x1, c.y1, c.x2, c.y2);
        EXPECT_EQ(Drawn(*map), c.points) << c.x1 << "," << c.y1 << " to " << c.x2 << "," << c.y2;
        int minX = 99, minY = 99, maxX = -1, maxY = -1;
        for (const Point& p : c.points)
        {
            minX = std::min(minX, p.first), maxX = std::max(maxX, p.first);
            minY = std::min(minY, p.second), maxY = std::max(maxY, p.second);
        }
        EXPECT_EQ(map->GetDirtyMinX(), minX);
        EXPECT_EQ(map->GetDirtyMinY(), minY);
        EXPECT_EQ(map->GetDirtyEndX(), maxX + 1);
        EXPECT_EQ(map->GetDirtyEndY(), maxY + 1);
    }

    // No pen, a brush pen without its brush, and an unlocked map draw nothing.
    Locked(8, 8);
    map->SetPenMode(GFXPixelMap::kPenModeNone);
    map->DrawLine(0, 0, 7, 7);
    map->DrawPoint(1, 1);
    map->SetPenMode(GFXPixelMap::kPenModeBrush);
    map->SetPenBrush(String("missing"));
    map->DrawLine(0, 0, 7, 7);
    map->DrawPoint(1, 1);
    map->DrawRectangle(0, 0, 7, 7);
    map->SetPenMode(GFXPixelMap::kPenModeSolid);
    map->Unlock(false);
    map->DrawLine(0, 0, 7, 7);
    map->DrawPoint(1, 1);
    map->DrawRectangle(0, 0, 7, 7);
    EXPECT_TRUE(Drawn(*map).empty());
}

TEST_F(GFXPixelMapDrawingTest, BlendModes)
{
    struct Case
    {
        uint8_t mode;
        Bytes   destination, source, expected;
    };
    const Case cases[] = {
        {0, Px(10, 20, 30, 40), Px(200, 100, 50, 0), Px(10, 20, 30, 40)},
        {0, Px(10, 20, 30, 40), Px(200, 100, 50, 255), Px(200, 100, 50, 40)},
        {4, Px(10, 20, 30, 40), Px(200, 100, 50, 255), Px(200, 100, 50, 255)},
        {5, Px(10, 20, 30, 40), Px(200, 100, 50, 255), Px(200, 100, 50, 0)},
        // d + a (s - d) / 255, truncated toward zero both ways.
        {0, Px(10, 20, 30, 40), Px(200, 100, 50, 128), Px(105, 60, 40, 40)},
        {0, Px(200, 200, 200, 100), Px(10, 10, 10, 128), Px(105, 105, 105, 100)},
        {4, Px(10, 20, 30, 200), Px(200, 100, 50, 128), Px(105, 60, 40, 255)},
        {4, Px(10, 20, 30, 40), Px(200, 100, 50, 128), Px(105, 60, 40, 168)},
        {5, Px(10, 20, 30, 100), Px(200, 100, 50, 128), Px(105, 60, 40, 0)},
        {5, Px(10, 20, 30, 200), Px(200, 100, 50, 128), Px(105, 60, 40, 72)},
        {4, Px(10, 20, 30, 40), Px(200, 100, 50, 0), Px(10, 20, 30, 40)},
        {1, Px(10, 20, 30, 40), Px(200, 100, 50, 0), Px(200, 100, 50, 0)},
        {2, Px(255, 128, 200, 255), Px(128, 128, 255, 100), Px(128, 64, 200, 100)},
        {3, Px(200, 10, 0, 250), Px(100, 20, 5, 10), Px(255, 30, 5, 255)},
        {6, Px(10, 20, 30, 40), Px(200, 100, 50, 255), Px(10, 20, 30, 40)},
        {255, Px(10, 20, 30, 40), Px(200, 100, 50, 255), Px(10, 20, 30, 40)},
    };
    for (const Case& c : cases)
    {
        Locked(2, 1)->SetBlendMode(c.mode);
        map->SetPixel(0, 0, Word(c.destination));
        map->SetPenColor(Word(c.source));
        map->DrawLine(0, 0, 0, 0);
        EXPECT_EQ(PixelAt(*map, 0, 0), c.expected) << "mode " << int(c.mode) << " source alpha " << int(c.source[3]);
    }

    // A solid point is stored as it is, whatever the blend mode; a point beyond the map is
    // clamped onto its last pixel.
    Locked(3, 2)->SetBlendMode(6);
    map->SetPenColor(0x11223300u);
    map->DrawPoint(1, 0);
    EXPECT_EQ(PixelAt(*map, 1, 0), Px(0x11, 0x22, 0x33, 0));
    map->SetPenColor(0x44556677u);
    map->DrawPoint(900, 900);
    EXPECT_EQ(PixelAt(*map, 2, 1), Px(0x44, 0x55, 0x66, 0x77));
}

TEST_F(GFXPixelMapDrawingTest, RectanglesFillThenOutlineWithCornersTwice)
{
    // A half-transparent red pen over transparent black: 128 once, 128 + 128 * 127 / 255 twice.
    Locked(5, 5)->SetPenColor(0xFF000080u);
    map->DrawRectangle(3, 3, 1, 1); // corners in either order
    for (uint16_t y = 0; y < 5; ++y)
        for (uint16_t x = 0; x < 5; ++x)
        {
            const bool edgeX = x == 1 || x == 3, edgeY = y == 1 || y == 3;
            const bool inside = x >= 1 && x <= 3 && y >= 1 && y <= 3;
            const uint8_t red = !inside ? 0 : (edgeX && edgeY ? 191 : (edgeX || edgeY ? 128 : 0));
            EXPECT_EQ(PixelAt(*map, x, y)[0], red) << x << "," << y;
        }

    // A solid fill under an opaque outline; a rectangle reaching past the map is cut at its
    // last row and column.
    Locked(4, 4)->SetBlendMode(GFXPixelMap::kBlendModeReplace);
    map->SetFillMode(GFXPixelMap::kFillModeSolid);
    map->SetFillColor(0x00FF00FFu);
    map->SetPenColor(0x0000FFFFu);
    map->Unlock(true);
    ASSERT_TRUE(map->Lock());
    map->DrawRectangle(1, 0, 300, 300);
    EXPECT_EQ(map->GetDirtyMinX(), 1);
    EXPECT_EQ(map->GetDirtyMinY(), 0);
    EXPECT_EQ(map->GetDirtyEndX(), 4);
    EXPECT_EQ(map->GetDirtyEndY(), 4);
    EXPECT_EQ(PixelAt(*map, 0, 2), Px(0, 0, 0, 0));
    EXPECT_EQ(PixelAt(*map, 2, 0), Px(0, 0, 255, 255));
    EXPECT_EQ(PixelAt(*map, 3, 3), Px(0, 0, 255, 255));
    EXPECT_EQ(PixelAt(*map, 2, 2), Px(0, 255, 0, 255));

    // In add mode the corners get the pen colour twice.
    Locked(3, 3)->SetBlendMode(GFXPixelMap::kBlendModeAdd);
    map->SetPenColor(0x10000000u);
    map->DrawRectangle(0, 0, 2, 2);
    EXPECT_EQ(PixelAt(*map, 0, 0)[0], 0x20);
    EXPECT_EQ(PixelAt(*map, 1, 0)[0], 0x10);
    EXPECT_EQ(PixelAt(*map, 1, 1)[0], 0);
}

TEST_F(GFXPixelMapDrawingTest, BrushStampsAndFills)
{
    Locked(6, 6)->SetBlendMode(GFXPixelMap::kBlendModeReplace);
    MakeBrush("b3", 3, 3);
    const GFXPixelMap::Brush* b3 = map->FindBrush(String("b3"));
    ASSERT_NE(b3, nullptr);
    EXPECT_EQ(b3->width, 3);
    EXPECT_EQ(b3->height, 3);
    EXPECT_EQ(map->GetBrushCount(), 1u);

    // Origin (1, 1) stamped at (0, 0): the brush's lower-right 2 x 2 lands in the corner.
    ASSERT_TRUE(map->SetBrushOrigin(String("b3"), 1, 1));
    map->SetPenMode(GFXPixelMap::kPenModeBrush);
    map->SetPenBrush(String("b3"));
    map->DrawPoint(0, 0);
    EXPECT_EQ(Drawn(*map), (Points{{0, 0}, {1, 0}, {0, 1}, {1, 1}}));
    EXPECT_EQ(PixelAt(*map, 0, 0), BrushPixel(*b3, 1, 1));
    EXPECT_EQ(PixelAt(*map, 1, 0), BrushPixel(*b3, 2, 1));
    EXPECT_EQ(PixelAt(*map, 0, 1), BrushPixel(*b3, 1, 2));
    EXPECT_EQ(PixelAt(*map, 1, 1), BrushPixel(*b3, 2, 2));

    // A stamp wholly beyond the map puts the brush's first column and row on the last ones.
    ASSERT_TRUE(map->SetBrushOrigin(String("b3"), 0, 0));
    map->DrawPoint(500, 500);
    EXPECT_EQ(PixelAt(*map, 5, 5), BrushPixel(*b3, 0, 0));
    EXPECT_EQ(Drawn(*map).size(), 5u);

    // A pen colour other than white modulates each brush pixel.
    map->SetPenColor(0xFF8000FFu);
    map->DrawPoint(3, 3);
    ASSERT_EQ(BrushPixel(*b3, 0, 0), Px(10, 20, 0x30, 255));
    EXPECT_EQ(PixelAt(*map, 3, 3), Px(10, 10, 0, 255));

    // A brush line stamps at every point of the line.
    Locked(8, 3)->SetBlendMode(GFXPixelMap::kBlendModeReplace);
    MakeBrush("dot", 1, 2);
    map->SetPenMode(GFXPixelMap::kPenModeBrush);
    map->SetPenBrush(String("dot"));
    map->DrawLine(1, 0, 4, 0);
    EXPECT_EQ(Drawn(*map), (Points{{1, 0}, {2, 0}, {3, 0}, {4, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 1}}));

    // The fill brush tiles the map from its origin: over (1, 1)-(3, 3) the first pixel is
    // brush pixel (1, 1).
    Locked(4, 4)->SetBlendMode(GFXPixelMap::kBlendModeReplace);
    MakeBrush("tile", 2, 2);
    const GFXPixelMap::Brush* tile = map->FindBrush(String("tile"));
    ASSERT_NE(tile, nullptr);
    map->SetPenMode(GFXPixelMap::kPenModeNone);
    map->SetFillMode(GFXPixelMap::kFillModeBrush);
    map->SetFillBrush(String("tile"));
    map->DrawRectangle(1, 1, 3, 3);
    EXPECT_EQ(PixelAt(*map, 1, 1), BrushPixel(*tile, 1, 1));
    EXPECT_EQ(PixelAt(*map, 2, 1), BrushPixel(*tile, 0, 1));
    EXPECT_EQ(PixelAt(*map, 1, 2), BrushPixel(*tile, 1, 0));
    EXPECT_EQ(PixelAt(*map, 3, 3), BrushPixel(*tile, 1, 1));
    EXPECT_EQ(PixelAt(*map, 0, 0), Px(0, 0, 0, 0));
    // The fill colour modulates the brush.
    map->SetFillColor(0x80FFFFFFu);
    map->DrawRectangle(0, 0, 0, 0);
    const Bytes t = BrushPixel(*tile, 0, 0);
    EXPECT_EQ(PixelAt(*map, 0, 0), Px(uint8_t(t[0] / 2), t[1], t[2], t[3]));
}

TEST_F(GFXPixelMapDrawingTest, BrushTableOperations)
{
    Locked(5, 4);
    EXPECT_FALSE(map->CreateBrushFromRectangle(String(), 0, 0, 1, 1));
    MakeBrush("b", 4, 4);
    EXPECT_TRUE(map->SetBrushOrigin(String("b"), 10, 10));
    EXPECT_EQ(map->FindBrush(String("b"))->originX, 3);
    EXPECT_EQ(map->FindBrush(String("b"))->originY, 3);
    EXPECT_FALSE(map->SetBrushOrigin(String("none"), 0, 0));

    // The same name again takes the new size and pixels and resets the origin; corners in
    // any order and past the map are clamped.
    map->SetPixel(4, 3, 0x01020304u);
    EXPECT_TRUE(map->CreateBrushFromRectangle(String("b"), 900, 900, 3, 2));
    const GFXPixelMap::Brush* b = map->FindBrush(String("b"));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->width, 2);
    EXPECT_EQ(b->height, 2);
    EXPECT_EQ(b->originX, 0);
    EXPECT_EQ(b->originY, 0);
    EXPECT_EQ(BrushPixel(*b, 1, 1), Px(1, 2, 3, 4));
    EXPECT_EQ(map->GetBrushCount(), 1u);

    map->Unlock(false); // brushes need no lock
    EXPECT_TRUE(map->CreateBrushFromRectangle(String("c"), 0, 0, 0, 0));
    EXPECT_EQ(map->GetBrushCount(), 2u);
    map->DestroyBrush(String("b"));
    map->DestroyBrush(String("b"));
    EXPECT_EQ(map->FindBrush(String("b")), nullptr);
    EXPECT_EQ(map->GetBrushCount(), 1u);

    // A map without pixels makes no brush.
    GFXPixelMap* empty = static_cast<GFXPixelMap*>(factory->CreateResource(kResourceTypePixelMap));
    ASSERT_NE(empty, nullptr);
    EXPECT_FALSE(empty->CreateBrushFromRectangle(String("x"), 0, 0, 1, 1));
    empty->Release();
}

TEST_F(GFXPixelMapDrawingTest, SetPixelsFromImageIsClippedToTheMap)
{
    Locked(4, 3);
    const Bytes big = Pattern(6 * 5 * 4, 1);
    map->SetPixelsFromImage(big.data(), 6, 5);
    for (uint16_t y = 0; y < 3; ++y)
        for (uint16_t x = 0; x < 4; ++x)
            EXPECT_EQ(PixelAt(*map, x, y), Bytes(big.begin() + (y * 6 + x) * 4, big.begin() + (y * 6 + x) * 4 + 4));
    EXPECT_EQ(map->GetDirtyEndX(), 4);
    EXPECT_EQ(map->GetDirtyEndY(), 3);

    Locked(4, 3);
    const Bytes small = Pattern(2 * 2 * 4, 100);
    map->SetPixelsFromImage(small.data(), 2, 2);
    EXPECT_EQ(Drawn(*map), (Points{{0, 0}, {1, 0}, {0, 1}, {1, 1}}));
    EXPECT_EQ(PixelAt(*map, 0, 1), Bytes(small.begin() + 8, small.begin() + 12));
    EXPECT_EQ(map->GetDirtyMinX(), 0);
    EXPECT_EQ(map->GetDirtyEndX(), 2);
    EXPECT_EQ(map->GetDirtyEndY(), 2);
}

// Every operation with coordinates, origins and modes drawn at random: the sanitizer
// reports any write outside the pixels, and the changed area never leaves the image.
TEST_F(GFXPixelMapDrawingTest, RandomDrawingStaysInsideTheImage)
{
    std::mt19937 random(33);
    auto coordinate = [&]() -> uint16_t {
        switch (random() % 4)
        {
        case 0: return 0;
        case 1: return uint16_t(65535 - random() % 3);
        default: return uint16_t(random() % 12);
        }
    };
    for (int round = 0; round < 40; ++round)
    {
        Locked(uint16_t(1 + random() % 7), uint16_t(1 + random() % 7));
        map->CreateBrushFromRectangle(String("a"), coordinate(), coordinate(), coordinate(), coordinate());
        map->CreateBrushFromRectangle(String("b"), coordinate(), coordinate(), coordinate(), coordinate());
        for (int step = 0; step < 60; ++step)
        {
            map->SetBrushOrigin(String(random() % 2 ? "a" : "b"), coordinate(), coordinate());
            map->SetPenMode(uint8_t(random() % 4));
            map->SetFillMode(uint8_t(random() % 4));
            map->SetBlendMode(uint8_t(random() % 7));
            map->SetPenColor(random());
            map->SetFillColor(random());
            map->SetPenBrush(String(random() % 2 ? "a" : "b"));
            map->SetFillBrush(String(random() % 2 ? "b" : "a"));
            switch (random() % 4)
            {
            case 0: map->DrawPoint(coordinate(), coordinate()); break;
            case 1: map->DrawLine(coordinate(), coordinate(), coordinate(), coordinate()); break;
            case 2: map->DrawRectangle(coordinate(), coordinate(), coordinate(), coordinate()); break;
            default:
            {
                const uint16_t w = uint16_t(random() % 10), h = uint16_t(random() % 10);
                const Bytes image(size_t(w) * h * 4 + 1, 0x5A);
                map->SetPixelsFromImage(image.data(), w, h);
                break;
            }
            }
            ASSERT_LE(map->GetDirtyEndX(), map->GetWidth());
            ASSERT_LE(map->GetDirtyEndY(), map->GetHeight());
        }
    }
}

TEST_F(GFXPixelMapDrawingTest, HeadersAnnouncingPixelsTheirFilesLackAllocateNothing)
{
    // Headers of 8192 x 8192 pixels of four bytes with no pixels behind them (and, for the
    // run-length TGA, one packet): nothing near the 256 MB they announce is allocated, and
    // the brush of the name stays as it was.
    auto put32 = [](Bytes& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); };
    Bytes dds(128, 0);
    std::memcpy(dds.data(), "DDS ", 4);
    put32(dds, 4, 124);
    put32(dds, 12, 8192);
    put32(dds, 16, 8192);
    put32(dds, 80, 0x41); // RGB with alpha
    put32(dds, 88, 32);
    Bytes pvr(52, 0);
    std::memcpy(pvr.data(), "PVR\x03", 4);
    put32(pvr, 8, 3); // PVRTC 4 bits a pixel, with alpha
    put32(pvr, 24, 8192);
    put32(pvr, 28, 8192);
    put32(pvr, 44, 1);
    Bytes tga(18, 0);
    tga[2]  = 2; // true colour
    tga[13] = tga[15] = 0x20; // 8192 x 8192
    tga[16] = 32;
    Bytes rle = tga;
    rle[2] = 10;
    for (uint8_t b : {0xFF, 1, 2, 3, 4}) rle.push_back(b); // a run of 128 pixels
    const struct
    {
        const char* file;
        Bytes       bytes;
    } cases[] = {{"Resources/Textures/hd.dds", dds}, {"Resources/Textures/hp.pvr", pvr},
                 {"Resources/Textures/ht.tga", tga}, {"Resources/Textures/hr.tga", rle}};
    Locked(2, 2);
    MakeBrush("kept", 2, 1);
    for (const auto& c : cases)
    {
        WriteTexture(c.file, c.bytes);
        const std::string name = std::string(c.file).substr(19, 2);
        Memory::ResetLargestAllocation();
        EXPECT_FALSE(map->CreateBrushFromTexture(String("kept"), String(name.c_str()))) << c.file;
        EXPECT_LT(Memory::GetLargestAllocation(), 1u << 20) << c.file;
        ASSERT_NE(map->FindBrush(String("kept")), nullptr) << c.file;
        EXPECT_EQ(map->FindBrush(String("kept"))->width, 2) << c.file;
    }
}

TEST_F(GFXPixelMapDrawingTest, BrushesFromTextureFiles)
{
    Locked(2, 2);
    const Bytes rgba = Pattern(3 * 2 * 4, 7);
    WriteTexture("Resources/Textures/four.tga", EncodeTGA(3, 2, 4, rgba));
    EXPECT_TRUE(map->CreateBrushFromTexture(String("four"), String("four")));
    const GFXPixelMap::Brush* four = map->FindBrush(String("four"));
    ASSERT_NE(four, nullptr);
    EXPECT_EQ(four->width, 3);
    EXPECT_EQ(four->height, 2);
    EXPECT_EQ(Bytes(reinterpret_cast<const uint8_t*>(four->pixels.GetItems()),
                    reinterpret_cast<const uint8_t*>(four->pixels.GetItems()) + rgba.size()),
              rgba);

    // Three-byte pixels get alpha 255; the name's folders come before the resources folder.
    const Bytes rgb = Pattern(2 * 2 * 3, 50);
    WriteTexture("Level/Resources/Textures/three.tga", EncodeTGA(2, 2, 3, rgb));
    EXPECT_TRUE(map->CreateBrushFromTexture(String("three"), String("Level/three")));
    const GFXPixelMap::Brush* three = map->FindBrush(String("three"));
    ASSERT_NE(three, nullptr);
    EXPECT_EQ(BrushPixel(*three, 1, 1), Px(rgb[9], rgb[10], rgb[11], 255));

    // A 16-bit image gives a brush of its size, transparent black.
    WriteTexture("Resources/Textures/short.tga", TGA16(5, 3));
    EXPECT_TRUE(map->CreateBrushFromTexture(String("short"), String("short")));
    const GFXPixelMap::Brush* shortBrush = map->FindBrush(String("short"));
    ASSERT_NE(shortBrush, nullptr);
    EXPECT_EQ(shortBrush->width, 5);
    EXPECT_EQ(shortBrush->height, 3);
    for (uint32_t i = 0; i < 15; ++i) EXPECT_EQ(shortBrush->pixels[i], 0u);

    // JPEG comes before TGA: the brush has the JPEG's size.
    Bytes    jpeg(4096);
    uint32_t length = uint32_t(jpeg.size());
    ASSERT_TRUE(ImageUtils::EncodeJPG(4, 4, 3, Pattern(4 * 4 * 3, 3).data(), jpeg.data(), &length, 90));
    jpeg.resize(length);
    WriteTexture("Resources/Textures/both.jpg", jpeg);
    WriteTexture("Resources/Textures/both.tga", EncodeTGA(2, 2, 3, rgb));
    EXPECT_TRUE(map->CreateBrushFromTexture(String("both"), String("both")));
    ASSERT_NE(map->FindBrush(String("both")), nullptr);
    EXPECT_EQ(map->FindBrush(String("both"))->width, 4);
    EXPECT_EQ(map->FindBrush(String("both"))->pixels[0] >> 24, 255u); // alpha of a three-byte image

    // A ".ddz" stops the search; a first file that cannot be read makes nothing and leaves
    // the brush of that name as it was.
    LogCapture log;
    WriteTexture("Resources/Textures/packed.ddz", Bytes(64, 1));
    WriteTexture("Resources/Textures/packed.tga", EncodeTGA(2, 2, 3, rgb));
    EXPECT_FALSE(map->CreateBrushFromTexture(String("four"), String("packed")));
    const std::string ddzPath = dir.Path() + "/Resources/Textures/packed.ddz";
    ASSERT_EQ(log.Entries().size(), 1u);
    EXPECT_EQ(log.Entries()[0].text, "Could not open file '" + ddzPath + "' : unhandled compression type");
    EXPECT_EQ(log.Entries()[0].channel, 0u);
    WriteTexture("Resources/Textures/broken.dds", Bytes(200, 0));
    WriteTexture("Resources/Textures/broken.tga", EncodeTGA(2, 2, 3, rgb));
    EXPECT_FALSE(map->CreateBrushFromTexture(String("four"), String("broken")));
    EXPECT_FALSE(map->CreateBrushFromTexture(String("four"), String("absent")));
    EXPECT_EQ(map->FindBrush(String("four"))->width, 3);

    // A header claiming far more pixels than the file could describe makes nothing.
    Bytes huge = TGA16(1, 1);
    huge[13] = huge[15] = 0x40; // 16384 x 16384 in 20 bytes
    WriteTexture("Resources/Textures/huge.tga", huge);
    EXPECT_FALSE(map->CreateBrushFromTexture(String("huge"), String("huge")));

    // So does a JPEG whose frame header announces more blocks than its bytes could code:
    // nothing is sized from that header, and the brush of the name stays as it was.
    Bytes tall = jpeg;
    size_t frame = 2;
    while (frame + 8 < tall.size() && !(tall[frame] == 0xFF && tall[frame + 1] == 0xC0)) ++frame;
    ASSERT_LT(frame + 8, tall.size());
    tall[frame + 5] = tall[frame + 7] = 0x40; // 16384 x 16384
    tall[frame + 6] = tall[frame + 8] = 0x00;
    WriteTexture("Resources/Textures/tall.jpg", tall);
    EXPECT_FALSE(map->CreateBrushFromTexture(String("four"), String("tall")));
    EXPECT_EQ(map->FindBrush(String("four"))->width, 3);

    // Names that would leave the data folder are refused.
    const char* refused[] = {"../four", "/tmp/four", "a\\four", "a/../../four", "fo\x01ur"};
    for (const char* name : refused)
    {
        log.Clear();
        EXPECT_FALSE(map->CreateBrushFromTexture(String("r"), String(name))) << name;
        EXPECT_TRUE(log.ContainsSubstring("refused file name")) << name;
    }
    EXPECT_EQ(map->FindBrush(String("r")), nullptr);
}

TEST_F(GFXPixelMapDrawingTest, SaveToTextureStoresThroughTheCacheAndReloads)
{
    struct Store
    {
        std::vector<std::string> names;
        Bytes                    last;
        std::string              root;
        bool                     answer = true;
    } store;
    store.root = dir.Path() + "/";
    // The cache stand-in also puts the bytes where a texture of the name is read from.
    kernel.SetCacheWriteContentHook(
        [](const String& name, const Buffer& buffer, void* user) {
            Store* s = static_cast<Store*>(user);
            s->names.push_back(name.Chars());
            s->last.assign(buffer.GetData(), buffer.GetData() + buffer.GetSize());
            if (s->names.back() == "Resources/Textures/Shots/pm.tga")
            {
                std::filesystem::create_directories(s->root + "Shots/Resources/Textures");
                FILE* f = std::fopen((s->root + "Shots/Resources/Textures/pm.tga").c_str(), "wb");
                if (f)
                {
                    std::fwrite(s->last.data(), 1, s->last.size(), f);
                    std::fclose(f);
                }
            }
            return s->answer;
        },
        &store);

    // A loaded texture of the name shows the new file afterwards.
    WriteTexture("Shots/Resources/Textures/pm.tga", EncodeTGA(2, 2, 4, Pattern(16, 9)));
    GFXTexture* texture = static_cast<GFXTexture*>(factory->GetResource(kResourceTypeTexture, String("Shots/pm")));
    ASSERT_NE(texture, nullptr);
    ASSERT_EQ(texture->GetWidth(), 2);

    Locked(4, 8)->SetPixel(1, 2, 0x11223344u); // saving ends this lock and uploads
    EXPECT_TRUE(map->SaveToTexture(String("Shots/pm")));
    EXPECT_FALSE(map->IsLocked());
    EXPECT_EQ(map->GetDirtyEndX(), 0);
    ASSERT_EQ(store.names, std::vector<std::string>{"Resources/Textures/Shots/pm.tga"});
    uint32_t width = 0, height = 0, bytesPerPixel = 0;
    ASSERT_TRUE(ImageUtils::GetTGAInfo(store.last.data(), uint32_t(store.last.size()), &width, &height, &bytesPerPixel));
    EXPECT_EQ(width, 4u);
    EXPECT_EQ(height, 8u);
    EXPECT_EQ(bytesPerPixel, 4u);
    EXPECT_EQ(store.last[2], 10); // run-length encoded
    Bytes decoded(4 * 8 * 4);
    ASSERT_TRUE(ImageUtils::DecodeTGA(store.last.data(), uint32_t(store.last.size()), 4, 8, decoded.data()));
    EXPECT_EQ(Bytes(decoded.begin() + (2 * 4 + 1) * 4, decoded.begin() + (2 * 4 + 1) * 4 + 4), Px(0x11, 0x22, 0x33, 0x44));
    EXPECT_EQ(texture->GetWidth(), 4);
    EXPECT_EQ(texture->GetHeight(), 8);
    texture->Release();

    // ".jpg" in any case is a JPEG of quality 90 of the R, G, B bytes.
    store.names.clear();
    EXPECT_TRUE(map->SaveToTexture(String("shot.JPG")));
    ASSERT_EQ(store.names, std::vector<std::string>{"Resources/Textures/shot.JPG"});
    Bytes rgb(4 * 8 * 3, 0);
    std::memcpy(&rgb[(2 * 4 + 1) * 3], "\x11\x22\x33", 3);
    Bytes    expected(8192);
    uint32_t length = uint32_t(expected.size());
    ASSERT_TRUE(ImageUtils::EncodeJPG(4, 8, 3, rgb.data(), expected.data(), &length, 90));
    expected.resize(length);
    EXPECT_EQ(store.last, expected);

    // Other extensions, unsafe names and a refusing cache give false.
    store.names.clear();
    LogCapture log;
    EXPECT_FALSE(map->SaveToTexture(String("shot.PNG")));
    EXPECT_FALSE(map->SaveToTexture(String("../shot")));
    EXPECT_FALSE(map->SaveToTexture(String("/shot.tga")));
    EXPECT_FALSE(map->SaveToTexture(String("a\\shot")));
    EXPECT_FALSE(map->SaveToTexture(String("sh\nt")));
    EXPECT_TRUE(store.names.empty());
    store.answer = false;
    EXPECT_FALSE(map->SaveToTexture(String("shot")));
    EXPECT_EQ(store.names, std::vector<std::string>{"Resources/Textures/shot.tga"});

    // A map that cannot be locked writes nothing.
    store.names.clear();
    GFXPixelMap* empty = static_cast<GFXPixelMap*>(factory->CreateResource(kResourceTypePixelMap));
    ASSERT_NE(empty, nullptr);
    EXPECT_FALSE(empty->SaveToTexture(String("shot")));
    empty->Release();
    EXPECT_TRUE(store.names.empty());
}
