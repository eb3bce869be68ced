#include <gtest/gtest.h>
#include <sys/stat.h>
#include <cstring>
#include <string>
#include <vector>
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES2/GFXDeviceGLES2.h"
#include "support/LogCapture.h"
#include "support/MesaDevice.h"
#include "support/TempDir.h"

namespace
{
typedef GFXDeviceGLES2 G;
typedef ProgramKey     K;

// Vertex key fields.
const K kDirectional1 = K(1) << 3, kPoint1 = K(1) << 5, kPerPixelLighting = K(1) << 8, kTangentFrame = K(1) << 21,
        kVertexLightmap = K(1) << 22, kDistanceFog = K(1) << 24, kSecondTexCoords = K(1) << 26,
        kEyePosition = K(1) << 28, kVertexDepthToColor = K(1) << 31, kSecondary1 = K(1) << 32,
        kPriority1 = K(1) << 34, kPrioritySecondary1 = K(1) << 36;
K TexGen(int stage, int g) { return K(g) << (9 + 3 * stage); }
K TexMatrix(int stage) { return K(1) << (11 + 3 * stage); }

// Fragment key fields.
const K kSceneColorScaled = K(1) << 7, kPresent = K(1) << 8, kFog = K(1) << 9, kOffscreenOutput = K(1) << 11,
        kDepthToColor = K(1) << 12, kBit13 = K(1) << 13, kSpecularMap = K(1) << 14, kNormalMap = K(1) << 15,
        kSpecular = K(1) << 17, kEffectMap0Projected = K(1) << 20, kLightmap = K(1) << 21;
K FragmentLights(int directional, int point, int secondary, int priority, int prioritySecondary)
{
    return K(directional) << 32 | K(point) << 35 | K(secondary) << 39 | K(priority) << 43 | K(prioritySecondary) << 47;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    lines.push_back(text.substr(start));
    return lines;
}

bool HasLine(const std::string& text, const std::string& line)
{
    for (const std::string& l : Lines(text))
        if (l == line) return true;
    return false;
}

std::string Join(const std::vector<std::string>& lines)
{
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) text += lines[i] + (i + 1 < lines.size() ? "\n" : "");
    return text;
}

// A device without GL whose two capabilities the vertex text reads are set by the test.
struct TextDevice
{
    GFXDevice device;
    TextDevice(uint32_t units = 8, uint32_t vertexUniforms = 256)
    {
        device.GetCapsForUpdate().maxTextureUnits   = units;
        device.GetCapsForUpdate().maxVertexUniforms = vertexUniforms;
    }
    std::string Vertex(K key) { return G::BuildGenericVertexProgramText(&device, key); }
    std::string Fragment(K key) { return G::BuildGenericFragmentProgramText(&device, key); }
};

std::string Name(char letter, ProgramKey key, bool fragment)
{
    char name[GFXDevice::kProgramNameLength + 1];
    GFXDevice::FormatProgramName(name, letter, key, fragment);
    return name;
}

bool Exists(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

void CompileList(GFXDevice& device, const std::string& list)
{
    device.CompileProgramList(list.c_str(), uint32_t(list.size()));
}
}

// ---------------------------------------------------------------------------------------------
// The texts, without GL.

