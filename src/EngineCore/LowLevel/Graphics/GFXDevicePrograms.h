#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"

// The identity of a shader program: generic keys ("G") pack the features of a draw, special
// keys ("S") number a fixed program. Names are "%c%08x%08x" (letter, high word, low word)
// followed by ".vps" or ".fps", 21 characters; log lines write keys as "0x%08x%08x".
typedef uint64_t ProgramKey;

// The features a material draw needs of its vertex program, one byte each; bytes without a
// name stay 0 and are not part of the key.
struct GFXVertexFeatures
{
    uint8_t skinInfluences;
    uint8_t directionalLights;
    uint8_t pointLights;
    uint8_t secondaryPointLights;
    uint8_t priorityPointLights;
    uint8_t prioritySecondaryPointLights;
    uint8_t vertexColor;
    uint8_t vertexColorBlend;
    uint8_t perPixelLighting;
    uint8_t tangentFrame;
    uint8_t lightmap;
    uint8_t distanceFog;
    uint8_t heightFog;
    uint8_t fogOption3;
    uint8_t secondTexCoords;
    uint8_t eyePosition;
    uint8_t eyeNormal;
    uint8_t vertexSpecular;
    uint8_t depthToColor;
    uint8_t reserved19;
    uint8_t texGen[4];
    uint8_t reserved24[4];
    uint8_t texMatrix[4];
    uint8_t reserved32[4];
};

// The features a material draw needs of its fragment program. The two floats are uploaded as
// constants and are not part of the key.
struct GFXFragmentFeatures
{
    uint8_t directionalLights;
    uint8_t pointLights;
    uint8_t secondaryPointLights;
    uint8_t priorityPointLights;
    uint8_t prioritySecondaryPointLights;
    uint8_t effectMapMode;
    uint8_t present;
    uint8_t vertexColorBlend;
    uint8_t fog;
    uint8_t alphaTest;
    uint8_t specularMap;
    uint8_t normalMap;
    uint8_t normalMapAlpha;
    uint8_t lightmap;
    uint8_t perPixelFlag;
    uint8_t specular;
    uint8_t normalMapFlag;
    uint8_t specularMapFlag;
    uint8_t alphaMode2;
    uint8_t materialFlag30;
    uint8_t fresnel;
    uint8_t materialFlag31;
    uint8_t unnamed22;          // key bit 27, always 0
    uint8_t effectMap1Blend;
    uint8_t normalMapBlend;
    uint8_t effectMap0Projected;
    uint8_t effectMap1Projected;
    uint8_t sceneColorScaled;
    uint8_t alphaMode3;
    uint8_t unnamed29;          // key bit 13, always 0
    uint8_t offscreenOutput;
    uint8_t depthToColor;
    float   effectMap1Factor;
    float   normalMapStrength;
};

// A cached vertex program: the GL shader name, or kProgramFailed when its creation failed.
struct VertexProgramRecord
{
    int32_t  shader;
    uint32_t words[2];
};

struct FragmentProgramRecord
{
    int32_t  shader;
    uint32_t word;
};

static constexpr int32_t kProgramFailed = -1;

struct LinkedProgramKey
{
    ProgramKey vertex;
    ProgramKey fragment;
};

// Linked pairs are ordered by their fragment key, then by their vertex key.
template <>
struct HashKeyOrder<LinkedProgramKey>
{
    static int Compare(const LinkedProgramKey& a, const LinkedProgramKey& b)
    {
        if (a.fragment != b.fragment) return a.fragment < b.fragment ? -1 : 1;
        if (a.vertex != b.vertex) return a.vertex < b.vertex ? -1 : 1;
        return 0;
    }
    static bool StopsAtEqual() { return false; }
};

// The values a linked program's uniforms hold, as the upload last sent them, so that a value
// that did not change is not sent again. What is known belongs to one generation of the
// context's knowledge of the library: a reset of the context starts a new generation, and a
// record of another generation (a new record has 0) knows nothing.
struct LinkedProgramUniforms
{
    // Vertex entries up to the end of the skin palette, the array that starts at entry 72.
    static constexpr uint32_t kVertexVectors   = 128;
    static constexpr uint32_t kFragmentVectors = 192;

