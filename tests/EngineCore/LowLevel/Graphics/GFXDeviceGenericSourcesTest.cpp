/*
 * Checks the hand-written GLSL sources that GFXDeviceGLES2 returns for particular program keys, in
 * three stages. The lookups are tested first, without a GL context. Then the device compiles each
 * listed source and links it with a generated partner program. Last, sources are drawn into an 8 x
 * 8 viewport and the centre pixel is compared with a formula worked out here or with the program
 * generated for the same key. The drawing helpers call GL directly, so a test that draws must
 * first create a MesaDevice for its context. An empty string from a lookup means that the key has
 * no hand-written source.
 */
#include <gtest/gtest.h>
#include <GLES2/gl2.h>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES2/GFXDeviceGLES2.h"
#include "support/LogCapture.h"
#include "support/MesaDevice.h"

namespace
{
typedef GFXDeviceGLES2 G;
typedef ProgramKey     K;

// A key added here must return a non-empty source, and that source must write what the program
// chosen by CoveringFragmentKey reads, or the link test fails.
const std::vector<K> kVertexKeys = {0x0, 0x8, 0x1000000, 0x1400000, 0x4000080, 0x5000000, 0x5000008};

// Groups of fragment keys that share one source.
const std::vector<std::vector<K>> kFragmentGroups = {
    {0x0000000000001100}, {0x0000000000000501}, {0x0000000000100108, 0x0000000040100108},
    {0x0000000000100109, 0x0000000040100109}, {0x0000000000100309, 0x0000000040100308},
    {0x0000000000000100, 0x0000000000020100}, {0x0000000000000101, 0x0000000000020101},
    {0x0000000040000101, 0x0000000040020101}, {0x0000000040000102, 0x0000000040020102},
    {0x0000000000000141, 0x0000000000020141}, {0x0000000000000146, 0x0000000000020146},
    {0x0000000000000102, 0x0000000000020102}, {0x0000000000000107, 0x0000000000020107}, {0x0000000000000300},
    {0x0000000000200300}, {0x0000000000000301}, {0x0000000000000701, 0x0000000000800301}, {0x0000000000200301},
    {0x0000000000000341, 0x0000000000020341}, {0x0000000040000341, 0x0000000040020341},
    {0x0000000040000741, 0x0000000040020741}, {0x000000001020030a}, {0x0000000000000302, 0x0000000000020302},
    {0x0000000000000303, 0x0000000000020303}, {0x0000000100000100}, {0x0000000100020100}, {0x0000000100000101},
    {0x0000000140000101}, {0x0000000140000301}, {0x0000000140000302}, {0x0000000100020101}, {0x0000000140020101},
    {0x0000000200000100}, {0x0000000200020100}, {0x0000000200000101}, {0x0000000200020101}, {0x0000000300000100},
    {0x0000000300020100}, {0x0000000300000101}, {0x0000000300020101}, {0x0000000100008100}, {0x0000000102008100},
    {0x0000000100028100}, {0x0000000102028100}, {0x0000000100008101}, {0x0000000100028101},
    {0x0000000200008100, 0x0000000200048100}, {0x0000000200028100}, {0x0000000200008101}, {0x0000000200028101},
    {0x0000000300008100}, {0x0000000300028100}, {0x0000000300008101}, {0x0000000300028101}, {0x000000010002c100},
    {0x000000010002c101}, {0x000000020002c100}, {0x000000020002c101}, {0x000000030002c100}, {0x000000030002c101},
    {0x0000000800000100}, {0x0000000802000100}, {0x0000000800000101}, {0x0000000800020100}, {0x0000000800020101},
    {0x0000080800000100}, {0x0000080800000101}, {0x0000080800020100}, {0x0000080800020101}, {0x0000001000000100},
    {0x0000001000000101}, {0x0000808000000100}, {0x0000808000000101}, {0x0000808000200100}, {0x0000808000200101},
    {0x0000808100000101}, {0x0000808100020101}, {0x0000808140000101}, {0x0000808140020101}, {0x0000808100000301},
    {0x0000808100020301}, {0x0000808140000301}, {0x0000808140020301}, {0x0000808140000302}, {0x0000808140020302},
    {0x0000000100000302}, {0x0000000100000702}, {0x0000000100020302}, {0x0000808100000302}, {0x0000808100020302},
    {0x0000808100000702}, {0x0000808100020702}, {0x0000000200000106}, {0x0000000000020301}, {0x0000000000200100},
    {0x0000000000200101}, {0x0000000040000302}, {0x0000000040000301}, {0x0000000040000300},
};

// Prints 16 hex digits, high half first, as the tables above write their keys: 0x100000100 becomes
// 0000000100000100. Printing two 32-bit halves avoids a format that depends on the type behind K.
std::string Hex(K key)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%08x%08x", unsigned(key >> 32), unsigned(key));
    return text;
}

