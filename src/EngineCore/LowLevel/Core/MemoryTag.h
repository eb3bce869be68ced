/*
 * Gives allocation categories fixed numbers as plain 32-bit values, so any uint32_t is accepted
 * where a tag is expected.
 */
#pragma once
#include <cstdint>

// The category of an allocation. Tags are accepted everywhere and named at start-up;
// accounting itself is global.
typedef uint32_t MemoryTag;

enum : MemoryTag
{
    kMemoryTagNone       = 0,
    kMemoryTagDebug0     = 1,
    kMemoryTagAI         = 11,
    kMemoryTagAnimations = 12,
    kMemoryTagDynamics   = 13,
    kMemoryTagMeshes     = 14,
    kMemoryTagMessages   = 15,
    kMemoryTagNavigation = 16,
    kMemoryTagNetwork    = 17,
    kMemoryTagObjects    = 18,
    kMemoryTagResources  = 19,
    kMemoryTagSectoring  = 20,
    kMemoryTagShaders    = 21,
    kMemoryTagSounds     = 22,
    kMemoryTagStrings    = 23,
    kMemoryTagTerrain    = 24,
    kMemoryTagTextures   = 25,
    kMemoryTagParticles  = 26,
    kMemoryTagTrails     = 27,
    kMemoryTagHUD        = 28,
    kMemoryTagOcean      = 29,
    kMemoryTagMovies     = 30,
    kMemoryTagVideo      = 31,
    kMemoryTagCache      = 32,
    kMemoryTagXML        = 33,
    kMemoryTagMisc       = 34,
    kMemoryTagBuffers    = 35,
    // One past the highest tag, not the number of names: 2 to 10 are unnamed, so an array indexed
    // by tag needs 36 entries although 27 tags are listed.
    kMemoryTagCount      = 36
};
