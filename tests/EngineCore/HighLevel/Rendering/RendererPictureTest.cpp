#include <vector>
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"
#include "support/StillMovie.h"
#include "RendererFixture.h"

namespace
{

class RendererPictureTest : public RendererFixture
{
protected:
    void TearDown() override
    {
        for (GFXTexture* t : textures) t->Release();
        RendererFixture::TearDown();
    }
    // A texture whose texel (x, y), y counted in memory rows, has colour(x, y).
    template <typename F> GFXTexture* MakeTexture(uint16_t width, uint16_t height, F colour)
    {
        std::vector<uint8_t> texels(size_t(width) * height * 4);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                const uint32_t c = colour(x, y);
                uint8_t*       p = &texels[(size_t(y) * width + x) * 4];
                p[0] = uint8_t(c >> 24), p[1] = uint8_t(c >> 16), p[2] = uint8_t(c >> 8), p[3] = uint8_t(c);
            }
        GFXTexture* texture = GFXTexture::CreateResource();
        EXPECT_TRUE(texture->Create(width, height, 1, GFXTexture::kUsageStatic, 0, 0, texels.data(),
                                    uint32_t(texels.size()), GFXTexture::kFormatRGBA, 1));
        textures.push_back(texture);
        return texture;
    }
    GFXTexture* Solid(uint16_t width, uint16_t height, uint32_t colour)
    {
        return MakeTexture(width, height, [colour](int, int) { return colour; });
    }
    // The 2D draw doubles the half-intensity picture colour: full channels come out at 254 or 255.
    static bool IsRed(const std::vector<int>& p) { return p[0] >= 250 && p[1] == 0 && p[2] == 0; }
    static bool IsBlack(const std::vector<int>& p) { return p == Opaque(0, 0, 0); }
    // The first and last column of the middle row that are not black.
    std::pair<int, int> PictureColumns()
    {
        int first = -1, last = -1;
        for (int x = 0; x < kWidth; ++x)
            if (!IsBlack(Pixel(x, kHeight / 2)))
            {
                if (first < 0) first = x;
                last = x;
            }
        return {first, last};
    }
    std::pair<int, int> PictureRows()
    {
        int first = -1, last = -1;
        for (int y = 0; y < kHeight; ++y)
            if (!IsBlack(Pixel(kWidth / 2, y)))
            {
                if (first < 0) first = y;
                last = y;
            }
        return {first, last};
    }

    std::vector<GFXTexture*> textures;
};
}

TEST_F(RendererPictureTest, WithoutPictureOnlyTheBlackScreenIsDrawn)
{
    StillMovie empty(nullptr, 0, 0);
    for (int round = 0; round < 3; ++round)
    {
        FillTarget(255, 255, 255);
        target->m_viewport[0] = 0.25f;
        target->m_viewport[2] = 0.5f;
        const uint32_t draws = device->GetFrameStatistics().drawCalls;
        if (round == 0) renderer->DrawFullScreenTexture(nullptr);
        else if (round == 1) renderer->DrawMovieFrame(nullptr);
        else renderer->DrawMovieFrame(&empty);
        EXPECT_EQ(device->GetFrameStatistics().drawCalls, draws + 1) << round;
        for (int x : {0, kWidth / 2, kWidth - 1}) EXPECT_TRUE(IsBlack(Pixel(x, kHeight / 2))) << round << " x " << x;
        EXPECT_EQ(Viewport(), (std::vector<float>{0.25f, 0.0f, 0.5f, 1.0f})) << round;
        target->m_viewport[0] = 0.0f;
        target->m_viewport[2] = 1.0f;
    }
    EXPECT_EQ(empty.frameRequests, 1);
}