// A generated vertex program whose outputs cover any hand-written fragment source's inputs:
// per-pixel normals, eye position, tangent frame, lightmap and second coordinates and distance
// fog; projective coordinates on all four units for projected fragment keys.
K CoveringVertexKey(K fragment)
{
    // The result must not be a key with a hand-written source, which the link test asserts. Asking
    // for too many outputs is harmless, since GLSL lets a fragment program ignore a varying, but
    // an input that no vertex output feeds breaks the link.
    K key = K(1) << 8 | K(1) << 21 | K(1) << 22 | K(1) << 24 | K(1) << 26 | K(1) << 28 | K(1) << 29;
    // Bit 20 marks the projected fragment keys, such as 0x100108. Their coordinates are vec4, and
    // a varying declared with different types in the two stages does not link, so each of the four
    // two-bit fields is set to 3.
    if ((fragment >> 20) & 1) key |= K(3) << 9 | K(3) << 12 | K(3) << 15 | K(3) << 18;
    return key;
}

// A generated fragment program reading the outputs every hand-written vertex source writes.
K CoveringFragmentKey(K vertex)
{
    K key = 0x0000000000000106; // present, two effect maps: reads vColor, vTexCoord0 and vTexCoord1
    // Bit 24 of the vertex key goes with bit 9 of the fragment key: 0x1000000 gives 0x306, while
    // 0x4000080 stays at 0x106. Neither result is in kFragmentGroups.
    if ((vertex >> 24) & 1) key |= K(1) << 9;
    return key;
}

// A failed compile is recorded with its log and source but does not stop the test, and the shader
// is returned all the same. The caller deletes it.
GLuint Compile(GLenum stage, const char* source)
{
    GLuint shader = glCreateShader(stage);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok)
    {
        // Zeroed, so that the message ends properly even if the driver writes no log.
        char log[1024] = {};
        glGetShaderInfoLog(shader, sizeof(log), nullptr, log);
        ADD_FAILURE() << log << "\n" << source;
    }
    return shader;
}

// The device shares this context, so a blend, a test, a scissor or a closed colour mask left
// behind by earlier calls could change or drop the pixel that is read back.
void ResetState()
{
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_CULL_FACE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glViewport(0, 0, 8, 8);
}

// Draws a full-screen triangle pair with the two sources and returns the centre pixel.
struct Pixel { int r, g, b, a; };
// Nothing is cleared here, so a fragment that discards leaves the colour of the previous draw in
// place. The discard check further down relies on this.
Pixel Draw(const char* vertex, const char* fragment, const std::function<void(GLuint)>& uniforms)
{
    GLuint program = glCreateProgram();
    GLuint vs = Compile(GL_VERTEX_SHADER, vertex), fs = Compile(GL_FRAGMENT_SHADER, fragment);
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    // Attribute locations only take effect at the next link, so this has to come before
    // glLinkProgram.
    glBindAttribLocation(program, 0, "aPosition");
    glLinkProgram(program);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    EXPECT_TRUE(ok);
    glUseProgram(program);
    // Runs after glUseProgram because glUniform calls write to the program in use.
    uniforms(program);
    const float quad[] = {-1, -1, 0, 1, 1, -1, 0, 1, -1, 1, 0, 1, 1, 1, 0, 1};
    // With no buffer bound, the pointer given to glVertexAttribPointer is read as client memory.
    // The array must therefore live until glDrawArrays has run.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // Arrays still enabled from earlier draws would be fetched as well, from pointers that may no
    // longer be valid. GLES2 guarantees at least these eight attributes.
    for (GLuint a = 1; a < 8; ++a) glDisableVertexAttribArray(a);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 0, quad);
    ResetState();
    glViewport(0, 0, 8, 8);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    unsigned char p[4] = {};
    glReadPixels(4, 4, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
    glDisableVertexAttribArray(0);
    glUseProgram(0);
    glDeleteProgram(program);
    glDeleteShader(vs);
    glDeleteShader(fs);
    return {p[0], p[1], p[2], p[3]};
}

