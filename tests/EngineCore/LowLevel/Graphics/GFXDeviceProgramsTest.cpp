/*
 * Checks how program keys are packed and named, how a list of names is widened with lower light
 * counts, and how special programs go from key to shader to linked pair. The tests without GL
 * compare packed keys and name lists with fixed values and with a slow reference version of the
 * estimate. Those on Mesa bind, list, link and destroy programs while a recorder counts the GL
 * calls and a capture holds the log. A bind looks for the vertex program, then the fragment
 * program, then the linked pair, and stops at the first one it cannot get. The context keeps
 * pointers into the linked record, so destroying programs has to clear the context as well.
 */
#include <gtest/gtest.h>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES2/GFXDeviceGLES2.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "support/GLES2Recorder.h"
#include "support/LogCapture.h"
#include "support/MesaDevice.h"

namespace
{
typedef GFXDeviceGLES2 G;

std::string Name(char letter, ProgramKey key, bool fragment)
{
    char name[GFXDevice::kProgramNameLength + 1];
    GFXDevice::FormatProgramName(name, letter, key, fragment);
    return name;
}

// Capability numbers start at 1 and the flag array at 0, hence the minus one. With both flags off,
// the generic key functions return 0 whatever features they are given.
void EnableGeneratedPrograms(GFXDevice& device, bool on)
{
    device.GetCapsForUpdate().flags[GFXDevice::kCapGeneratedVertexPrograms - 1]   = on;
    device.GetCapsForUpdate().flags[GFXDevice::kCapGeneratedFragmentPrograms - 1] = on;
}

// The characters are copied into the returned string before the temporary that holds them ends, so
// the result can be kept. The same goes for the two list helpers below.
std::string Variations(const std::string& list)
{
    return GFXDevice::EstimateProgramVariations(list.c_str(), uint32_t(list.size())).Chars();
}

std::string Compiled(GFXDevice& device) { return device.GetCompiledProgramList().Chars(); }
std::string Failed(GFXDevice& device) { return device.GetFailedProgramList().Chars(); }

void CompileList(GFXDevice& device, const std::string& list)
{
    device.CompileProgramList(list.c_str(), uint32_t(list.size()));
}

GFXDeviceContext* Context(MesaDevice& mesa) { return GFXDeviceContext::GetCurrent(); }

// Compiles and links a small program of a test's own through the link's own steps.
GLuint LinkOwnProgram(const char* vertexSource, const char* fragmentSource)
{
    // The result belongs to the caller, who deletes it, and 0 means failure. Compile errors are
    // not looked at separately: a shader that did not compile makes the link fail, which is
    // checked at the end.
    GLuint shaders[2] = {glCreateShader(GL_VERTEX_SHADER), glCreateShader(GL_FRAGMENT_SHADER)};
    const char* sources[2] = {vertexSource, fragmentSource};
    GLuint program = glCreateProgram();
    for (int i = 0; i < 2; ++i)
    {
        glShaderSource(shaders[i], 1, &sources[i], nullptr);
        glCompileShader(shaders[i]);
        glAttachShader(program, shaders[i]);
    }
    // GL applies attribute bindings when a program is linked, so this has to come before
    // glLinkProgram. Called later, it would have no effect on the locations the tests read.
    G::BindAttributeSlots(program);
    glLinkProgram(program);
    // The shaders are still attached, so this only marks them, and GL frees them together with the
    // program. Callers therefore have just one object to delete.
    glDeleteShader(shaders[0]);
    glDeleteShader(shaders[1]);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked)
    {
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

const char* const kBlackFragment = "void main() { gl_FragColor = vec4(0.0, 0.0, 0.0, 1.0); }\n";
}

// ---------------------------------------------------------------------------------------------
// Keys and names, without GL.

TEST(GFXDevicePrograms, KeysOfTheEdgeCasesAndTheirNames)
{
    GFXDevice device;
    EnableGeneratedPrograms(device, true);

    GFXVertexFeatures vertex = {};
    EXPECT_EQ(device.ComputeGenericVertexProgramKey(vertex), 0u);
    vertex.skinInfluences    = 2;
    vertex.directionalLights = 1;
    // Two influences in the lowest bits and one directional light at bit 3 give 2 + 8 = 10, which
    // the name spells as "a".
    EXPECT_EQ(device.ComputeGenericVertexProgramKey(vertex), 10u);
    EXPECT_EQ(Name('G', 10, false), "G000000000000000a.vps");

    GFXFragmentFeatures fragment = {};
    fragment.present           = 1;
    fragment.directionalLights = 1;
    const ProgramKey key = device.ComputeGenericFragmentProgramKey(fragment);
    // The directional count starts at bit 32, so one light is the value 1 in the upper word, while
    // the present bit alone makes the lower word 0x100. The name writes the upper word first.
    EXPECT_EQ(key >> 32, 1u);
    EXPECT_EQ(uint32_t(key), 0x100u);
    EXPECT_EQ(Name('G', key, true), "G0000000100000100.fps");
    // The digits are padded and not cut: the largest key has the same 21 characters as key 0. The
    // list scan relies on this length for the last name of a list.
    EXPECT_EQ(Name('S', 0xFFFFFFFFFFFFFFFFull, true).size(), 21u);

    // The two floats are not part of the key.
    GFXFragmentFeatures other = fragment;
    other.effectMap1Factor  = 0.25f;
    other.normalMapStrength = 3.0f;
    EXPECT_EQ(device.ComputeGenericFragmentProgramKey(other), key);

    EnableGeneratedPrograms(device, false);
    EXPECT_EQ(device.ComputeGenericVertexProgramKey(vertex), 0u);
    EXPECT_EQ(device.ComputeGenericFragmentProgramKey(fragment), 0u);
}

// Sets one field at a time to its largest value and looks at the whole key, which shows a wrong
// shift, a mask that is too narrow and a field that touches its neighbour.
TEST(GFXDevicePrograms, EveryFieldAtItsLargestFillsExactlyItsBits)
{
    GFXDevice device;
    EnableGeneratedPrograms(device, true);
    // The byte offset stands in for the member, so that one loop can fill any field of the struct.
    // It works because the fields are set as single bytes.
    struct Row { size_t offset; uint8_t value; ProgramKey key; const char* field; };
// The expected key is the value moved to its shift and nothing else, so any other bit set by the
// packing fails the row. The field's own name becomes the message.
#define V(field, value, shift) {offsetof(GFXVertexFeatures, field), value, ProgramKey(value) << shift, #field}
    const Row vertexRows[] = {
        V(skinInfluences, 7, 0),      V(directionalLights, 3, 3),   V(pointLights, 3, 5),
        V(vertexColor, 1, 7),         V(perPixelLighting, 1, 8),    V(texGen[0], 3, 9),
        V(texMatrix[0], 1, 11),       V(texGen[1], 3, 12),          V(texMatrix[1], 1, 14),
        V(texGen[2], 3, 15),          V(texMatrix[2], 1, 17),       V(texGen[3], 3, 18),
        V(texMatrix[3], 1, 20),       V(tangentFrame, 1, 21),       V(lightmap, 1, 22),
        V(vertexColorBlend, 1, 23),   V(distanceFog, 1, 24),        V(heightFog, 1, 25),
        V(secondTexCoords, 1, 26),    V(vertexSpecular, 1, 27),     V(eyePosition, 1, 28),
        V(eyeNormal, 1, 29),          V(fogOption3, 1, 30),         V(depthToColor, 1, 31),
        V(secondaryPointLights, 3, 32), V(priorityPointLights, 3, 34), V(prioritySecondaryPointLights, 3, 36),
    };
#undef V
    ProgramKey all = 0;
    for (const Row& row : vertexRows)
    {
        GFXVertexFeatures features = {};
        // The struct is zeroed for each row, so only this byte can add to the key.
        reinterpret_cast<uint8_t*>(&features)[row.offset] = row.value;
        EXPECT_EQ(device.ComputeGenericVertexProgramKey(features), row.key) << row.field;
        EXPECT_EQ(all & row.key, 0u) << row.field << " overlaps another field";
        // Collects the bits seen so far. The overlap check above needs this to come after it, and
        // at the end the sum shows that no bit between the fields is left unused: the last vertex
        // field has two bits from 36, so bits 0 to 37 are full.
        all |= row.key;
    }
    EXPECT_EQ(all, (ProgramKey(1) << 38) - 1); // bits 0 to 37, nothing above

#define F(field, value, shift) {offsetof(GFXFragmentFeatures, field), value, ProgramKey(value) << shift, #field}
    const Row fragmentRows[] = {
        F(effectMapMode, 63, 0),      F(vertexColorBlend, 1, 6),    F(sceneColorScaled, 1, 7),
        F(present, 1, 8),             F(fog, 1, 9),                 F(alphaMode3, 1, 10),
        F(offscreenOutput, 1, 11),    F(depthToColor, 1, 12),       F(unnamed29, 1, 13),
        F(specularMap, 1, 14),        F(normalMap, 1, 15),          F(perPixelFlag, 1, 16),
        F(specular, 1, 17),           F(normalMapFlag, 1, 18),      F(specularMapFlag, 1, 19),
        F(effectMap0Projected, 1, 20), F(lightmap, 1, 21),          F(normalMapAlpha, 1, 22),
        F(alphaMode2, 1, 23),         F(materialFlag30, 1, 24),     F(fresnel, 1, 25),
        F(materialFlag31, 1, 26),     F(unnamed22, 1, 27),          F(effectMap1Blend, 1, 28),
        F(normalMapBlend, 1, 29),     F(alphaTest, 1, 30),          F(effectMap1Projected, 1, 31),
        F(directionalLights, 7, 32),  F(pointLights, 15, 35),       F(secondaryPointLights, 15, 39),
        F(priorityPointLights, 15, 43), F(prioritySecondaryPointLights, 15, 47),
    };
#undef F
    // Starts again from zero because the fragment key has a layout of its own. Its last field has
    // four bits from 47, which makes bit 50 the highest.
    all = 0;
    for (const Row& row : fragmentRows)
    {
        GFXFragmentFeatures features = {};
        reinterpret_cast<uint8_t*>(&features)[row.offset] = row.value;
        EXPECT_EQ(device.ComputeGenericFragmentProgramKey(features), row.key) << row.field;
        EXPECT_EQ(all & row.key, 0u) << row.field << " overlaps another field";
        all |= row.key;
    }
    EXPECT_EQ(all, (ProgramKey(1) << 51) - 1);
}

TEST(GFXDevicePrograms, EstimatedVariations)
{
    struct Case { const char* list; const char* expected; };
    // In the first row 0x30 holds two directional lights (0x10) and one point light (0x20), so
    // there are 3 x 2 = 6 combinations. The listed name comes first, then directional 0 with point
    // 0 and 1, directional 1 with both, and directional 2 with point 0. The last combination is
    // the name itself and is not repeated. An "S" name is copied as often as it is listed and has
    // no variations.
    const Case cases[] = {
        {"G0000000000000030.vps",
         "G0000000000000030.vps G0000000000000000.vps G0000000000000020.vps G0000000000000008.vps "
         "G0000000000000028.vps G0000000000000010.vps"},
        {"G0000000100000100.fps", "G0000000100000100.fps G0000000000000100.fps"},
        {"S0000000000000009.vps S0000000000000009.vps", "S0000000000000009.vps S0000000000000009.vps"},
        {"G0000000000000000.vps G0000000000000000.vps", "G0000000000000000.vps"},
        {"", ""},
        // The long "S" name goes in whole and already holds the text of the "G" name.
        {"S0000000000000009.G0000000000000000.vps G0000000000000000.vps", "S0000000000000009.G0000000000000000.vps"},
        // A name the scan cannot read, a lower-case letter and another ending.
        {"GARBAGE s0000000000000001.vps G0000000000000008.xyz", "G0000000000000008.xyz"},
        // The last name is read only when exactly 21 characters remain.
        {"S0000000000000001.vps S0000000000000002.vps\n", "S0000000000000001.vps"},
        // A smaller key after a larger one adds nothing new; the order of the nested loops.
        {"G0000000500000000.vps G0000000100000000.vps",
         "G0000000500000000.vps G0000000000000000.vps G0000000400000000.vps G0000000100000000.vps"},
    };
    for (const Case& c : cases) EXPECT_EQ(Variations(c.list), c.expected) << "list: " << c.list;
}

namespace
{
// The estimate as its rule reads, with a search of the whole output for every name and a
// comparison with every key expanded before: the reference for the engine's indexed version.
std::string ReferenceVariations(const std::string& list)
{
    // A light count inside a key, given by its lowest bit and its number of bits.
    struct Field { unsigned shift, width; };
    // The first row is for vertex keys, the second for fragment keys. The order within a row is
    // the nesting of the loops below, the first field outermost, and so decides the order of the
    // output.
    const Field fields[2][5] = {{{3, 2}, {5, 2}, {32, 2}, {34, 2}, {36, 2}}, {{32, 3}, {35, 4}, {39, 4}, {43, 4}, {47, 4}}};
    auto value = [](uint64_t key, const Field& f) { return unsigned((key >> f.shift) & ((1u << f.width) - 1)); };
    std::string out;
    auto add = [&out](const std::string& name) { out += (out.empty() ? "" : " ") + name; };
    std::vector<uint64_t> done[2];
    for (size_t from = 0;;)
    {
        const size_t start = list.find_first_of("GS", from);
        if (start == std::string::npos) break;
        size_t end = list.size();
        // The last name may lack a space only if exactly 21 characters remain, and those are then
        // taken whole, even with a space among them. A list ending in a newline leaves 22, finds
        // no space and loses its last name.
        if (list.size() - start != GFXDevice::kProgramNameLength && (end = list.find(' ', start)) == std::string::npos) break;
        const std::string name = list.substr(start, end - start);
        // The next search starts at the end of this name and not after its first letter, so a "G"
        // inside a name does not begin another one.
        from = end;
        size_t   at = 1;
        uint64_t groups[2] = {0, 0};
        bool     parsed = true;
        for (uint64_t& group : groups)
        {
            // Takes at most eight digits for each half of the key, the upper half first.
            // "G000000001.vps" has nine, so its upper half is 0 and its lower half 1. In "GARBAGE"
            // the A counts as a digit but R ends the group, the second half stays empty and the
            // name is dropped.
            size_t digits = 0;
            while (digits < 8 && at < name.size() && std::isxdigit(uint8_t(name[at])))
                group = group * 16 + std::stoul(name.substr(at++, 1), nullptr, 16), ++digits;
            parsed = parsed && digits > 0;
        }
        // The digits have to be followed directly by a dot. A 17th digit fails here, because the
        // two groups stop after 16.
        if (!parsed || at >= name.size() || name[at] != '.') continue;
        const uint64_t key = groups[0] << 32 | groups[1];
        // Special keys have no light counts to vary, so the name is copied without looking for an
        // earlier one.
        if (name[0] == 'S')
        {
            add(name);
            continue;
        }
        // The search is for text and not for whole names, so a longer name that contains this one
        // counts as having it already. The expected lists depend on this.
        if (out.find(name) == std::string::npos) add(name);
        const bool vertex = name.size() >= 4 && name.compare(name.size() - 4, 4, ".vps") == 0;
        const bool fragment = name.size() >= 4 && name.compare(name.size() - 4, 4, ".fps") == 0;
        // A name with another ending is kept as written but not widened, since the ending decides
        // which fields the key has.
        if (!vertex && !fragment) continue;
        const Field* f = fields[fragment];
        // The mask of all count bits. What is left outside it has to stay the same in all
        // variations of a key.
        uint64_t counts = 0;
        for (int i = 0; i < 5; ++i) counts |= uint64_t((1u << f[i].width) - 1) << f[i].shift;
        bool covered = false;
        for (uint64_t d : done[fragment])
        {
            // An earlier key covers this one if the other bits agree and none of its counts is
            // smaller: its loops then already wrote all the names this key would give. With counts
            // 2 and 1 done, counts 1 and 1 are covered, but 0 and 2 are not.
            bool all = (d & ~counts) == (key & ~counts);
            for (int i = 0; i < 5 && all; ++i) all = value(d, f[i]) >= value(key, f[i]);
            covered = covered || all;
        }
        if (covered) continue;
        unsigned v[5];
        // The limits are inclusive, so the key itself comes out of the loops too, and the search
        // below drops it if its listed spelling is already there. Count values a, b, c, d and e
        // give (a+1)(b+1)(c+1)(d+1)(e+1) combinations.
        for (v[0] = 0; v[0] <= value(key, f[0]); ++v[0])
            for (v[1] = 0; v[1] <= value(key, f[1]); ++v[1])
                for (v[2] = 0; v[2] <= value(key, f[2]); ++v[2])
                    for (v[3] = 0; v[3] <= value(key, f[3]); ++v[3])
                        for (v[4] = 0; v[4] <= value(key, f[4]); ++v[4])
                        {
                            uint64_t variation = key & ~counts;
                            for (int i = 0; i < 5; ++i) variation |= uint64_t(v[i]) << f[i].shift;
                            const std::string generated = Name('G', variation, fragment);
                            if (out.find(generated) == std::string::npos) add(generated);
                        }
        // Only keys that were really expanded are kept. A covered key adds nothing, since whatever
        // it covers is covered by the earlier one as well.
        done[fragment].push_back(key);
    }
    return out;
}
} // namespace

TEST(GFXDevicePrograms, VariationsOfNamesOfEveryLength)
{
    struct Case { const char* list; const char* expected; };
    // The rows are about names that are not 21 characters long and names that lie inside others.
    // There a search for text and a comparison of keys give different answers.
    const Case cases[] = {
        // A 20-character name that a generated name already holds is not written again; one
        // that no name holds is (a space ends it; with one space after it, 21 characters would
        // remain and make a name of their own).
        {"G0000000000000008.vps G0000000000000000.vp G0000000000000001.vp  ",
         "G0000000000000008.vps G0000000000000000.vps G0000000000000001.vp"},
        // Shorter key groups, their own variation and a longer name holding a shorter one.
        {"G000000000.xyz G00000000000.xyz G000000000.xy", "G000000000.xyz G00000000000.xyz"},
        {"G0000000000000000.vpsGG G0000000000000000.vpsG G0000000000000000.vps",
         "G0000000000000000.vpsGG"},
        // A name inside an "S" name, and a 21-character last name holding a space that the
        // output holds across two names.
        {"S0000000000000001.xG0000000000000002.vpsX G0000000000000002.vpsX G0000000000000002.vps G0000000000000003.v "
         "S0000000000000004.fps G0000000000000003.v S",
         "S0000000000000001.xG0000000000000002.vpsX G0000000000000003.v S0000000000000004.fps"},
        {"G0000000000000003.v G0000000000000003.v S", "G0000000000000003.v G0000000000000003.v S"},
        // Names spell any 64-bit key: a vertex key with its top bit set is no fragment key.
        {"G0000000000000008.fps G8000000000000008.vps",
         "G0000000000000008.fps G8000000000000008.vps G8000000000000000.vps"},
    };
    // The reference is held to the same fixed answers as the engine, because the random lists
    // below have nothing but the reference to be measured by.
    for (const Case& c : cases)
    {
        EXPECT_EQ(Variations(c.list), c.expected) << "list: " << c.list;
        EXPECT_EQ(ReferenceVariations(c.list), c.expected) << "list: " << c.list;
    }

    // Lists drawn at random from a few keys, endings and name lengths, so that names hold
    // each other in every way, against the reference.
    std::mt19937 random(86);
    // The last two hold a space: as the last name, with 16 digits, they make a 21-character
    // name that only the output across two names can hold.
    const char* const endings[] = {".vps", ".fps", ".vp", ".v", ".", ".xyz", ".vpsG", ".fpsG000000000.vp", ".v S", ".v G"};
    // The generator has a fixed seed, so a failing list comes up again at the next run of the same
    // build.
    for (int round = 0; round < 300; ++round)
    {
        std::string list;
        const int   names = 1 + int(random() % 40);
        for (int n = 0; n < names; ++n)
        {
            // "junk" has neither a "G" nor an "S", so the scan passes over it to the next name.
            if (!list.empty()) list += random() % 8 ? " " : " junk ";
            // Light counts of 0 or 1 in a few fields and one other bit: small variation sets
            // that cover each other.
            const uint64_t key = uint64_t(random() % 2) << 3 | uint64_t(random() % 2) << 32 | uint64_t(random() % 2) << 35 |
                                 uint64_t(random() % 3) << 8;
            // One bit can mean different things by the ending added later: bit 35 is a point count
            // of 1 in a fragment name, but a priority count of 2 in a vertex name.
            std::string name = random() % 6 ? "G" : "S";
            char        hex[17];
            // Digits are later dropped from the front, which moves the border between the halves.
            // The last nine digits of 0000000100000108 are 100000108, read as 10000010 and 8. Nine
            // is the least that leaves a digit for the second half.
            std::snprintf(hex, sizeof(hex), "%08x%08x", unsigned(key >> 32), unsigned(key));
            // 9 to 16 digits: the shorter ones read as a short low word.
            name += std::string(hex).substr(16 - (9 + random() % 8));
            name += endings[random() % (sizeof(endings) / sizeof(endings[0]))];
            list += name;
        }
        // Stops at the first difference, so that one list is printed and not hundreds that follow
        // from the same cause.
        ASSERT_EQ(Variations(list), ReferenceVariations(list)) << "list: " << list;
    }
}

TEST(GFXDevicePrograms, VariationsStopAtTheirCapWithOneWarning)
{
    // Every fragment light count at its largest: 8 x 16^4 variations.
    LogCapture log;
    // The full set would be 524288 names. The upper word 0007ffff has 19 bits set, three for the
    // directional count and four for each of the other counts.
    const std::string out = Variations("G0007ffff00000100.fps");
    // Names are separated by single spaces, so there is one more name than there are spaces,
    // except in an empty result.
    size_t names = out.empty() ? 0 : 1;
    for (char c : out) names += c == ' ';
    EXPECT_EQ(names, 100000u);
    // Counted and not just looked for: reaching the cap must not give a warning for each name that
    // is left out.
    int warnings = 0;
    for (const auto& entry : log.Entries()) warnings += entry.level == 'W';
    EXPECT_EQ(warnings, 1);
}

// ---------------------------------------------------------------------------------------------
// Name tables and the link's record filling.

TEST(GFXDevicePrograms, UniformNameTables)
{
    // The tables as their layout describes them, built independently of the engine's.
    std::vector<std::string> vertex = {"uVPModelViewRow0",     "uVPModelViewRow1",     "uVPModelViewRow2",
                                       "uVPModelViewRow3",     "uVPModelViewITRow0",   "uVPModelViewITRow1",
                                       "uVPModelViewITRow2",   "uVPModelViewProjRow0", "uVPModelViewProjRow1",
                                       "uVPModelViewProjRow2", "uVPModelViewProjRow3", "uVPModelMatrixRow1"};
    // The row is the outer loop, so the four stages of row 0 stand together: entry 12 is stage 0
    // row 0 and entry 13 is stage 1 row 0. Swapping the loops would keep the count but give wrong
    // places.
    for (int row = 0; row < 4; ++row)
        for (int stage = 0; stage < 4; ++stage) vertex.push_back("uVPTexGen" + std::to_string(stage) + "Row" + std::to_string(row));
    for (int row = 0; row < 2; ++row)
        for (int stage = 0; stage < 4; ++stage) vertex.push_back("uVPTexMod" + std::to_string(stage) + "Row" + std::to_string(row));
    for (const char* n : {"uVPHeightFogParams", "uVPEmissive", "uVPShininess", "uVPSpecular"}) vertex.push_back(n);
    for (int light = 0; light < 6; ++light)
        for (const char* k : {"Dir", "Half", "Color", "Pos"}) vertex.push_back("uVPLight" + std::to_string(light) + k);
    for (int i = 0; i < 8; ++i) vertex.push_back("uVPCustom" + std::to_string(i));
    vertex.push_back("uVPSkinMatrices");
    // 12 names, 16 and 8 for texture rows, 4 single ones, 24 for six lights, 8 custom and the skin
    // matrices make 73, so the last index is 72.
    ASSERT_EQ(vertex.size(), size_t(G::kVertexUniformCount));
    for (uint32_t i = 0; i < G::kVertexUniformCount; ++i) EXPECT_EQ(G::VertexUniformNames[i], vertex[i]) << i;

    std::vector<std::string> fragment = {"uFPEffectParams", "uFPFogParams", "uFPAlphaParams", "uFPSpecular", "uFPFresnel"};
    for (int i = 0; i < 10; ++i) fragment.push_back("uFPCustom" + std::to_string(i));
    // Light 23 has only its Color and Pos entries, so the names after it come two places earlier
    // than four per light would put them. The total is 15 + 32 x 4 - 2 = 141.
    for (int light = 0; light < 32; ++light)
        for (const char* k : {"Dir", "Half", "Color", "Pos"})
            if (light != 23 || k[0] == 'C' || k[0] == 'P') fragment.push_back("uFPLight" + std::to_string(light) + k);
    ASSERT_EQ(fragment.size(), size_t(G::kFragmentUniformCount));
    for (uint32_t i = 0; i < G::kFragmentUniformCount; ++i) EXPECT_EQ(G::FragmentUniformNames[i], fragment[i]) << i;
    for (uint32_t i = 0; i < G::kSamplerUniformCount; ++i)
        EXPECT_EQ(G::SamplerUniformNames[i], "uFPTexture" + std::to_string(i));

    // Light 23 starts at 15 + 23 x 4 = 107, and its Color comes first there because Dir and Half
    // are missing. Pos has 108, and light 24 goes on at 109.
    EXPECT_EQ(G::FindFragmentUniform("uFPLight23Color"), 107);
    EXPECT_EQ(G::FindFragmentUniform("uFPLight24Dir"), 109);
    EXPECT_EQ(G::FindVertexUniform("uVPSkinMatrices"), 72);
    EXPECT_EQ(G::FindSamplerUniform("uFPTexture7"), 7);
    // A name is found only in the table of its own kind; otherwise the answer is -1, the value GL
    // also gives for a uniform that a program does not have.
    EXPECT_EQ(G::FindVertexUniform("uFPTexture0"), -1);
    EXPECT_EQ(G::FindFragmentUniform("uFPLight23Dir"), -1);
    EXPECT_EQ(G::FindSamplerUniform("uVPSkinMatrices"), -1);
    EXPECT_EQ(G::FindSamplerUniform("uftexture0"), -1); // exact, case-sensitive
}

TEST(GFXDevicePrograms, AttributeSlotsAndLocationTables)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    // All three attributes go into the position and the sampler into the colour, because a linker
    // may remove what has no effect, and its location would then be -1.
    const GLuint weights = LinkOwnProgram(
        "attribute vec4 aPosition; attribute vec4 aWeight; attribute vec4 aMatrix;\n"
        "void main() { gl_Position = aPosition + aWeight + aMatrix; }\n",
        "precision mediump float; uniform sampler2D uFPTexture3;\n"
        "void main() { gl_FragColor = texture2D(uFPTexture3, vec2(0.5)); }\n");
    ASSERT_NE(weights, 0u);
    EXPECT_EQ(glGetAttribLocation(weights, "aPosition"), 0);
    // aWeight here and aTexCoord1 in the next program both have slot 6. The two programs are
    // separate because one shader using both would need two slots.
    EXPECT_EQ(glGetAttribLocation(weights, "aWeight"), 6);
    EXPECT_EQ(glGetAttribLocation(weights, "aMatrix"), 7);

