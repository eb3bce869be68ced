/*
 * Checks the built-in "special" shader programs of the GLES2 device, from looking up their text by
 * key to the pixels they draw. The key sets at the top sort keys by expected outcome, and the
 * tests compare lookups, creation results, cache records, log output and dump files against them.
 * Each test starts its own MesaDevice, so its caches hold only what that test created. The later
 * tests build on the earlier stages: compiling alone, then linking in pairs, then repeated binds
 * of failing pairs. For the pixel test, QuadDrawer collects a case's textures and constants, and
 * its Draw call binds the pair, uploads them, draws a full-screen quad and returns one pixel.
 */
#include <gtest/gtest.h>
#include <GLES2/gl2.h>
#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES2/GFXDeviceGLES2.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "support/LogCapture.h"
#include "support/MesaDevice.h"
#include "support/ScopedDataPath.h"
#include "support/TempDir.h"

namespace
{
typedef GFXDeviceGLES2   G;
typedef GFXDeviceContext C;

std::string Compiled(GFXDevice& device) { return device.GetCompiledProgramList().Chars(); }
std::string Failed(GFXDevice& device) { return device.GetFailedProgramList().Chars(); }

// Prints the key as two 32-bit halves, so no 64-bit format specifier is needed; 43 gives
// "0x000000000000002b". The sweep test builds both the expected warning and the dump file name
// from this text, so the zero padding and lower case matter.
std::string Hex(ProgramKey key)
{
    char text[32];
    std::snprintf(text, sizeof(text), "0x%08x%08x", unsigned(key >> 32), unsigned(key));
    return text;
}

bool Exists(const std::string& path)
{
    struct stat s;
    return stat(path.c_str(), &s) == 0;
}

// Special vertex keys with a hand-written source, and those with a stored text.
const std::set<uint32_t> kHandWrittenVertex = {0,  1,  2,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                               16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 52, 53, 58, 59};
// Membership means that a text exists, not that it compiles: 55 is listed here although its shader
// is rejected. The two vertex sets must stay disjoint, because the lookup test expects one or the
// other for a key.
const std::set<uint32_t> kStoredVertex      = {3, 4, 54, 55};

// Special fragment keys: stored texts the translation refuses, rectangle readers, the two
// stored texts that read components their coordinates lack, and keys without any program.
const std::set<ProgramKey> kRefusedFragment   = {4, 5, 9, 39, 56, 0x10042, 0x10050};
// These fail later than the refused keys: their text is translated and dumped, and then the shader
// compiler rejects it. The sweep test tells the two groups apart by the dump file and the compile
// error.
const std::set<ProgramKey> kRectangleFragment = {0x1002D, 0x10039, 0x1003A, 0x1004C};
const std::set<ProgramKey> kBadStoredFragment = {14, 25};
const std::set<ProgramKey> kNoProgramFragment = {10, 16, 17, 19, 20, 27, 28, 30, 31, 35, 46, 51, 52,
                                                 53, 54, 62, 63, 64, 73, 74, 75, 79};
// For these keys the text lookup returns null instead of an empty string. Creation treats them
// like the keys without a program: it returns false, leaves no record and logs nothing.
const std::set<ProgramKey> kCapabilityFragment = {22, 23, 33, 34, 36, 59, 77, 78};

// The six keys after the run from 0 to 92 are low keys with bit 16 set, for example 0x1002D is
// 0x10000 plus 45. A key from this list that is in none of the fragment sets is expected to
// compile, so a new key that does not compile must also be added to a set.
std::vector<ProgramKey> AllFragmentKeys()
{
    std::vector<ProgramKey> keys;
    for (ProgramKey k = 0; k <= 92; ++k) keys.push_back(k);
    for (ProgramKey k : {0x1002D, 0x10039, 0x1003A, 0x10042, 0x1004C, 0x10050}) keys.push_back(k);
    return keys;
}
}

