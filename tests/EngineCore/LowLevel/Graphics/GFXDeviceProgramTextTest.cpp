/*
 * Checks the program texts that a generic key is turned into, and what becomes of them when they
 * are compiled. The first tests need no GL: a device with hand-set capabilities builds a text,
 * which is compared whole or searched for exact lines. The later ones send keys through the
 * creators of a Mesa device, where a text is translated, compiled, cached and, for a pair of keys,
 * linked. The last tests fix the rules for failure: a failed fragment key stays in its cache
 * marked as failed, while a failed vertex key leaves no record. Keys are put together from the bit
 * constants below, so those have to agree with the device's own key layout.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <cstring>
#include <string>
#include <vector>
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES2/GFXDeviceGLES2.h"
#include "support/GLES2Recorder.h"
#include "support/LogCapture.h"
#include "support/MesaDevice.h"
#include "support/ScopedDataPath.h"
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
// A stage owns three key bits, two for the generation mode and one for its matrix, and stages 0 to
// 3 fill bits 9 to 20. TexGen(3, 3) is 3 << 18 and TexMatrix(3) is 1 << 20, which leaves bit 21
// for the tangent frame. Nothing is masked: a mode above 3 would run into the matrix bit.
K TexGen(int stage, int g) { return K(g) << (9 + 3 * stage); }
K TexMatrix(int stage) { return K(1) << (11 + 3 * stage); }

// Fragment key fields.
const K kSceneColorScaled = K(1) << 7, kPresent = K(1) << 8, kFog = K(1) << 9, kOffscreenOutput = K(1) << 11,
        kDepthToColor = K(1) << 12, kBit13 = K(1) << 13, kSpecularMap = K(1) << 14, kNormalMap = K(1) << 15,
        kSpecular = K(1) << 17, kEffectMap0Projected = K(1) << 20, kLightmap = K(1) << 21;
// The directional count has three bits from bit 32 and the other four counts have four bits, from
// 35, 39, 43 and 47. FragmentLights(1, 2, 0, 0, 0) gives 1 << 32 | 2 << 35. The counts are not
// masked, so a directional count of 8 would read as one point light.
K FragmentLights(int directional, int point, int secondary, int priority, int prioritySecondary)
{
    return K(directional) << 32 | K(point) << 35 | K(secondary) << 39 | K(priority) << 43 | K(prioritySecondary) << 47;
}

// Splits at newlines and keeps what follows the last one, so "a\nEND" gives "a" and "END" although
// the text has no final newline. An empty text gives a single empty line.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    lines.push_back(text.substr(start));
    return lines;
}

// A line has to match whole, spaces included. This is what lets a test ask for "MOV result.color,
// rOut0;" without being answered by "MOV result.color[0], rOut0;", and it also means that the runs
// of spaces in the expected lines matter.
bool HasLine(const std::string& text, const std::string& line)
{
    for (const std::string& l : Lines(text))
        if (l == line) return true;
    return false;
}

// Puts newlines between the lines but none after the last, which is the form of the built texts:
// they stop at "END".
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
    // The defaults leave room for all four texture stages of a key. Tests that depend on the
    // limits pass their own, such as 2 units to drop stages 2 and 3.
    TextDevice(uint32_t units = 8, uint32_t vertexUniforms = 256)
    {
        device.GetCapsForUpdate().maxTextureUnits   = units;
        device.GetCapsForUpdate().maxVertexUniforms = vertexUniforms;
    }
    // Both builders' results are returned as std::string, so a test can keep several texts at once
    // and compare them after further builds.
    std::string Vertex(K key) { return G::BuildGenericVertexProgramText(&device, key); }
    std::string Fragment(K key) { return G::BuildGenericFragmentProgramText(&device, key); }
};

std::string Name(char letter, ProgramKey key, bool fragment)
{
    // The extra character is for the terminator. A name is a letter, 16 hexadecimal digits and a
    // four-character ending, 1 + 16 + 4 = 21 characters.
    char name[GFXDevice::kProgramNameLength + 1];
    GFXDevice::FormatProgramName(name, letter, key, fragment);
    return name;
}

bool Exists(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// The length is handed over beside the pointer, and it matters to the result: a last name without
// a space after it is taken only when exactly one name's length remains.
void CompileList(GFXDevice& device, const std::string& list)
{
    device.CompileProgramList(list.c_str(), uint32_t(list.size()));
}
}

// ---------------------------------------------------------------------------------------------
// The texts, without GL.

TEST(GFXDeviceProgramText, VertexKeyZeroOnEightUnits)
{
    // With no light in the key the colour is just the material's emission, and its alpha is set
    // from uVPConstant0.z, which is 1.0. The four stages have neither generation nor matrix, so
    // all of them pass on the one coordinate set. Eight units still give four outputs, because the
    // key describes only four stages.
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

// Looks at single lines where a key bit or a device limit changes the choice the builder makes;
// the whole text is compared only for key zero above.
TEST(GFXDeviceProgramText, VertexTextsByKeyAndDevice)
{
    // All lines of "present" have to occur and none of "absent" may. An absent line can be the one
    // a wrong choice would give, such as MAX where the smaller fog term is wanted, so such a row
    // fails if both are written.
    struct Case
    {
        const char*              what;
        K                        key;
        uint32_t                 units, uniforms;
        std::vector<std::string> present, absent;
    };
    // Coordinate inputs are numbered by what the key holds: a lightmap takes texcoord[0] and moves
    // the base set to 1 and the second set to 2, while without a lightmap the second set is at 1.
    // The skin array takes the vectors that are left, 2 to 118 being 117 of them, but at 4096
    // vectors it stops at 2 to 193, which is 192. With 8 vectors its declaration is left out
    // although the text still indexes it.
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
         {"PARAM uVPSkinMatrices[] = { program.local[2..1] };", "PARAM uVPSkinMatrices[] = { program.local[2..4] };"}},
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
        // Built anew for each row, because the unit and uniform limits belong to the row as much
        // as the key does.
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
    // A count is multiplied into the lowest bit of its field, so 2 * kPoint1 is the value 2 in the
    // two bits from bit 5. Lights share one numbering in the order directional, point, secondary,
    // and a priority count marks the first lights of its group.
    const std::string text = d.Vertex(kDirectional1 | 2 * kPoint1 | 2 * kSecondary1 | kPriority1 | kPrioritySecondary1);
    // Starts at 1 because light 0 is directional and has no falloff. Comparing HasLine with a flag
    // checks both ways: the expected form is there and the other is not.
    for (int light = 1; light <= 4; ++light)
    {
        // Lights 1 and 3 take one minus the product, the other two the product itself. With
        // rTmp2.w at 0.25 and Color.w at 1.0 the first form gives 0.75 and the second 0.25.
        const bool        a     = light == 1 || light == 3;
        const std::string index = std::to_string(light);
        EXPECT_EQ(HasLine(text, "MAD rTmp2.z, -rTmp2.w, uVPLight" + index + "Color.w, uVPConstant0.z;"), a) << light;
        EXPECT_EQ(HasLine(text, "MUL rTmp2.z, rTmp2.w, uVPLight" + index + "Color.w;"), !a) << light;
    }
    EXPECT_TRUE(HasLine(text, "MAD rTmp1, rTmp2.z, uVPLight3Color, rTmp1;")); // secondary: no normal term
    EXPECT_TRUE(HasLine(text, "MAD rTmp1, rTmp4.w, uVPLight2Color, rTmp1;"));
}

// The smallest text of a key with the present bit. No map is sampled, so the output starts at
// uFPConstant1.w, which is 1.0, is multiplied by the vertex colour and then doubled by
// uFPConstant1.x: a colour of 0.25 leaves as 0.5. Alpha is not doubled but scaled by
// uFPAlphaParams.w.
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

// Follows the choices that depend on several key fields together, above all the texture unit a map
// gets and the place of a light's parameters.
TEST(GFXDeviceProgramText, FragmentTextsByKey)
{
    struct Case
    {
        const char*              what;
        K                        key;
        std::vector<std::string> present, absent;
    };
    // Maps take units in order, so a lightmap on unit 0 moves the base map to 1, the normal map to
    // 2 and the specular map to 3. Light parameters start at program.local[5]: a directional light
    // with specular takes three (5 to 7) and a positional one two, so light 1 has 8 and 9 and
    // light 3 has 12 and 13. In that row only light 1 has priority and gets the one-minus falloff.
    // An empty "present" list means that the row only rules lines out.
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

// Sets all 51 fragment key bits, and all 38 vertex key bits but one, to get texts near the
// greatest length. The lower size limits fail when a text is cut short, the upper ones when it
// grows past what is expected here.
TEST(GFXDeviceProgramText, LargestKeysStayInTheBufferAndAllocateNothing)
{
    TextDevice d(8, 4096);
    // The two std::string copies are alive when the count is read again. The comparison therefore
    // holds only while this counter leaves out the standard library's own blocks, and it measures
    // just what the builders take through Memory.
    const uint32_t blocks = Memory::GetAllocationCount();
    // Per-pixel lighting would drop the vertex light loops: the longest vertex text is without it.
    const std::string vertex   = d.Vertex(((K(1) << 38) - 1) & ~kPerPixelLighting);
    // Seven directional lights and 15 each of the two positional groups make 37 lights, numbered 0
    // to 36. The priority counts choose among these and add none, which is why light 36 is the
    // last one looked for below.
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
        // Both checks are about the joints between lines: a text cut off at its end has no
        // "\nEND", and a line written empty would show as two newlines in a row.
        EXPECT_EQ(text->substr(text->size() - 4), "\nEND");
        EXPECT_EQ(text->find("\n\n"), std::string::npos);
    }
    // Any 64-bit key, on any unit count, gives a whole text.
    for (K key : {~K(0), K(0x5555555555555555ull), K(0xaaaaaaaaaaaaaaaaull)})
        for (uint32_t units : {1u, 8u})
        {
            // The first 11 characters are the ten of the header and its newline. Finding them at
            // the start shows that the text was begun anew and not added to the one before it.
            TextDevice any(units, 4096);
            EXPECT_EQ(any.Vertex(key).substr(0, 11), "!!ARBvp1.0\n");
            EXPECT_EQ(any.Fragment(key).substr(0, 11), "!!ARBfp1.0\n");
        }
}

// ---------------------------------------------------------------------------------------------
// The texts translated and compiled on Mesa through the generic creators.

TEST(GFXDeviceProgramText, EveryVertexKeyWithOneFieldCompiles)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    GFXDevice& device = mesa.Device();
    // Gives one field a value and leaves the others at zero, which makes 7 + 15 + 13 + 16 = 51
    // keys. Priority counts thus also come up without any light they could apply to, and the text
    // still has to compile.
    std::vector<K> keys;
    for (K value = 1; value <= 7; ++value) keys.push_back(value); // skin influences
    for (K value = 1; value <= 3; ++value)
        for (unsigned shift : {3u, 5u, 32u, 34u, 36u}) keys.push_back(value << shift); // light counts
    for (unsigned bit : {7u, 8u, 21u, 22u, 23u, 24u, 25u, 26u, 27u, 28u, 29u, 30u, 31u}) keys.push_back(K(1) << bit);
    for (int stage = 0; stage < 4; ++stage)
    {
        keys.push_back(TexMatrix(stage));
        for (int g = 1; g <= 3; ++g) keys.push_back(TexGen(stage, g));
    }
    for (uint32_t units : {8u, 2u})
    {
        device.GetCapsForUpdate().maxTextureUnits = units;
        // The unit count is not part of the key, so programs cached on eight units have to go
        // before the same keys can be built for two.
        device.DestroyAllPrograms();
        for (K key : keys)
            EXPECT_TRUE(device.CreateGenericVertexProgram(key)) << std::hex << key << " on " << units << " units";
    }
}

// A field that breaks the translation or the compilation shows here alone, with its key in the
// message. The three kinds of key that are expected to fail come last and are kept out of the
// list.
TEST(GFXDeviceProgramText, EveryFragmentKeyWithOneFieldCompiles)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    GFXDevice& device = mesa.Device();
    std::vector<K> keys;
    for (K mode = 0; mode < 64; ++mode) keys.push_back(kPresent | mode);
    // Bit 8 is the present bit that all these keys carry already. Bits 11 and 13 are left out
    // because they are expected to fail below. Bit 7 stays in: with mode 0 there is no effect map
    // to sample as a rectangle.
    for (unsigned bit = 6; bit < 32; ++bit)
        if (bit != 8 && bit != 11 && bit != 13) keys.push_back(kPresent | K(1) << bit);
    for (int n = 1; n <= 7; ++n) keys.push_back(kPresent | FragmentLights(n, 0, 0, 0, 0));
    for (int n = 1; n <= 15; ++n)
        for (K lights : {FragmentLights(0, n, 0, 0, 0), FragmentLights(0, 0, n, 0, 0), FragmentLights(0, 0, 0, n, 0),
                         FragmentLights(0, 0, 0, 0, n)})
            keys.push_back(kPresent | lights);
    for (K key : keys) EXPECT_TRUE(device.CreateGenericFragmentProgram(key)) << std::hex << key;

    // The two that cannot become programs: "result.color[0]" is refused by the translation,
    // and the packed normal is a three-component temporary given to a four-component colour.
    LogCapture log;
    EXPECT_FALSE(device.CreateGenericFragmentProgram(kPresent | kOffscreenOutput));
    // Has to come before the bit 13 key is tried, because the same log then receives a compile
    // error. At this point its absence shows that the first key was refused before GL saw a
    // shader.
    EXPECT_FALSE(log.ContainsSubstring("Error compiling"));
    EXPECT_FALSE(device.CreateGenericFragmentProgram(kPresent | kBit13));
    EXPECT_TRUE(log.ContainsSubstring("Error compiling fragment shader : "));
    // A rectangle sampler for effect map 0 does not compile on OpenGL ES 2.0.
    EXPECT_FALSE(device.CreateGenericFragmentProgram(kPresent | kSceneColorScaled | 2));
}

// A fragment shader that reads a varying its vertex shader does not declare fails at the link, not
// at compilation, so the keys of a pair have to be chosen together. The fogged pair, for example,
// needs the vertex fog bits for the coordinate that kFog reads.
TEST(GFXDeviceProgramText, PairsWhoseVaryingsAgreeLink)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    GFXDevice& device = mesa.Device();
    struct Pair
    {
        const char* what;
        K           vertex, fragment;
    };
    const Pair pairs[] = {
        {"plain", 0, kPresent},
        {"lit per pixel", kPerPixelLighting | kEyePosition | kDirectional1 | kPoint1 | kSecondary1,
         kPresent | kSpecular | FragmentLights(1, 1, 1, 1, 0)},
        {"lit per vertex", kDirectional1 | kPoint1 | K(1) << 27, kPresent | 1},
        {"fogged", kDistanceFog | K(1) << 25, kPresent | kFog | 1},
        {"texture generation", TexGen(0, 3), kPresent | kEffectMap0Projected | 1},
        {"tangent frame", kTangentFrame | kPerPixelLighting | kDirectional1, kPresent | kNormalMap | 1 | FragmentLights(1, 0, 0, 0, 0)},
        {"depth to colour", kVertexDepthToColor, kPresent | kDepthToColor},
    };
    for (const Pair& pair : pairs)
    {
        // Both stages must be in the generic caches before the link, which looks them up by key
        // and does not create them.
        ASSERT_TRUE(device.CreateGenericVertexProgram(pair.vertex)) << pair.what;
        ASSERT_TRUE(device.CreateGenericFragmentProgram(pair.fragment)) << pair.what;
        // Opened after the two creations, so that it holds the messages of this pair's link alone.
        LogCapture log;
        EXPECT_TRUE(device.LinkGenericProgram(LinkedProgramKey{pair.vertex, pair.fragment})) << pair.what;
        EXPECT_TRUE(log.ContainsSubstring("Created generic linked program ")) << pair.what;
        EXPECT_FALSE(log.ContainsSubstring("Error linking")) << pair.what;
    }
}

// ---------------------------------------------------------------------------------------------
// Creation through the caches, and the rules for programs that fail.

TEST(GFXDeviceProgramText, GenericProgramsAreCreatedNamedAndLinked)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    GFXDevice& device = mesa.Device();
    LogCapture log;
    ASSERT_TRUE(device.CreateGenericVertexProgram(0));
    ASSERT_TRUE(device.CreateGenericFragmentProgram(kPresent));
    ASSERT_NE(device.GetFragmentProgramCache(false).Get(kPresent), nullptr);
    // GL chooses the shader's number, so the expected message is made from the cached record.
    const int shader = device.GetFragmentProgramCache(false).Get(kPresent)->shader;
    EXPECT_TRUE(log.Contains("Created generic fragment program " + std::to_string(shader) + " : 0x0000000000000100"));
    ASSERT_TRUE(device.BindSpecialProgram(9, 43));
    // The list goes cache by cache, not by time of creation: vertex names before fragment names,
    // and generic before special within each. The special vertex program was made after the
    // generic fragment program and still stands before it. Key 43 is written as 2b.
    EXPECT_EQ(std::string(device.GetCompiledProgramList().Chars()),
              "G0000000000000000.vps S0000000000000009.vps G0000000000000100.fps S000000000000002b.fps");

    // Read after the special bind and compared as a difference, so the check depends only on the
    // generic link that follows. The bind's own linked pair is in the special cache and does not
    // show in the count of 1 below.
    const uint32_t linked = device.GetFrameStatistics().linkedShaders;
    EXPECT_TRUE(device.LinkGenericProgram(LinkedProgramKey{0, kPresent}));
    EXPECT_EQ(device.GetFrameStatistics().linkedShaders, linked + 1);
    EXPECT_GT(device.GetFrameStatistics().linkTime, 0.0f);
    EXPECT_EQ(device.GetLinkedProgramCache(false).GetCount(), 1u);
}

TEST(GFXDeviceProgramText, AFragmentProgramThatFailsToCompileIsRecordedOnce)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    GFXDevice& device = mesa.Device();
    TempDir dir;
    ScopedDataPath path(dir.Path() + "/");
    // With dumping on, a text whose compilation fails is written to "Shaders/" below the data
    // path, under the program's list name. The temporary directory is the data path meanwhile.
    device.SetDumpPrograms(1);
    const K key = kSceneColorScaled | kPresent | 1; // 0x181
    {
        LogCapture log;
        EXPECT_FALSE(device.CreateGenericFragmentProgram(key));
        EXPECT_TRUE(log.ContainsSubstring("Error compiling fragment shader : "));
        EXPECT_TRUE(log.Contains("Could not create generic fragment program : 0x0000000000000181"));
    }
    ASSERT_NE(device.GetFragmentProgramCache(false).Get(key), nullptr);
    // The failed key keeps a cache entry with a marker in place of a shader. That entry is what
    // stops later attempts, so a null result from Get means "not tried" and not "failed".
    EXPECT_EQ(device.GetFragmentProgramCache(false).Get(key)->shader, kProgramFailed);
    EXPECT_EQ(std::string(device.GetFailedProgramList().Chars()), "G0000000000000181.fps");
    EXPECT_TRUE(Exists(dir.File("Shaders/" + Name('G', key, true))));
    {
        // Not compiled again, by a creation or by the list.
        LogCapture log;
        // Both ways to the key are tried. Neither may reach the compiler or repeat the warning,
        // otherwise a broken key used in each frame would cost a compilation and fill the log each
        // time.
        GLES2Recorder gl;
        EXPECT_FALSE(device.CreateGenericFragmentProgram(key));
        CompileList(device, Name('G', key, true));
        EXPECT_EQ(gl.Count("CompileShader"), 0);
        EXPECT_TRUE(log.Entries().empty());
    }
    // A pair whose fragment program failed is refused without a word.
    ASSERT_TRUE(device.CreateGenericVertexProgram(0));
    {
        LogCapture log;
        // The vertex program exists, so the failed fragment entry is the only ground for the
        // refusal.
        EXPECT_FALSE(device.LinkGenericProgram(LinkedProgramKey{0, key}));
        EXPECT_TRUE(log.Entries().empty());
    }
    // Emptied caches: both lists are empty and the key is compiled again at its next use.
    device.DestroyAllPrograms();
    EXPECT_EQ(std::string(device.GetFailedProgramList().Chars()), "");
    EXPECT_EQ(std::string(device.GetCompiledProgramList().Chars()), "");
    LogCapture log;
    EXPECT_FALSE(device.CreateGenericFragmentProgram(key));
    EXPECT_TRUE(log.ContainsSubstring("Error compiling fragment shader : "));
    device.SetDumpPrograms(0);
}

// The translation gives up before any shader is compiled. The key is recorded and listed as failed
// just like one that GL refuses, but there is no compiler message and no dump.
TEST(GFXDeviceProgramText, AFragmentTextTheTranslationRefusesFailsAtOnce)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    GFXDevice& device = mesa.Device();
    TempDir dir;
    ScopedDataPath path(dir.Path() + "/");
    device.SetDumpPrograms(1);
    const K key = kPresent | kOffscreenOutput; // 0x900
    LogCapture log;
    EXPECT_FALSE(device.CreateGenericFragmentProgram(key));
    EXPECT_TRUE(log.Contains("Could not create generic fragment program : 0x0000000000000900"));
    EXPECT_FALSE(log.ContainsSubstring("Error compiling"));
    ASSERT_NE(device.GetFragmentProgramCache(false).Get(key), nullptr);
    EXPECT_EQ(device.GetFragmentProgramCache(false).Get(key)->shader, kProgramFailed);
    EXPECT_EQ(std::string(device.GetFailedProgramList().Chars()), "G0000000000000900.fps");
    // Not even the directory is made, although dumping is on: the dump belongs to a failed
    // compilation, and this key did not get that far.
    EXPECT_FALSE(Exists(dir.File("Shaders")));
    device.SetDumpPrograms(0);
}

// The counterpart of the fragment rule: a failed vertex key gets no cache entry, no place in the
// failed list and no dump, so it is compiled again whenever it is asked for.
TEST(GFXDeviceProgramText, AGenericVertexProgramThatFailsIsNotRecorded)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    GFXDevice& device = mesa.Device();
    TempDir dir;
    ScopedDataPath path(dir.Path() + "/");
    device.SetDumpPrograms(1);
    device.GetCapsForUpdate().maxVertexUniforms = 8; // no room left for the skin matrices
    const std::string name = Name('G', 1, false);
    LogCapture log;
    GLES2Recorder gl;
    // The name is given twice to show the missing record: two attempts mean two compilations,
    // where a remembered failure would give one. The second name is read because exactly 21
    // characters remain for it.
    CompileList(device, name + " " + name);
    EXPECT_EQ(gl.Count("CompileShader"), 2);
    EXPECT_TRUE(log.ContainsSubstring("Error compiling vertex shader : "));
    // The builder does not report the lack of room. It leaves the array's declaration out, the
    // lines that index it stay, and the failure comes to light only in the compiler.
    EXPECT_EQ(std::string(G::BuildGenericVertexProgramText(&device, 1)).find("PARAM uVPSkinMatrices"), std::string::npos);
    EXPECT_EQ(device.GetVertexProgramCache(false).Get(1), nullptr);
    EXPECT_EQ(std::string(device.GetFailedProgramList().Chars()), "");
    EXPECT_FALSE(Exists(dir.File("Shaders")));
    device.SetDumpPrograms(0);
}