    LinkedProgramRecord record;
    // Stale bytes everywhere, so that every field the fill leaves alone shows.
    std::memset(static_cast<void*>(&record), 0x5A, sizeof(record));
    // Uses GL's answers for the whole record: names that the program lacks become -1 and not just
    // stay as they were, which the 0x5A bytes would show.
    G::FillLinkedProgramRecord(weights, record);
    EXPECT_EQ(record.programName, weights);
    for (int k = 0; k < 8; ++k)
        if (k == 3) EXPECT_NE(record.samplerLocations[k], -1);
        else        EXPECT_EQ(record.samplerLocations[k], -1) << k;
    for (int32_t location : record.vertexUniformLocations) EXPECT_EQ(location, -1);
    for (int32_t location : record.fragmentUniformLocations) EXPECT_EQ(location, -1);
    glDeleteProgram(weights);

    // Uses the last names of both tables, 71 and 72 for the vertex stage and 140 for the fragment
    // stage, so that a fill that stops early is noticed.
    const GLuint texCoords = LinkOwnProgram(
        "attribute vec4 aPosition; attribute vec4 aTexCoord1; uniform vec4 uVPCustom7; uniform vec4 uVPSkinMatrices[4];\n"
        "void main() { gl_Position = aPosition + aTexCoord1 + uVPCustom7 + uVPSkinMatrices[3]; }\n",
        "precision mediump float; uniform vec4 uFPLight31Pos;\n"
        "void main() { gl_FragColor = uFPLight31Pos; }\n");
    ASSERT_NE(texCoords, 0u);
    EXPECT_EQ(glGetAttribLocation(texCoords, "aTexCoord1"), 6);
    G::FillLinkedProgramRecord(texCoords, record);
    EXPECT_EQ(record.vertexUniformLocations[71], glGetUniformLocation(texCoords, "uVPCustom7"));
    // An array asked for by its bare name gives the location of its first element, so one entry is
    // enough for all the skin matrices.
    EXPECT_EQ(record.vertexUniformLocations[72], glGetUniformLocation(texCoords, "uVPSkinMatrices"));
    EXPECT_NE(record.vertexUniformLocations[72], -1);
    EXPECT_EQ(record.fragmentUniformLocations[140], glGetUniformLocation(texCoords, "uFPLight31Pos"));
    EXPECT_NE(record.fragmentUniformLocations[140], -1);
    EXPECT_EQ(record.vertexUniformLocations[0], -1);
    // Entries past each table are never a location.
    for (uint32_t i = G::kVertexUniformCount; i < LinkedProgramRecord::kVertexEntries; ++i)
        EXPECT_EQ(record.vertexUniformLocations[i], -1) << i;
    for (uint32_t i = G::kFragmentUniformCount; i < LinkedProgramRecord::kFragmentEntries; ++i)
        EXPECT_EQ(record.fragmentUniformLocations[i], -1) << i;
    glDeleteProgram(texCoords);