// By the name the sources use; a matrix row is known to GL by its array element.
void Set(GLuint program, const char* name, float x, float y, float z, float w)
{
    // A negative entry means that the name is not in the vertex table, as with the uFP names, and
    // the name itself is then looked up. For a uniform that the program lacks, GL returns location
    // -1 and ignores the write, so callers may set more than a source uses.
    const int32_t entry = G::FindVertexUniform(name);
    glUniform4f(glGetUniformLocation(program, entry >= 0 ? G::VertexUniformLocationName(uint32_t(entry)) : name), x, y, z, w);
}

// Takes colours from 0 to 1 and compares them as bytes with a tolerance of 2, which absorbs
// rounding and low shader precision: 0.6 expects 153 and accepts 151 to 155.
void ExpectNear(const Pixel& p, float r, float g, float b, float a, const std::string& what)
{
    EXPECT_NEAR(p.r, r * 255, 2) << what;
    EXPECT_NEAR(p.g, g * 255, 2) << what;
    EXPECT_NEAR(p.b, b * 255, 2) << what;
    EXPECT_NEAR(p.a, a * 255, 2) << what;
}

// A vertex source writing fixed varyings for a fragment source under test.
std::string FixedVaryings(const char* body)
{
    // The body lands inside main after gl_Position, and the closing brace is the last one in the
    // text. DrawLit uses both facts to splice in more declarations and assignments.
    return std::string("attribute highp vec4 aPosition;\n"
                       "varying lowp vec4 vColor;\nvarying vec4 vNormal;\nvarying float vFogCoord;\n"
                       "void main()\n{\n    gl_Position = aPosition;\n") +
           body + "}\n";
}
}

TEST(GFXDeviceGenericSources, LookupsCompareTheWholeKey)
{
    for (K key : kVertexKeys) EXPECT_NE(G::GetGenericVertexProgramSource(key)[0], 0) << Hex(key);
    for (const auto& group : kFragmentGroups)
    {
        const char* shared = G::GetGenericFragmentProgramSource(group[0]);
        EXPECT_NE(shared[0], 0) << Hex(group[0]);
        // Compares pointers, not text: keys of one group must return the very same string, so two
        // equal copies would fail.
        for (K key : group) EXPECT_EQ(G::GetGenericFragmentProgramSource(key), shared) << Hex(key);
    }
    // Sources of different groups differ.
    EXPECT_STRNE(G::GetGenericFragmentProgramSource(0x100), G::GetGenericFragmentProgramSource(0x101));
    // Each of the first four differs from a listed key by one extra bit. For 0x100 with bit 40 set
    // the low 32 bits still match a listed key, so a lookup that dropped the high half would
    // wrongly find it.
    const K unlisted[] = {0x0000000100000100 | K(1) << 9, 0x0000000100000100 | K(1) << 63, 0x0000000000000100 | K(1) << 40,
                          0x0000000000000101 | K(1) << 40, 0, ~K(0), 0x0000808140020302 + 1};
    for (K key : unlisted) EXPECT_EQ(G::GetGenericFragmentProgramSource(key)[0], 0) << Hex(key);
    // The same for vertex keys: 0x8 with bit 32 set equals a listed key in its low half.
    for (K key : {K(0x8) | K(1) << 32, K(0x10), ~K(0), K(0x5000008) | K(1) << 63})
        EXPECT_EQ(G::GetGenericVertexProgramSource(key)[0], 0) << Hex(key);
    // The translation depends on these types: a source that changes them no longer links.
    EXPECT_NE(std::strstr(G::GetGenericFragmentProgramSource(0x0000000100000100), "varying vec4 vNormal;"), nullptr);
    EXPECT_NE(std::strstr(G::GetGenericFragmentProgramSource(0x0000000000100108), "varying highp vec4 vTexCoord0;"), nullptr);
}