TEST(GFXDeviceSpecialPrograms, LookupsCompareTheWholeKey)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    GFXDevice* device = &mesa.Device();

    // Vertex keys: a hand-written source or a stored text, never both.
    for (uint32_t k = 0; k < 64; ++k)
    {
        // Comparing two booleans checks both directions: a listed key must have a non-empty source
        // and an unlisted one must have none. The loop runs past 59, the highest key in the sets,
        // so 60 to 63 must come back empty.
        EXPECT_EQ(G::GetSpecialVertexProgramSource(k)[0] != 0, kHandWrittenVertex.count(k) == 1) << k;
        EXPECT_EQ(G::GetSpecialVertexProgramText(k)[0] != 0, kStoredVertex.count(k) == 1) << k;
    }
    // The low halves used below name programs that exist. A lookup that cut the key to 32 bits
    // would find them, so the empty results show that the upper half takes part in the comparison.
    for (ProgramKey high : {ProgramKey(1) << 32, ProgramKey(0x80000000) << 32})
    {
        EXPECT_STREQ(G::GetSpecialVertexProgramSource(high | 9), "");
        EXPECT_STREQ(G::GetSpecialVertexProgramText(high | 3), "");
        EXPECT_STREQ(G::GetSpecialFragmentProgramSource(high | 43), "");
        EXPECT_STREQ(G::GetSpecialFragmentProgramText(device, high | 57), "");
        EXPECT_STREQ(G::GetSpecialFragmentProgramText(device, high | 0x1002D), "");
    }
    for (ProgramKey k : {ProgramKey(60), ProgramKey(153), ProgramKey(0xFFFFFFFF)})
    {
        EXPECT_STREQ(G::GetSpecialVertexProgramSource(k), "");
        EXPECT_STREQ(G::GetSpecialVertexProgramText(k), "");
    }
    // 93 is one past the last key with a source, and 0x1002D has a stored text but no hand-written
    // source.
    for (ProgramKey k : {ProgramKey(93), ProgramKey(0x1002D), ProgramKey(0xFFFFFFFF)})
        EXPECT_STREQ(G::GetSpecialFragmentProgramSource(k), "");
    EXPECT_STRNE(G::GetSpecialFragmentProgramSource(92), "");

    // Fragment texts: the stored ones, the rectangle variants with a text, none for the
    // capability keys, the empty text for keys that name nothing.
    for (ProgramKey k : {4, 5, 9, 14, 25, 39, 56, 57, 58, 76, 0x1002D, 0x10039, 0x1003A, 0x10042, 0x1004C, 0x10050})
    {
        const char* text = G::GetSpecialFragmentProgramText(device, k);
        // The lookup can return null for some keys, so this has to stop the test before strncmp
        // reads the pointer.
        ASSERT_NE(text, nullptr) << Hex(k);
        EXPECT_EQ(std::strncmp(text, "!!ARBfp1.0", 10), 0) << Hex(k);
        EXPECT_STREQ(G::GetSpecialFragmentProgramSource(k), "") << Hex(k);
    }
    EXPECT_NE(std::strstr(G::GetSpecialFragmentProgramText(device, 0x10039), "RECT"), nullptr);
    for (ProgramKey k : {22, 23, 33, 34, 36, 59, 77, 78, 0x10000, 0x10009, 0x1000B, 0x10025, 0x1004E, 0x20008,
                         0x3000A})
        EXPECT_EQ(G::GetSpecialFragmentProgramText(device, k), nullptr) << Hex(k);
    // Empty is not the same as null here: 0x1000A gives an empty text while 0x1000B above gives
    // null. Key 43 is in this list although it binds in other tests, because its program does not
    // come from a stored text.
    for (ProgramKey k : {0, 10, 43, 93, 0x1000A, 0x10041, 0x2000A, 0x40000})
        EXPECT_STREQ(G::GetSpecialFragmentProgramText(device, k), "") << Hex(k);
}

TEST(GFXDeviceSpecialPrograms, KeysWithoutAProgramChangeNothing)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    GFXDevice& device = mesa.Device();
    // Puts one record into each of the three caches. The counts of one at the end then show that
    // the failing requests neither added a record nor removed these.
    ASSERT_TRUE(device.BindSpecialProgram(9, 43));

    // The shift binds tighter than the or, so the last key is 9 with bit 32 set. Program 9 is
    // already cached at this point, so a cache lookup that dropped the upper half would wrongly
    // succeed.
    std::vector<ProgramKey> vertex = {56, 57, 60, 61, 200, ProgramKey(1) << 32 | 9};
    for (ProgramKey k = 26; k <= 51; ++k) vertex.push_back(k);
    std::vector<ProgramKey> fragment(kNoProgramFragment.begin(), kNoProgramFragment.end());
    fragment.insert(fragment.end(), kCapabilityFragment.begin(), kCapabilityFragment.end());
    for (ProgramKey k : {93, 94, 0x10000, 0x1004E, 0x30008, 0x10041}) fragment.push_back(k);
    fragment.push_back(ProgramKey(1) << 32 | 43);

    // 0x1004E fails before any text is assembled: the generated-text buffer keeps its marker.
    char* textBuffer = const_cast<char*>(G::BuildGenericVertexProgramText(&device, 0));
    // The marker is written straight into the buffer behind the returned pointer and needs seven
    // bytes with its terminator. The pointer is kept and read again after the failing requests, so
    // no other generated text may be built in between.
    ASSERT_NE(textBuffer, nullptr);
    std::strcpy(textBuffer, "marker");

    // Starts after the good bind and the text generation, so the final check for an empty log
    // covers only the failing requests.
    LogCapture log;
    for (int round = 0; round < 2; ++round) // the next use tries again, as quietly
    {
        for (ProgramKey k : vertex) EXPECT_FALSE(device.CreateSpecialVertexProgram(k)) << Hex(k);
        for (ProgramKey k : fragment) EXPECT_FALSE(device.CreateSpecialFragmentProgram(k)) << Hex(k);
        // One bad stage at a time: first a missing fragment program beside a good vertex program,
        // then the reverse.
        EXPECT_FALSE(device.BindSpecialProgram(9, 0x1004E));
        EXPECT_FALSE(device.BindSpecialProgram(30, 43));
    }
    EXPECT_STREQ(textBuffer, "marker");
    EXPECT_EQ(device.GetVertexProgramCache(true).GetCount(), 1u);
    EXPECT_EQ(device.GetFragmentProgramCache(true).GetCount(), 1u);
    EXPECT_EQ(device.GetLinkedProgramCache(true).GetCount(), 1u);
    EXPECT_EQ(Failed(device), "");
    // The list names the vertex program first and writes keys as sixteen hex digits, so 43 appears
    // as 2b.
    EXPECT_EQ(Compiled(device), "S0000000000000009.vps S000000000000002b.fps");
    EXPECT_TRUE(log.Entries().empty());
}