    // The matrix rows are array elements: each row entry is its element's location, and a
    // row declared as a vector of its own is not one.
    const GLuint rows = LinkOwnProgram(
        "attribute vec4 aPosition; uniform vec4 uVPModelView[4]; uniform vec4 uVPModelViewIT[3];\n"
        "uniform vec4 uVPModelViewProj[4]; uniform vec4 uVPModelViewRow3;\n"
        "void main() { gl_Position = uVPModelView[3] + uVPModelViewIT[2] + uVPModelViewProj[3] + uVPModelViewRow3 * aPosition; }\n",
        "precision mediump float; void main() { gl_FragColor = vec4(1.0); }\n");
    ASSERT_NE(rows, 0u);
    G::FillLinkedProgramRecord(rows, record);
    const char* const elements[11] = {"uVPModelView[0]",     "uVPModelView[1]",     "uVPModelView[2]",
                                      "uVPModelView[3]",     "uVPModelViewIT[0]",   "uVPModelViewIT[1]",
                                      "uVPModelViewIT[2]",   "uVPModelViewProj[0]", "uVPModelViewProj[1]",
                                      "uVPModelViewProj[2]", "uVPModelViewProj[3]"};
    // The first 11 entries are the rows: four for the model-view matrix, three for the inverse
    // transpose and four for the projection. Entry 11 is a plain uniform again and keeps its table
    // name.
    for (uint32_t i = 0; i < 11; ++i)
    {
        EXPECT_STREQ(G::VertexUniformLocationName(i), elements[i]);
        EXPECT_EQ(record.vertexUniformLocations[i], glGetUniformLocation(rows, elements[i])) << elements[i];
        EXPECT_NE(record.vertexUniformLocations[i], -1) << elements[i];
    }
    EXPECT_NE(record.vertexUniformLocations[3], glGetUniformLocation(rows, "uVPModelViewRow3"));
    EXPECT_STREQ(G::VertexUniformLocationName(11), "uVPModelMatrixRow1");
    EXPECT_EQ(G::VertexUniformLocationName(G::kVertexUniformCount), nullptr);
    glDeleteProgram(rows);
}

