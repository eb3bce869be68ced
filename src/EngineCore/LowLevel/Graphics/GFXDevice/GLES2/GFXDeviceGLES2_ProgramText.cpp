// The generated program texts of generic keys: ARB-style vertex and fragment programs that
// the translator turns into GLSL ES. Each text is a pure function of the key (and, for the
// vertex text, of the device's texture units and vertex uniform vectors).
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES2/GFXDeviceGLES2.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace
{
// Appends lines to the device's text buffer. Every line is checked against the room left,
// keeping room for the closing "END", so that no key can write past the buffer; a numbered
// line is formatted with a bound into the line buffer first.
class ProgramTextWriter
{
public:
    // Borrows both buffers and owns neither. The text buffer must hold at least the four bytes of
    // the closing mark, which End writes without a check.
    ProgramTextWriter(char* text, uint32_t textSize, char* line, uint32_t lineSize)
        : m_text(text), m_textSize(textSize), m_line(line), m_lineSize(lineSize), m_length(0)
    {
        m_text[0] = 0;
    }

    // A line goes in whole with its newline or not at all.
    void Line(const char* line)
    {
        const size_t length = strlen(line);
        // The sum counts the line, its newline and the closing mark with its terminator. With a
        // buffer of 100 and 85 characters written, a line of 10 just fits (85 + 10 + 1 + 4 = 100);
        // one of 11 is dropped.
        if (m_length + length + 1 + sizeof(kEnd) > m_textSize) return;
        memcpy(m_text + m_length, line, length);
        m_length += length;
        m_text[m_length++] = '\n';
        // The terminator is not counted in m_length: the next line or the closing mark overwrites
        // it, and the text is a valid string at any moment.
        m_text[m_length]   = 0;
    }

    // The format and its arguments must match, as with printf. The line buffer is scratch space
    // that each call overwrites; the formatted result then passes through the same room check as a
    // plain line.
    void LineF(const char* format, ...)
    {
        va_list arguments;
        va_start(arguments, format);
        const int written = vsnprintf(m_line, m_lineSize, format, arguments);
        va_end(arguments);
        if (written < 0) return;
        Line(m_line);
    }

    // Both %d of a numbered declaration receive the same index.
    void Indexed(const char* format, int index) { LineF(format, index, index); }

    // Copies the closing mark into the room Line kept free. The returned pointer is the buffer
    // handed to the constructor, so the text lasts until something else is written there.
    const char* End()
    {
        memcpy(m_text + m_length, kEnd, sizeof(kEnd));
        return m_text;
    }

private:
    // An array rather than a pointer, so that sizeof gives 4: three letters and the terminator.
    static constexpr char kEnd[] = "END";
    char*    m_text;
    uint32_t m_textSize;
    char*    m_line;
    uint32_t m_lineSize;
    size_t   m_length;
};

// Before C++17 a static constexpr member needs this definition once its address is taken, as
// memcpy does in End.
constexpr char ProgramTextWriter::kEnd[];

// Shifts the field down and masks it; bits must stay below 32 because the mask is built in 32
// bits. For a key of 0x14 (binary 10100), Field(key, 0, 3) gives 4 and Field(key, 3, 2) gives 2:
// in a vertex key, four influences and two directional lights.
inline uint32_t Field(ProgramKey key, unsigned shift, unsigned bits)
{
    return uint32_t(key >> shift) & ((1u << bits) - 1u);
}
inline bool Flag(ProgramKey key, unsigned bit) { return ((key >> bit) & 1u) != 0; }

// ---- vertex text ------------------------------------------------------------------------------

void WriteSkinning(ProgramTextWriter& w, uint32_t influences, bool normalNeeded, bool tangentFrame)
{
    // These lines serve the second and later influences, which are transformed into rTmp3 and then
    // added to the running sums. The first influence writes rObjPos, rTmp4 and rTmp5 directly.
    static const char* const kPositionLines[] = {"DP4 rTmp3.x,    uVPSkinMatrices[a0.x+0], aPosition;",
                                                 "DP4 rTmp3.y,    uVPSkinMatrices[a0.x+1], aPosition;",
                                                 "DP4 rTmp3.z,    uVPSkinMatrices[a0.x+2], aPosition;"};
    static const char* const kNormalLines[]   = {"DP3 rTmp3.x,    uVPSkinMatrices[a0.x+0], aNormal;",
                                                 "DP3 rTmp3.y,    uVPSkinMatrices[a0.x+1], aNormal;",
                                                 "DP3 rTmp3.z,    uVPSkinMatrices[a0.x+2], aNormal;"};
    static const char* const kTangentLines[]  = {"DP3 rTmp3.x,    uVPSkinMatrices[a0.x+0],   aTangent;",
                                                 "DP3 rTmp3.y,    uVPSkinMatrices[a0.x+1],   aTangent;",
                                                 "DP3 rTmp3.z,    uVPSkinMatrices[a0.x+2],   aTangent;"};
    struct Influence
    {
        const char* address;
        const char* position;
        const char* normal;
        const char* tangent;
    };
    // Entry 0 belongs to the second influence, hence the i - 1 in the loop. Within an entry the
    // component of the matrix index and that of the weight must be the same: y, then z, then w.
    static const Influence kInfluences[] = {
        {"ARL a0.x,       rTmp1.y;", "MAD rObjPos,    rTmp3,      aWeight.y,   rObjPos;",
         "MAD rTmp4.xyz,  rTmp3,      aWeight.y,   rTmp4;", "MAD rTmp5.xyz,  rTmp3,      aWeight.y,     rTmp5;"},
        {"ARL a0.x,       rTmp1.z;", "MAD rObjPos,    rTmp3,      aWeight.z,   rObjPos;",
         "MAD rTmp4.xyz,  rTmp3,      aWeight.z,   rTmp4;", "MAD rTmp5.xyz,  rTmp3,      aWeight.z,     rTmp5;"},
        {"ARL a0.x,       rTmp1.w;", "MAD rObjPos,    rTmp3,    aWeight.w,     rObjPos;",
         "MAD rTmp4.xyz,  rTmp3,      aWeight.w,   rTmp4;", "MAD rTmp5.xyz,  rTmp3,      aWeight.w,     rTmp5;"},
    };

    w.Line("ADDRESS  a0;");
    // The constant's x is 3.0, the number of rows per matrix, which turns matrix numbers into row
    // numbers. Matrix 5 becomes 15, and the lines below read rows 15, 16 and 17.
    w.Line("MUL rTmp1, aMatrix, uVPConstant0.x;");
    w.Line("ARL a0.x, rTmp1.x;");
    w.Line("DP4 rObjPos.x, uVPSkinMatrices[a0.x+0], aPosition;");
    w.Line("DP4 rObjPos.y, uVPSkinMatrices[a0.x+1], aPosition;");
    w.Line("DP4 rObjPos.z, uVPSkinMatrices[a0.x+2], aPosition;");
    // A single influence counts fully and its weight is not read. With more, the result is a
    // weighted sum: weights 0.75 and 0.25 give 0.75 of the first position plus 0.25 of the second.
    // Nothing divides by the total, so the weights have to add up to 1.
    if (influences > 1) w.Line("MUL rObjPos, rObjPos, aWeight.x;");
    if (normalNeeded)
    {
        // DP3 leaves out the fourth column of the matrix row: a direction must turn with the bone
        // but not move with it. The position uses DP4 for the opposite reason.
        w.Line("DP3 rTmp4.x,    uVPSkinMatrices[a0.x+0], aNormal;");
        w.Line("DP3 rTmp4.y,    uVPSkinMatrices[a0.x+1], aNormal;");
        w.Line("DP3 rTmp4.z,    uVPSkinMatrices[a0.x+2], aNormal;");
        if (influences > 1) w.Line("MUL rTmp4.xyz, rTmp4, aWeight.x;");
        if (tangentFrame)
        {
            w.Line("DP3 rTmp5.x,    uVPSkinMatrices[a0.x+0], aTangent;");
            w.Line("DP3 rTmp5.y,    uVPSkinMatrices[a0.x+1], aTangent;");
            w.Line("DP3 rTmp5.z,    uVPSkinMatrices[a0.x+2], aTangent;");
            if (influences > 1) w.Line("MUL rTmp5.xyz,  rTmp5,                   aWeight.x;");
        }
    }
    // Each pass loads a0 before the row reads that depend on it. rTmp3 is reused for position,
    // normal and tangent in turn, so each transform must be followed by its own MAD before the
    // next one starts.
    for (uint32_t i = 1; i < influences; ++i)
    {
        const Influence& influence = kInfluences[i - 1];
        w.Line(influence.address);
        for (const char* line : kPositionLines) w.Line(line);
        w.Line(influence.position);
        if (!normalNeeded) continue;
        for (const char* line : kNormalLines) w.Line(line);
        w.Line(influence.normal);
        if (!tangentFrame) continue;
        for (const char* line : kTangentLines) w.Line(line);
        w.Line(influence.tangent);
    }
    // The skin rows give x, y and z only, while the weighted MUL and MAD lines also write w.
    // Restoring w last undoes that; the clip transform needs it for its translation.
    w.Line("MOV rObjPos.w, aPosition.w;");
    w.Line("MOV rTmp4.w, aNormal.w;");
}
}