TEST(GFXDeviceProgramText, VertexKeyZeroOnEightUnits)
{
    TextDevice d;
    const std::string expected = Join({
        "!!ARBvp1.0",
        "ATTRIB aPosition = vertex.position;",
        "ATTRIB aNormal = vertex.normal;",
        "ATTRIB aTexCoord0 = vertex.texcoord[0];",
        "PARAM uVPModelViewProjRow0 = state.matrix.mvp.row[0];",
        "PARAM uVPModelViewProjRow1 = state.matrix.mvp.row[1];",
        "PARAM uVPModelViewProjRow2 = state.matrix.mvp.row[2];",
        "PARAM uVPModelViewProjRow3 = state.matrix.mvp.row[3];",
        "PARAM uVPConstant0 = { 3.0, 2.0, 1.0, 0.0 };",
        "PARAM uVPEmissive = state.material.emission;",
        "OUTPUT vColor = result.color;",
        "OUTPUT vTexCoord0 = result.texcoord[0];",
        "OUTPUT vTexCoord1 = result.texcoord[1];",
        "OUTPUT vTexCoord2 = result.texcoord[2];",
        "OUTPUT vTexCoord3 = result.texcoord[3];",
        "TEMP     rTmp1;",
        "TEMP     rTmp2;",
        "TEMP     rTmp3;",
        "TEMP     rTmp4;",
        "TEMP     rObjPos;",
        "MOV rObjPos, aPosition;",
        "MOV rTmp4,   aNormal;",
        "DP4 rTmp1.x, uVPModelViewProjRow0, rObjPos;",
        "DP4 rTmp1.y, uVPModelViewProjRow1, rObjPos;",
        "DP4 rTmp1.z, uVPModelViewProjRow2, rObjPos;",
        "DP4 rTmp1.w, uVPModelViewProjRow3, rObjPos;",
        "MOV result.position, rTmp1;",
        "MOV vColor,   uVPEmissive;",
        "MOV vColor.w, uVPConstant0.z;",
        "MOV vTexCoord0.xy, aTexCoord0;",
        "MOV vTexCoord1.xy, aTexCoord0;",
        "MOV vTexCoord2.xy, aTexCoord0;",
        "MOV vTexCoord3.xy, aTexCoord0;",
        "END",
    });
    EXPECT_EQ(d.Vertex(0), expected);
}