TEST(GFXDevicePrograms, BrokenSourcesFailToCompileWithGLsLog)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    struct Case { bool fragment; const char* prefix; };
    for (const Case& c : {Case{true, "Error compiling fragment shader : "}, Case{false, "Error compiling vertex shader : "}})
    {
        LogCapture log;
        GLES2Recorder gl;
        // The records start with recognisable values. A failed compilation must leave them alone,
        // so the caller can tell that nothing was stored.
        FragmentProgramRecord fragment = {1234, 77};
        VertexProgramRecord   vertex   = {1234, {77, 78}};
        const char* broken = "void main() { undeclared = 1.0; }\n";
        const bool ok = c.fragment ? G::CompileFragmentShader(&mesa.Device(), fragment, broken)
                                   : G::CompileVertexShader(&mesa.Device(), vertex, broken);
        EXPECT_FALSE(ok);
        ASSERT_EQ(gl.CallsNamed("CreateShader").size(), 1u);
        // glCreateShader takes one argument, so the second recorded value is the name it returned.
        // The deletion is checked against it, since a failed shader must not be left behind in GL.
        const double shader = gl.CallsNamed("CreateShader")[0].args[1];
        EXPECT_TRUE(gl.Has("DeleteShader", {shader}));
        ASSERT_EQ(log.Entries().size(), 1u);
        EXPECT_EQ(log.Entries()[0].level, 'W');
        EXPECT_EQ(log.Entries()[0].channel, 2u);
        // rfind with position 0 only looks at the start, so this asks whether the text begins with
        // the prefix.
        EXPECT_EQ(log.Entries()[0].text.rfind(c.prefix, 0), 0u) << log.Entries()[0].text;
        EXPECT_GT(log.Entries()[0].text.size(), std::strlen(c.prefix)); // GL's own words follow
        EXPECT_EQ(fragment.shader, 1234);
        EXPECT_EQ(fragment.word, 77u);
        EXPECT_EQ(vertex.shader, 1234);
        EXPECT_EQ(vertex.words[1], 78u);
    }
}

