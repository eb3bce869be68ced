#pragma once

// The font resource. Dynamic font pages render their glyphs through one glyph library
// handle shared by every font, created on first need and released at kernel shut-down.
class GFXFont
{
public:
    static bool HasLibrary();
    // Releases the glyph library when one was created, and forgets it.
    static void ReleaseLibrary();
};
