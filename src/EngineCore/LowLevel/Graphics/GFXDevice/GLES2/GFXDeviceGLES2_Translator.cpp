// Translation of ARB-style program text to GLSL ES: a statement-by-statement rewriter driven
// by fixed tables. Declared names are the GLSL ES names; bindings after "=" are ignored, apart
// from the values of constants. Several passes read the whole text again from its start.
//
// A text the rewriter cannot represent gives the empty result: a statement over 255
// characters, an operand over 31, a result over 65,535, or a destination with more than four
// characters after its first "." ("result.color.xyz", "result.texcoord[0]").
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES2/GFXDeviceGLES2.h"
#include <cstring>

namespace
{
// The limit includes the terminating zero, so Output accepts at most 65,535 characters.
constexpr uint32_t kSourceSize    = 65536;
constexpr uint32_t kStatementSize = 256;  // 255 characters and the terminating zero
// ReplaceOperand writes its replacement back into an array of this size. The longest one in its
// table, "uVPSkinMatrices[a0+1]", takes 21 characters and the zero; a longer entry must still fit
// in 31.
constexpr uint32_t kOperandSize   = 32;   // 31 characters and the terminating zero
// A destination and up to three sources. ReadOperands stops after four, and for texture lookups
// the fourth is the target, such as "2D".
constexpr uint32_t kOperandCount  = 4;

// One buffer serves every translation, and TranslateProgramText returns a pointer to it. A result
// therefore lasts until the next call, and two translations must not run at the same time.
char g_GLSLSourceBuffer[kSourceSize];

// Appends to g_GLSLSourceBuffer and keeps it zero-terminated after each piece. The overflow flag
// stays set until Reset: otherwise a short piece could still fit after a long one was dropped,
// leaving a text with a hole in it.
class Output
{
public:
    // Also the way to give the empty result: the first character becomes zero, and the pointer the
    // caller receives stays the same.
    void Reset()
    {
        m_length   = 0;
        m_overflow = false;
        g_GLSLSourceBuffer[0] = 0;
    }
    void Add(const char* text) { AddBytes(text, uint32_t(std::strlen(text))); }
    void AddBytes(const char* text, uint32_t length)
    {
        if (m_overflow) return;
        // The sum is taken in 64 bits so that a huge length cannot wrap round and pass. With
        // 65,530 characters held, five more are accepted (65,535) and six are refused.
        if (uint64_t(m_length) + length > kSourceSize - 1)
        {
            m_overflow = true;
            return;
        }
        std::memcpy(g_GLSLSourceBuffer + m_length, text, length);
        m_length += length;
        g_GLSLSourceBuffer[m_length] = 0;
    }
    bool Overflowed() const { return m_overflow; }

private:
    uint32_t m_length   = 0;
    bool     m_overflow = false;
};

// Reads statements one after the other; false at the end of the text or when a statement is
// too long (which refuses the text).
class StatementReader
{
public:
    explicit StatementReader(const char* text) : m_at(text), m_tooLong(false) {}
    // Skips separators first, so an empty statement is not handed out. On success the position
    // rests on the separator or the final zero. Taking the array by reference fixes its size at
    // compile time, which the length check relies on.
    bool Next(char (&statement)[kStatementSize])
    {
        while (*m_at == '\n' || *m_at == ' ' || *m_at == ';') ++m_at;
        if (!*m_at) return false;
        uint32_t length = 0;
        while (m_at[length] && m_at[length] != ';' && m_at[length] != '\n')
        {
            // Reached with 255 characters stored and another one waiting. The position is not
            // advanced, so a further call meets the same statement and fails again.
            if (length == kStatementSize - 1)
            {
                m_tooLong = true;
                return false;
            }
            statement[length] = m_at[length];
            ++length;
        }
        statement[length] = 0;
        m_at += length;
        return true;
    }
    bool TooLong() const { return m_tooLong; }

private:
    const char* m_at;
    bool        m_tooLong;
};

// Finds the part anywhere in the text, the binding after "=" included. Where one name contains
// another, the order of the tests below decides which type is chosen.
bool Contains(const char* text, const char* part) { return std::strstr(text, part) != nullptr; }
bool StartsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// Set once in TranslateProgramText and handed to each pass, so that the types in the declarations
// agree with those EmitInstruction converts to.
struct Flags
{
    bool fragment;
    bool coords4;      // vTexCoord varyings and rBaseUV are vec4
    bool attributes4;  // aTexCoord attributes are vec4
};

// Must name the same temporaries EmitTemporaries declares as vec3. If the two lists differ,
// EmitInstruction assigns a vector of the wrong size and the shader does not compile.
bool IsThreeComponentTemporary(const char* name)
{
    // "rNormalMapHD" contains both "rNormalMap" and "rNormal" but is declared vec4, so it has to
    // be ruled out before the list is searched.
    if (Contains(name, "rNormalMapHD")) return false;
    static const char* const kNames[] = {"rEyeSpaceNormal", "rNormalizedEyePos", "rHalf", "rNormal", "rBitangent",
                                         "rTangent", "rNormalMap", "rSpecularMap", "rLightMap"};
    for (const char* n : kNames)
        if (Contains(name, n)) return true;
    return false;
}

// The declared name after a keyword: up to "=", a blank, a semicolon, a newline, the end (and
// "[" for parameters).
void AddDeclaredName(Output& out, const char* after, bool stopAtBracket)
{
    while (*after == ' ') ++after;
    // From "aPosition = vertex.position" this takes "aPosition". With stopAtBracket,
    // "uVPSkinMatrices[54]" gives "uVPSkinMatrices", and the caller writes the array size itself.
    uint32_t n = 0;
    while (after[n] && after[n] != '=' && after[n] != ' ' && after[n] != ';' && after[n] != '\n' &&
           !(stopAtBracket && after[n] == '['))
        ++n;
    out.AddBytes(after, n);
}

// In a vertex program an ATTRIB is an input of the mesh; in a fragment program it is a value
// interpolated from the vertex stage, hence "varying".
void EmitAttributes(const char* text, const Flags& flags, Output& out)
{
    StatementReader reader(text);
    char s[kStatementSize];
    while (reader.Next(s))
    {
        if (!StartsWith(s, "ATTRIB ")) continue;
        out.Add(flags.fragment ? "varying " : "attribute ");
        if (Contains(s, "aPosition")) out.Add("highp ");
        else if (Contains(s, "aColor") || Contains(s, "vColor")) out.Add("lowp ");
        else if (Contains(s, "vTexCoord")) out.Add("highp ");
        else out.Add("mediump ");
        // For a varying, this type must be the one EmitVaryings gives the same name in the vertex
        // program: GLSL ES refuses to link two stages whose varyings differ in type.
        if (Contains(s, "vFogCoord")) out.Add("float ");
        else if (Contains(s, "aTexCoord")) out.Add(flags.attributes4 ? "vec4 " : "vec2 ");
        else if (Contains(s, "vTexCoord")) out.Add(flags.coords4 ? "vec4 " : "vec2 ");
        else out.Add("vec4 ");
        AddDeclaredName(out, s + 7, false);
        out.Add(";\n");
    }
}

// The matrices whose rows are elements of one uniform array each, so that a matrix is sent in
// one call: "uVPModelViewProjRow2" is a macro for "uVPModelViewProj[2]".
const struct
{
    // The three names cannot be taken for one another, because "Row" follows directly after the
    // differing part. The order of the table is therefore free.
    const char* row;   // the row's name before its digit
    const char* array; // the array's declaration
    // Must equal the size in the array's declaration, since it bounds the digit accepted as an
    // element. UploadMatrixEntries sends the same 4, 3 and 4 vectors when it sends whole matrices.
    uint32_t    rows;
} kMatrixRows[] = {
    {"uVPModelViewRow", "uniform highp vec4 uVPModelView[4];\n", 4},
    {"uVPModelViewITRow", "uniform highp vec4 uVPModelViewIT[3];\n", 3},
    {"uVPModelViewProjRow", "uniform highp vec4 uVPModelViewProj[4];\n", 4},
};

// A matrix row's declaration: the array once (at its first row), then the row's macro; false
// for any other name.
bool EmitMatrixRow(const char* declared, bool (&declaredArrays)[3], Output& out)
{
    while (*declared == ' ') ++declared;
    for (uint32_t m = 0; m < 3; ++m)
    {
        const char*  row    = kMatrixRows[m].row;
        const size_t length = std::strlen(row);
        if (std::strncmp(declared, row, length) != 0) continue;
        const char digit = declared[length];
        const char after = declared[length + 1];
        // "uVPModelViewITRow3" is refused here because that array ends at element 2. The caller
        // then declares the name as an ordinary uniform.
        if (digit < '0' || digit >= char('0' + kMatrixRows[m].rows)) return false;
        // The name has to end after its digit, so "uVPModelViewRow10" is not mistaken for row 1.
        if (after && after != ' ' && after != '=' && after != ';' && after != '[') return false;
        if (!declaredArrays[m]) out.Add(kMatrixRows[m].array);
        declaredArrays[m] = true;
        // A directive must start its own line; the declarations written before it end in a
        // newline. Because of the macro, instructions can go on using the row's name unchanged.
        out.Add("#define ");
        out.AddBytes(declared, uint32_t(length + 1));
        // "uVPModelViewProjRow" has 19 characters; the first 16 are "uVPModelViewProj".
        out.Add(" ");
        // The array's name: the row's name without "Row".
        out.AddBytes(row, uint32_t(length - 3));
        const char element[4] = {'[', digit, ']', 0};
        out.Add(element);
        out.Add("\n");
        return true;
    }
    return false;
}

// Uniforms and constants come from PARAM statements. Samplers have no declaration in the source
// text, so they are collected from the "texture[k]" operands of a fragment program's other
// statements.
void EmitParameters(const char* text, const Flags& flags, Output& out)
{
    StatementReader reader(text);
    char s[kStatementSize];
    bool samplers[8] = {};
    bool matrixArrays[3] = {};
    while (reader.Next(s))
    {
        if (StartsWith(s, "PARAM "))
        {
            if (!flags.fragment && EmitMatrixRow(s + 6, matrixArrays, out)) continue;
            // "PARAM uFPConstant1 = { 2.0, 0.5, 0.01, 1.0 }" becomes "const vec4 uFPConstant1 =
            // vec4( 2.0, 0.5, 0.01, 1.0 );". The value must stand on the same line as the name,
            // because a newline ends the statement.
            if (Contains(s, "uVPConstant") || Contains(s, "uFPConstant"))
            {
                const char* name = s + 6;
                while (*name == ' ') ++name;
                out.Add("const vec4 ");
                AddDeclaredName(out, name, true);
                out.Add(" = vec4( ");
                const char* value = name;
                while (*value && *value != '=' && *value != ' ' && *value != '[') ++value;
                while (*value == ' ' || *value == '=' || *value == '{') ++value;
                uint32_t n = 0;
                while (value[n] && value[n] != ';' && value[n] != '}' && value[n] != '\n') ++n;
                out.AddBytes(value, n);
                out.Add(")");
                out.Add(";\n");
                continue;
            }
            // GLSL ES guarantees lowp just for values from about -2 to 2, so a uniform given this
            // precision must stay in that range.
            bool lowp = Contains(s, "uFPAlphaParams");
            char color[] = "uFPLight0Color";
            for (char d = '0'; d <= '5' && !lowp; ++d)
            {
                color[8] = d;
                lowp = Contains(s, color);
            }
            const bool skin = Contains(s, "uVPSkinMatrices");
            const bool highp = Contains(s, "uVPModelView") || Contains(s, "uVPModelMatrix") || Contains(s, "uVPTexMod") || skin;
            out.Add(lowp ? "uniform lowp vec4 " : (highp ? "uniform highp vec4 " : "uniform mediump vec4 "));
            AddDeclaredName(out, s + 6, true);
            // Replaces the size given in the text, which AddDeclaredName dropped at the bracket.
            // It must match kSkinVectors, the most the uniform upload sends.
            if (skin) out.Add("[54]");
            out.Add(";\n");
            continue;
        }
        if (!flags.fragment) continue;
        const char* examined = std::strstr(s, "texture");
        if (!examined) continue;
        char unit[] = "texture[0]";
        for (int k = 0; k < 8; ++k)
        {
            unit[8] = char('0' + k);
            if (!Contains(examined, unit)) continue;
            // A unit is declared at its first use, and that statement also decides between the 2D
            // and the RECT sampler type. A second declaration would be an error in GLSL.
            if (!samplers[k])
            {
                samplers[k] = true;
                out.Add(Contains(examined, "RECT") ? "uniform lowp sampler2DRect uFPTexture" : "uniform lowp sampler2D uFPTexture");
                const char digit[2] = {char('0' + k), 0};
                out.Add(digit);
                out.Add(";\n");
            }
            break;
        }
    }
}

void EmitVaryings(const char* text, const Flags& flags, Output& out)
{
    StatementReader reader(text);
    char s[kStatementSize];
    bool sets[8] = {};
    while (reader.Next(s))
    {
        if (!flags.fragment)
        {
            // A vertex program names its outputs in OUTPUT statements. A fragment program may
            // instead read "fragment.texcoord[k]" directly; the branch below declares "vTexCoordk"
            // for it, the name ReplaceOperand puts in the operand.
            if (!StartsWith(s, "OUTPUT ")) continue;
            if (Contains(s, "vFogCoord")) out.Add("varying float ");
            else if (Contains(s, "vColor")) out.Add("varying lowp vec4 ");
            else if (Contains(s, "vTexCoord")) out.Add(flags.coords4 ? "varying highp vec4 " : "varying highp vec2 ");
            else out.Add("varying vec4 ");
            AddDeclaredName(out, s + 7, false);
            out.Add(";\n");
            continue;
        }
        if (std::strncmp(s, "ATTRIB", 6) <= 0) continue;
        char set[] = "fragment.texcoord[0]";
        for (int k = 0; k < 8; ++k)
        {
            set[18] = char('0' + k);
            if (!Contains(s, set)) continue;
            if (!sets[k])
            {
                sets[k] = true;
                out.Add(flags.coords4 ? "varying highp vec4 vTexCoord" : "varying highp vec2 vTexCoord");
                const char digit[2] = {char('0' + k), 0};
                out.Add(digit);
                out.Add(";\n");
            }
            break;
        }
    }
}

// Runs after "void main()" has been opened, so these become local variables of main.
void EmitTemporaries(const char* text, const Flags& flags, Output& out)
{
    StatementReader reader(text);
    char s[kStatementSize];
    while (reader.Next(s))
    {
        // The address register indexes the skin palette, and GLSL ES indexes with integers.
        // EmitInstruction converts to int when it assigns to "a0".
        if (StartsWith(s, "ADDRESS "))
        {
            out.Add("int ");
            AddDeclaredName(out, s + 8, false);
            out.Add(";\n");
            continue;
        }
        if (!StartsWith(s, "TEMP ")) continue;
        // The first match decides. The longer "rNormalMapHD" is tested before "rNormalMap" and
        // "rNormal", and the sizes must match the ones EmitInstruction works out from the
        // destination's name.
        if (Contains(s, "rBaseUV")) out.Add(flags.coords4 ? "mediump vec4 " : "mediump vec2 ");
        else if (Contains(s, "rEyeSpaceNormal") || Contains(s, "rNormalizedEyePos")) out.Add("mediump vec3 ");
        else if (Contains(s, "rNormalMapHD")) out.Add("mediump vec4 ");
        else if (Contains(s, "rNormalMap") || Contains(s, "rNormal") || Contains(s, "rBitangent")) out.Add("mediump vec3 ");
        else if (Contains(s, "rTangent") || Contains(s, "rSpecularMap") || Contains(s, "rLightMap") || Contains(s, "rHalf"))
            out.Add("mediump vec3 ");
        else if (Contains(s, "rFresnelTerm")) out.Add("mediump vec4 ");
        else if (Contains(s, "rObjPos")) out.Add("highp vec4 ");
        else out.Add("vec4 ");
        AddDeclaredName(out, s + 5, false);
        out.Add(";\n");
    }
}

// Operands that are replaced as a whole.
bool ReplaceOperand(char (&op)[kOperandSize])
{
    // A scalar has no components in GLSL ES, so "a0.x" and "vFogCoord.x" lose their suffix. The
    // components of uFPConstant1 turn into these literals whatever its PARAM statement says, so a
    // change of the constant has to be made in both places.
    static const struct { const char* from; const char* to; } kExact[] = {
        {"result.position", "gl_Position"},     {"result.position.x", "gl_Position.x"},
        {"result.position.y", "gl_Position.y"}, {"result.position.z", "gl_Position.z"},
        {"result.position.w", "gl_Position.w"}, {"result.color", "gl_FragColor"},
        {"result.color.rgb", "gl_FragColor.rgb"}, {"result.color.a", "gl_FragColor.a"},
        {"vFogCoord.x", "vFogCoord"},
        {"uFPConstant1.x", "2.0"},   {"uFPConstant1.y", "0.5"},   {"uFPConstant1.z", "0.01"},   {"uFPConstant1.w", "1.0"},
        {"-uFPConstant1.x", "-2.0"}, {"-uFPConstant1.y", "-0.5"}, {"-uFPConstant1.z", "-0.01"}, {"-uFPConstant1.w", "-1.0"},
        {"a0.x", "a0"},
        {"uVPSkinMatrices[a0.x+0]", "uVPSkinMatrices[a0]"}, {"uVPSkinMatrices[a0.x+1]", "uVPSkinMatrices[a0+1]"},
        {"uVPSkinMatrices[a0.x+2]", "uVPSkinMatrices[a0+2]"},
    };
    for (const auto& r : kExact)
        if (std::strcmp(op, r.from) == 0)
        {
            std::strcpy(op, r.to);
            return true;
        }
    // "fragment.texcoord[k]" with an optional single component, and "texture[k]".
    if (StartsWith(op, "fragment.texcoord[") && op[18] >= '0' && op[18] <= '7' && op[19] == ']' &&
        (op[20] == 0 || (op[20] == '.' && (op[21] == 'x' || op[21] == 'y' || op[21] == 'z' || op[21] == 'w') && op[22] == 0)))
    {
        // "fragment.texcoord[3].x" becomes "vTexCoord3.x". The result is built in a separate array
        // because the suffix is still read from op, which is overwritten last.
        char replaced[kOperandSize] = "vTexCoord0";
        replaced[9] = op[18];
        if (op[20]) std::strcat(replaced, op + 20);
        std::strcpy(op, replaced);
        return true;
    }
    if (StartsWith(op, "texture[") && op[8] >= '0' && op[8] <= '7' && op[9] == ']' && op[10] == 0)
    {
        char replaced[kOperandSize] = "uFPTexture0";
        replaced[10] = op[8];
        std::strcpy(op, replaced);
        return true;
    }
    return false;
}

// Splits the operands; false when one is longer than 31 characters.
bool ReadOperands(const char* at, char (&ops)[kOperandCount][kOperandSize])
{
    // Operands an instruction lacks stay empty strings, so EmitInstruction can look at all four
    // without checking how many there were.
    for (auto& op : ops) op[0] = 0;
    for (uint32_t i = 0; i < kOperandCount; ++i)
    {
        while (*at == ' ') ++at;
        uint32_t n = 0;
        while (at[n] && at[n] != ',' && at[n] != ' ' && at[n] != ';' && at[n] != '\n')
        {
            if (n == kOperandSize - 1) return false;
            ops[i][n] = at[n];
            ++n;
        }
        ops[i][n] = 0;
        at += n;
        if (!*at) break;
        // Steps over the comma or blank that ended the operand; blanks after it are skipped at the
        // top of the loop. A comma must follow its operand directly, as a blank before it would
        // produce an empty operand.
        ++at;
    }
    return true;
}

// One value per pattern of output. ARL shares kMov, because the int conversion comes from the
// destination's type, and SGE_SAT and SLT_SAT share the plain forms, whose results are already 0
// or 1.
enum Form
{
    kMov, kMovSat, kAdd, kAddSat, kSub, kSubSat, kMul, kMulSat, kMad, kMadSat, kDp3, kDp3Sat, kDp4, kDp4Sat,
    kAbs, kAbsSat, kMax, kMaxSat, kMin, kMinSat, kFrc, kFrcSat, kPow, kPowSat, kRsq, kRsqSat, kRcp, kRcpSat,
    kEx2, kEx2Sat, kXpd, kXpdSat, kLrp, kLrpSat, kSge, kSlt, kTex, kTexSat, kTxp, kNrm
};

const struct
{
    // The blank keeps "MOV " from matching "MOV_SAT ", so the order of the entries does not
    // matter.
    const char* mnemonic; // with its blank
    Form        form;
} kInstructions[] = {
    {"MOV ", kMov},         {"ARL ", kMov},         {"MOV_SAT ", kMovSat}, {"ADD ", kAdd},         {"ADD_SAT ", kAddSat},
    {"SUB ", kSub},         {"SUB_SAT ", kSubSat},  {"MUL ", kMul},        {"MUL_SAT ", kMulSat},  {"MAD ", kMad},
    {"MAD_SAT ", kMadSat},  {"DP3 ", kDp3},         {"DP3_SAT ", kDp3Sat}, {"DP4 ", kDp4},         {"DP4_SAT ", kDp4Sat},
    {"ABS ", kAbs},         {"ABS_SAT ", kAbsSat},  {"MAX ", kMax},        {"MAX_SAT ", kMaxSat},  {"MIN ", kMin},
    {"MIN_SAT ", kMinSat},  {"FRC ", kFrc},         {"FRC_SAT ", kFrcSat}, {"POW ", kPow},         {"POW_SAT ", kPowSat},
    {"RSQ ", kRsq},         {"RSQ_SAT ", kRsqSat},  {"RCP ", kRcp},        {"RCP_SAT ", kRcpSat},  {"EX2 ", kEx2},
    {"EX2_SAT ", kEx2Sat},  {"XPD ", kXpd},         {"XPD_SAT ", kXpdSat}, {"LRP ", kLrp},         {"LRP_SAT ", kLrpSat},
    {"SGE ", kSge},         {"SGE_SAT ", kSge},     {"SLT ", kSlt},        {"SLT_SAT ", kSlt},     {"TEX ", kTex},
    {"TEX_SAT ", kTexSat},  {"TXP ", kTxp},         {"TXP_SAT ", kTxp},    {"NRM ", kNrm},
};

// Writes one instruction of the table (KIL and DSC, which assign nothing, are written by the
// caller); false when its destination has no type.
bool EmitInstruction(const char* s, const Flags& flags, Output& out)
{
    const Form* form = nullptr;
    uint32_t    skip = 0;
    for (const auto& i : kInstructions)
        if (StartsWith(s, i.mnemonic))
        {
            form = &i.form;
            skip = uint32_t(std::strlen(i.mnemonic));
            break;
        }
    // The header, declarations and other statements without an entry arrive here too. They write
    // nothing and do not count as a failure.
    if (!form) return true;
    char ops[kOperandCount][kOperandSize];
    if (!ReadOperands(s + skip, ops)) return false;
    for (auto& op : ops) ReplaceOperand(op);
    const char* D = ops[0];
    const char* A = ops[1];
    const char* B = ops[2];
    const char* E = ops[3];

    // The destination's type, and whether a texture lookup is wrapped in it.
    const char* T    = "vec4";
    // A lookup yields a vec4, so it needs a conversion just for smaller destinations.
    bool        wrap = false;
    if (const char* dot = std::strchr(D, '.'))
    {
        static const char* const kByCount[5] = {nullptr, "float", "vec2", "vec3", "vec4"};
        // The number of letters after the dot gives the type: "r0.xyz" has three and is a vec3,
        // "r0.w" is a float. This runs after ReplaceOperand, so "result.position.x" is seen as
        // "gl_Position.x".
        const size_t count = std::strlen(dot + 1);
        if (count < 1 || count > 4) return false;
        T    = kByCount[count];
        wrap = count < 4;
    }
    else if (IsThreeComponentTemporary(D)) T = "vec3", wrap = true;
    else if (Contains(D, "a0")) T = "int";
    else if (Contains(D, "vFogCoord")) T = "float", wrap = true;
    else if ((Contains(D, "vTexCoord") || Contains(D, "rBaseUV")) && !flags.coords4) T = "vec2", wrap = true;

    // Pieces of the statement: T(x) as "T(" x ")".
    auto add = [&out](std::initializer_list<const char*> parts) {
        for (const char* p : parts) out.Add(p);
    };
    const bool twoD = std::strcmp(E, "2D") == 0;
    add({D, " = "});
    switch (*form)
    {
    case kMov:    add({T, "(", A, ")"}); break;
    case kMovSat: add({T, "(clamp(", A, ", 0.0, 1.0))"}); break;
    // Converting both sources makes their sizes agree: T(x) drops surplus components and repeats a
    // scalar. "ADD r0.xyz, r1, r2.x" gives "r0.xyz = vec3(vec3(r1) + vec3(r2.x));".
    case kAdd:    add({T, "(", T, "(", A, ") + ", T, "(", B, "))"}); break;
    case kAddSat: add({T, "(min(", T, "(", A, ") + ", T, "(", B, "), 1.0))"}); break;
    case kSub:    add({T, "(", A, ") - ", T, "(", B, ")"}); break;
    case kSubSat: add({"clamp(", T, "(", A, ") - ", T, "(", B, "), 0.0, 1.0)"}); break;
    case kMul:    add({T, "(", T, "(", A, ") * ", T, "(", B, "))"}); break;
    case kMulSat: add({T, "(min(", T, "(", A, ") * ", T, "(", B, "), 1.0))"}); break;
    case kMad:    add({T, "(", T, "(", A, ") * ", T, "(", B, ") + ", T, "(", E, "))"}); break;
    case kMadSat: add({T, "(min(", T, "(", A, ") * ", T, "(", B, ") + ", T, "(", E, "), 1.0))"}); break;
    // The dot product is a scalar, which T spreads over the destination's components. DP4 below
    // passes its sources unconverted, so they must already have the same size.
    case kDp3:    add({T, "(dot(vec3(", A, "), vec3(", B, ")))"}); break;
    case kDp3Sat: add({T, "(max(dot(vec3(", A, "), vec3(", B, ")), 0.0))"}); break;
    case kDp4:    add({T, "(dot(", A, ", ", B, "))"}); break;
    case kDp4Sat: add({T, "(clamp(dot(", A, ", ", B, "), 0.0, 1.0))"}); break;
    case kAbs:    add({T, "(abs(", A, "))"}); break;
    case kAbsSat: add({T, "(clamp(abs(", A, "), 0.0, 1.0))"}); break;
    case kMax:    add({T, "(max(", A, ", ", B, "))"}); break;
    case kMaxSat: add({T, "(clamp(max(", A, ", ", B, "), 0.0, 1.0))"}); break;
    case kMin:    add({T, "(min(", A, ", ", B, "))"}); break;
    case kMinSat: add({T, "(clamp(min(", A, ", ", B, "), 0.0, 1.0))"}); break;
    case kFrc:    add({T, "(fract(", A, "))"}); break;
    case kFrcSat: add({T, "(clamp(fract(", A, "), 0.0, 1.0))"}); break;
    case kPow:    add({T, "(pow(", A, ", ", B, "))"}); break;
    case kPowSat: add({T, "(clamp(pow(", A, ", ", B, "), 0.0, 1.0))"}); break;
    case kRsq:    add({T, "(inversesqrt(", A, "))"}); break;
    case kRsqSat: add({T, "(min(inversesqrt(", A, "), 1.0))"}); break;
    case kRcp:    add({T, "(1.0 / ", A, ")"}); break;
    case kRcpSat: add({T, "(clamp(1.0 / ", A, ", 0.0, 1.0))"}); break;
    case kEx2:    add({T, "(exp2(", A, "))"}); break;
    case kEx2Sat: add({T, "(clamp(exp2(", A, "), 0.0, 1.0))"}); break;
    // The cross product is widened to a vec4 first because GLSL cannot build a vec4 from a lone
    // vec3; T then cuts it down for smaller destinations.
    case kXpd:    add({T, "(vec4(cross(vec3(", A, "), vec3(", B, ")), 0.0))"}); break;
    case kXpdSat: add({T, "(clamp(vec4(cross(vec3(", A, "), vec3(", B, ")), 0.0), 0.0, 1.0))"}); break;
    // LRP computes A * B + (1 - A) * E, while mix(x, y, a) weights y by a, hence the order E, B,
    // A. With A = 0.25, B = 8 and E = 4 both give 5.
    case kLrp:    add({"mix(", T, "(", E, "), ", T, "(", B, "), ", A, ")"}); break;
    case kLrpSat: add({"clamp(mix(", T, "(", E, "), ", T, "(", B, "), ", A, "), 0.0, 1.0)"}); break;
    // step(edge, x) is 1 when x >= edge, so B goes first: A = 2 and B = 2 give 1.
    case kSge:    add({T, "(step(", B, ", ", A, "))"}); break;
    // "<" compares scalars in GLSL, so both sources must be single components.
    case kSlt:    add({T, "((", A, "<", B, ")?1.0:0.0)"}); break;
    case kTex:
    case kTexSat:
    case kTxp:
    {
        // "TEX rNormalMap, fragment.texcoord[0], texture[0], 2D" gives "rNormalMap =
        // vec3(texture2D(uFPTexture0, vTexCoord0.xy));". The projective form divides by the last
        // component, so it takes the whole coordinate, which must have three or four.
        const char* lookup = *form == kTxp ? (twoD ? "texture2DProj(" : "texture2DRectProj(")
                                           : (twoD ? "texture2D(" : "texture2DRect(");
        const bool clamp = *form == kTexSat;
        if (wrap) add({T, "("});
        if (clamp) add({"clamp("});
        add({lookup, B, ", ", A, *form == kTxp ? ")" : ".xy)"});
        if (clamp) add({", 0.0, 1.0)"});
        if (wrap) add({")"});
        break;
    }
    case kNrm:    add({"normalize(", A, ")"}); break;
    }
    out.Add(";\n");
    return true;
}

bool EmitInstructions(const char* text, const Flags& flags, Output& out)
{
    StatementReader reader(text);
    char s[kStatementSize];
    while (reader.Next(s))
    {
        if (StartsWith(s, "KIL ") || StartsWith(s, "DSC "))
        {
            char ops[kOperandCount][kOperandSize];
            if (!ReadOperands(s + 4, ops)) return false;
            for (auto& op : ops) ReplaceOperand(op);
            // "KIL r0.x" becomes "if(r0.x<0.0) discard;" and "DSC r0.x, r1.x" becomes
            // "if(r0.x<=r1.x) discard;". The operands must be scalars for these comparisons.
            out.Add("if(");
            out.Add(ops[0]);
            out.Add(s[0] == 'K' ? "<0.0) discard;\n" : "<=");
            if (s[0] == 'D')
            {
                out.Add(ops[1]);
                out.Add(") discard;\n");
            }
            continue;
        }
        if (!EmitInstruction(s, flags, out)) return false;
    }
    return !reader.TooLong();
}
}