// ---------------------------------------------------------------------------------------------
// Caches, binding and lists on Mesa.

TEST(GFXDevicePrograms, BindingTheFullScreenPairBuildsOnceAndLogsItsPrograms)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    GFXDevice& device = mesa.Device();
    EXPECT_EQ(Compiled(device), "");
    EXPECT_EQ(Failed(device), "");

    LogCapture log;
    GLES2Recorder gl;
    ASSERT_TRUE(device.BindSpecialProgram(9, 43));
    EXPECT_EQ(gl.Count("CreateShader"), 2);
    EXPECT_EQ(gl.Count("CreateProgram"), 1);
    EXPECT_EQ(gl.Count("LinkProgram"), 1);
    // The vertex shader is created first and the fragment shader second, so the order of the
    // recorded calls tells them apart.
    const int vertexShader   = int(gl.CallsNamed("CreateShader")[0].args[1]);
    const int fragmentShader = int(gl.CallsNamed("CreateShader")[1].args[1]);
    const int program        = int(gl.CallsNamed("CreateProgram")[0].args[0]);
    EXPECT_TRUE(log.Contains("Created special vertex program " + std::to_string(vertexShader) + " : 0x0000000000000009"));
    EXPECT_TRUE(log.Contains("Created special fragment program " + std::to_string(fragmentShader) + " : 0x000000000000002b"));
    // The four model-view-projection rows are one uniform array.
    EXPECT_TRUE(log.Contains("Created special linked program " + std::to_string(program) +
                             " : 0x000000000000002b - 0x0000000000000009 (1 uniforms)"));
    for (const auto& entry : log.Entries()) EXPECT_EQ(entry.channel, 2u) << entry.text;

    // The attribute names went to their slots before the link.
    std::vector<std::string> order;
    // Keeps the order of the two kinds of call, because a count alone would not show a name bound
    // after the link, where it would do nothing.
    for (const auto& call : gl.Calls())
        if (call.name.rfind("BindAttribLocation ", 0) == 0 || call.name == "LinkProgram") order.push_back(call.name);
    EXPECT_EQ(order, (std::vector<std::string>{"BindAttribLocation aPosition", "BindAttribLocation aNormal",
                                               "BindAttribLocation aColor", "BindAttribLocation aTangent",
                                               "BindAttribLocation aLmpCoord", "BindAttribLocation aTexCoord0",
                                               "BindAttribLocation aTexCoord1", "BindAttribLocation aWeight",
                                               "BindAttribLocation aMatrix", "LinkProgram"}));

    // The context took the records and the linked program's tables.
    GFXDeviceContext* context = Context(mesa);
    EXPECT_EQ(context->GetVertexProgramShader(), vertexShader);
    EXPECT_EQ(context->GetFragmentProgramShader(), fragmentShader);
    EXPECT_EQ(context->GetBoundProgram(), uint32_t(program));
    // The cache stores pointers to the records, so what Get returns is dereferenced once to reach
    // the record.
    const LinkedProgramRecord* record = *device.GetLinkedProgramCache(true).Get(LinkedProgramKey{9, 43});
    // The context holds the addresses of the record's own arrays, not copies. They are good only
    // as long as the record lives, which is why destruction has to reset them.
    EXPECT_EQ(context->GetProgramTable(0), record->vertexUniformLocations);
    EXPECT_EQ(context->GetProgramTable(1), record->fragmentUniformLocations);
    // Entry 7 is the first model-view-projection row, the uniform that the log line counts.
    EXPECT_NE(record->vertexUniformLocations[7], -1);
    EXPECT_EQ(Compiled(device), "S0000000000000009.vps S000000000000002b.fps");
    EXPECT_EQ(Failed(device), "");

    // A cached bind: three lookups, no GL call, no allocation, no log line.
    log.Clear();
    gl.Clear();
    const uint32_t blocks = Memory::GetAllocationCount();
    EXPECT_TRUE(device.BindSpecialProgram(9, 43));
    EXPECT_EQ(Memory::GetAllocationCount(), blocks);
    EXPECT_TRUE(gl.Calls().empty());
    EXPECT_TRUE(log.Entries().empty());
}