TEST(GFXDeviceProgramText, VertexTextsByKeyAndDevice)
{
    struct Case
    {
        const char*              what;
        K                        key;
        uint32_t                 units, uniforms;
        std::vector<std::string> present, absent;
    };
    const Case cases[] = {
        {"lightmap", kVertexLightmap, 8, 256,
         {"ATTRIB aTexCoord0 = vertex.texcoord[1];", "ATTRIB aLmpCoord = vertex.texcoord[0];",
          "MOV vTexCoord0.xy, aLmpCoord;", "MOV vTexCoord1.xy, aTexCoord0;", "MOV vTexCoord2.xy, aTexCoord0;",
          "MOV vTexCoord3.xy, aTexCoord0;"},
         {"ATTRIB aTexCoord1 = vertex.texcoord[2];"}},
        {"lightmap and second coordinates", kVertexLightmap | kSecondTexCoords, 8, 256,
         {"ATTRIB aTexCoord1 = vertex.texcoord[2];", "MOV vTexCoord0.xy, aLmpCoord;",
          "MOV vTexCoord1.xy, aTexCoord0;", "MOV vTexCoord2.xy, aTexCoord1;", "MOV vTexCoord3.xy, aTexCoord0;"},
         {}},
        {"second coordinates", kSecondTexCoords | TexMatrix(1), 8, 256,
         {"ATTRIB aTexCoord1 = vertex.texcoord[1];", "DP4 vTexCoord1.x, aTexCoord1, uVPTexMod1Row0;",
          "DP4 vTexCoord1.y, aTexCoord1, uVPTexMod1Row1;", "PARAM uVPTexMod1Row1 = state.matrix.texture[1].row[1] ;"},
         {}},
        // 128 - 3 (inverse transpose) - 5 (projection and constant) - 1 (emissive) - 2 (light) = 117.
        {"three influences on 128 vectors", 3 | kDirectional1, 8, 128,
         {"PARAM uVPSkinMatrices[] = { program.local[2..118] };", "ARL a0.x,       rTmp1.z;",
          "MAD rTmp4.xyz,  rTmp3,      aWeight.z,   rTmp4;"},
         {"ARL a0.x,       rTmp1.w;"}},
        {"influences above four behave as four", 7, 8, 4096,
         {"PARAM uVPSkinMatrices[] = { program.local[2..193] };", "ARL a0.x,       rTmp1.w;"},
         {"DP3 rTmp4.x,    uVPSkinMatrices[a0.x+0], aNormal;"}},
        {"no room for skin matrices", 1, 8, 8, {"DP4 rObjPos.x, uVPSkinMatrices[a0.x+0], aPosition;"},
         {"PARAM uVPSkinMatrices[] = { program.local[2..4] };"}},
        {"depth to colour with eye position", kVertexDepthToColor | kEyePosition, 8, 256,
         {"OUTPUT vEyePos = result.texcoord[7];", "MOV vEyePos, rTmp1;", "TEMP rEyePos;"},
         {"MOV vEyePos, rEyePos;"}},
        {"eye position", kEyePosition, 8, 256, {"MOV vEyePos, rEyePos;"}, {"MOV vEyePos, rTmp1;"}},
        {"per-pixel lighting", kPerPixelLighting | kDirectional1 | kPoint1, 8, 256,
         {"OUTPUT vNormal =  result.texcoord[4];", "MOV vNormal, rTmp3;", "MOV rTmp1, uVPEmissive;",
          "MOV vColor, rTmp1;"},
         {"PARAM uVPLight0Dir = state.light[0].position;", "PARAM uVPLight1Pos = state.light[1].position;",
          "MAD rTmp1, rTmp4.w, uVPLight0Color, rTmp1;", "SUB rTmp4, uVPLight1Pos, rEyePos;"}},
        {"two units", 0, 2, 256,
         {"OUTPUT vTexCoord0 = result.texcoord[0];", "OUTPUT vTexCoord1 = result.texcoord[1];"},
         {"OUTPUT vTexCoord2 = result.texcoord[2];", "MOV vTexCoord2.xy, aTexCoord0;"}},
        {"stages past the units are ignored", TexGen(3, 3) | TexMatrix(3), 2, 256, {"TEMP rEyePos;"},
         {"PARAM uVPTexGen3Row0 = state.texgen[3].eye.s ;", "DP4 rTmp4.x, rEyePos, uVPTexGen3Row0;"}},
        {"sphere map", TexGen(0, 1), 8, 256,
         {"DP3 rTmp4.w, -rTmp4, rTmp3 ;", "MOV vTexCoord0, rTmp4;", "NRM rTmp3.xyz, rTmp3.xyz;"}, {}},
        {"height and distance fog, smaller term", K(1) << 24 | K(1) << 25 | K(1) << 30, 8, 256,
         {"PARAM uVPModelMatrixRow1 = program.local[0];", "MAX rTmp1.y,     rTmp1.y, uVPConstant0.w;",
          "MIN vFogCoord.x, rTmp1.x, rTmp1.y;"},
         {"MAX vFogCoord.x, rTmp1.x, rTmp1.y;"}},
        {"tangent frame", kTangentFrame, 8, 256,
         {"OUTPUT vNormal    = result.texcoord[4];", "MOV rTmp5, aTangent;", "MOV vTangent.w, aTangent.w;"},
         {"OUTPUT vNormal =  result.texcoord[4];"}},
    };
    for (const Case& c : cases)
    {
        TextDevice d(c.units, c.uniforms);
        const std::string text = d.Vertex(c.key);
        for (const std::string& line : c.present) EXPECT_TRUE(HasLine(text, line)) << c.what << ": " << line;
        for (const std::string& line : c.absent) EXPECT_FALSE(HasLine(text, line)) << c.what << ": " << line;
    }
}

TEST(GFXDeviceProgramText, VertexFalloffFollowsThePriorityCounts)
{
    // Lights: 0 directional, 1 and 2 point (1 has priority), 3 and 4 secondary (3 has priority).
    TextDevice d;
    const std::string text = d.Vertex(kDirectional1 | 2 * kPoint1 | 2 * kSecondary1 | kPriority1 | kPrioritySecondary1);
    for (int light = 1; light <= 4; ++light)
    {
        const bool        a     = light == 1 || light == 3;
        const std::string index = std::to_string(light);
        EXPECT_EQ(HasLine(text, "MAD rTmp2.z, -rTmp2.w, uVPLight" + index + "Color.w, uVPConstant0.z;"), a) << light;
        EXPECT_EQ(HasLine(text, "MUL rTmp2.z, rTmp2.w, uVPLight" + index + "Color.w;"), !a) << light;
    }
    EXPECT_TRUE(HasLine(text, "MAD rTmp1, rTmp2.z, uVPLight3Color, rTmp1;")); // secondary: no normal term
    EXPECT_TRUE(HasLine(text, "MAD rTmp1, rTmp4.w, uVPLight2Color, rTmp1;"));
}

