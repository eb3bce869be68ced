// Reads arbitrary bytes as a font file (.fnt) through the font's own load: a dynamic font's
// body goes to the glyph library as its font data. Then a short text is prepared, turned into
// glyphs, laid out in the bounded form and its pages fetched.
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Graphics/GFXFont.h"
#include "TextureFuzzDevice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string root = [] {
        Log::SetEnabled(false);
        // Glyph pages are temporary textures of the kernel's resource factory.
        Kernel::GetInstance().Init(1);
        const std::string dir = "/tmp/vek_font_fuzz_" + std::to_string(getpid());
        mkdir(dir.c_str(), 0700);
        mkdir((dir + "/Resources").c_str(), 0700);
        mkdir((dir + "/Resources/Fonts").c_str(), 0700);
        Kernel::GetInstance().SetDataPath(String((dir + "/").c_str()));
        return dir;
    }();
    // Pages are made on a device whose largest texture is small.
    TextureFuzz::Device();
    FILE* f = std::fopen((root + "/Resources/Fonts/font.fnt").c_str(), "wb");
    if (!f) return 0;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    GFXFont* font = GFXFont::CreateResource();
    if (!font) return 0;
    font->SetName(String("font"));
    if (font->Load())
    {
        static const char kText[] = "Ab 1.\n\xC3\xA9\xD9\x84\xD8\xA7\xE2\x80\x94\tz";
        const uint32_t    length  = sizeof(kText) - 1;
        font->PrepareGlyphs(kText, length, true);
        uint16_t glyphs[length * 2 + 1];
        float    positions[(length * 2 + 1) * 2], widths[length * 2 + 1];
        uint32_t count  = 0;
        uint16_t cursor = 3;
        if (font->BuildGlyphString(glyphs, count, kText, length, cursor, true))
        {
            font->ApplyArabicForms(glyphs, 0, count);
            font->ReverseRun(glyphs, 0, count);
            bool overflow = false;
            font->LayoutGlyphString(glyphs, count, false, 0.05f, 0.1f, 0.2f, 0.7f, true, overflow, cursor, positions,
                                    widths, length * 2 + 1);
            uint8_t  pages[255];
            uint32_t pageCount = 0;
            if (font->GetUsedPages(glyphs, count, pages, pageCount))
                for (uint32_t i = 0; i < pageCount; ++i) font->GetPageTexture(pages[i]);
        }
    }
    font->Release();
    return 0;
}
