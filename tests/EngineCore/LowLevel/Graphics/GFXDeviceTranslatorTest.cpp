/*
 * Feeds short ARB assembly texts to the GLES2 device's program translator and compares the GLSL it
 * returns character by character, so spacing and declaration order count as results too. Most
 * tests are a table of rows and one loop: Translate yields the whole output for a text and a
 * program key, while FragmentBody cuts that output down to the statements inside main, so that the
 * instruction table need not repeat what surrounds them. The last two tests cover texts the
 * translator refuses and the number of memory blocks it takes. No test here creates a device or a
 * GL context, so the translator must work without one.
 */
#include <gtest/gtest.h>
#include <string>
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES2/GFXDeviceGLES2.h"

namespace
{
// The fixed parts of the output, from which the expected strings are put together. A vertex text
// that holds only END gives kMain + kEnd; the same text headed by kFP gives kFPHead before them. A
// change to the translator's line breaks shows up in almost every row.
const std::string kMain   = "void main()\n{\n";
const std::string kEnd    = "}\n";
const std::string kFP     = "!!ARBfp1.0\n";
const std::string kFPHead = "precision mediump float;\n";

// Returns the result as a std::string, so that the comparisons work on characters and not on the
// address of a buffer.
std::string Translate(const std::string& text, ProgramKey key = 0)
{
    return GFXDeviceGLES2::TranslateProgramText(text.c_str(), key);
}

// The instructions of a fragment program as they appear between the braces of main.
std::string FragmentBody(const std::string& statements, ProgramKey key = 0)
{
    // kFP goes in front because the rows hold bare statements, and that line is what makes the
    // text a fragment program.
    const std::string out = Translate(kFP + statements, key);
    const size_t start = out.find(kMain);
    // A refused text has no main. The marker returned here differs from every expected body,
    // including the empty body of rows such as COS, so a refusal cannot pass for an instruction
    // that translates to nothing.
    if (start == std::string::npos) return "<no main: " + out + ">";
    // The length assumes that the output ends with kEnd, which is not checked here. For "MOV d,
    // a;" what remains is the single statement with its line break.
    return out.substr(start + kMain.size(), out.size() - start - kMain.size() - kEnd.size());
}
}