// Decodes the key, works out which inputs the chosen features need, then writes declarations
// followed by instructions. The text lies in the device's shared buffer, which the fragment
// builder also uses, so it must be consumed or copied before another text is built. Registers are
// reused heavily, so the order of the instruction blocks matters.
const char* GFXDeviceGLES2::BuildGenericVertexProgramText(GFXDevice* device, ProgramKey key)
{
    ProgramTextWriter w(device->m_programTextBuffer, GFXDevice::kProgramTextBufferSize, device->m_programLineBuffer,
                        GFXDevice::kProgramLineBufferSize);

    uint32_t influences = Field(key, 0, 3);
    // The three-bit field can hold up to 7, but the index and weight attributes have four
    // components and kInfluences covers the second to the fourth.
    if (influences > 4) influences = 4;
    const uint32_t directional        = Field(key, 3, 2);
    const uint32_t point              = Field(key, 5, 2);
    const bool     vertexColor        = Flag(key, 7);
    const bool     perPixelLighting   = Flag(key, 8);
    const bool     tangentFrame       = Flag(key, 21);
    const bool     lightmap           = Flag(key, 22);
    const bool     vertexColorBlend   = Flag(key, 23);
    const bool     distanceFog        = Flag(key, 24);
    const bool     heightFog          = Flag(key, 25);
    const bool     secondTexCoords    = Flag(key, 26);
    const bool     vertexSpecular     = Flag(key, 27);
    const bool     eyePosition        = Flag(key, 28);
    const bool     eyeNormal          = Flag(key, 29);
    const bool     fogOption3         = Flag(key, 30);
    const bool     depthToColor       = Flag(key, 31);
    // This field and the two after it lie above bit 31, so the key must stay 64 bits wide on its
    // way here.
    const uint32_t secondary          = Field(key, 32, 2);
    const uint32_t priority           = Field(key, 34, 2);
    const uint32_t prioritySecondary  = Field(key, 36, 2);
    uint32_t       texGen[4];
    bool           texMatrix[4];
    for (unsigned i = 0; i < 4; ++i)
    {
        // Each stage takes three bits from bit 9 on: two for the coordinate source and one for the
        // texture matrix. Stage 2 has its source in bits 15 and 16 and its matrix flag in bit 17;
        // stage 3 ends at bit 20, just below the tangent frame flag.
        texGen[i]    = Field(key, 9 + 3 * i, 2);
        texMatrix[i] = Flag(key, 11 + 3 * i);
    }

    const uint32_t units      = device->m_caps.maxTextureUnits;
    // At most four stages are written, fewer when the device has fewer units. The loop below still
    // looks at all four key fields.
    const uint32_t stageCount = units < 4 ? units : 4;
    const uint32_t lightCount = directional + point + secondary;
    bool           sphereOrEye = false, sphere = false;
    for (unsigned i = 0; i < 4; ++i)
    {
        sphereOrEye = sphereOrEye || texGen[i] == 1 || texGen[i] == 3;
        sphere      = sphere || texGen[i] == 1;
    }
    // The tangent frame is in this list for the modelview rows rather than the position itself:
    // vNormal and vTangent are transformed by them further down.
    const bool eyePositionNeeded = eyePosition || secondary > 0 || point > 0 || sphereOrEye || tangentFrame;
    // Secondary lights are absent from the sum because they are added by distance alone, without a
    // normal.
    const bool normalNeeded      = directional + point > 0 || sphere || eyeNormal || perPixelLighting;
    const bool fog               = distanceFog || heightFog;
    // With per-pixel lighting the lights stay out of this text, though lightCount still selects
    // the colour path below.
    const bool vertexLighting    = lightCount > 0 && !perPixelLighting;
    // Counts the uniform vectors left for skin matrices, and is read only for skinned keys. It is
    // signed because the subtractions below may take it under zero. Whoever adds a PARAM must
    // subtract its vectors here too, or the matrix array is declared too large.
    int64_t    budget            = influences > 0 ? int64_t(device->m_caps.maxVertexUniforms) : 0;

    w.Line("!!ARBvp1.0");

    // Attributes.
    w.Line("ATTRIB aPosition = vertex.position;");
    w.Line("ATTRIB aNormal = vertex.normal;");
    // With a lightmap, coordinate set 0 carries the lightmap and the other sets move up by one.
    if (lightmap)
    {
        w.Line("ATTRIB aTexCoord0 = vertex.texcoord[1];");
        w.Line("ATTRIB aLmpCoord = vertex.texcoord[0];");
        if (secondTexCoords) w.Line("ATTRIB aTexCoord1 = vertex.texcoord[2];");
    }
    else
    {
        w.Line("ATTRIB aTexCoord0 = vertex.texcoord[0];");
        if (secondTexCoords) w.Line("ATTRIB aTexCoord1 = vertex.texcoord[1];");
    }
    if (vertexColor || vertexColorBlend) w.Line("ATTRIB aColor = vertex.color;");
    if (influences > 0)
    {
        // The numbers count within this text. BindAttributeSlots gives the same names other slots
        // (aWeight 6, aMatrix 7), so the names are what must stay in step with the linking code.
        w.Line("ATTRIB aWeight = vertex.attrib[1];");
        w.Line("ATTRIB aMatrix = vertex.attrib[5];");
    }
    if (tangentFrame) w.Line("ATTRIB aTangent = vertex.attrib[6];");

    // Parameters; each takes its vectors from what the skin matrices may use.
    if (eyePositionNeeded)
    {
        for (int row = 0; row < 4; ++row) w.Indexed("PARAM uVPModelViewRow%d = state.matrix.modelview.row[%d];", row);
        budget -= 4;
    }
    if (normalNeeded)
    {
        // Normals need the inverse transpose to stay perpendicular under uneven scaling. Three
        // rows are enough for a direction.
        for (int row = 0; row < 3; ++row)
            w.Indexed("PARAM uVPModelViewITRow%d = state.matrix.modelview.invtrans.row[%d];", row);
        budget -= 3;
    }
    for (int row = 0; row < 4; ++row) w.Indexed("PARAM uVPModelViewProjRow%d = state.matrix.mvp.row[%d];", row);
    // The components are used by value all over this text: x is the rows per matrix, y the factor
    // 2 of the sphere mapping, z supplies ones and w supplies zeros and lower clamps. The 5
    // subtracted below is this vector plus the four rows above.
    w.Line("PARAM uVPConstant0 = { 3.0, 2.0, 1.0, 0.0 };");
    budget -= 5;
    if (heightFog)
    {
        // Locals 0 and 1 are reserved for fog even when it is off, since the skin matrices start
        // at local 2 in any case.
        w.Line("PARAM uVPModelMatrixRow1 = program.local[0];");
        budget -= 1;
    }
    if (fog)
    {
        w.Line("PARAM uVPHeightFogParams = program.local[1];");
        budget -= 1;
    }
    for (uint32_t i = 0; i < stageCount; ++i)
    {
        const int stage = int(i);
        if (texGen[i] == 2)
        {
            // Two rows suffice for object coordinates, as z and w are filled with 0 and 1 later.
            // The eye form below generates all four components and so takes four rows.
            w.Indexed("PARAM uVPTexGen%dRow0 = state.texgen[%d].object.s ;", stage);
            w.Indexed("PARAM uVPTexGen%dRow1 = state.texgen[%d].object.t ;", stage);
            budget -= 2;
        }
        else if (texGen[i] == 3)
        {
            w.Indexed("PARAM uVPTexGen%dRow0 = state.texgen[%d].eye.s ;", stage);
            w.Indexed("PARAM uVPTexGen%dRow1 = state.texgen[%d].eye.t ;", stage);
            w.Indexed("PARAM uVPTexGen%dRow2 = state.texgen[%d].eye.r ;", stage);
            w.Indexed("PARAM uVPTexGen%dRow3 = state.texgen[%d].eye.q ;", stage);
            budget -= 4;
        }
        if (texMatrix[i])
        {
            w.Indexed("PARAM uVPTexMod%dRow0 = state.matrix.texture[%d].row[0] ;", stage);
            w.Indexed("PARAM uVPTexMod%dRow1 = state.matrix.texture[%d].row[1] ;", stage);
            budget -= 2;
        }
    }
    w.Line("PARAM uVPEmissive = state.material.emission;");
    budget -= 1;
    if (vertexLighting)
    {
        if (vertexSpecular)
        {
            w.Line("PARAM uVPShininess = state.material.shininess;");
            w.Line("PARAM uVPSpecular = state.material.specular;");
            budget -= 2;
        }
        // Lights are numbered directional first, then point, then secondary. The colour loop
        // further down sorts them by the same comparisons, so both loops must change together.
        for (uint32_t n = 0; n < lightCount; ++n)
        {
            const int light = int(n);
            if (n < directional)
            {
                w.Indexed("PARAM uVPLight%dDir = state.light[%d].position;", light);
                w.Indexed("PARAM uVPLight%dColor = state.light[%d].diffuse;", light);
                budget -= 2;
                // A half vector is declared for directional lights only; for point lights it
                // varies by vertex and is computed in rHalf.
                if (vertexSpecular)
                {
                    w.Indexed("PARAM uVPLight%dHalf = state.light[%d].half;", light);
                    budget -= 1;
                }
            }
            else
            {
                w.Indexed("PARAM uVPLight%dPos = state.light[%d].position;", light);
                w.Indexed("PARAM uVPLight%dColor = state.light[%d].diffuse;", light);
                budget -= 2;
            }
        }
    }
    if (influences > 0 && budget > 2)
    {
        // A matrix takes three vectors. With a limit of 128, one influence and no other feature,
        // 128 - 5 - 1 leaves 122, so 40 matrices fit and the array spans locals 2 to 121. The cap
        // of 64 would end it at local 193.
        int64_t matrices = budget / 3;
        if (matrices > 64) matrices = 64;
        w.LineF("PARAM uVPSkinMatrices[] = { program.local[2..%d] };", int(3 * matrices + 1));
    }

    // Outputs.
    w.Line("OUTPUT vColor = result.color;");
    if (fog) w.Line("OUTPUT vFogCoord = result.fogcoord;");
    // The fragment text reads the same numbers: texcoord 4 for the normal, 6 for the tangent and 7
    // for the eye position. A change here needs the same change there.
    if (tangentFrame)
    {
        w.Line("OUTPUT vNormal    = result.texcoord[4];");
        w.Line("OUTPUT vTangent   = result.texcoord[6];");
    }
    else if (perPixelLighting || eyeNormal)
        w.Line("OUTPUT vNormal =  result.texcoord[4];");
    for (uint32_t i = 0; i < stageCount; ++i) w.Indexed("OUTPUT vTexCoord%d = result.texcoord[%d];", int(i));
    if (eyePosition || depthToColor) w.Line("OUTPUT vEyePos = result.texcoord[7];");

    // Temporaries.
    w.Line("TEMP     rTmp1;");
    w.Line("TEMP     rTmp2;");
    w.Line("TEMP     rTmp3;");
    w.Line("TEMP     rTmp4;");
    w.Line("TEMP     rObjPos;");
    if (tangentFrame) w.Line("TEMP rTmp5;");
    if (eyePositionNeeded) w.Line("TEMP rEyePos;");
    if (vertexLighting && vertexSpecular && point > 0) w.Line("TEMP rHalf;");

    // Object-space position, normal and tangent.
    if (influences == 0)
    {
        // Fills the registers that the skinning would have filled, so the code below need not know
        // which path ran.
        w.Line("MOV rObjPos, aPosition;");
        w.Line("MOV rTmp4,   aNormal;");
        if (tangentFrame) w.Line("MOV rTmp5, aTangent;");
    }
    else
        WriteSkinning(w, influences, normalNeeded, tangentFrame);

    // Clip, eye position and eye-space normal.
    w.Line("DP4 rTmp1.x, uVPModelViewProjRow0, rObjPos;");
    w.Line("DP4 rTmp1.y, uVPModelViewProjRow1, rObjPos;");
    w.Line("DP4 rTmp1.z, uVPModelViewProjRow2, rObjPos;");
    w.Line("DP4 rTmp1.w, uVPModelViewProjRow3, rObjPos;");
    // With this flag vEyePos carries the clip position in place of the eye position, and the later
    // move of rEyePos is skipped so that it does not overwrite it.
    if (depthToColor) w.Line("MOV vEyePos, rTmp1;");
    if (eyePositionNeeded)
    {
        w.Line("DP4 rEyePos.x, uVPModelViewRow0, rObjPos;");
        w.Line("DP4 rEyePos.y, uVPModelViewRow1, rObjPos;");
        w.Line("DP4 rEyePos.z, uVPModelViewRow2, rObjPos;");
        w.Line("DP4 rEyePos.w, uVPModelViewRow3, rObjPos;");
        if (eyePosition && !depthToColor) w.Line("MOV vEyePos, rEyePos;");
    }
    if (normalNeeded)
    {
        // Leaves the eye-space normal in rTmp3, where lighting and sphere mapping expect it. rTmp4
        // still holds the object-space normal, which the tangent frame outputs need.
        w.Line("DP3 rTmp3.x, uVPModelViewITRow0, rTmp4;");
        w.Line("DP3 rTmp3.y, uVPModelViewITRow1, rTmp4;");
        w.Line("DP3 rTmp3.z, uVPModelViewITRow2, rTmp4;");
        w.Line("NRM rTmp3.xyz, rTmp3.xyz;");
    }
    w.Line("MOV result.position, rTmp1;");

    // Fog coordinate.
    if (distanceFog && !heightFog)
    {
        // The coordinate is clip w plus an offset, held at zero or above. With an offset of -10, a
        // w of 50 gives 40 and a w of 5 gives 0.
        w.Line("ADD rTmp1.x,     rTmp1.w, uVPHeightFogParams.z;");
        w.Line("MAX vFogCoord.x, rTmp1.x, uVPConstant0.w;");
    }
    else if (heightFog && !distanceFog)
    {
        // Takes the transformed height, subtracts it from the reference in x and scales by y. With
        // a reference of 10 and a scale of 0.5, height 4 gives 3, and height 12 gives -1, which is
        // clamped to 0.
        w.Line("DP4 rTmp1.y, uVPModelMatrixRow1, rObjPos;");
        w.Line("SUB rTmp1.x,     uVPHeightFogParams.x, rTmp1.y;");
        w.Line("MUL rTmp1.x,     rTmp1.x, uVPHeightFogParams.y;");
        w.Line("MAX vFogCoord.x, rTmp1.x, uVPConstant0.w;");
    }
    else if (heightFog && distanceFog)
    {
        w.Line("DP4 rTmp1.y, uVPModelMatrixRow1, rObjPos;");
        w.Line("SUB rTmp1.x, uVPHeightFogParams.x, rTmp1.y;");
        w.Line("MUL rTmp1.x, rTmp1.x, uVPHeightFogParams.y;");
        w.Line("MAX rTmp1.x, rTmp1.x, uVPConstant0.w;");
        w.Line("ADD rTmp1.y, rTmp1.w, uVPHeightFogParams.z;");
        // MIN needs both terms clamped first: a height term of 3 and a distance term of -5 would
        // otherwise give -5. In the MAX branch the height term is already at least 0, so the
        // distance term can go in as it is.
        if (fogOption3)
        {
            w.Line("MAX rTmp1.y,     rTmp1.y, uVPConstant0.w;");
            w.Line("MIN vFogCoord.x, rTmp1.x, rTmp1.y;");
        }
        else
            w.Line("MAX vFogCoord.x, rTmp1.x, rTmp1.y;");
    }

    // Normal and tangent outputs.
    if (tangentFrame)
    {
        // Must come before the colour block, which overwrites rTmp4. The vectors are not
        // normalised here, since interpolation would change their length anyway; the fragment text
        // does it.
        w.Line("DP3 vNormal.x, uVPModelViewRow0, rTmp4;");
        w.Line("DP3 vNormal.y, uVPModelViewRow1, rTmp4;");
        w.Line("DP3 vNormal.z, uVPModelViewRow2, rTmp4;");
        w.Line("DP3 vTangent.x, uVPModelViewRow0, rTmp5;");
        w.Line("DP3 vTangent.y, uVPModelViewRow1, rTmp5;");
        w.Line("DP3 vTangent.z, uVPModelViewRow2, rTmp5;");
        // The sign in w passes through untransformed; the fragment text multiplies the bitangent
        // by it, which tells mirrored texture mappings apart.
        w.Line("MOV vTangent.w, aTangent.w;");
    }
    else if (perPixelLighting || eyeNormal)
        w.Line("MOV vNormal, rTmp3;");

    // Colour.
    if (lightCount == 0)
    {
        if (eyeNormal) w.Line("MOV vNormal, rTmp3;");
        w.Line(vertexColor ? "MOV vColor, aColor;" : "MOV vColor,   uVPEmissive;");
        // Written after the whole-vector move above, so alpha is the vertex alpha or 1, never the
        // alpha of the emissive colour.
        w.Line(vertexColorBlend ? "MOV vColor.w, aColor.w;" : "MOV vColor.w, uVPConstant0.z;");
    }
    else
    {
        // rTmp1 becomes the running light sum, starting from the vertex colour or the emissive
        // colour. With per-pixel lighting the loop below does not run and vColor carries just this
        // start value.
        w.Line(vertexColor ? "MOV rTmp1, aColor;" : "MOV rTmp1, uVPEmissive;");
        for (uint32_t n = 0; vertexLighting && n < lightCount; ++n)
        {
            const int light = int(n);
            if (n < directional)
            {
                if (vertexSpecular)
                {
                    // Puts N.L in y and N.H in z, so that one MAX clamps both. The clamp has to
                    // precede POW, which is undefined for a negative base.
                    w.LineF("DP3 rTmp4.y, rTmp3, uVPLight%dDir;", light);
                    w.LineF("DP3 rTmp4.z, rTmp3, uVPLight%dHalf;", light);
                    w.Line("MAX rTmp4,   rTmp4, uVPConstant0.w;");
                    w.Line("POW rTmp4.z, rTmp4.z, uVPShininess.x;");
                    w.LineF("MUL rTmp2, rTmp4.y, uVPLight%dColor;", light);
                    w.Line("MAD rTmp4, rTmp4.z, uVPSpecular, rTmp2;");
                    w.Line("ADD rTmp1, rTmp1, rTmp4;");
                }
                else
                {
                    w.LineF("DP3 rTmp4.w, rTmp3, uVPLight%dDir;", light);
                    w.Line("MAX rTmp4.w, rTmp4.w, uVPConstant0.w;");
                    w.LineF("MAD rTmp1, rTmp4.w, uVPLight%dColor, rTmp1;", light);
                }
                continue;
            }
            const bool isPoint = n < directional + point;
            // The first lights of each kind, as many as its priority count, use the first falloff
            // curve. With 1 directional, 2 point (1 priority) and 2 secondary (1 priority) lights,
            // numbers 1 and 3 use it, and 2 and 4 use the second curve.
            const bool falloffA =
                isPoint ? n < directional + priority : n < directional + point + prioritySecondary;
            w.LineF("SUB rTmp4, uVPLight%dPos, rEyePos;", light);
            w.Line("DP3 rTmp2.w, rTmp4,   rTmp4;");
            // RSQ gives one over the distance, which normalises the direction of a point light;
            // the RCP after it turns the same register back into the distance. The MUL must
            // therefore stay between the two.
            w.Line("RSQ rTmp2.w, rTmp2.w;");
            if (isPoint) w.Line("MUL rTmp4, rTmp4, rTmp2.w;");
            w.Line("RCP rTmp2.w, rTmp2.w;");
            // The colour's w scales the distance. The first curve is (1 - dk) squared, the second
            // 1 - (dk) squared: with k = 0.1 and d = 5 they give 0.25 and 0.75, and both reach 0
            // at d = 10.
            if (falloffA)
            {
                w.LineF("MAD rTmp2.z, -rTmp2.w, uVPLight%dColor.w, uVPConstant0.z;", light);
                // Clamping before the square matters: at twice the range the term is -1, which
                // squared would light the vertex fully again.
                w.Line("MAX rTmp2.z, rTmp2.z, uVPConstant0.w;");
                w.Line("MUL rTmp2.z, rTmp2.z, rTmp2.z;");
            }
            else
            {
                w.LineF("MUL rTmp2.z, rTmp2.w, uVPLight%dColor.w;", light);
                w.Line("MAD rTmp2.z, -rTmp2.z, rTmp2.z, uVPConstant0.z;");
                w.Line("MAX rTmp2.z, rTmp2.z, uVPConstant0.w;");
            }
            if (!isPoint)
                w.LineF("MAD rTmp1, rTmp2.z, uVPLight%dColor, rTmp1;", light);
            else if (vertexSpecular)
            {
                // The eye sits at the origin of eye space, so the negated, normalised position
                // points to the viewer. Subtracting it from the light direction and normalising
                // gives the half vector.
                w.Line("NRM rHalf.xyz, rEyePos.xyz;");
                w.Line("SUB rHalf.xyz, rTmp4, rHalf;");
                w.Line("NRM rHalf.xyz, rHalf.xyz;");
                w.Line("DP3 rTmp4.y, rTmp3, rTmp4;");
                w.Line("DP3 rTmp4.z, rTmp3, rHalf;");
                w.Line("MAX rTmp4, rTmp4, uVPConstant0.w;");
                w.Line("POW rTmp4.z, rTmp4.z, uVPShininess.x;");
                // Attenuation is applied after POW, so the highlight fades in step with the
                // diffuse part and its exponent does not act on the falloff.
                w.Line("MUL rTmp4, rTmp4, rTmp2.z;");
                w.LineF("MUL rTmp2, rTmp4.y, uVPLight%dColor;", light);
                w.Line("MAD rTmp4, rTmp4.z, uVPSpecular, rTmp2;");
                w.Line("ADD rTmp1, rTmp1, rTmp4;");
            }
            else
            {
                w.Line("DP3 rTmp4.w, rTmp3, rTmp4;");
                w.Line("MAX rTmp4.w, rTmp4.w, uVPConstant0.w;");
                w.Line("MUL rTmp4, rTmp4, rTmp2.z;");
                w.LineF("MAD rTmp1, rTmp4.w, uVPLight%dColor, rTmp1;", light);
            }
        }
        // The light sums above also run through w, where the light colours keep other data, so
        // alpha is set after the loop.
        w.Line(vertexColorBlend ? "MOV rTmp1.w, aColor.w;" : "MOV rTmp1.w, uVPConstant0.z;");
        w.Line("MOV vColor, rTmp1;");
    }

    // Texture coordinates.
    for (uint32_t i = 0; i < stageCount; ++i)
    {
        const int stage = int(i);
        if (texGen[i] == 0)
        {
            // Picks the attribute for a plain stage. With a lightmap, stage 0 reads aLmpCoord and
            // the second set goes to stage 2; without one the second set goes to stage 1. Stages
            // not named here read aTexCoord0.
            const char* source = "aTexCoord0";
            if (lightmap && i == 0)
                source = "aLmpCoord";
            else if (secondTexCoords && i == (lightmap ? 2u : 1u))
                source = "aTexCoord1";
            if (texMatrix[i])
            {
                // GL fills the components a two-component attribute lacks with 0 and 1, so the
                // fourth matrix column acts as a translation.
                w.LineF("DP4 vTexCoord%d.x, %s, uVPTexMod%dRow0;", stage, source, stage);
                w.LineF("DP4 vTexCoord%d.y, %s, uVPTexMod%dRow1;", stage, source, stage);
            }
            else
                w.LineF("MOV vTexCoord%d.xy, %s;", stage, source);
            continue;
        }
        if (texGen[i] == 1)
        {
            // Sphere mapping: reflects the normalised eye position about the normal, adds 1 to z,
            // and computes xy / (2 * length) + 0.5. A reflection of (0, 0, 1) becomes (0, 0, 2)
            // and lands in the middle of the map at (0.5, 0.5).
            w.Line("NRM rTmp4.xyz, rEyePos.xyz;");
            w.Line("DP3 rTmp4.w, -rTmp4, rTmp3 ;");
            w.Line("MUL rTmp4.w, rTmp4.w, uVPConstant0.y;");
            w.Line("MAD rTmp4,   rTmp4.w, rTmp3, rTmp4;");
            w.Line("ADD rTmp4,   rTmp4, uVPConstant0.wwzw;");
            w.Line("DP3 rTmp4.w, rTmp4, rTmp4;");
            w.Line("RSQ rTmp4.w, rTmp4.w;");
            w.Line("RCP rTmp2,    uVPConstant0.y;");
            w.Line("MUL rTmp4.xy, rTmp4, rTmp2;");
            w.Line("MAD rTmp4.xy, rTmp4.w, rTmp4, rTmp2;");
            w.Line("MOV rTmp4.zw, uVPConstant0.wzwz;");
        }
        else if (texGen[i] == 2)
        {
            // Presets z to 0 and w to 1, so that a projective read divides by 1; the two rows then
            // fill x and y.
            w.Line("MOV rTmp4, uVPConstant0.wwwz;");
            w.LineF("DP4 rTmp4.x, rObjPos, uVPTexGen%dRow0;", stage);
            w.LineF("DP4 rTmp4.y, rObjPos, uVPTexGen%dRow1;", stage);
        }
        else
        {
            w.LineF("DP4 rTmp4.x, rEyePos, uVPTexGen%dRow0;", stage);
            w.LineF("DP4 rTmp4.y, rEyePos, uVPTexGen%dRow1;", stage);
            w.LineF("DP4 rTmp4.z, rEyePos, uVPTexGen%dRow2;", stage);
            w.LineF("DP4 rTmp4.w, rEyePos, uVPTexGen%dRow3;", stage);
        }
        w.LineF("MOV vTexCoord%d, rTmp4;", stage);
        if (texMatrix[i])
        {
            // Reads rTmp4 again rather than the output, which an ARB vertex program cannot read
            // back. Only x and y are replaced; z and w keep their generated values.
            w.Indexed("DP4 vTexCoord%d.x, rTmp4, uVPTexMod%dRow0;", stage);
            w.Indexed("DP4 vTexCoord%d.y, rTmp4, uVPTexMod%dRow1;", stage);
        }
    }
    return w.End();
}