TEST(GFXDeviceProgramText, FragmentPresentOnly)
{
    TextDevice d;
    const std::string expected = Join({
        "!!ARBfp1.0",
        "OPTION ARB_precision_hint_fastest;",
        "PARAM  uFPConstant1 = { 2.0, 0.5, 0.01, 1.0 };",
        "PARAM  uFPAlphaParams  = program.local[0];",
        "PARAM  uFPEffectParams = program.local[1];",
        "TEMP rOut0;",
        "TEMP rTmp0;",
        "ATTRIB vColor = fragment.color;",
        "MOV rOut0, uFPConstant1.w;",
        "MUL rOut0.xyz, rOut0, vColor;",
        "MUL rOut0.w, rOut0.w, uFPAlphaParams.w;",
        "MUL rOut0.xyz, rOut0, uFPConstant1.x;",
        "MOV result.color, rOut0;",
        "END",
    });
    EXPECT_EQ(d.Fragment(kPresent), expected);
}

TEST(GFXDeviceProgramText, FragmentTextsByKey)
{
    struct Case
    {
        const char*              what;
        K                        key;
        std::vector<std::string> present, absent;
    };
    const Case cases[] = {
        {"lightmap, mode 1, normal and specular maps",
         kPresent | kLightmap | 1 | kNormalMap | kSpecularMap | FragmentLights(1, 0, 0, 0, 0),
         {"TEX  rLightMap, fragment.texcoord[0], texture[0], 2D;", "MOV rBaseUV, fragment.texcoord[1];",
          "TEX  rOut0, rBaseUV, texture[1], 2D;", "TEX rNormalMap, fragment.texcoord[2], texture[2], 2D;",
          "TEX rSpecularMap, fragment.texcoord[3], texture[3], 2D;", "ADD rTmp2.xyz, rTmp2, rLightMap;"},
         {}},
        {"lights and their parameters", kPresent | kSpecular | FragmentLights(1, 2, 1, 1, 0),
         {"PARAM  uFPLight0Dir  = program.local[5];", "PARAM  uFPLight0Half = program.local[6];",
          "PARAM  uFPLight0Color = program.local[7];", "PARAM  uFPLight1Pos  = program.local[8];",
          "PARAM  uFPLight1Color = program.local[9];", "PARAM  uFPLight2Pos  = program.local[10];",
          "PARAM  uFPLight2Color = program.local[11];", "PARAM  uFPLight3Pos  = program.local[12];",
          "PARAM  uFPLight3Color = program.local[13];", "MAD rTmp4.w, -rTmp4.w, uFPLight1Pos.w, uFPConstant1.w;",
          "MUL_SAT rTmp4.w, rTmp4.w, uFPLight2Pos.w;", "MUL_SAT rTmp4.w, rTmp4.w, uFPLight3Pos.w;",
          "TEMP rNormalizedEyePos;"},
         {"MAD rTmp4.w, -rTmp4.w, uFPLight2Pos.w, uFPConstant1.w;",
          "MAD rTmp4.w, -rTmp4.w, uFPLight3Pos.w, uFPConstant1.w;"}},
        {"mode 5 without lightmap", kPresent | 5,
         {"TEMP rBaseUV;", "TEX  rOut0, fragment.texcoord[0], texture[0], 2D;",
          "MAD  rBaseUV, rBaseUV, uFPEffectParams.xyzz, fragment.texcoord[1];", "TEX  rOut0, rBaseUV, texture[1], 2D;"},
         {}},
        {"mode 10 without lightmap", kPresent | 10,
         {"TEMP rBaseUV;", "ATTRIB vEyePos = fragment.texcoord[7];", "XPD rBitangent.xyz, rTangent,   rNormal;",
          "MAD rBaseUV, rOut0, rTmp0, fragment.texcoord[1];"},
         {}},
        {"projected map 0 on scaled scene colour", kPresent | 2 | kEffectMap0Projected | kSceneColorScaled,
         {"TXP  rOut0, fragment.texcoord[0], texture[0], RECT;", "TEX  rTmp0.xyz, fragment.texcoord[1], texture[1], 2D;"},
         {}},
        {"offscreen output", kPresent | kOffscreenOutput,
         {"OPTION ARB_draw_buffers;", "MOV result.color[0], rOut0;", "MOV result.color[1], rEyeSpaceNormal;"},
         {"MOV result.color, rOut0;"}},
        {"offscreen output with depth to colour", kPresent | kOffscreenOutput | kDepthToColor, {},
         {"MOV result.color[0], rOut0;", "MOV result.color, rOut0;", "MOV result.color[1], rEyeSpaceNormal;"}},
        {"offscreen output with depth to colour and bit 13", kPresent | kOffscreenOutput | kDepthToColor | kBit13, {},
         {"MOV result.color,    rEyeSpaceNormal;", "MOV result.color, rOut0;", "MOV result.color[0], rOut0;"}},
        {"depth to colour", kPresent | kDepthToColor,
         {"PARAM uFPConstant2 = { 1.0, 255.0, 65025.0, 16581375.0 };", "FRC rOut0, rOut0;",
          "MOV result.color, rOut0;"},
         {}},
        {"fog", kPresent | kFog,
         {"ATTRIB vFogCoord = fragment.fogcoord;", "LRP     rOut0.xyz, rTmp0.x, rOut0, uFPFogParams;"},
         {"MUL rOut0.xyz, rOut0, uFPConstant1.x;"}},
    };
    TextDevice d;
    for (const Case& c : cases)
    {
        const std::string text = d.Fragment(c.key);
        for (const std::string& line : c.present) EXPECT_TRUE(HasLine(text, line)) << c.what << ": " << line;
        for (const std::string& line : c.absent) EXPECT_FALSE(HasLine(text, line)) << c.what << ": " << line;
    }
}