TEST(GFXDeviceSpecialPrograms, EveryVertexProgramCompilesExceptStoredFiftyFive)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    GFXDevice& device = mesa.Device();
    for (uint32_t k = 0; k < 60; ++k)
    {
        const bool exists = kHandWrittenVertex.count(k) || kStoredVertex.count(k);
        LogCapture log;
        const bool created = device.CreateSpecialVertexProgram(k);
        const VertexProgramRecord* record = device.GetVertexProgramCache(true).Get(k);
        // A key without a program leaves no record at all, whereas a program that fails to compile
        // leaves one marked kProgramFailed. That difference decides whether a later request looks
        // again or reuses the failure.
        if (!exists)
        {
            EXPECT_FALSE(created) << k;
            EXPECT_EQ(record, nullptr) << k;
        }
        else if (k == 55)
        {
            // vTexCoord1 is declared with two components for this key; the text writes four.
            EXPECT_FALSE(created);
            ASSERT_NE(record, nullptr);
            EXPECT_EQ(record->shader, kProgramFailed);
            EXPECT_TRUE(log.ContainsSubstring("Error compiling vertex shader"));
        }
        else
        {
            EXPECT_TRUE(created) << k;
            ASSERT_NE(record, nullptr) << k;
            EXPECT_GT(record->shader, 0) << k;
            EXPECT_FALSE(log.ContainsSubstring("Error compiling")) << k;
        }
    }
    // 55 is 0x37. This also proves that no other vertex key in the sweep was listed as failed.
    EXPECT_EQ(Failed(device), "S0000000000000037.vps");
}

TEST(GFXDeviceSpecialPrograms, FragmentSweepCompilesAllButTheRefusedAndBrokenTexts)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    GFXDevice& device = mesa.Device();
    TempDir dir;
    // Program dumps are written to the Shaders folder under this path, where the loop looks for
    // them. The path object is declared after the directory and so is destroyed before it.
    ScopedDataPath path(dir.Path() + "/");
    device.SetDumpPrograms(1);

    for (ProgramKey k : AllFragmentKeys())
    {
        // A fresh capture for each key ties every message to the program that caused it.
        LogCapture log;
        const bool created = device.CreateSpecialFragmentProgram(k);
        const FragmentProgramRecord* record = device.GetFragmentProgramCache(true).Get(k);
        // Dropping the "0x" leaves the sixteen digits of the file name, so key 43 is expected at
        // Shaders/S000000000000002b.fps.
        const std::string dump = dir.File("Shaders/S" + Hex(k).substr(2) + ".fps");
        const std::string warning = "Could not create special fragment program : " + Hex(k);
        if (kNoProgramFragment.count(k) || kCapabilityFragment.count(k))
        {
            EXPECT_FALSE(created) << Hex(k);
            EXPECT_EQ(record, nullptr) << Hex(k);
            EXPECT_TRUE(log.Entries().empty()) << Hex(k);
            continue;
        }
        // A refused text never reaches the shader compiler. It leaves a failed record and the
        // warning, but neither a compile error nor a dump file.
        if (kRefusedFragment.count(k))
        {
            EXPECT_FALSE(created) << Hex(k);
            ASSERT_NE(record, nullptr) << Hex(k);
            EXPECT_EQ(record->shader, kProgramFailed) << Hex(k);
            EXPECT_TRUE(log.Contains(warning)) << Hex(k);
            EXPECT_FALSE(log.ContainsSubstring("Error compiling")) << Hex(k);
            EXPECT_FALSE(Exists(dump)) << Hex(k);
            continue;
        }
        if (kRectangleFragment.count(k) || kBadStoredFragment.count(k))
        {
            EXPECT_FALSE(created) << Hex(k);
            ASSERT_NE(record, nullptr) << Hex(k);
            EXPECT_EQ(record->shader, kProgramFailed) << Hex(k);
            EXPECT_TRUE(log.ContainsSubstring("Error compiling fragment shader")) << Hex(k);
            EXPECT_TRUE(log.Contains(warning)) << Hex(k);
            EXPECT_TRUE(Exists(dump)) << Hex(k); // dumped before compiling
            continue;
        }
        // Keys that are in none of the sets end up here and must compile.
        EXPECT_TRUE(created) << Hex(k);
        ASSERT_NE(record, nullptr) << Hex(k);
        EXPECT_GT(record->shader, 0) << Hex(k);
        EXPECT_TRUE(Exists(dump)) << Hex(k);
        EXPECT_FALSE(log.ContainsSubstring("Error compiling")) << Hex(k) << ": "
                                                               << (log.Entries().empty() ? "" : log.Entries()[0].text);
    }
    device.SetDumpPrograms(0);
}