// Writes the stages in a fixed order: maps, normal, lighting, reflection, alpha, fog, output.
// rOut0 carries the colour through all of them, and rTmp0 to rTmp4 are scratch registers. It fills
// the same device buffer as the vertex builder, so one text must be taken before the other is
// built.
const char* GFXDeviceGLES2::BuildGenericFragmentProgramText(GFXDevice* device, ProgramKey key)
{
    ProgramTextWriter w(device->m_programTextBuffer, GFXDevice::kProgramTextBufferSize, device->m_programLineBuffer,
                        GFXDevice::kProgramLineBufferSize);

    const uint32_t mode                = Field(key, 0, 6);
    const bool     vertexColorBlend    = Flag(key, 6);
    const bool     sceneColorScaled    = Flag(key, 7);
    const bool     present             = Flag(key, 8);
    const bool     fog                 = Flag(key, 9);
    const bool     alphaMode3          = Flag(key, 10);
    const bool     offscreenOutput     = Flag(key, 11);
    const bool     depthToColor        = Flag(key, 12);
    const bool     packedNormalOutput  = Flag(key, 13);
    const bool     specularMap         = Flag(key, 14);
    const bool     normalMap           = Flag(key, 15);
    const bool     perPixelFlag        = Flag(key, 16);
    const bool     specular            = Flag(key, 17);
    const bool     normalMapFlag       = Flag(key, 18);
    const bool     specularMapFlag     = Flag(key, 19);
    const bool     effectMap0Projected = Flag(key, 20);
    const bool     lightmap            = Flag(key, 21);
    const bool     normalMapAlpha      = Flag(key, 22);
    const bool     alphaMode2          = Flag(key, 23);
    const bool     materialFlag30      = Flag(key, 24);
    const bool     fresnel             = Flag(key, 25);
    const bool     materialFlag31      = Flag(key, 26);
    const bool     reflectionBit27     = Flag(key, 27);
    const bool     effectMap1Blend     = Flag(key, 28);
    const bool     normalMapBlend      = Flag(key, 29);
    const bool     alphaTest           = Flag(key, 30);
    const bool     effectMap1Projected = Flag(key, 31);
    const uint32_t directional         = Field(key, 32, 3);
    const uint32_t point               = Field(key, 35, 4);
    const uint32_t secondary           = Field(key, 39, 4);
    const uint32_t priority            = Field(key, 43, 4);
    const uint32_t prioritySecondary   = Field(key, 47, 4);

    const bool     reflection    = materialFlag30 || fresnel || materialFlag31 || reflectionBit27;
    // These cases read effect map 0 through a register instead of straight from a texture
    // coordinate: modes 5 and 10 shift the coordinates first, and a lightmap pushes them off set
    // 0.
    const bool     baseUV        = lightmap || mode == 5 || mode == 10;
    const bool     tangentFrame  = normalMap || mode == 10;
    const uint32_t litLights     = directional + point;
    const uint32_t allLights     = litLights + secondary;
    // Lists the users of rEyeSpaceNormal. A new feature that reads the register has to be added
    // here, or it is never declared.
    const bool     eyeNormal     = reflection || mode == 10 || allLights > 0 || packedNormalOutput || offscreenOutput;
    const char*    map0          = effectMap0Projected ? "TXP" : "TEX";
    const char*    map1          = effectMap1Projected ? "TXP" : "TEX";
    const char*    map0Target    = sceneColorScaled ? "RECT" : "2D";
    // The next free texture unit. It grows as maps are written, so the order of the blocks below
    // decides which unit a map is read from, and the code that binds textures must follow the same
    // order.
    int            unit          = 0;

    w.Line("!!ARBfp1.0");
    w.Line("OPTION ARB_precision_hint_fastest;");
    if (offscreenOutput) w.Line("OPTION ARB_draw_buffers;");

    // The vector (0, 0, 1) serves as the eye-space z axis in the Fresnel term and as the flat
    // normal that normalMapBlend fades towards.
    if (reflection || normalMapBlend) w.Line("PARAM  uFPConstant0 = { 0.0, 0.0, 1.0, 0.0 };");
    // x doubles the final colour and unpacks normals, y packs them again, z is the threshold and
    // minimum alpha of 0.01, and w supplies ones.
    w.Line("PARAM  uFPConstant1 = { 2.0, 0.5, 0.01, 1.0 };");
    w.Line("PARAM  uFPAlphaParams  = program.local[0];");
    w.Line("PARAM  uFPEffectParams = program.local[1];");
    if (fog)
    {
        w.Line("ATTRIB vFogCoord = fragment.fogcoord;");
        w.Line("PARAM uFPFogParams = program.local[2];");
    }
    w.Line("TEMP rOut0;");
    w.Line("TEMP rTmp0;");
    if (baseUV) w.Line("TEMP rBaseUV;");
    w.Line("ATTRIB vColor = fragment.color;");

    if (depthToColor || mode == 10 || point + secondary > 0)
    {
        w.Line("ATTRIB vEyePos = fragment.texcoord[7];");
        if (point > 0 && specular)
        {
            w.Line("TEMP rNormalizedEyePos;");
            w.Line("NRM rNormalizedEyePos.xyz, vEyePos.xyz;");
        }
    }
    if (tangentFrame)
    {
        w.Line("TEMP   rNormal;");
        w.Line("TEMP   rBitangent;");
        w.Line("TEMP   rTangent;");
        w.Line("ATTRIB vNormal    = fragment.texcoord[4];");
        w.Line("ATTRIB vTangent   = fragment.texcoord[6];");
        w.Line("NRM rNormal.xyz,    vNormal.xyz;");
        w.Line("NRM rTangent.xyz,   vTangent.xyz;");
        // The cross product gives a third axis from the two normalised ones, and the tangent's w
        // sets its direction. It depends on both NRM lines above.
        w.Line("XPD rBitangent.xyz, rTangent,   rNormal;");
        w.Line("MUL rBitangent.xyz, rBitangent, vTangent.w;");
    }
    if (litLights > 0) w.Line("TEMP   rHalf;");
    if (lightmap)
    {
        w.Line("TEMP rLightMap;");
        // The lightmap always takes coordinate set 0 and unit 0, matching the vertex text, which
        // sends aLmpCoord to stage 0. Every later map starts at unit 1.
        w.LineF("TEX  rLightMap, fragment.texcoord[%d], texture[%d], 2D;", 0, 0);
        unit = 1;
    }
    if (mode == 7) w.Line("TEMP rBurstMap;");
    if (mode == 9) w.Line("TEMP rOverlayMap;");

    // Effect maps. The first read is effect map 0 at the counter's unit; a second read is effect
    // map 1 at the next unit.
    const auto firstRead = [&](const char* coordinateMove) {
        // Keeping the coordinates in rBaseUV lets mapRead use them again for the normal and
        // specular maps.
        if (baseUV)
        {
            w.LineF(coordinateMove, unit);
            w.LineF("%s  rOut0, rBaseUV, texture[%d], %s;", map0, unit, map0Target);
        }
        else
            w.LineF("%s  rOut0, fragment.texcoord[%d], texture[%d], %s;", map0, unit, unit, map0Target);
    };
    const auto secondRead = [&](const char* format) { w.LineF(format, map1, unit + 1, unit + 1); };
    switch (mode)
    {
    case 1:
        firstRead("MOV rBaseUV, fragment.texcoord[%d];");
        unit += 1;
        break;
    case 2:
        firstRead("MOV rBaseUV, fragment.texcoord[%d];");
        secondRead("%s  rTmp0.xyz, fragment.texcoord[%d], texture[%d], 2D;");
        // LRP a, b, c is a*b + (1-a)*c, so the second map fades to white, the neutral value of a
        // product. A factor of 0.25 on a texel of 0.4 gives 0.1 + 0.75 = 0.85.
        if (alphaMode2) w.Line("LRP rTmp0.xyz, rOut0.w, rTmp0, uFPConstant1.wwww;");
        if (effectMap1Blend) w.Line("LRP rTmp0.xyz, uFPEffectParams.x, rTmp0, uFPConstant1.wwww;");
        w.Line("MUL  rOut0.xyz, rOut0, rTmp0;");
        unit += 2;
        break;
    case 3:
        firstRead("MOV rBaseUV, fragment.texcoord[%d];");
        secondRead("%s  rTmp0.xyz, fragment.texcoord[%d], texture[%d], 2D;");
        // Here the second map fades to the first one, as the two are mixed by vertex alpha
        // afterwards: an alpha of 1 shows map 0 alone.
        if (alphaMode2) w.Line("LRP rTmp0.xyz, rOut0.w, rTmp0, rOut0;");
        if (effectMap1Blend) w.Line("LRP rTmp0.xyz, uFPEffectParams.x, rTmp0, rOut0;");
        w.Line("LRP  rOut0.xyz, vColor.w, rOut0, rTmp0;");
        unit += 2;
        break;
    case 4:
        firstRead("MOV rBaseUV, fragment.texcoord[%d];");
        secondRead("%s  rTmp0, fragment.texcoord[%d], texture[%d], 2D;");
        if (alphaMode2) w.Line("MUL rTmp0.w, rOut0.w, rTmp0.w;");
        if (effectMap1Blend) w.Line("MUL rTmp0.w, uFPEffectParams.x, rTmp0.w;");
        w.Line("LRP  rOut0.xyz, rTmp0.w, rTmp0, rOut0;");
        unit += 2;
        break;
    case 5:
        w.LineF("%s  rOut0, fragment.texcoord[%d], texture[%d], 2D;", map1, unit, unit);
        // Subtracting the swapped copy gives (r-g, g-r, 0, 0), so a texel with equal red and green
        // does not shift the coordinates. Red 0.75 and green 0.5 with a scale of 0.1 move x by
        // 0.025.
        w.Line("SUB  rBaseUV, rOut0.xyzw, rOut0.yxzw;");
        w.LineF("MAD  rBaseUV, rBaseUV, uFPEffectParams.xyzz, fragment.texcoord[%d];", unit + 1);
        w.LineF("%s  rOut0, rBaseUV, texture[%d], %s;", map0, unit + 1, map0Target);
        unit += 2;
        break;
    case 6:
        firstRead("MOV rBaseUV, fragment.texcoord[%d];");
        secondRead("%s  rTmp0.xyz, fragment.texcoord[%d], texture[%d], 2D;");
        if (!alphaMode2)
            w.Line(effectMap1Blend ? "MAD rOut0.xyz, rTmp0, uFPEffectParams.x, rOut0;" : "ADD rOut0.xyz, rTmp0, rOut0;");
        else
        {
            // Alpha is used up as a scratch factor here. That is possible because alphaMode2 makes
            // the alpha step below take its value from uFPAlphaParams instead of rOut0.w.
            if (effectMap1Blend) w.Line("MUL rOut0.w, rOut0.w, uFPEffectParams.x;");
            w.Line("MAD rOut0.xyz, rOut0.w, rTmp0, rOut0;");
        }
        unit += 2;
        break;
    case 7:
        firstRead("MOV  rBaseUV, fragment.texcoord[%d];");
        // The map is only read here; it is added after lighting and reflection, so neither changes
        // it.
        secondRead("%s  rBurstMap, fragment.texcoord[%d], texture[%d], 2D;");
        unit += 2;
        break;
    case 8:
        firstRead("MOV rBaseUV, fragment.texcoord[%d];");
        secondRead("%s  rTmp0.w, fragment.texcoord[%d], texture[%d], 2D;");
        if (alphaMode2) w.Line("LRP rTmp0.w, rOut0.w, rTmp0, uFPConstant1.wwww;");
        if (effectMap1Blend) w.Line("LRP rTmp0.w, uFPEffectParams.x, rTmp0, uFPConstant1.wwww;");
        w.Line("MUL  rOut0.w, rOut0.w, rTmp0.w;");
        unit += 2;
        break;
    case 9:
        firstRead("MOV rBaseUV, fragment.texcoord[%d];");
        secondRead("%s  rOverlayMap, fragment.texcoord[%d], texture[%d], 2D;");
        w.Line("MUL rOut0.w, rOut0.w, rOverlayMap.w;");
        unit += 2;
        break;
    case 10:
        // Parallax shift: brings the eye position into tangent space, then moves the coordinates
        // along it by height times scale plus bias. A height of 0.5 with scale 0.04 and bias -0.02
        // gives no shift.
        w.Line("DP3 rTmp0.x, rTangent,  -vEyePos;");
        w.Line("DP3 rTmp0.y, rBitangent, vEyePos;");
        w.Line("DP3 rTmp0.z, rNormal,    vEyePos;");
        w.Line("NRM rTmp0.xyz, rTmp0.xyz;");
        w.Line("MOV rTmp0.w,   uFPConstant1.w;");
        w.LineF("%s  rOut0, fragment.texcoord[%d], texture[%d], 2D;", map1, unit, unit);
        w.Line("MAD rOut0, rOut0.x, uFPEffectParams.x, uFPEffectParams.y;");
        w.LineF("MAD rBaseUV, rOut0, rTmp0, fragment.texcoord[%d];", unit + 1);
        w.LineF("%s  rOut0, rBaseUV, texture[%d], %s;", map0, unit + 1, map0Target);
        unit += 2;
        break;
    default:
        if (baseUV) w.LineF("MOV rBaseUV, fragment.texcoord[%d];", unit);
        // Without an effect map the colour starts as white, so the later products give the plain
        // light colour.
        w.Line("MOV rOut0, uFPConstant1.w;");
        break;
    }

    // A map read by the normal or specular map flag goes through effect map 0's coordinates.
    const auto mapRead = [&](const char* name, bool throughEffectMap0) {
        // The flag changes the coordinates alone: the map is still sampled from its own unit.
        if (!throughEffectMap0)
            w.LineF("TEX %s, fragment.texcoord[%d], texture[%d], 2D;", name, unit, unit);
        else if (baseUV)
            w.LineF("%s %s, rBaseUV, texture[%d], 2D;", map0, name, unit);
        else
            w.LineF("%s %s, fragment.texcoord[%d], texture[%d], 2D;", map0, name, 0, unit);
    };

    if (eyeNormal)
    {
        w.Line("TEMP rEyeSpaceNormal;");
        if (normalMap && litLights > 0)
        {
            if (!normalMapAlpha)
            {
                w.Line("TEMP rNormalMap;");
                mapRead("rNormalMap", normalMapFlag);
                // Maps texels from 0..1 to -1..1, so 0.5 becomes 0 and 1 stays 1.
                w.Line("MAD rEyeSpaceNormal, rNormalMap, uFPConstant1.x, -uFPConstant1.w;");
            }
            else
            {
                w.Line("TEMP rNormalMapHD;");
                mapRead("rNormalMapHD", normalMapFlag);
                // In this layout x comes from the alpha channel and y from green, and z is rebuilt
                // as the root of 1 - x*x - y*y. RSQ followed by RCP forms the root: x = 0.6 and y
                // = 0 give 0.8.
                w.Line("MAD rEyeSpaceNormal, rNormalMapHD.wyzx, uFPConstant1.x, -uFPConstant1.w;");
                w.Line("MAD rEyeSpaceNormal.z, -rEyeSpaceNormal.x, rEyeSpaceNormal.x, uFPConstant1.w;");
                w.Line("MAD rEyeSpaceNormal.z, -rEyeSpaceNormal.y, rEyeSpaceNormal.y, rEyeSpaceNormal.z;");
                w.Line("RSQ rEyeSpaceNormal.z, rEyeSpaceNormal.z;");
                w.Line("RCP rEyeSpaceNormal.z, rEyeSpaceNormal.z;");
            }
            if (normalMapBlend) w.Line("LRP rEyeSpaceNormal, uFPEffectParams.w, rEyeSpaceNormal, uFPConstant0;");
            unit += 1;
            // Sums the three axes weighted by the map's components, which takes the normal from
            // tangent space to eye space. It has to follow the blend above, whose flat normal is
            // given in tangent space.
            w.Line("MUL rTmp0.xyz, rNormal, rEyeSpaceNormal.z;");
            w.Line("MAD rTmp0.xyz, rBitangent, rEyeSpaceNormal.y, rTmp0;");
            w.Line("MAD rEyeSpaceNormal.xyz, rTangent, rEyeSpaceNormal.x, rTmp0;");
        }
        else
        {
            // With a tangent frame vNormal was declared above, and a name may be declared only
            // once.
            if (!tangentFrame) w.Line("ATTRIB vNormal = fragment.texcoord[4];");
            w.Line("MOV rEyeSpaceNormal, vNormal;");
            if (tangentFrame)
            {
                w.Line("MUL rTmp0.xyz, rNormal, rEyeSpaceNormal.z;");
                w.Line("MAD rTmp0.xyz, rBitangent, rEyeSpaceNormal.y, rTmp0;");
                w.Line("MAD rEyeSpaceNormal.xyz, rTangent, rEyeSpaceNormal.x, rTmp0;");
            }
        }
        w.Line("NRM rEyeSpaceNormal.xyz, rEyeSpaceNormal.xyz;");
        if (reflection)
        {
            w.Line("TEMP rFresnelTerm;");
            // The term is (1 - n.z) squared with n.z held to 0..1: 0 for a surface facing the
            // viewer, 0.25 at n.z = 0.5 and 1 at the rim. Reflection and the two material alpha
            // modes share it.
            w.Line("DP3_SAT rFresnelTerm.x, rEyeSpaceNormal, uFPConstant0;");
            w.Line("SUB rFresnelTerm.x, uFPConstant1.w, rFresnelTerm.x;");
            w.Line("MUL rFresnelTerm.x, rFresnelTerm.x, rFresnelTerm.x;");
        }
    }

    if (allLights == 0)
    {
        if (present && !lightmap)
            w.Line("MUL rOut0.xyz, rOut0, vColor;");
        else if (present)
        {
            w.Line("ADD_SAT rTmp0.xyz, vColor, rLightMap;");
            w.Line("MUL rOut0.xyz, rOut0, rTmp0;");
        }
        else if (lightmap)
            w.Line("MUL rOut0.xyz, rOut0, rLightMap;");
    }
    else
    {
        w.Line("TEMP   rTmp1;");
        w.Line("TEMP   rTmp2;");
        if (specular) w.Line("PARAM  uFPSpecular  = program.local[3];");
        if (point + secondary > 0) w.Line("TEMP   rTmp4;");
        if (specularMap)
        {
            w.Line("TEMP rSpecularMap;");
            mapRead("rSpecularMap", specularMapFlag);
        }
        // rTmp2 gathers the light of all sources and multiplies the colour once at the end.
        w.Line(present ? "MOV rTmp2.xyz, vColor;" : "MOV rTmp2.xyz, uFPAlphaParams.z;");
        // Expects the diffuse light in rTmp1 and the highlight strength in rTmp0.z. With a
        // specular map, rTmp1 is added first because the next line overwrites it with the map's
        // colour.
        const auto specularAccumulation = [&]() {
            if (!specularMap)
            {
                w.Line("MAD     rTmp0.xyz, rTmp0.z, uFPSpecular, rTmp1;");
                w.Line("ADD     rTmp2.xyz, rTmp0, rTmp2;");
            }
            else
            {
                w.Line("ADD_SAT rTmp2.xyz, rTmp1, rTmp2;");
                w.Line("MUL     rTmp1.xyz, rSpecularMap, uFPSpecular;");
                w.Line("MAD     rTmp2.xyz, rTmp0.z, rTmp1, rTmp2;");
            }
        };
        for (uint32_t i = 0; i < directional; ++i)
        {
            const int light = int(i);
            // Locals 0 to 4 are the fixed parameters, and each directional light takes three from
            // 5 on: light 1 has 8, 9 and 10. The middle one stays reserved without specular, so
            // the numbering does not depend on that flag.
            w.LineF("PARAM  uFPLight%dDir  = program.local[%d];", light, 5 + 3 * light);
            if (specular)
            {
                w.LineF("PARAM  uFPLight%dHalf = program.local[%d];", light, 6 + 3 * light);
                w.LineF("DP3_SAT rTmp0.y, rEyeSpaceNormal, uFPLight%dDir;", light);
                w.LineF("DP3_SAT rTmp0.z, rEyeSpaceNormal, uFPLight%dHalf;", light);
                w.Line("POW     rTmp0.z, rTmp0.z, uFPSpecular.w;");
                if (perPixelFlag)
                {
                    // SGE turns the smooth value into 0 or 1 at the 0.01 threshold, which gives
                    // hard-edged light.
                    w.Line("SGE rTmp0.y, rTmp0.y, uFPConstant1.z;");
                    w.Line("SGE rTmp0.z, rTmp0.z, uFPConstant1.z;");
                }
                w.LineF("PARAM  uFPLight%dColor = program.local[%d];", light, 7 + 3 * light);
                w.LineF("MUL rTmp1, uFPLight%dColor, rTmp0.y;", light);
                specularAccumulation();
            }
            else
            {
                w.LineF("DP3_SAT rTmp0.y, rEyeSpaceNormal, uFPLight%dDir;", light);
                if (perPixelFlag) w.Line("SGE rTmp0.y, rTmp0.y, uFPConstant1.z;");
                w.LineF("PARAM  uFPLight%dColor = program.local[%d];", light, 7 + 3 * light);
                w.LineF("MUL rTmp1, uFPLight%dColor, rTmp0.y;", light);
                w.Line("ADD rTmp2.xyz, rTmp1, rTmp2;");
            }
        }
        for (uint32_t j = 0; j < point + secondary; ++j)
        {
            const int  light    = int(directional + j);
            // Point and secondary lights follow the directional ones with two locals each. With 2
            // directional lights, the second of them (j = 1) has its position in 13 and its colour
            // in 14.
            const int  local    = int(3 * directional + 5 + 2 * j);
            const bool isPoint  = j < point;
            const bool falloffA = isPoint ? j < priority : j < point + prioritySecondary;
            w.LineF("PARAM  uFPLight%dPos  = program.local[%d];", light, local);
            w.LineF("SUB rTmp4.xyz,   uFPLight%dPos, vEyePos;", light);
            w.Line("DP3 rTmp4.w, rTmp4, rTmp4;");
            w.Line("RSQ rTmp4.w, rTmp4.w;");
            if (isPoint)
            {
                w.Line("MUL rTmp1, rTmp4, rTmp4.w;");
                if (specular)
                {
                    w.Line("SUB rHalf.xyz, rTmp1, rNormalizedEyePos;");
                    w.Line("NRM rHalf.xyz, rHalf.xyz;");
                    w.Line("DP3_SAT rTmp0.y, rEyeSpaceNormal, rTmp1;");
                    w.Line("DP3_SAT rTmp0.z, rEyeSpaceNormal, rHalf;");
                    w.Line("POW     rTmp0.z, rTmp0.z, uFPSpecular.w;");
                }
                else
                    w.Line("DP3_SAT rTmp0.y, rEyeSpaceNormal, rTmp1;");
            }
            w.Line("RCP rTmp4.w, rTmp4.w;");
            // The same two curves as in the vertex text, but the distance factor comes from the
            // position's w. The second curve saturates the scaled distance before squaring, so it
            // ends at 0 without a MAX: a scaled distance of 2 becomes 1, and 1 - 1 is 0.
            if (falloffA)
            {
                w.LineF("MAD rTmp4.w, -rTmp4.w, uFPLight%dPos.w, uFPConstant1.w;", light);
                w.Line("MAX rTmp4.w, rTmp4.w, uFPAlphaParams.z;");
                w.Line("MUL rTmp4.w, rTmp4.w, rTmp4.w;");
            }
            else
            {
                w.LineF("MUL_SAT rTmp4.w, rTmp4.w, uFPLight%dPos.w;", light);
                w.Line("MAD rTmp4.w, -rTmp4.w, rTmp4.w, uFPConstant1.w;");
            }
            // A secondary light has no N.L factor, so its attenuation alone becomes the light
            // strength.
            w.Line(isPoint ? "MUL rTmp0.y, rTmp0.y, rTmp4.w;" : "MOV rTmp0.y, rTmp4.w;");
            if (perPixelFlag)
            {
                w.Line("SGE rTmp0.y, rTmp0.y, uFPConstant1.z;");
                if (isPoint && specular) w.Line("SGE rTmp0.z, rTmp0.z, uFPConstant1.z;");
            }
            w.LineF("PARAM  uFPLight%dColor = program.local[%d];", light, local + 1);
            w.LineF("MUL rTmp1, uFPLight%dColor, rTmp0.y;", light);
            if (isPoint && specular)
                specularAccumulation();
            else
                w.Line("ADD rTmp2.xyz, rTmp1, rTmp2;");
        }
        if (lightmap) w.Line("ADD rTmp2.xyz, rTmp2, rLightMap;");
        // The sum is capped at 1 after the lightmap is added, so overlapping lights cannot push
        // the colour above the texture's own value before the doubling at the end.
        w.Line("MIN     rTmp2.xyz, rTmp2, uFPConstant1.w;");
        w.Line("MUL_SAT rOut0.xyz, rOut0, rTmp2;");
    }

    // Reflection and burst.
    if (reflection)
    {
        w.Line("PARAM uFPFresnel = program.local[4];");
        // Moves the colour towards uFPFresnel.xyz by the Fresnel term times its w, so the effect
        // is strongest at the rim.
        w.Line("MUL rTmp0.x, rFresnelTerm.x, uFPFresnel.w;");
        w.Line("LRP rOut0.xyz, rTmp0.x, uFPFresnel, rOut0;");
    }
    if (mode == 7)
    {
        if (!alphaMode2)
            w.Line(effectMap1Blend ? "MAD_SAT rOut0.xyz, uFPEffectParams.x, rBurstMap, rOut0;"
                                   : "ADD_SAT rOut0.xyz, rBurstMap, rOut0;");
        else
        {
            if (effectMap1Blend) w.Line("MUL rOut0.w, rOut0.w, uFPEffectParams.x;");
            w.Line("MAD_SAT rOut0.xyz, rOut0.w, rBurstMap, rOut0;");
        }
    }

    // Alpha.
    const bool constantAlpha = alphaMode2 || alphaMode3;
    // This flag wins when both are set. It fades alpha to 0.01 at the rim, while the other fades
    // it to 0.01 where the surface faces the viewer. With a term of 0.25 and a material alpha of 1
    // the results are 0.7525 and 0.2575.
    if (materialFlag31)
    {
        if (constantAlpha)
            w.Line("LRP rOut0.w, rFresnelTerm.x, uFPConstant1.z, uFPAlphaParams.w;");
        else
        {
            w.Line("MUL rOut0.w, rOut0.w, uFPAlphaParams.w;");
            w.Line("LRP rOut0.w, rFresnelTerm.x, uFPConstant1.z, rOut0.w;");
        }
    }
    else if (materialFlag30)
    {
        if (constantAlpha)
            w.Line("LRP rOut0.w, rFresnelTerm.x, uFPAlphaParams.w, uFPConstant1.z;");
        else
        {
            w.Line("MUL rOut0.w, rOut0.w, uFPAlphaParams.w;");
            w.Line("LRP rOut0.w, rFresnelTerm.x, rOut0.w, uFPConstant1.z;");
        }
    }
    else
        w.Line(constantAlpha ? "MOV rOut0.w, uFPAlphaParams.w;" : "MUL rOut0.w, rOut0.w, uFPAlphaParams.w;");
    if (vertexColorBlend) w.Line("MUL rOut0.w, rOut0.w, vColor.w;");
    // Placed after the last factor of alpha, so the test sees the final value, vertex alpha
    // included.
    if (alphaTest) w.Line("DSC rOut0.w, uFPAlphaParams.x;");

    // Final colour: doubled, then fogged.
    if (mode == 9)
    {
        // The lit colour is doubled before the overlay is mixed in by alpha, so the overlay map
        // keeps its own brightness. Fog comes last and covers both.
        w.Line("MUL_SAT rOut0.xyz, rOut0, uFPConstant1.x;");
        if (fog)
        {
            w.Line("LRP rOut0.xyz, rOut0.w, rOut0, rOverlayMap;");
            w.Line("MUL rTmp0.x, vFogCoord.x, uFPFogParams.w;");
            w.Line("EX2 rTmp0.x, -rTmp0.x;");
            w.Line("LRP rOut0.xyz, rTmp0.x, rOut0, uFPFogParams;");
        }
        else
            w.Line("LRP  rOut0.xyz, rOut0.w, rOut0, rOverlayMap;");
    }
    else if (fog)
    {
        // Saturates before the fog blend, so a colour pushed above 1 by the doubling does not
        // outweigh the fog colour.
        w.Line("MUL_SAT rOut0.xyz, rOut0, uFPConstant1.x;");
        // The share of the surface colour is 2 to the power of -(coordinate * density): a
        // coordinate of 4 and a density of 0.25 leave one half, and a coordinate of 0 leaves the
        // colour unfogged.
        w.Line("MUL     rTmp0.x, vFogCoord.x, uFPFogParams.w;");
        w.Line("EX2     rTmp0.x, -rTmp0.x;");
        w.Line("LRP     rOut0.xyz, rTmp0.x, rOut0, uFPFogParams;");
    }
    else
        w.Line("MUL rOut0.xyz, rOut0, uFPConstant1.x;");

    // Output.
    if (offscreenOutput && depthToColor)
    {
        // Neither colour is written.
    }
    else if (packedNormalOutput)
    {
        // Packs components from -1..1 into 0..1 for a colour target: -1 is stored as 0 and 0 as
        // 0.5.
        w.Line("MAD rEyeSpaceNormal, rEyeSpaceNormal, uFPConstant1.y, uFPConstant1.y;");
        w.Line("MOV result.color,    rEyeSpaceNormal;");
    }
    else if (offscreenOutput)
    {
        w.Line("MOV result.color[0], rOut0;");
        w.Line("MAD rEyeSpaceNormal, rEyeSpaceNormal, uFPConstant1.y, uFPConstant1.y;");
        w.Line("MOV result.color[1], rEyeSpaceNormal;");
    }
    else if (depthToColor)
    {
        w.Line("PARAM uFPConstant2 = { 1.0, 255.0, 65025.0, 16581375.0 };");
        w.Line("PARAM uFPConstant3 = { 0.003921568627451, 0.003921568627451, 0.003921568627451, 0.0 };");
        // Spreads the depth over four channels: scale by powers of 255, keep the fractions, and
        // take from each channel the part the next one holds. A depth of 0.5 gives four fractions
        // of 0.5, then about 0.498 in the first three and 0.5 in the last. Dividing the channels
        // by the same powers and adding them restores 0.5.
        w.Line("MAD rOut0.z, vEyePos.z, uFPConstant1.y, uFPConstant1.y;");
        w.Line("MUL rOut0, uFPConstant2, rOut0.z;");
        w.Line("FRC rOut0, rOut0;");
        w.Line("MUL rTmp0, rOut0.yzww, uFPConstant3;");
        w.Line("SUB rOut0, rOut0, rTmp0;");
        w.Line("MOV result.color, rOut0;");
    }
    else
        w.Line("MOV result.color, rOut0;");
    return w.End();
}