TEST(GFXDeviceProgramText, LargestKeysStayInTheBufferAndAllocateNothing)
{
    TextDevice d(8, 4096);
    const uint32_t blocks = Memory::GetAllocationCount();
    // Per-pixel lighting would drop the vertex light loops: the longest vertex text is without it.
    const std::string vertex   = d.Vertex(((K(1) << 38) - 1) & ~kPerPixelLighting);
    const std::string fragment = d.Fragment((K(1) << 51) - 1);
    EXPECT_EQ(Memory::GetAllocationCount(), blocks);
    EXPECT_GT(vertex.size(), 11500u);
    EXPECT_LT(vertex.size(), 12700u);
    EXPECT_GT(fragment.size(), 24000u);
    EXPECT_LT(fragment.size(), 26500u);
    EXPECT_TRUE(HasLine(fragment, "PARAM  uFPLight36Color = program.local[85];")); // 3 x 7 + 6 + 2 x 29
    // Every line ends in a newline but the last.
    for (const std::string* text : {&vertex, &fragment})
    {
        EXPECT_EQ(text->substr(text->size() - 4), "\nEND");
        EXPECT_EQ(text->find("\n\n"), std::string::npos);
    }
    // Any 64-bit key, on any unit count, gives a whole text.
    for (K key : {~K(0), K(0x5555555555555555ull), K(0xaaaaaaaaaaaaaaaaull)})
        for (uint32_t units : {1u, 8u})
        {
            TextDevice any(units, 4096);
            EXPECT_EQ(any.Vertex(key).substr(0, 11), "!!ARBvp1.0\n");
            EXPECT_EQ(any.Fragment(key).substr(0, 11), "!!ARBfp1.0\n");
        }
}