TEST(GFXDeviceTranslator, EdgeCasesAndExamples)
{
    // Here expected is the complete output, from the first declaration to the closing brace.
    struct Case { std::string text; ProgramKey key; std::string expected; };
    // Several rows fix exact forms that are easy to change by accident. A tab after MOV drops the
    // statement, and a second space before the operands gives an empty vec4(). LRP reverses its
    // last two operands, as mix takes the weight last: "LRP d, a, b, e" becomes mix(e, b, a).
    // Components of uFPConstant1 are written as numbers, so .z turns into 0.01. The destination
    // decides the conversion: r.xy asks for vec2, rNormalMap for vec3 and a single component for
    // float.
    const Case cases[] = {
        {"", 0, kMain + kEnd},
        {"!!ARBvp1.0\nEND", 0, kMain + kEnd},
        {kFP + "END", 0, kFPHead + kMain + kEnd},
        {kFP + "MOV r, s0;\n", 0, kFPHead + kMain + "r = vec4(s0);\n" + kEnd},
        {kFP + "MOV r.xy, s0;\n", 0, kFPHead + kMain + "r.xy = vec2(s0);\n" + kEnd},
        {kFP + "MOV\tr, s0;\n", 0, kFPHead + kMain + kEnd},
        {kFP + "MOV  r , s0;\n", 0, kFPHead + kMain + "r = vec4();\n" + kEnd},
        // ADD sorts before "ATTRIB": no varying; MUL after it declares one.
        {kFP + "ADD r, fragment.texcoord[6], r;\n", 0,
         kFPHead + kMain + "r = vec4(vec4(vTexCoord6) + vec4(r));\n" + kEnd},
        {kFP + "MUL r, fragment.texcoord[6], r;\n", 0,
         kFPHead + "varying highp vec2 vTexCoord6;\n" + kMain + "r = vec4(vec4(vTexCoord6) * vec4(r));\n" + kEnd},
        {kFP + "TEX r, fragment.texcoord[1], texture[5], 2D;\nTEX r, fragment.texcoord[1], texture[5], RECT;\n", 0,
         kFPHead + "uniform lowp sampler2D uFPTexture5;\nvarying highp vec2 vTexCoord1;\n" + kMain +
             "r = texture2D(uFPTexture5, vTexCoord1.xy);\nr = texture2DRect(uFPTexture5, vTexCoord1.xy);\n" + kEnd},
        // texGen 3 on stage 0: four-component coordinates.
        {"!!ARBvp1.0\nOUTPUT vTexCoord0 = result.texcoord[0];\nMOV vTexCoord0, aPosition;\n", ProgramKey(3) << 9,
         "varying highp vec4 vTexCoord0;\n" + kMain + "vTexCoord0 = vec4(aPosition);\n" + kEnd},
        {"!!ARBvp1.0\nOUTPUT vTexCoord0 = result.texcoord[0];\nMOV vTexCoord0, aPosition;\n", 0,
         "varying highp vec2 vTexCoord0;\n" + kMain + "vTexCoord0 = vec2(aPosition);\n" + kEnd},
        {kFP + "TEMP rNormalMapHD;\nTEMP rNormalMap;\n", 0,
         kFPHead + kMain + "mediump vec4 rNormalMapHD;\nmediump vec3 rNormalMap;\n" + kEnd},
        {kFP + "TEX rNormalMap, rBaseUV, texture[1], 2D;\n", 0,
         kFPHead + "uniform lowp sampler2D uFPTexture1;\n" + kMain +
             "rNormalMap = vec3(texture2D(uFPTexture1, rBaseUV.xy));\n" + kEnd},
        {kFP + "SLT t0.x, t0.x, fragment.texcoord[0].z;\n", 0,
         kFPHead + "varying highp vec2 vTexCoord0;\n" + kMain + "t0.x = float((t0.x<vTexCoord0.z)?1.0:0.0);\n" + kEnd},
        {"PARAM c0 = { 3.1, 0.5, 6.2, 0.1 };", 0, "uniform mediump vec4 c0;\n" + kMain + kEnd},
        {kFP + "KIL  rTmpAT.w;\n", 0, kFPHead + kMain + "if(rTmpAT.w<0.0) discard;\n" + kEnd},
        // The examples of generated statements.
        {kFP + "MOV rBaseUV, fragment.texcoord[0];", 0,
         kFPHead + "varying highp vec2 vTexCoord0;\n" + kMain + "rBaseUV = vec2(vTexCoord0);\n" + kEnd},
        {kFP + "DP3_SAT rTmp0.y, rEyeSpaceNormal, uFPLight0Dir;", 0,
         kFPHead + kMain + "rTmp0.y = float(max(dot(vec3(rEyeSpaceNormal), vec3(uFPLight0Dir)), 0.0));\n" + kEnd},
        {kFP + "LRP rOut0.w, rFresnelTerm.x, uFPConstant1.z, uFPAlphaParams.w;", 0,
         kFPHead + kMain + "rOut0.w = mix(float(uFPAlphaParams.w), float(0.01), rFresnelTerm.x);\n" + kEnd},
        {"ARL a0.x, rTmp1.x;", 0, kMain + "a0 = int(rTmp1.x);\n" + kEnd},
        {kFP + "MOV result.color, rOut0;", 0, kFPHead + kMain + "gl_FragColor = vec4(rOut0);\n" + kEnd},
        {kFP + "DSC rOut0.w, uFPAlphaParams.x;", 0, kFPHead + kMain + "if(rOut0.w<=uFPAlphaParams.x) discard;\n" + kEnd},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports each row that differs,
    // together with its input text.
    for (const Case& c : cases) EXPECT_EQ(Translate(c.text, c.key), c.expected) << "text: " << c.text;
}

TEST(GFXDeviceTranslator, DeclarationOrderAndForms)
{
    // Every kind of statement, in an order the output rearranges.
    const std::string text = kFP +
        "TEMP rTmp0;\n"
        "MUL rTmp0, fragment.color, uFPCustom0;\n"
        "TEX rTmp0, fragment.texcoord[2], texture[3], 2D;\n"
        "PARAM uFPConstant0 = { 2.0, 2.0, 2.0, 1.0 };\n"
        "ATTRIB vColor = fragment.color;\n"
        "PARAM uFPLight6Color = program.local[9];\n"
        "PARAM uFPLight5Color = program.local[8];\n"
        "ADDRESS a0;\n"
        "END\n";
    // The output is grouped and does not follow the input. The varying of the ATTRIB statement
    // comes first although MUL stands above it, then samplers and parameters, then the varying
    // that TEX brought along. TEMP and ADDRESS become locals at the top of main, ahead of the
    // instructions. The braces of uFPConstant0 become a const with the same four numbers, whereas
    // c0 in the first test becomes a uniform and loses its numbers. MUL keeps fragment.color as
    // written, even though vColor is declared for it.
    EXPECT_EQ(Translate(text),
              kFPHead +
                  "varying lowp vec4 vColor;\n"
                  "uniform lowp sampler2D uFPTexture3;\n" // samplers and parameters in statement order
                  "const vec4 uFPConstant0 = vec4( 2.0, 2.0, 2.0, 1.0 );\n"
                  "uniform mediump vec4 uFPLight6Color;\n"
                  "uniform lowp vec4 uFPLight5Color;\n"
                  "varying highp vec2 vTexCoord2;\n" +
                  kMain +
                  "vec4 rTmp0;\n"
                  "int a0;\n"
                  "rTmp0 = vec4(vec4(fragment.color) * vec4(uFPCustom0));\n"
                  "rTmp0 = texture2D(uFPTexture3, vTexCoord2.xy);\n" +
                  kEnd);

    // Only the start of the output is compared with declaration, so a row needs to spell out no
    // more than it is about.
    struct Case { std::string text; ProgramKey key; std::string declaration; };
    // Key bit 14 widens aTexCoord0 from vec2 to vec4. The skin palette is declared with 54
    // elements, whatever range the statement names: 2..118 would be 117 registers. The row with
    // two rows of uVPModelViewProj ends in "void main" to show that nothing follows the second
    // define, and so that the array was declared once. The TEMP rows begin with kMain, which shows
    // that a temporary puts nothing before main.
    const Case declarations[] = {
        {"ATTRIB aTexCoord0 = vertex.texcoord[0];", 0, "attribute mediump vec2 aTexCoord0;\n"},
        {"ATTRIB aTexCoord0 = vertex.texcoord[0];", ProgramKey(1) << 14, "attribute mediump vec4 aTexCoord0;\n"},
        {"ATTRIB aPosition = vertex.position;", 0, "attribute highp vec4 aPosition;\n"},
        {"ATTRIB aColor = vertex.color;", 0, "attribute lowp vec4 aColor;\n"},
        {"OUTPUT vFogCoord = result.fogcoord;", 0, "varying float vFogCoord;\n"},
        {"OUTPUT vColor = result.color;", 0, "varying lowp vec4 vColor;\n"},
        {"OUTPUT vNormal =  result.texcoord[4];\n", 0, "varying vec4 vNormal;\n"},
        {"PARAM uVPSkinMatrices[] = { program.local[2..118] };", 0, "uniform highp vec4 uVPSkinMatrices[54];\n"},
        // A matrix row is an element of its matrix's array, declared once at its first row.
        {"PARAM uVPModelViewITRow0 = program.local[1];", 0,
         "uniform highp vec4 uVPModelViewIT[3];\n#define uVPModelViewITRow0 uVPModelViewIT[0]\n"},
        {"PARAM uVPModelViewProjRow3 = state.matrix.mvp.row[3];\nPARAM uVPModelViewProjRow0 = state.matrix.mvp.row[0];", 0,
         "uniform highp vec4 uVPModelViewProj[4];\n#define uVPModelViewProjRow3 uVPModelViewProj[3]\n"
         "#define uVPModelViewProjRow0 uVPModelViewProj[0]\nvoid main"},
        {"PARAM uVPModelViewRow2 = state.matrix.modelview.row[2];", 0,
         "uniform highp vec4 uVPModelView[4];\n#define uVPModelViewRow2 uVPModelView[2]\n"},
        // Not a row of the arrays: a vector of its own.
        {"PARAM uVPModelViewITRow3 = program.local[1];", 0, "uniform highp vec4 uVPModelViewITRow3;\n"},
        {"PARAM uVPTexMod0Row1 = program.local[1];", 0, "uniform highp vec4 uVPTexMod0Row1;\n"},
        {"PARAM uFPAlphaParams = program.local[1];", 0, "uniform lowp vec4 uFPAlphaParams;\n"},
        {"PARAM uVPEmissive = program.local[1];", 0, "uniform mediump vec4 uVPEmissive;\n"},
        {"TEMP rObjPos;", 0, kMain + "highp vec4 rObjPos;\n"},
        {"TEMP rBaseUV;", 0, kMain + "mediump vec2 rBaseUV;\n"},
        {"TEMP rHalf;", 0, kMain + "mediump vec3 rHalf;\n"},
        {"TEMP rFresnelTerm;", 0, kMain + "mediump vec4 rFresnelTerm;\n"},
    };
    // If the output is shorter than the declaration, substr returns what there is and the
    // comparison fails without throwing.
    for (const Case& c : declarations)
        EXPECT_EQ(Translate(c.text, c.key).substr(0, c.declaration.size()), c.declaration) << "text: " << c.text;
}

TEST(GFXDeviceTranslator, InstructionTable)
{
    struct Case { std::string statement; std::string expected; };
    // The _SAT forms must be looked up one by one, since they do not share a wrapper: ADD, MUL,
    // MAD and RSQ are only capped with min at 1.0, while SUB, POW and others are clamped at both
    // ends. SGE and SLT yield just 0.0 or 1.0, so their _SAT form adds nothing. SGE swaps its
    // operands because step(edge, x) is 1.0 when x >= edge: with a = 2 and b = 1, step(1, 2) gives
    // 1.0. A texture target of CUBE, or none, takes the same Rect functions as RECT.
    const Case cases[] = {
        {"MOV_SAT d, a;", "d = vec4(clamp(a, 0.0, 1.0));"},
        {"ADD_SAT d, a, b;", "d = vec4(min(vec4(a) + vec4(b), 1.0));"},
        {"SUB d, a, b;", "d = vec4(a) - vec4(b);"},
        {"SUB_SAT d, a, b;", "d = clamp(vec4(a) - vec4(b), 0.0, 1.0);"},
        {"MUL_SAT d, a, b;", "d = vec4(min(vec4(a) * vec4(b), 1.0));"},
        {"MAD d, a, b, e;", "d = vec4(vec4(a) * vec4(b) + vec4(e));"},
        {"MAD_SAT d, a, b, e;", "d = vec4(min(vec4(a) * vec4(b) + vec4(e), 1.0));"},
        {"DP3 d.x, a, b;", "d.x = float(dot(vec3(a), vec3(b)));"},
        {"DP4 d, a, b;", "d = vec4(dot(a, b));"},
        {"DP4_SAT d, a, b;", "d = vec4(clamp(dot(a, b), 0.0, 1.0));"},
        {"ABS d, a;", "d = vec4(abs(a));"},
        {"ABS_SAT d, a;", "d = vec4(clamp(abs(a), 0.0, 1.0));"},
        {"MAX d, a, b;", "d = vec4(max(a, b));"},
        {"MAX_SAT d, a, b;", "d = vec4(clamp(max(a, b), 0.0, 1.0));"},
        {"MIN d, a, b;", "d = vec4(min(a, b));"},
        {"MIN_SAT d, a, b;", "d = vec4(clamp(min(a, b), 0.0, 1.0));"},
        {"FRC d, a;", "d = vec4(fract(a));"},
        {"FRC_SAT d, a;", "d = vec4(clamp(fract(a), 0.0, 1.0));"},
        {"POW d, a, b;", "d = vec4(pow(a, b));"},
        {"POW_SAT d, a, b;", "d = vec4(clamp(pow(a, b), 0.0, 1.0));"},
        {"RSQ d, a;", "d = vec4(inversesqrt(a));"},
        {"RSQ_SAT d, a;", "d = vec4(min(inversesqrt(a), 1.0));"},
        {"RCP d, a;", "d = vec4(1.0 / a);"},
        {"RCP_SAT d, a;", "d = vec4(clamp(1.0 / a, 0.0, 1.0));"},
        {"EX2 d, a;", "d = vec4(exp2(a));"},
        {"EX2_SAT d, a;", "d = vec4(clamp(exp2(a), 0.0, 1.0));"},
        {"XPD d, a, b;", "d = vec4(vec4(cross(vec3(a), vec3(b)), 0.0));"},
        {"XPD_SAT d, a, b;", "d = vec4(clamp(vec4(cross(vec3(a), vec3(b)), 0.0), 0.0, 1.0));"},
        {"LRP_SAT d, a, b, e;", "d = clamp(mix(vec4(e), vec4(b), a), 0.0, 1.0);"},
        {"SGE d, a, b;", "d = vec4(step(b, a));"},
        {"SGE_SAT d, a, b;", "d = vec4(step(b, a));"},
        {"SLT_SAT d, a, b;", "d = vec4((a<b)?1.0:0.0);"},
        {"TEX_SAT d, a, texture[0], 2D;", "d = clamp(texture2D(uFPTexture0, a.xy), 0.0, 1.0);"},
        {"TEX_SAT d.xyz, a, texture[0], 2D;", "d.xyz = vec3(clamp(texture2D(uFPTexture0, a.xy), 0.0, 1.0));"},
        {"TXP d, a, texture[0], 2D;", "d = texture2DProj(uFPTexture0, a);"},
        {"TXP_SAT d, a, texture[0], CUBE;", "d = texture2DRectProj(uFPTexture0, a);"},
        {"TEX d, a, texture[0];", "d = texture2DRect(uFPTexture0, a.xy);"},
        {"NRM d, a;", "d = normalize(a);"},
        {"MOV vFogCoord, vFogCoord.x;", "vFogCoord = float(vFogCoord);"},
        {"MOV d, -uFPConstant1.w;", "d = vec4(-1.0);"},
        {"MOV d, uFPConstant1.xy;", "d = vec4(uFPConstant1.xy);"},
        {"MOV rHalf, uVPSkinMatrices[a0.x+2];", "rHalf = vec3(uVPSkinMatrices[a0+2]);"},
        {"MOV result.position.y, a;", "gl_Position.y = float(a);"},
        {"MOV result.color.rgb, a;", "gl_FragColor.rgb = vec3(a);"},
        {"MOV d, fragment.texcoord[3].w;", "d = vec4(vTexCoord3.w);"},
        {"COS d, a;", ""},
        {"OPTION ARB_fog_exp;", ""},
    };
    for (const Case& c : cases)
    {
        // The rows leave out the line break that ends each statement; it is added below, except
        // where no statement is expected.
        const std::string body = FragmentBody(c.statement);
        // Declarations a statement brings along (samplers, varyings) come before main.
        EXPECT_EQ(body, c.expected.empty() ? "" : c.expected + "\n") << "statement: " << c.statement;
    }
}

TEST(GFXDeviceTranslator, RefusalsGiveTheEmptyResult)
{
    // The semicolon is not counted: "OPTION " has 7 characters and 249 more make 256, one above
    // the longest statement that is still read.
    const std::string longStatement = "OPTION " + std::string(249, 'a') + ";"; // 256 characters
    const std::string longOperand   = "MOV r, " + std::string(32, 'a') + ";";
    std::string hugeProgram;
    // Each line becomes a statement of 55 characters with its line break, so 1200 of them come to
    // 66,000, which is more than the translator accepts as output.
    for (int i = 0; i < 1200; ++i) hugeProgram += "MAD rTmp0, rTmp0, rTmp1, rTmp2;\n"; // about 70,000 characters out
    // The first three rows differ from accepted texts only in the suffix of result.color: .rgb and
    // .a are translated elsewhere in these tests, .xyz, .w and an index are not. The fourth writes
    // to result.texcoord[0] directly, without an OUTPUT statement that names it.
    const std::string refused[] = {
        kFP + "MOV result.color.xyz, r;",
        kFP + "MOV result.color.w, r;",
        kFP + "MOV result.color[0], r;",
        "MOV result.texcoord[0], r;",
        longStatement,
        longOperand,
        hugeProgram,
    };
    // The message is cut to 60 characters because the longest text here has 38,400.
    for (const std::string& text : refused) EXPECT_EQ(Translate(text), "") << "text: " << text.substr(0, 60);

    // At the limits: 255 characters and 31 are still read.
    EXPECT_NE(Translate("OPTION " + std::string(248, 'a') + ";"), "");
    EXPECT_NE(Translate("MOV r, " + std::string(31, 'a') + ";"), "");
    // Colour destinations of the table are translated.
    EXPECT_NE(Translate(kFP + "MOV result.color.a, r;"), "");
}

TEST(GFXDeviceTranslator, AllocatesNothing)
{
    // Built before the first count is read, so that only the translation lies between the two
    // readings.
    const std::string text = kFP + "TEMP rTmp0;\nTEX rTmp0, fragment.texcoord[0], texture[0], 2D;\nMOV result.color, rTmp0;\n";
    const uint32_t blocks = Memory::GetAllocationCount();
    // Calls the translator directly, since Translate would also build a std::string for the
    // result. A first character other than 0 shows that the text was really translated and not
    // refused, which could otherwise explain why no block was taken.
    EXPECT_NE(GFXDeviceGLES2::TranslateProgramText(text.c_str(), 0)[0], 0);
    EXPECT_EQ(Memory::GetAllocationCount(), blocks);
}