TEST(GFXDeviceGenericSources, EverySourceCompilesAndLinksWithAGeneratedProgram)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    GFXDevice& device = mesa.Device();
    for (K key : kVertexKeys)
    {
        // Made anew for each key, so that the last entry quoted on failure belongs to this key.
        LogCapture log;
        ASSERT_TRUE(device.CreateGenericVertexProgram(key)) << Hex(key);
        const K fragment = CoveringFragmentKey(key);
        // The partner must be generated; otherwise this would link two hand-written sources and
        // say nothing about how they fit the generated ones.
        ASSERT_EQ(G::GetGenericFragmentProgramSource(fragment)[0], 0);
        ASSERT_TRUE(device.CreateGenericFragmentProgram(fragment)) << Hex(fragment);
        EXPECT_TRUE(device.LinkGenericProgram(LinkedProgramKey{key, fragment}))
            << Hex(key) << ": " << (log.Entries().empty() ? "" : log.Entries().back().text);
    }
    for (const auto& group : kFragmentGroups)
        for (K key : group)
        {
            LogCapture log;
            const K vertex = CoveringVertexKey(key);
            ASSERT_EQ(G::GetGenericVertexProgramSource(vertex)[0], 0);
            ASSERT_TRUE(device.CreateGenericVertexProgram(vertex)) << Hex(vertex);
            EXPECT_TRUE(device.CreateGenericFragmentProgram(key)) << Hex(key);
            EXPECT_TRUE(device.LinkGenericProgram(LinkedProgramKey{vertex, key}))
                << Hex(key) << ": " << (log.Entries().empty() ? "" : log.Entries().back().text);
        }
}

TEST(GFXDeviceGenericSources, ComputeTheirOwnFormulas)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    // The normal points along +z, so a light direction of (0, 0, 1) gives a cosine of 1 and the
    // light colour enters in full. The alpha of 0.5 must not show up in any result below.
    const std::string fixed = FixedVaryings("    vColor = vec4(0.2, 0.3, 0.4, 0.5);\n    vNormal = vec4(0.0, 0.0, 1.0, 0.0);\n"
                                            "    vFogCoord = 0.0;\n");
    // No lights, no texture: rgb is vColor doubled, alpha the material's alone; with specular
    // the same source.
    for (K key : {K(0x100), K(0x20100)})
    {
        // Red is 0.2 * 2 = 0.4, green 0.3 * 2 = 0.6 and blue 0.4 * 2 = 0.8, while alpha is the
        // 0.75 set here.
        Pixel p = Draw(fixed.c_str(), G::GetGenericFragmentProgramSource(key),
                       [](GLuint pr) { Set(pr, "uFPAlphaParams", 0, 0, 0, 0.75f); });
        ExpectNear(p, 0.4f, 0.6f, 0.8f, 0.75f, Hex(key));
    }
    // One directional light: the light sum is clamped before it is doubled.
    Pixel p = Draw(fixed.c_str(), G::GetGenericFragmentProgramSource(0x0000000100000100), [](GLuint pr) {
        Set(pr, "uFPAlphaParams", 0, 0, 0, 1);
        Set(pr, "uFPLight0Color", 0.1f, 0.9f, 0.25f, 1);
        Set(pr, "uFPLight0Dir", 0, 0, 1, 0);
    });
    // Red is (0.2 + 0.1) * 2 = 0.6. Green sums to 1.2 and blue to 0.65, which doubles to 1.3, so
    // both end at 1.
    ExpectNear(p, 0.6f, 1.0f, 1.0f, 1.0f, "directional light");
}