    // What the vertex entries derived from the view, the material colours, the lights and the
    // texture stages were last derived from (the view is that of matrices below). The same
    // inputs derive the same values, which the program holds already: the upload then leaves
    // those entries alone without deriving them.
    struct DerivedInputs
    {
        static constexpr uint32_t kLights = 6;
        static constexpr uint32_t kStages = 4;

        // The render states emissive (32) to specular (35) as the upload reads them: the
        // alpha of the diffuse and specular colours cleared, the diffuse colour and the
        // unused state 33 as 0 (the diffuse colour counts only when lighting is on).
        alignas(16) uint32_t     colors[4];
        uint32_t                 shininess, lighting;
        uint32_t                 directionalCount, pointCount;
        GFXDirectionalLightEntry directional[kLights];
        GFXPointLightEntry       point[kLights];
        uint32_t                 texCoordSource[kStages];
        uint32_t                 textureMatrixOn[kStages];
        float                    texGen[kStages][16];
        float                    textureMatrix[kStages][16];
        uint64_t                 stageWrites; // the context's count the stage entries above are of
    };

    uint32_t generation = 0;
    bool     derivedKnown;                       // derived below holds the last upload's inputs
    bool     matricesKnown;                      // matrices below likewise
    // The inputs of the material draw's fixed fragment registers as the program holds them
    // (fragmentInputs below valid): a draw with the same ones writes nothing.
    bool     fragmentInputsKnown;
    GFXFragmentRegisterInputs fragmentInputs;
    uint32_t samplersSet;                        // bit i: sampler uniform i holds unit i
    uint32_t vertexKnown[kVertexVectors / 32];   // bit per entry: its value below is what GL holds
    uint32_t fragmentKnown[kFragmentVectors / 32];
    float    vertex[kVertexVectors][4];
    float    fragment[kFragmentVectors][4];
    DerivedInputs derived;
    // The context's numbers of the camera and the world matrix at the last upload, which the
    // matrix entries (model-view, its inverse-transpose, model-view-projection) were sent from,
    // and what the entries of a world matrix are summed from: each entry of the view matrix and
    // of the projection times the view (row r, column k at 4 r + k) in all four lanes, aligned
    // so that a product takes each lane straight from memory.
    // With an affine world matrix (last row 0, 0, 0, 1) the last term of row r is the entry
    // (r, 3) in the fourth lane and that entry times 0 in the others: viewLast and
    // viewProjectionLast hold those.
    struct MatrixInputs
    {
        uint64_t cameraWrites, worldWrites;
        alignas(16) float viewLanes[16][4];
        alignas(16) float viewProjectionLanes[16][4];
        alignas(16) float viewLast[4][4];
        alignas(16) float viewProjectionLast[4][4];
        bool viewAffine; // the view's last row is 0, 0, 0, 1
    };
    MatrixInputs matrices;
};

inline LinkedProgramUniforms* GFXDeviceContext::GetProgramUniforms()
{
    LinkedProgramUniforms* u = m_programUniforms;
    if (u && u->generation != m_libraryGeneration) RenewProgramUniforms();
    return u;
}

// A linked program and the GL location of every entry of the three uniform name tables
// (-1 where the program has no such uniform, and in every entry past a table's end).
struct LinkedProgramRecord
{
    static constexpr uint32_t kVertexEntries   = 96;
    static constexpr uint32_t kFragmentEntries = 192;
    static constexpr uint32_t kSamplerEntries  = 8;

    uint32_t programName;
    int32_t  vertexUniformLocations[kVertexEntries];
    int32_t  fragmentUniformLocations[kFragmentEntries];
    int32_t  samplerLocations[kSamplerEntries];
    LinkedProgramUniforms uniforms;
};

// The context keeps the addresses of the bound record's tables, so the caches hold each
// record in its own block, which never moves while the record is cached.
typedef HashTable<ProgramKey, VertexProgramRecord, kMemoryTagShaders>         VertexProgramCache;
typedef HashTable<ProgramKey, FragmentProgramRecord, kMemoryTagShaders>       FragmentProgramCache;
typedef HashTable<LinkedProgramKey, LinkedProgramRecord*, kMemoryTagShaders>  LinkedProgramCache;