TEST(GFXDevicePrograms, KeysWithoutAProgramLeaveNoTraceAndAreTriedAgain)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    GFXDevice& device = mesa.Device();
    GFXDeviceContext* context = Context(mesa);
    ASSERT_TRUE(device.BindSpecialProgram(9, 43));
    const uint32_t program = context->GetBoundProgram();
    device.DestroyVertexPrograms(); // vertex 9 must be built again below; the linked pair stays

    // Vertex key 30 has no source: the fragment key is never looked at.
    GLES2Recorder gl;
    // 555 is no real shader. It marks the slot so that a write to it would show, while the vertex
    // slot is expected to become 0.
    context->SetFragmentProgramSlot(555, 0);
    EXPECT_FALSE(device.BindSpecialProgram(30, 43));
    EXPECT_EQ(context->GetVertexProgramShader(), 0);
    EXPECT_EQ(context->GetFragmentProgramShader(), 555);
    EXPECT_EQ(context->GetBoundProgram(), program); // the linked slot as it was
    EXPECT_EQ(gl.Count("CreateShader"), 0);

    // Fragment key 10 has no source: vertex 9 is created and kept.
    EXPECT_FALSE(device.BindSpecialProgram(9, 10));
    // One shader is created because the vertex stage succeeds before the fragment stage is looked
    // up. It stays cached although the bind as a whole fails.
    EXPECT_EQ(gl.Count("CreateShader"), 1);
    EXPECT_NE(context->GetVertexProgramShader(), 0);
    EXPECT_EQ(context->GetFragmentProgramShader(), 0);
    EXPECT_EQ(context->GetBoundProgram(), program);
    EXPECT_EQ(device.GetVertexProgramCache(true).GetCount(), 1u);
    EXPECT_EQ(device.GetFragmentProgramCache(true).GetCount(), 1u); // only 43
    EXPECT_EQ(device.GetVertexProgramCache(true).Get(30), nullptr);
    EXPECT_EQ(device.GetFragmentProgramCache(true).Get(10), nullptr);
    // A key without a source is not a failed program: it gets neither a cache entry nor a place in
    // this list, unlike one that GL refuses.
    EXPECT_EQ(Failed(device), "");

    // Tried again at the next bind, still without a trace.
    LogCapture log;
    EXPECT_FALSE(device.BindSpecialProgram(9, 10));
    EXPECT_FALSE(device.BindSpecialProgram(30, 43));
    EXPECT_TRUE(log.Entries().empty());
    EXPECT_EQ(device.GetFragmentProgramCache(true).Get(10), nullptr);
}