TEST(GFXDeviceSpecialPrograms, EveryCompiledFragmentProgramLinksWithItsVertexProgram)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    GFXDevice& device = mesa.Device();
    struct Pair { ProgramKey vertex, fragment; };
    const Pair pairs[] = {
        // The callers' pairs.
        {9, 43}, {7, 40}, {7, 55}, {52, 41}, {0, 44}, {5, 65}, {6, 45}, {3, 38}, {1, 3}, {2, 3},
        {58, 1}, {58, 2}, {58, 6}, {58, 8}, {58, 11}, {58, 57}, {58, 58}, {58, 60}, {58, 66},
        {59, 41}, {53, 61}, {8, 80}, {8, 12},
        // Shadow receivers: one map with and without normals, cascades of 2 to 4 maps.
        {10, 13}, {11, 24}, {10, 67}, {11, 68}, {10, 81}, {11, 82}, {10, 87}, {11, 88},
        {10, 47}, {10, 48}, {11, 49}, {11, 50}, {10, 69}, {10, 70}, {11, 71}, {11, 72},
        {10, 83}, {10, 84}, {11, 85}, {11, 86}, {10, 89}, {10, 90}, {11, 91}, {11, 92},
        {12, 15}, {13, 26}, {14, 18}, {15, 29}, {16, 21}, {17, 32},
        {18, 13}, {19, 13}, {20, 13}, {21, 13}, {22, 24}, {23, 24}, {24, 24}, {25, 24},
        // The remaining programs.
        {58, 0}, {58, 7}, {58, 37}, {58, 76}, {52, 42},
        {4, 38}, {54, 43}, {17, 81}, {15, 13}, {13, 13},
    };
    std::set<ProgramKey> linkedFragments;
    for (const Pair& p : pairs)
    {
        LogCapture log;
        EXPECT_TRUE(device.BindSpecialProgram(p.vertex, p.fragment))
            << p.vertex << " with " << p.fragment << ": " << (log.Entries().empty() ? "" : log.Entries().back().text);
        // The key is added even when the bind failed, because that failure is already reported
        // above. The loop below asks only whether the table mentions a program.
        linkedFragments.insert(p.fragment);
    }
    // Every fragment program that compiles is in the table.
    for (ProgramKey k : AllFragmentKeys())
    {
        const FragmentProgramRecord* record = device.GetFragmentProgramCache(true).Get(k);
        if (record && record->shader > 0) { EXPECT_TRUE(linkedFragments.count(k)) << Hex(k); }
        // A missing record means that no pair used this key, so it is created now; success reveals
        // a working program that the table leaves out. The record test comes first so that keys
        // already tried are not created again.
        if (!record && device.CreateSpecialFragmentProgram(k)) ADD_FAILURE() << Hex(k) << " compiles but is not linked";
    }
}

TEST(GFXDeviceSpecialPrograms, FailingProgramsAreTriedOnceAndBindQuietly)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    GFXDevice& device = mesa.Device();
    GFXDeviceContext* context = GFXDeviceContext::GetCurrent();
    ASSERT_TRUE(device.BindSpecialProgram(9, 43));

    // The last case fails in its vertex stage, and the loop then reads the cached record of
    // fragment 58 without a null check. Creating it here guarantees that the record exists.
    ASSERT_TRUE(device.CreateSpecialFragmentProgram(58));
    struct Case { ProgramKey vertex, fragment; };
    // The cases cover the different ways to fail: two stored texts and a rectangle reader that do
    // not compile, a text the translation refuses, and a vertex program that does not compile.
    for (const Case& c : {Case{11, 25}, Case{10, 14}, Case{58, 0x1003A}, Case{58, 9}, Case{55, 58}})
    {
        const bool vertexFails = c.vertex == 55;
        // The previous case ended with the linked slot cleared. Binding the good pair again gives
        // the first failing bind a linked program that it must leave alone.
        ASSERT_TRUE(device.BindSpecialProgram(9, 43));
        const uint32_t linked = context->GetBoundProgram();
        {
            // The first bind reports the failure and clears the slot of the failing stage; the
            // linked slot is not reached.
            LogCapture log;
            EXPECT_FALSE(device.BindSpecialProgram(c.vertex, c.fragment)) << c.fragment;
            EXPECT_TRUE(log.ContainsSubstring(vertexFails ? "Error compiling vertex shader"
                                                           : "Could not create special fragment program"))
                << c.fragment;
            EXPECT_EQ(vertexFails ? context->GetVertexProgramShader() : context->GetFragmentProgramShader(), 0);
            EXPECT_EQ(context->GetBoundProgram(), linked) << c.fragment;
        }
        // Later binds copy the failed record, are refused at the link and clear the linked
        // slot, without a word.
        LogCapture log;
        EXPECT_FALSE(device.BindSpecialProgram(c.vertex, c.fragment));
        EXPECT_TRUE(log.Entries().empty()) << c.fragment;
        EXPECT_EQ(context->GetBoundProgram(), 0u);
        // Both stages are copied from their records, so the working stage has its real shader in
        // the slot while the failing one has the failure marker.
        EXPECT_EQ(context->GetVertexProgramShader(), device.GetVertexProgramCache(true).Get(c.vertex)->shader);
        EXPECT_EQ(context->GetFragmentProgramShader(), device.GetFragmentProgramCache(true).Get(c.fragment)->shader);
        EXPECT_EQ((vertexFails ? context->GetVertexProgramShader() : context->GetFragmentProgramShader()),
                  kProgramFailed);
    }
    EXPECT_TRUE(device.BindSpecialProgram(9, 43));
}