TEST(GFXDeviceGenericSources, DirectionalVertexSourceLeavesSpecularToItsKeyAndDistanceFogWritesClipW)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    const char* fragment = "varying lowp vec4 vColor;\nvoid main() { gl_FragColor = vColor; }\n";
    auto lit = [](float specular) {
        // Captures the value by copy because the returned function outlives the parameter of the
        // outer lambda.
        return [specular](GLuint pr) {
            // Identity rows leave positions and normals unchanged, so the quad fills the viewport
            // and the normal stays (0, 0, 1).
            Set(pr, "uVPModelViewProjRow0", 1, 0, 0, 0);
            Set(pr, "uVPModelViewProjRow1", 0, 1, 0, 0);
            Set(pr, "uVPModelViewProjRow2", 0, 0, 1, 0);
            Set(pr, "uVPModelViewProjRow3", 0, 0, 0, 1);
            Set(pr, "uVPModelViewITRow0", 1, 0, 0, 0);
            Set(pr, "uVPModelViewITRow1", 0, 1, 0, 0);
            Set(pr, "uVPModelViewITRow2", 0, 0, 1, 0);
            // The light direction and half vector both equal the normal, so both cosines are 1,
            // and 1 to the power of 8 is still 1. The sums can then be read straight from the
            // colours.
            Set(pr, "uVPEmissive", 0.1f, 0.1f, 0.1f, 0);
            Set(pr, "uVPLight0Color", 0.5f, 0.25f, 0, 0);
            Set(pr, "uVPLight0Dir", 0, 0, 1, 0);
            Set(pr, "uVPLight0Half", 0, 0, 1, 0);
            Set(pr, "uVPSpecular", specular, specular, specular, 0);
            Set(pr, "uVPShininess", 8, 0, 0, 0);
            glVertexAttrib3f(1, 0, 0, 1);
        };
    };
    // The normal comes from a constant attribute value at location 1.
    auto draw = [&](const std::string& vertex, float specular) {
        // Separate from the shared Draw because aNormal must also be bound, to location 1, before
        // the link.
        GLuint program = glCreateProgram();
        GLuint vs = Compile(GL_VERTEX_SHADER, vertex.c_str()), fs = Compile(GL_FRAGMENT_SHADER, fragment);
        glAttachShader(program, vs);
        glAttachShader(program, fs);
        glBindAttribLocation(program, 0, "aPosition");
        glBindAttribLocation(program, 1, "aNormal");
        glLinkProgram(program);
        glUseProgram(program);
        lit(specular)(program);
        const float quad[] = {-1, -1, 0, 1, 1, -1, 0, 1, -1, 1, 0, 1, 1, 1, 0, 1};
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        // GL uses the constant from glVertexAttrib3f only while the array of that location is
        // disabled.
        glDisableVertexAttribArray(1);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 0, quad);
        ResetState();
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        unsigned char p[4] = {};
        glReadPixels(4, 4, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        glUseProgram(0);
        glDeleteProgram(program);
        glDeleteShader(vs);
        glDeleteShader(fs);
        return Pixel{p[0], p[1], p[2], p[3]};
    };
    // The key without the vertex specular bit is drawn only with a black specular colour: its
    // source adds no highlight, whatever the colour. The key with the bit has no hand-written
    // source; its generated program adds the highlight.
    const std::string withoutSpecular = G::GetGenericVertexProgramSource(0x8);
    // Emissive plus light: 0.1 + 0.5 = 0.6, 0.1 + 0.25 = 0.35 and 0.1 + 0 = 0.1.
    ExpectNear(draw(withoutSpecular, 0), 0.6f, 0.35f, 0.1f, 1, "no specular colour");
    ExpectNear(draw(withoutSpecular, 0.25f), 0.6f, 0.35f, 0.1f, 1, "no specular term");
    EXPECT_EQ(withoutSpecular.find("pow("), std::string::npos);
    const K withBit = K(0x8) | K(1) << 27;
    ASSERT_EQ(G::GetGenericVertexProgramSource(withBit)[0], 0);
    const char* text = G::BuildGenericVertexProgramText(&mesa.Device(), withBit);
    ASSERT_TRUE(text && text[0]);
    const std::string generated = G::TranslateProgramText(text, withBit);
    ASSERT_FALSE(generated.empty());
    // Each channel is 0.25 above the unlit-highlight result. Blue rises from 0.1 to 0.35 although
    // the light has no blue, so the highlight is not multiplied by the light colour.
    ExpectNear(draw(generated, 0.25f), 0.85f, 0.6f, 0.35f, 1, "specular colour, vertex specular key");

    // Distance fog: vFogCoord is the clip w itself (2 here), without an offset or a clamp.
    const char* fogShown = "precision mediump float;\nvarying float vFogCoord;\nvoid main() { gl_FragColor = vec4(vFogCoord * 0.25, 0.0, 0.0, 1.0); }\n";
    for (K key : {K(0x1000000), K(0x1400000), K(0x5000000), K(0x5000008)})
    {
        // The last row makes clip w 2, which also halves the quad to pixels 2 to 6 of the
        // viewport. The pixel read at 4, 4 is still covered.
        Pixel p = Draw(G::GetGenericVertexProgramSource(key), fogShown, [](GLuint pr) {
            Set(pr, "uVPModelViewProjRow0", 1, 0, 0, 0);
            Set(pr, "uVPModelViewProjRow1", 0, 1, 0, 0);
            Set(pr, "uVPModelViewProjRow2", 0, 0, 1, 0);
            Set(pr, "uVPModelViewProjRow3", 0, 0, 0, 2);
        });
        // 2 * 0.25 = 0.5, or about 128. The shader scales the value down because a colour above 1
        // would be clamped and hide the real w.
        EXPECT_NEAR(p.r, 128, 2) << Hex(key);
    }
}