TEST(GFXDevicePrograms, DestroyingDeletesEveryObjectAndEmptiesTheLists)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    GFXDevice& device = mesa.Device();
    GFXDeviceContext* context = Context(mesa);
    ASSERT_TRUE(device.BindSpecialProgram(9, 43));
    context->Commit(); // the program is now GL's current one
    ASSERT_NE(context->GetLastUsedProgram(), 0u);
    // The three names are read before the destruction, since the context has forgotten them
    // afterwards.
    const uint32_t program = context->GetBoundProgram();
    const GLuint vertex    = GLuint(context->GetVertexProgramShader());
    const GLuint fragment  = GLuint(context->GetFragmentProgramShader());

    GLES2Recorder gl;
    device.DestroyAllPrograms();
    EXPECT_EQ(gl.Count("DeleteProgram"), 1);
    EXPECT_EQ(gl.Count("DeleteShader"), 2);
    // The counts above show that nothing is deleted twice, and these show that the right names are
    // given to the right call.
    EXPECT_TRUE(gl.Has("DeleteProgram", {double(program)}));
    EXPECT_TRUE(gl.Has("DeleteShader", {double(vertex)}));
    EXPECT_TRUE(gl.Has("DeleteShader", {double(fragment)}));
    EXPECT_EQ(Compiled(device), "");
    EXPECT_EQ(Failed(device), "");
    // Nothing in the context refers to the freed record any more.
    EXPECT_EQ(context->GetBoundProgram(), 0u);
    EXPECT_EQ(context->GetProgramTable(0), nullptr);
    EXPECT_EQ(context->GetProgramTable(1), nullptr);
    // The program was GL's current one. If its number stayed here and GL gave it out again, a new
    // program could be taken for the one already in use.
    EXPECT_EQ(context->GetLastUsedProgram(), 0u);

    LogCapture log;
    ASSERT_TRUE(device.BindSpecialProgram(9, 43));
    EXPECT_TRUE(log.ContainsSubstring("Created special vertex program"));
    EXPECT_TRUE(log.ContainsSubstring("Created special fragment program"));
    EXPECT_TRUE(log.ContainsSubstring("Created special linked program"));

    // The recovery from a lost context empties the caches too.
    const GLuint program2 = context->GetBoundProgram();
    device.RestoreDeviceObjects(nullptr, 0, nullptr, 0, nullptr, 0);
    EXPECT_EQ(Compiled(device), "");
    EXPECT_EQ(device.GetLinkedProgramCache(true).GetCount(), 0u);
    EXPECT_FALSE(glIsProgram(program2));
}

TEST(GFXDevicePrograms, ShutdownDeletesEveryCachedObject)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    GFXDevice& device = mesa.Device();
    ASSERT_TRUE(device.BindSpecialProgram(9, 43));
    // Starts after the bind, so it sees only the deletions: two shaders and the program linked
    // from them.
    GLES2Recorder gl;
    device.Shutdown();
    EXPECT_EQ(gl.Count("DeleteShader"), 2);
    EXPECT_EQ(gl.Count("DeleteProgram"), 1);
    EXPECT_EQ(device.GetVertexProgramCache(true).GetCount(), 0u);
    EXPECT_EQ(device.GetFragmentProgramCache(true).GetCount(), 0u);
    EXPECT_EQ(device.GetLinkedProgramCache(true).GetCount(), 0u);
}

