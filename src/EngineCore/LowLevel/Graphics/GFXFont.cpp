#include "EngineCore/LowLevel/Graphics/GFXFont.h"
#include <ft2build.h>
#include FT_FREETYPE_H

namespace
{
FT_Library g_glyphLibrary = nullptr;
}

bool GFXFont::HasLibrary() { return g_glyphLibrary != nullptr; }

void GFXFont::ReleaseLibrary()
{
    if (!g_glyphLibrary) return;
    FT_Done_FreeType(g_glyphLibrary);
    g_glyphLibrary = nullptr;
}