TEST(GFXDeviceSpecialPrograms, AProgramListCreatesBothNamedPrograms)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    GFXDevice& device = mesa.Device();
    // Written in the same form and order as the device's own list of compiled programs, so the two
    // strings can be compared directly.
    const std::string list = "G0000000000000001.vps S0000000000000003.fps";
    device.CompileProgramList(list.c_str(), uint32_t(list.size()));
    EXPECT_EQ(Compiled(device), list);
    // Loading a list creates the single programs but links nothing, so both linked caches stay
    // empty.
    EXPECT_EQ(device.GetLinkedProgramCache(true).GetCount(), 0u);
    EXPECT_EQ(device.GetLinkedProgramCache(false).GetCount(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Pixels of a full-screen quad.

namespace
{
// Four bytes without padding in the order GL_RGBA with GL_UNSIGNED_BYTE expects, so a vector of
// these can be uploaded as it is.
struct Texel { uint8_t r, g, b, a; };

// Constants, colour and texture generation rows are only stored until Draw, but Texture creates
// the GL object and sets up the stage at once. The destructor deletes the textures and does not
// touch the stages, so the caller must reset them before the next case. A current context is
// needed at construction.
class QuadDrawer
{
public:
    explicit QuadDrawer(GFXDevice& device) : m_device(device), m_context(GFXDeviceContext::GetCurrent()) {}
    ~QuadDrawer()
    {
        for (GLuint t : m_textures) glDeleteTextures(1, &t);
    }

    // A texture of w x h texels on a stage, sampled at the nearest texel.
    void Texture(uint32_t stage, uint32_t w, uint32_t h, const std::vector<Texel>& texels)
    {
        GLuint name = 0;
        glGenTextures(1, &name);
        glBindTexture(GL_TEXTURE_2D, name);
        // Reads w x h texels, so the vector must hold at least that many. Rows are multiples of
        // four bytes, which fits GL's default unpack alignment.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, GLsizei(w), GLsizei(h), 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        m_textures.push_back(name);
        GFXTextureStage& s = m_context->GetTextureStage(stage);
        s.texture   = name;
        // Only level 0 is uploaded. A filter that uses mipmaps would make the texture incomplete
        // and it would sample as black.
        s.minFilter = C::kMinFilterNoMipmap;
        s.magFilter = C::kMagFilterNearest;
        s.wrapS = s.wrapT = C::kWrapClampToEdge;
    }
    void Fragment(uint32_t k, float x, float y, float z, float w) { m_fragment.push_back({k, {x, y, z, w}}); }
    void Vertex(uint32_t k, float x, float y, float z, float w) { m_vertex.push_back({k, {x, y, z, w}}); }
    // Given as 0xRRGGBBAA. Draw uses it twice, as the emissive state and as the colour of the four
    // vertices, so one call serves programs that read either.
    void Color(uint32_t rgba) { m_color = rgba; }
    // Register 0 aimed at uFPAlphaParams: the upload fills its x with the alpha reference.
    void AlphaParams() { m_alphaParams = true; }
    void TexGen0(const float rows[16]) { std::memcpy(m_texGen, rows, sizeof(m_texGen)), m_hasTexGen = true; }

    // Clears to (10, 20, 30, 40), draws the quad and reads the centre pixel.
    std::vector<int> Draw(ProgramKey vertexKey, ProgramKey fragmentKey)
    {
        glClearColor(10 / 255.0f, 20 / 255.0f, 30 / 255.0f, 40 / 255.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        // Indices 0, 5, 10 and 15 are the diagonal, so all three matrices become identity and the
        // quad's positions are already clip coordinates.
        for (float* m : {m_context->GetProjection(), m_context->GetView(), m_context->GetWorld()})
            for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
        // The empty result tells a failed bind from a drawn pixel, and callers must check the size
        // before indexing.
        if (!m_device.BindSpecialProgram(vertexKey, fragmentKey)) return {};
        const float zero[4] = {0, 0, 0, 0};
        if (m_alphaParams) m_context->WriteConstant(true, 0, zero, 2);
        uint32_t slot = 0;
        // Slot 0 is left for the alpha parameters even when they are unused. Slots follow the
        // order of the calls, while the last argument selects the target: constants 0, 1, 3 and 4
        // go into slots 1 to 4 with targets 5, 6, 8 and 9. Vertex constants work the same way from
        // slot 0 and target 64.
        for (const Register& r : m_fragment) m_context->WriteConstant(true, 1 + slot++, r.v, uint8_t(5 + r.index));
        slot = 0;
        for (const Register& r : m_vertex) m_context->WriteConstant(false, slot++, r.v, uint8_t(64 + r.index));
        m_context->SetStateValue(C::kStateEmissive, m_color);
        GFXTextureStage& stage0 = m_context->GetTextureStage(0);
        if (m_hasTexGen)
        {
            stage0.texCoordSource = C::kTexCoordSourceNone + 1;
            std::memcpy(stage0.texGenMatrix, m_texGen, sizeof(m_texGen));
        }
        static const float kPositions[4][3] = {{-1, -1, 0}, {1, -1, 0}, {-1, 1, 0}, {1, 1, 0}};
        static const float kUV[4][2]        = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
        const uint32_t colors[4] = {Swap(m_color), Swap(m_color), Swap(m_color), Swap(m_color)};
        // The streams are given plain pointers into these arrays, so the arrays must live until
        // the draw call. The colours are local, which is why the streams are cleared before
        // returning.
        m_context->SetStream(C::kStreamPosition, 0, kPositions, 12, 0);
        m_context->SetStream(C::kStreamTexCoord0, 0, kUV, 8, 0);
        m_context->SetStream(C::kStreamColor, 0, colors, 4, 0);
        m_context->Commit();
        m_context->DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        m_context->ClearStreams();
        glFinish();
        uint8_t pixel[4] = {};
        // A fixed position, which is the centre only on a 1024 x 600 target.
        glReadPixels(512, 300, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
        return {pixel[0], pixel[1], pixel[2], pixel[3]};
    }

private:
    struct Register
    {
        uint32_t index;
        float    v[4];
    };
    // 0xRRGGBBAA as the bytes R, G, B, A in memory.
    static uint32_t Swap(uint32_t c)
    {
        // Building the value from bytes gives the same memory order on any endianness: 0x0A64C8FF
        // is stored as 0A 64 C8 FF.
        const uint8_t b[4] = {uint8_t(c >> 24), uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)};
        uint32_t out;
        std::memcpy(&out, b, 4);
        return out;
    }

    GFXDevice&            m_device;
    GFXDeviceContext*     m_context;
    std::vector<GLuint>   m_textures;
    std::vector<Register> m_fragment, m_vertex;
    uint32_t              m_color = 0xFFFFFFFF;
    float                 m_texGen[16] = {};
    bool                  m_hasTexGen = false;
    bool                  m_alphaParams = false;
};

// Texture generation rows that give every vertex (0.5, 0.5, depth, 1).
void MapCentreAtDepth(QuadDrawer& q, float depth)
{
    // Only the fourth entry of each row is set, so the result does not depend on the vertex
    // position, and every pixel looks up the centre of the map with the same reference depth.
    const float rows[16] = {0, 0, 0, 0.5f, 0, 0, 0, 0.5f, 0, 0, 0, depth, 0, 0, 0, 1};
    q.TexGen0(rows);
}

// Rounds to the nearest byte without clamping, so expected channels that saturate are written as
// 255 by hand.
int Byte(float v) { return int(std::lround(v * 255.0f)); }
}

TEST(GFXDeviceSpecialPrograms, CentrePixels)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    GFXDevice& device = mesa.Device();
    ASSERT_TRUE(device.BeginScene(true, true, false));
    device.UpdateViewport(1.0f);

    // Four different channel values, so a swapped channel shows up in the result.
    const Texel texel = {100, 50, 200, 128};
    struct Case
    {
        const char*                        name;
        ProgramKey                         vertex, fragment;
        std::function<void(QuadDrawer&)>   setup;
        std::vector<int>                   expected;
    };
    const float luma = (0.299f * 100 + 0.587f * 50 + 0.114f * 200) / 255.0f;
    const float t0x  = 100 / 255.0f;
    const Case cases[] = {
        {"43 black", 9, 43, [](QuadDrawer&) {}, {0, 0, 0, 255}},
        {"41 vertex colour", 52, 41, [](QuadDrawer& q) { q.Color(0x0A64C8FF); }, {10, 100, 200, 255}},
        {"42 doubled colour", 52, 42, [](QuadDrawer& q) { q.Color(0x20304080); }, {64, 96, 128, 128}},
        {"40 texture times emissive, doubled", 7, 40,
         [&](QuadDrawer& q) {
             q.Texture(0, 1, 1, {texel});
             q.Vertex(1, 1, 1, 0, 0);
             // Red is 100 x 128/255 x 2, about 100, and green is 50 x 64/255 x 2, about 25. Blue
             // would reach 400 and saturates at 255. Alpha is multiplied but not doubled: 128 x
             // 128/255 is about 64.
             q.Color(0x8040FF80);
         },
         {Byte(t0x * (128 / 255.0f) * 2), Byte(50 / 255.0f * (64 / 255.0f) * 2), 255,
          Byte(128 / 255.0f * (128 / 255.0f))}},
        {"60 texture", 58, 60,
         [&](QuadDrawer& q) {
             q.Texture(0, 1, 1, {texel});
             q.Vertex(1, 1, 1, 0, 0);
         },
         {100, 50, 200, 128}},
        {"65 texture times colour", 5, 65,
         [&](QuadDrawer& q) {
             q.Texture(0, 1, 1, {texel});
             q.Color(0xFF8040FF);
         },
         {100, Byte(50 / 255.0f * 128 / 255.0f), Byte(200 / 255.0f * 64 / 255.0f), 128}},
        {"0 dot with c0", 58, 0,
         [&](QuadDrawer& q) {
             q.Texture(0, 1, 1, {texel});
             q.Vertex(1, 1, 1, 0, 0);
             // The dot product is 100 x 0.5 + 50 x 0.25 + 200 x 0.125 = 87.5 for all three
             // colours, and alpha is taken from c0 as 0.6 x 255 = 153.
             q.Fragment(0, 0.5f, 0.25f, 0.125f, 0.6f);
         },
         {Byte((50 + 12.5f + 25) / 255.0f), Byte((50 + 12.5f + 25) / 255.0f), Byte((50 + 12.5f + 25) / 255.0f), 153}},
        {"1 luma times c0", 58, 1,
         [&](QuadDrawer& q) {
             q.Texture(0, 1, 1, {texel});
             q.Vertex(1, 1, 1, 0, 0);
             // The luma of the texel is about 82 of 255, so the colours come out near 82, 41 and
             // 21. Alpha is 0.4 x 255 = 102.
             q.Fragment(0, 1.0f, 0.5f, 0.25f, 0.4f);
         },
         {Byte(luma), Byte(luma * 0.5f), Byte(luma * 0.25f), 102}},
        {"57 alpha to all", 58, 57,
         [&](QuadDrawer& q) {
             q.Texture(0, 1, 1, {texel});
             q.Vertex(1, 1, 1, 0, 0);
         },
         {128, 128, 128, 128}},
        {"58 white toward c0 by red", 58, 58,
         [&](QuadDrawer& q) {
             q.Texture(0, 1, 1, {texel});
             q.Vertex(1, 1, 1, 0, 0);
             // Each channel is 1 - red + red x c0 with red at 100/255, which gives 155, 205, 255
             // and 155.
             q.Fragment(0, 0.0f, 0.5f, 1.0f, 0.0f);
         },
         {Byte(1 - t0x), Byte(1 - t0x + t0x * 0.5f), 255, Byte(1 - t0x)}},
        {"44 kept above the alpha reference", 5, 44,
         [&](QuadDrawer& q) {
             q.Texture(0, 1, 1, {texel});
             q.Color(0xFFFFFFFF);
             q.AlphaParams();
         },
         {100, 50, 200, 128}},
        {"vertex 7: scaled and offset coordinates", 7, 40,
         [&](QuadDrawer& q) {
             // uv c1.xy + c0.xy puts the whole quad on texel (1, 0) of a 2 x 2 texture.
             q.Texture(0, 2, 2, {{0, 0, 0, 255}, {200, 100, 50, 255}, {0, 0, 0, 255}, {0, 0, 0, 255}});
             q.Vertex(0, 0.75f, 0.25f, 0, 0);
             // A zero scale removes the quad's own coordinates and leaves the offset (0.75, 0.25),
             // the centre of the texel holding (200, 100, 50).
             q.Vertex(1, 0.0f, 0.0f, 0, 0);
             q.Color(0x808080FF);
         },
         {Byte(200 / 255.0f * 128 / 255.0f * 2), Byte(100 / 255.0f * 128 / 255.0f * 2),
          Byte(50 / 255.0f * 128 / 255.0f * 2), 255}},
        {"81 shadowed gives c0", 10, 81,
         [](QuadDrawer& q) {
             q.Texture(0, 1, 1, {{51, 0, 0, 255}});
             // The map stores 51/255 = 0.2, which is nearer than the reference 0.8, so the pixel
             // is in shadow and shows c0 scaled to bytes.
             MapCentreAtDepth(q, 0.8f);
             q.Fragment(0, 0.2f, 0.4f, 0.6f, 0.8f);
             q.Fragment(1, 0, 0, 0, 0);
         },
         {51, 102, 153, 204}},
        {"81 equal depths are lit", 10, 81,
         [](QuadDrawer& q) {
             q.Texture(0, 1, 1, {{255, 0, 0, 255}});
             MapCentreAtDepth(q, 1.0f);
             q.Fragment(0, 0.2f, 0.4f, 0.6f, 0.8f);
             q.Fragment(1, 0, 0, 0, 0);
         },
         {255, 255, 255, 0}},
        {"87 packed depth, shadowed", 10, 87,
         [](QuadDrawer& q) {
             // Green, blue and alpha are zero, so red alone supplies the stored depth of 0.2.
             q.Texture(0, 1, 1, {{51, 0, 0, 0}});
             MapCentreAtDepth(q, 0.8f);
             q.Fragment(0, 0.2f, 0.4f, 0.6f, 0.8f);
             q.Fragment(1, 0, 0, 0, 0);
         },
         {51, 102, 153, 204}},
        {"87 packed depth, equal is lit", 10, 87,
         [](QuadDrawer& q) {
             q.Texture(0, 1, 1, {{255, 0, 0, 0}});
             MapCentreAtDepth(q, 1.0f);
             q.Fragment(0, 0.2f, 0.4f, 0.6f, 0.8f);
             q.Fragment(1, 0, 0, 0, 0);
         },
         {255, 255, 255, 0}},
        {"47 four samples below the reference", 10, 47,
         [](QuadDrawer& q) {
             q.Texture(0, 2, 2, {{51, 0, 0, 255}, {51, 0, 0, 255}, {51, 0, 0, 255}, {51, 0, 0, 255}});
             MapCentreAtDepth(q, 0.8f);
             q.Fragment(0, 0, 0, 0, 1);
             q.Fragment(1, 0, 0, 0, 0);
             // Offsets of a quarter around (0.5, 0.5) land on the texel centres of the 2 x 2 map,
             // so the four samples read four different texels.
             q.Fragment(3, 0.25f, 0.25f, 0, 0);
             q.Fragment(4, 0.25f, -0.25f, 0, 0);
         },
         {0, 0, 0, 255}},
        {"47 three of four below", 10, 47,
         [](QuadDrawer& q) {
             // One texel stores 1.0, beyond the reference 0.8, so a quarter of the samples are
             // lit. The colour is 255/4, about 64, and the alpha from c0 is three quarters, about
             // 191.
             q.Texture(0, 2, 2, {{51, 0, 0, 255}, {255, 0, 0, 255}, {51, 0, 0, 255}, {51, 0, 0, 255}});
             MapCentreAtDepth(q, 0.8f);
             q.Fragment(0, 0, 0, 0, 1);
             q.Fragment(1, 0, 0, 0, 0);
             q.Fragment(3, 0.25f, 0.25f, 0, 0);
             q.Fragment(4, 0.25f, -0.25f, 0, 0);
         },
         {64, 64, 64, 191}},
        // The translation keeps the text's temporaries at the default mediump, which Mesa runs
        // at half precision: the factors stay within its range.
        {"76 packs the depth", 58, 76,
         [](QuadDrawer& q) {
             q.Texture(0, 1, 1, {{255, 0, 0, 255}});
             q.Vertex(1, 1, 1, 0, 0);
             q.Fragment(0, 2, 2, 1, 0); // d = 1 / (2 x red + 2) = 0.25
             q.Fragment(1, 1, 3, 9, 27);
             q.Fragment(2, 0.25f, 0.25f, 0.25f, 0);
         },
         // p = fract(0.25, 0.75, 2.25, 6.75); p - p.yzww c2
         {Byte(0.0625f), Byte(0.6875f), Byte(0.0625f), Byte(0.75f)}},
    };
    for (const Case& c : cases)
    {
        QuadDrawer q(device);
        c.setup(q);
        const std::vector<int> got = q.Draw(c.vertex, c.fragment);
        // A failed bind returns an empty vector, so the test must stop here before the channels
        // are indexed.
        ASSERT_EQ(got.size(), 4u) << c.name;
        // The tolerance of two steps absorbs rounding and the reduced shader precision.
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], c.expected[i], 2) << c.name << " channel " << i;
        GFXDeviceContext* context = GFXDeviceContext::GetCurrent();
        // The drawer deletes its textures at the end of this iteration. Resetting the stages keeps
        // the next case from inheriting their names, filters or texture generation.
        for (uint32_t s = 0; s < C::kTextureStageCount; ++s) context->GetTextureStage(s).Reset();
    }

    // 44 discards at or below the reference: the clear colour stays.
    QuadDrawer q(device);
    q.Texture(0, 1, 1, {texel});
    q.AlphaParams();
    GFXDeviceContext* context = GFXDeviceContext::GetCurrent();
    float reference = 128 / 255.0f;
    uint32_t bits;
    // The state takes a 32-bit integer, so the float is passed as its bit pattern. The value
    // equals the texel's alpha of 128, which tests the boundary where equal is still discarded.
    std::memcpy(&bits, &reference, 4);
    context->SetStateValue(C::kStateAlphaReference, bits);
    EXPECT_EQ(q.Draw(5, 44), (std::vector<int>{10, 20, 30, 40}));
    context->GetTextureStage(0).Reset();
    EXPECT_TRUE(device.EndScene());
}