// The picture keeps its proportions on the 16:9 target: black bars where it is narrower or
// flatter, the whole screen where it has the target's own proportions.
TEST_F(RendererPictureTest, PicturesKeepTheirProportions)
{
    struct Case
    {
        uint16_t width, height;
        float    pixelAspect;
        int      firstColumn, lastColumn, firstRow, lastRow;
    };
    const Case cases[] = {
        {8, 6, 1.0f, 8, 55, 0, 35},   // 4:3: x from -0.75 to 0.75
        {16, 9, 1.0f, 0, 63, 0, 35},  // the target's own ratio fills it
        {8, 6, 2.0f, 20, 43, 0, 35},  // wide pixels: x from -0.375 to 0.375
        {32, 9, 1.0f, 0, 63, 9, 26},  // wider than the target: y from -0.5 to 0.5
    };
    for (const Case& c : cases)
    {
        device->SetPixelAspectRatio(c.pixelAspect);
        const uint32_t draws = device->GetFrameStatistics().drawCalls;
        renderer->DrawFullScreenTexture(Solid(c.width, c.height, 0xFF0000FF));
        EXPECT_EQ(device->GetFrameStatistics().drawCalls, draws + 2);
        const std::pair<int, int> columns = PictureColumns(), rows = PictureRows();
        EXPECT_EQ(columns.first, c.firstColumn) << c.width << "x" << c.height << " p " << c.pixelAspect;
        EXPECT_EQ(columns.second, c.lastColumn) << c.width << "x" << c.height << " p " << c.pixelAspect;
        EXPECT_EQ(rows.first, c.firstRow) << c.width << "x" << c.height << " p " << c.pixelAspect;
        EXPECT_EQ(rows.second, c.lastRow) << c.width << "x" << c.height << " p " << c.pixelAspect;
        EXPECT_TRUE(IsRed(Pixel(kWidth / 2, kHeight / 2)));
    }
    device->SetPixelAspectRatio(1.0f);

    // A 4:3 movie frame is placed the same way.
    StillMovie movie(Solid(8, 6, 0xFF0000FF), 8, 6);
    renderer->DrawMovieFrame(&movie);
    EXPECT_EQ(PictureColumns(), (std::pair<int, int>{8, 55}));
}

// The full-screen texture is drawn upside down relative to a movie frame of the same texture,
// and repeated where the movie frame is clamped: at the picture's edge the texture's filtering
// reaches round to the far side, the movie's does not.
TEST_F(RendererPictureTest, TheTextureIsUpsideDownAndRepeatedWhereAMovieFrameIsClamped)
{
    // 16 x 9 so that the picture fills the target; memory rows 0-3 red, the others blue.
    GFXTexture* halves = MakeTexture(16, 9, [](int, int y) { return y < 4 ? 0xFF0000FFu : 0x0000FFFFu; });
    const int   top = kHeight - 7, bottom = 6, edge = kHeight - 1;
    renderer->DrawFullScreenTexture(halves);
    const std::vector<int> textureTop = Pixel(kWidth / 2, top), textureBottom = Pixel(kWidth / 2, bottom);
    const std::vector<int> textureEdge = Pixel(kWidth / 2, edge);
    StillMovie movie(halves, 16, 9);
    renderer->DrawMovieFrame(&movie);
    const std::vector<int> movieTop = Pixel(kWidth / 2, top), movieBottom = Pixel(kWidth / 2, bottom);
    const std::vector<int> movieEdge = Pixel(kWidth / 2, edge);
    EXPECT_NE(textureTop, textureBottom);
    EXPECT_EQ(textureTop, movieBottom);
    EXPECT_EQ(textureBottom, movieTop);
    EXPECT_EQ(movieEdge, movieTop) << "clamped";
    EXPECT_TRUE(textureEdge[0] > 0 && textureEdge[2] > 0) << "repeated: red and blue meet at the edge";
}

// A movie frame fills only the top-left part of its texture: the rest of the texture is
// never shown, and the picture is placed by the frame's proportions, not the texture's.
TEST_F(RendererPictureTest, AMovieShowsOnlyItsFrameOfTheTexture)
{
    GFXTexture* texture = MakeTexture(64, 64, [](int x, int y) { return x < 48 && y < 36 ? 0xFF0000FFu : 0x00FF00FFu; });
    StillMovie  movie(texture, 48, 36);
    renderer->DrawMovieFrame(&movie);
    EXPECT_EQ(PictureColumns(), (std::pair<int, int>{8, 55}));
    // Inside the picture, away from its edges where filtering may reach a neighbour texel.
    for (int x : {11, kWidth / 2, 52})
        for (int y : {3, kHeight / 2, kHeight - 4}) EXPECT_TRUE(IsRed(Pixel(x, y))) << x << "," << y;
}