TEST(GFXDevicePrograms, CompileProgramListCreatesWhatItNames)
{
    struct Case { std::string list; std::string compiled; };
    const std::string v9 = "S0000000000000009.vps", f43 = "S000000000000002b.fps";
    // The rows follow the scan's rules. The newline leaves 22 characters for the second name,
    // which is then not read. The lower-case letter starts no name, and "GARBAGE" has too few
    // digits. "S0000000000000009.xps" is read, but its ending belongs to neither stage, so nothing
    // is created and the scan goes on.
    const Case cases[] = {
        {v9 + " " + f43, v9 + " " + f43},
        {v9 + " " + f43 + "\n", v9},
        {"s0000000000000009.vps", ""},
        {"abc " + v9, v9},
        {"GARBAGE " + v9, v9},
        {"S0000000000000009.xps " + f43, f43},
        {"", ""},
    };
    for (const Case& c : cases)
    {
        // A new device for each row, because the compiled list would otherwise still hold the
        // names of the rows before.
        MesaDevice mesa;
        ASSERT_TRUE(mesa.IsValid());
        GLES2Recorder gl;
        CompileList(mesa.Device(), c.list);
        EXPECT_EQ(Compiled(mesa.Device()), c.compiled) << "list: " << c.list;
        // A list names single stages and not pairs, so no linking can follow from it.
        EXPECT_EQ(gl.Count("CreateProgram"), 0) << "list: " << c.list;
        EXPECT_EQ(mesa.Device().GetLinkedProgramCache(true).GetCount(), 0u);
    }

    // Names already cached are not built again.
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    CompileList(mesa.Device(), v9);
    GLES2Recorder gl;
    // The first name is cached and given twice, so the only shader created is the one for 43.
    CompileList(mesa.Device(), v9 + " " + v9 + " " + f43);
    EXPECT_EQ(gl.Count("CreateShader"), 1);
}

TEST(GFXDevicePrograms, LinkingSpecialPairs)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    GFXDevice& device = mesa.Device();
    // Creating the stages does not link them; the first program object comes from the link below.
    ASSERT_TRUE(device.CreateSpecialVertexProgram(9));
    ASSERT_TRUE(device.CreateSpecialFragmentProgram(43));

    GLES2Recorder gl;
    EXPECT_TRUE(device.LinkSpecialProgramPair(9, 43));
    EXPECT_EQ(gl.Count("CreateProgram"), 1);
    // The two separate keys are stored as one pair, vertex first. The call that takes the pair
    // finds this entry and creates no second program.
    ASSERT_NE(device.GetLinkedProgramCache(true).Get(LinkedProgramKey{9, 43}), nullptr);
    EXPECT_TRUE(device.LinkSpecialProgram(LinkedProgramKey{9, 43})); // already linked
    EXPECT_EQ(gl.Count("CreateProgram"), 1);

    // A missing stage refuses the link without a word.
    LogCapture log;
    EXPECT_FALSE(device.LinkSpecialProgram(LinkedProgramKey{9, 44}));
    EXPECT_FALSE(device.LinkSpecialProgram(LinkedProgramKey{8, 43}));
    EXPECT_FALSE(device.LinkGenericProgram(LinkedProgramKey{9, 43})); // the generic caches are apart
    EXPECT_EQ(gl.Count("CreateProgram"), 1);
    EXPECT_TRUE(log.Entries().empty());
}

TEST(GFXDevicePrograms, AFailedFragmentProgramIsRecordedAndRefusedByTheLink)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    GFXDevice& device = mesa.Device();
    ASSERT_TRUE(device.CreateSpecialVertexProgram(9));
    {
        // GL gives no shader object: the program fails, with the creator's warning.
        LogCapture log;
        GLES2Recorder gl;
        // Takes the place of a broken source, since the built-in one for 43 compiles. The recorder
        // ends with this block, so later creations are real again.
        gl.SetFailShaderCreation(true);
        EXPECT_FALSE(device.CreateSpecialFragmentProgram(43));
        EXPECT_TRUE(log.Contains("Could not create special fragment program : 0x000000000000002b"));
    }
    ASSERT_NE(device.GetFragmentProgramCache(true).Get(43), nullptr);
    EXPECT_EQ(device.GetFragmentProgramCache(true).Get(43)->shader, kProgramFailed);
    EXPECT_EQ(Failed(device), "S000000000000002b.fps");
    // The compiled list leaves the failed key out, so the two lists do not share a name.
    EXPECT_EQ(Compiled(device), "S0000000000000009.vps");

    LogCapture log;
    GLES2Recorder gl;
    EXPECT_FALSE(device.LinkSpecialProgram(LinkedProgramKey{9, 43}));
    EXPECT_FALSE(device.CreateSpecialFragmentProgram(43)); // not built again
    CompileList(device, "S000000000000002b.fps");
    // The bind goes as far as the link: both stages are found in the cache, one of them with the
    // failure marker, and the link turns it down.
    EXPECT_FALSE(device.BindSpecialProgram(9, 43));
    EXPECT_EQ(Context(mesa)->GetFragmentProgramShader(), kProgramFailed); // copied, then refused at the link
    EXPECT_EQ(Context(mesa)->GetBoundProgram(), 0u);
    EXPECT_EQ(gl.Count("CreateShader"), 0);
    EXPECT_EQ(gl.Count("CreateProgram"), 0);
    EXPECT_TRUE(log.Entries().empty());

    // Emptying the caches lets it be tried again.
    device.DestroyAllPrograms();
    EXPECT_EQ(Failed(device), "");
    // Succeeds because the failure was only a cache entry and shader creation works again.
    EXPECT_TRUE(device.BindSpecialProgram(9, 43));
}

TEST(GFXDevicePrograms, CompileStatisticsOfAFrame)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    GFXDevice& device = mesa.Device();
    // Closes the frame in which the device was set up, so the counts below begin at zero.
    device.EndFrame();
    ASSERT_TRUE(device.BindSpecialProgram(9, 43));
    // A copy and not a reference, because the running values are cleared by the EndFrame that
    // follows and are needed for comparison after it.
    const GFXFrameStatistics running = device.GetFrameStatistics();
    EXPECT_EQ(running.compiledShaders, 2u);
    EXPECT_GT(running.compileTime, 0.0f);
    EXPECT_EQ(running.linkedShaders, 0u); // special links are not counted
    EXPECT_EQ(running.linkTime, 0.0f);

    device.EndFrame();
    // EndFrame hands the running values on as those of the last frame and starts new ones at zero.
    EXPECT_EQ(device.GetLastFrameStatistics().compiledShaders, 2u);
    EXPECT_FLOAT_EQ(device.GetLastFrameStatistics().compileTime, running.compileTime);
    ASSERT_TRUE(device.BindSpecialProgram(9, 43));
    // The pair is cached, so this frame compiles nothing. The zero after the next EndFrame shows
    // that the last frame's values are replaced and not added up.
    EXPECT_EQ(device.GetFrameStatistics().compiledShaders, 0u);
    device.EndFrame();
    EXPECT_EQ(device.GetLastFrameStatistics().compiledShaders, 0u);
}