const char* GFXDeviceGLES2::TranslateProgramText(const char* text, ProgramKey key)
{
    static Output out;
    out.Reset();
    // A null text is handled like an empty one: it counts as a vertex program and yields an empty
    // main, not the empty result.
    if (!text) text = "";

    Flags flags;
    {
        StatementReader reader(text);
        char first[kStatementSize];
        // Just the first statement is examined, after any blank lines; a text that starts with
        // anything else is translated as a vertex program.
        flags.fragment = reader.Next(first) && Contains(first, "!!ARBfp1.0");
    }
    if (flags.fragment)
    {
        // The keys of a vertex and a fragment program that are linked together must lead to the
        // same coords4, or their vTexCoord varyings differ in type.
        flags.coords4     = ((key >> 20) & 1) || ((key >> 31) & 1);
        flags.attributes4 = false;
    }
    else
    {
        flags.coords4 = false;
        // A field counts when both of its bits are set, for shift 9 bits 9 and 10. One such field
        // makes every vTexCoord varying a vec4, since the flag is shared.
        for (uint32_t shift : {9u, 12u, 15u, 18u}) flags.coords4 |= ((key >> shift) & 3) == 3;
        flags.attributes4 = ((key >> 11) & 1) || ((key >> 14) & 1) || ((key >> 17) & 1) || ((key >> 20) & 1);
    }

    // The fragment language has no default precision for floats, so declarations without one, such
    // as "vec4 " temporaries, would not compile.
    if (flags.fragment) out.Add("precision mediump float;\n");
    // The passes follow the layout of GLSL: globals, then main with its locals, then the
    // instructions. As each pass rereads the text, a declaration may stand anywhere in it.
    EmitAttributes(text, flags, out);
    EmitParameters(text, flags, out);
    EmitVaryings(text, flags, out);
    out.Add("void main()\n{\n");
    EmitTemporaries(text, flags, out);
    const bool instructions = EmitInstructions(text, flags, out);
    out.Add("}\n");

    // Every pass meets the same statements, so a statement too long is met by the last one.
    StatementReader check(text);
    char statement[kStatementSize];
    while (check.Next(statement)) {}
    // The failures meet here, after the text is complete, so a partly translated program does not
    // reach the caller.
    if (!instructions || check.TooLong() || out.Overflowed()) out.Reset();
    return g_GLSLSourceBuffer;
}