namespace
{
// Draws a fragment source behind a vertex source with fixed varyings, 1 x 1 textures of
// distinct colours on units 0 to 3 and one set of uniform values, and returns the centre.
Pixel DrawLit(const char* fragment, bool projective = false, float alpha = 0.9f)
{
    // vNormal has length 1 (0.36 + 0.64). With the uniforms below, its cosine is 1 to light 0 and
    // 0.8 * 0.8 = 0.64 to light 1, so the two lights contribute differently.
    static const std::string vertex = FixedVaryings(
        "    vColor = vec4(0.2, 0.15, 0.1, 0.6);\n"
        "    vNormal = vec4(0.0, 0.6, 0.8, 0.0);\n"
        "    vFogCoord = 0.5;\n");
    std::string withAll = vertex;
    // The varyings the fixed vertex source adds for sources that read them.
    const std::string coord = projective ? "vec4" : "vec2";
    // Both forms name the same point, as 0.25 / 0.5 = 0.5. The flag must match the fragment
    // source, whose vTexCoord type has to equal the one declared here for the link to succeed.
    const std::string value = projective ? "vec4(0.25, 0.25, 0.0, 0.5)" : "vec2(0.5)";
    withAll.insert(withAll.find("void main"), "varying vec4 vEyePos;\nvarying vec4 vTangent;\n");
    std::string coords;
    for (int u = 0; u < 4; ++u)
    {
        withAll.insert(withAll.find("void main"), "varying highp " + coord + " vTexCoord" + std::to_string(u) + ";\n");
        coords += "    vTexCoord" + std::to_string(u) + " = " + value + ";\n";
    }
    // Inserted before the last closing brace, which ends main.
    withAll.insert(withAll.rfind("}"), "    vEyePos = vec4(0.5, -0.25, -2.0, 1.0);\n    vTangent = vec4(1.0, 0.0, 0.0, 1.0);\n" + coords);
    const uint32_t colors[4] = {0x80a0c0ff, 0x604020c0, 0x8080ff80, 0xc0c0c0ff};
    GLuint textures[4];
    glGenTextures(4, textures);
    for (int u = 0; u < 4; ++u)
    {
        // Taken apart by shifts, so the bytes are red, green, blue, alpha on any byte order:
        // 0x80a0c0ff gives 128, 160, 192, 255.
        const unsigned char texel[4] = {uint8_t(colors[u] >> 24), uint8_t(colors[u] >> 16), uint8_t(colors[u] >> 8),
                                        uint8_t(colors[u])};
        glActiveTexture(GL_TEXTURE0 + u);
        glBindTexture(GL_TEXTURE_2D, textures[u]);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }
    // One set of values serves all sources, since those that a program does not use are ignored by
    // GL.
    Pixel p = Draw(withAll.c_str(), fragment, [alpha](GLuint pr) {
        for (int u = 0; u < 4; ++u)
        {
            const std::string name = "uFPTexture" + std::to_string(u);
            glUniform1i(glGetUniformLocation(pr, name.c_str()), u);
        }
        Set(pr, "uFPAlphaParams", 0.1f, 0, 0, alpha);
        Set(pr, "uFPFogParams", 0.3f, 0.5f, 0.7f, 1.0f);
        Set(pr, "uFPSpecular", 0.1f, 0.05f, 0.0f, 4.0f);
        Set(pr, "uFPLight0Color", 0.15f, 0.1f, 0.05f, 0);
        Set(pr, "uFPLight0Dir", 0, 0.6f, 0.8f, 0);
        Set(pr, "uFPLight0Half", 0, 0, 1, 0);
        Set(pr, "uFPLight0Pos", 0.5f, 1.0f, -1.0f, 0.25f);
        Set(pr, "uFPLight1Color", 0.1f, 0.05f, 0.1f, 0);
        Set(pr, "uFPLight1Dir", 0.6f, 0, 0.8f, 0);
        Set(pr, "uFPLight1Half", 0.6f, 0, 0.8f, 0);
        Set(pr, "uFPLight1Pos", -0.5f, 0.0f, -1.0f, 0.3f);
    });
    // Draw has already read the pixel back, so the textures are no longer needed.
    glDeleteTextures(4, textures);
    glActiveTexture(GL_TEXTURE0);
    return p;
}
}

