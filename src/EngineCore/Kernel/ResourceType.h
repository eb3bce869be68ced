#pragma once
#include <cstdint>

// The kinds of resources. The number is what files, scripts and the factory's tables use;
// 0 and 7 name no kind.
enum ResourceType : uint32_t
{
    kResourceTypeNone           = 0,
    kResourceTypeTexture        = 1,
    kResourceTypeMesh           = 2,
    kResourceTypeMaterial       = 3,
    kResourceTypeFont           = 4,
    kResourceTypeScript         = 5,
    kResourceTypeXML            = 6,
    kResourceTypeUnused7        = 7,
    kResourceTypeAIModel        = 8,
    kResourceTypeAnimClip       = 9,
    kResourceTypeAnimBank       = 10,
    kResourceTypeSkeleton       = 11,
    kResourceTypeSound          = 12,
    kResourceTypeMusic          = 13,
    kResourceTypeParticle       = 14,
    kResourceTypeCursor         = 15,
    kResourceTypeMovie          = 16,
    kResourceTypeTextureClip    = 17,
    kResourceTypeSoundBank      = 18,
    kResourceTypeHUD            = 19,
    kResourceTypeTrail          = 20,
    kResourceTypeTextureCube    = 21,
    kResourceTypeRenderMap      = 22,
    kResourceTypeHeightMap      = 23,
    kResourceTypePixelMap       = 24,
    kResourceTypeLast           = 24,
    kResourceTypeCount          = 25,   // size of the per-kind tables, indexed by kind number
    kResourceTypeAll            = 0x7FFFFFFF, // the kind filter of dependency queries that takes every kind
};

// A kind that resources can have: 1 to 24 except 7.
inline bool IsValidResourceType(uint32_t kind) { return kind >= 1 && kind <= kResourceTypeLast && kind != kResourceTypeUnused7; }