TEST(GFXDeviceGenericSources, AgreeWithTheGeneratedProgramOfTheirKey)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    GFXDevice& device = mesa.Device();
    // Keys where the hand-written source and the generated text compute the same colour.
    const K keys[] = {0x0000000000000101, 0x0000000000000102, 0x0000000000000302, 0x0000000000000141,
                      0x0000000000000501, 0x0000000040000101, 0x0000000100000101, 0x0000000100020101,
                      0x0000000200000100, 0x0000000300020101, 0x0000000000000303, 0x0000000800000100,
                      0x0000000800020101, 0x0000080800000101, 0x0000001000000100, 0x0000808000000101,
                      0x0000808140020302, 0x0000000100008101, 0x000000010002c101, 0x0000000300028101,
                      0x0000000000200300};
    for (K key : keys)
    {
        const char* text = G::BuildGenericFragmentProgramText(&device, key);
        ASSERT_TRUE(text && text[0]) << Hex(key);
        const std::string generated = G::TranslateProgramText(text, key);
        ASSERT_FALSE(generated.empty()) << Hex(key);
        const Pixel hand = DrawLit(G::GetGenericFragmentProgramSource(key));
        const Pixel gen  = DrawLit(generated.c_str());
        // The generated program supplies the expected colour, and both sides went through the same
        // DrawLit inputs. Its text is added to the message to show which formula was expected.
        ExpectNear(hand, gen.r / 255.0f, gen.g / 255.0f, gen.b / 255.0f, gen.a / 255.0f, Hex(key) + "\n" + generated);
    }
}

TEST(GFXDeviceGenericSources, ProjectedAndLightmapSourcesFollowTheirOwnFormulas)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    // The fixed inputs of DrawLit: vColor, the texels of units 0 and 1, the fog.
    const float c[3] = {0.2f, 0.15f, 0.1f};
    const float t0[4] = {128 / 255.f, 160 / 255.f, 192 / 255.f, 1}, t1[4] = {96 / 255.f, 64 / 255.f, 32 / 255.f, 192 / 255.f};
    // DrawLit writes 0.5 to vFogCoord, so the factor is 2 to the power of -0.5, about 0.707: that
    // share of the surface colour stays and the rest is fog.
    const float fog[3] = {0.3f, 0.5f, 0.7f}, fogFactor = std::exp2(-0.5f);

    // Mode 8 projected, with and without the alpha test: colour by map 0, alpha by map 1's red.
    for (K key : {K(0x0000000000100108), K(0x0000000040100108)})
        ExpectNear(DrawLit(G::GetGenericFragmentProgramSource(key), true), c[0] * t0[0] * 2, c[1] * t0[1] * 2,
                   c[2] * t0[2] * 2, t1[0] * t0[3] * 0.9f, Hex(key));

    // Mode 9 projected: map 1 shows through by the product of the alphas, and fog follows for
    // the two keys that share the fogged source.
    const float a = t1[3] * t0[3] * 0.9f;
    float mode9[3];
    // For red, map 0 gives 0.2 * 0.502 * 2 = 0.201, map 1 is 0.376 and a is 0.753 * 0.9 = 0.678,
    // so the result is 0.376 + (0.201 - 0.376) * 0.678 = 0.257.
    for (int i = 0; i < 3; ++i) mode9[i] = t1[i] + (std::fmin(c[i] * t0[i] * 2, 1) - t1[i]) * a;
    for (K key : {K(0x0000000000100109), K(0x0000000040100109)})
        ExpectNear(DrawLit(G::GetGenericFragmentProgramSource(key), true), mode9[0], mode9[1], mode9[2], a, Hex(key));
    for (K key : {K(0x0000000000100309), K(0x0000000040100308)})
    {
        float f[3];
        // Continuing with red: 0.3 + (0.257 - 0.3) * 0.707 = 0.27. Alpha is not fogged and stays
        // at a.
        for (int i = 0; i < 3; ++i) f[i] = fog[i] + (mode9[i] - fog[i]) * fogFactor;
        ExpectNear(DrawLit(G::GetGenericFragmentProgramSource(key), true), f[0], f[1], f[2], a, Hex(key));
        // An alpha of 0 discards (the transparent black drawn first stays); the alpha reference
        // (0.1 here) does not, whatever the key says.
        DrawLit("precision lowp float;\nvoid main() { gl_FragColor = vec4(0.0); }\n");
        ExpectNear(DrawLit(G::GetGenericFragmentProgramSource(key), true, 0.0f), 0, 0, 0, 0, Hex(key) + " discards");
        // The resulting alpha is 0.753 * 0.1 = 0.075, below the reference of 0.1, and the pixel is
        // still drawn with the full blend and fog formula.
        ExpectNear(DrawLit(G::GetGenericFragmentProgramSource(key), true, 0.1f), fog[0] + (t1[0] + (std::fmin(c[0] * t0[0] * 2, 1) - t1[0]) * t1[3] * 0.1f - fog[0]) * fogFactor,
                   fog[1] + (t1[1] + (std::fmin(c[1] * t0[1] * 2, 1) - t1[1]) * t1[3] * 0.1f - fog[1]) * fogFactor,
                   fog[2] + (t1[2] + (std::fmin(c[2] * t0[2] * 2, 1) - t1[2]) * t1[3] * 0.1f - fog[2]) * fogFactor,
                   t1[3] * 0.1f, Hex(key) + " at the reference");
    }

    // Lightmap (unit 0) alone: twice the lightmap plus vColor, clamped.
    ExpectNear(DrawLit(G::GetGenericFragmentProgramSource(0x0000000000200100)), std::fmin(2 * t0[0] + c[0], 1),
               std::fmin(2 * t0[1] + c[1], 1), std::fmin(2 * t0[2] + c[2], 1), 0.9f, "lightmap only");
    // Lightmap and one effect map (unit 1): the light sum is clamped before the doubling.
    ExpectNear(DrawLit(G::GetGenericFragmentProgramSource(0x0000000000200101)), t1[0] * std::fmin(c[0] + t0[0], 1) * 2,
               t1[1] * std::fmin(c[1] + t0[1], 1) * 2, t1[2] * std::fmin(c[2] + t0[2], 1) * 2, t1[3] * 0.9f,
               "lightmap and map");
    // Mode 7: map 0 times min(map 1 + map 0, 1) times vColor doubled.
    ExpectNear(DrawLit(G::GetGenericFragmentProgramSource(0x0000000000000107)),
               t0[0] * std::fmin(t1[0] + t0[0], 1) * c[0] * 2, t0[1] * std::fmin(t1[1] + t0[1], 1) * c[1] * 2,
               t0[2] * std::fmin(t1[2] + t0[2], 1) * c[2] * 2, t0[3] * 0.9f, "mode 7");
}
