/*
 * Checks what the device context sends to GL before a draw, against a real Mesa device. A
 * UniformProgram links shaders that use the uniforms a test names and hands the resulting
 * locations to the context; the test then sets matrices, lights, states or constant registers and
 * calls UploadUniforms. Results are seen from two sides: glGetUniformfv reads back the values GL
 * holds, and a GLES2Recorder lists the calls that were made. Order matters in most tests: reset
 * the context, bind the program, change state, start the recorder, upload, and unbind before the
 * program is deleted. The remaining tests cover buffer references, interlace lines, the dumping of
 * program sources and the order of calls within a draw.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES2/GFXDeviceGLES2.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "EngineCore/Kernel/Kernel.h"
#include "support/GLES2Recorder.h"
#include "support/ScopedDataPath.h"
#include "support/TempDir.h"
#include <sys/stat.h>
#include <unistd.h>
#include "support/LogCapture.h"
#include "support/MesaDevice.h"

namespace
{
typedef GFXDeviceContext C;
typedef GFXDeviceGLES2   G;

// The name GL knows a uniform by: a matrix row by its array element.
std::string LocationName(const std::string& name)
{
    // A negative entry means that the vertex table does not know the name, which then stands for
    // itself. Fragment uniforms and element names such as "uVPSkinMatrices[7]" pass through that
    // way, whereas a name such as "uVPModelViewRow2" comes back as an element of the uVPModelView
    // array.
    const int32_t entry = G::FindVertexUniform(name.c_str());
    return entry >= 0 ? G::VertexUniformLocationName(uint32_t(entry)) : name;
}

// A program of the test's own that uses every named uniform (each a vec4; the skin palette an
// array of 54; a matrix row an element of its matrix's array), linked and filled through the
// link's own steps.
struct UniformProgram
{
    // Owned by this object and deleted with it, so it must not be bound any more when the object
    // goes out of scope. It stays 0 when linking failed, which is what the tests assert on.
    GLuint              program = 0;
    // Filled only after a successful link. The tests index its location arrays by the same numbers
    // that WriteConstant takes as targets, for example 72 for the skin palette.
    LinkedProgramRecord record;

    UniformProgram(const std::vector<std::string>& vertexNames, const std::vector<std::string>& fragmentNames)
    {
        // Every uniform is added into gl_Position, and below into gl_FragColor. A uniform that
        // does not affect the result may be removed by the linker and would then have no location
        // to upload to.
        std::string vs = "attribute vec4 aPosition;\n", sum = "aPosition";
        for (const char* matrix : {"uVPModelView[4]", "uVPModelViewIT[3]", "uVPModelViewProj[4]"})
        {
            // Takes the part before the bracket: "uVPModelView[4]" gives "uVPModelView".
            const std::string array(matrix, std::strchr(matrix, '['));
            // The comparison includes the opening bracket because uVPModelView is also the
            // beginning of uVPModelViewIT and uVPModelViewProj. The loop stops at the first row
            // found, as declaring the array a second time would not compile.
            for (const std::string& n : vertexNames)
                if (LocationName(n).compare(0, array.size() + 1, array + "[") == 0)
                {
                    vs += "uniform vec4 " + std::string(matrix) + ";\n";
                    break;
                }
        }
        for (const std::string& n : vertexNames)
        {
            // The palette is the one uniform declared as an array under its own name. Reading
            // elements 0 and 7 keeps in use the eight elements that ConstantBanks writes.
            const bool array = n == "uVPSkinMatrices";
            const std::string located = LocationName(n);
            // The name differs from its location only for a matrix row. Its array was declared
            // above, so the element just joins the sum.
            if (located != n)
            {
                sum += " + " + located;
                continue;
            }
            vs += "uniform vec4 " + n + (array ? "[54]" : "") + ";\n";
            sum += " + " + n + (array ? "[0] + " + n + "[7]" : "");
        }
        vs += "void main() { gl_Position = " + sum + "; }\n";
        // GLSL ES gives fragment shaders no default precision for float, so without this line the
        // uniforms below would not compile.
        std::string fs = "precision mediump float;\n", fsum = "vec4(0.0)";
        for (const std::string& n : fragmentNames)
        {
            fs += "uniform vec4 " + n + ";\n";
            fsum += " + " + n;
        }
        fs += "void main() { gl_FragColor = " + fsum + "; }\n";
        const char* sources[2] = {vs.c_str(), fs.c_str()};
        GLuint shaders[2] = {glCreateShader(GL_VERTEX_SHADER), glCreateShader(GL_FRAGMENT_SHADER)};
        program = glCreateProgram();
        for (int i = 0; i < 2; ++i)
        {
            glShaderSource(shaders[i], 1, &sources[i], nullptr);
            glCompileShader(shaders[i]);
            glAttachShader(program, shaders[i]);
            // An attached shader is only marked here; GL frees it together with the program.
            glDeleteShader(shaders[i]);
        }
        // Must come before glLinkProgram, because attribute locations that are set by name take
        // effect at the next link.
        G::BindAttributeSlots(program);
        glLinkProgram(program);
        GLint linked = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        if (!linked)
        {
            glDeleteProgram(program);
            program = 0;
            return;
        }
        // Uniform locations exist only once the program is linked, so the record cannot be filled
        // earlier.
        G::FillLinkedProgramRecord(program, record);
    }
    ~UniformProgram()
    {
        if (program) glDeleteProgram(program);
    }
    void Bind(GFXDeviceContext* context) const
    {
        // Passes no uniform record, unlike the two Kept tests, so nothing is remembered from one
        // upload to the next and an entry is sent even if its value did not change.
        context->SetLinkedProgram(program, record.vertexUniformLocations, record.fragmentUniformLocations,
                                  record.samplerLocations);
    }
    std::vector<float> Read(const char* name) const
    {
        // The values start at zero and GL leaves them alone when the location is invalid. A
        // misspelt name, or one the program was not built with, therefore reads as four zeros, so
        // take care with checks that expect zeros.
        std::vector<float> v(4, 0.0f);
        glGetUniformfv(program, glGetUniformLocation(program, LocationName(name).c_str()), v.data());
        return v;
    }
};

std::vector<float> Vec(float x, float y, float z, float w) { return {x, y, z, w}; }

void ExpectNear(const std::vector<float>& got, const std::vector<float>& expected, const std::string& what)
{
    // The assertion leaves only this helper, which keeps the loop from indexing past the shorter
    // vector; the calling test carries on.
    ASSERT_EQ(got.size(), expected.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], expected[i], 1e-5f) << what << " [" << i << "]";
}

// Copies the values in storage order, which is column by column: the thirteenth to fifteenth
// values are the translation. There is no bounds check, so a list must not be longer than the 16
// floats of a matrix.
void SetMatrix(float* out, std::initializer_list<float> values)
{
    size_t i = 0;
    for (float v : values) out[i++] = v;
}

// Which uniform locations received an upload.
std::vector<double> UploadedLocations(const GLES2Recorder& gl)
{
    // One entry for each call and not for each vector: an array sent in one go appears once, under
    // the location of its first element.
    std::vector<double> out;
    for (const auto& call : gl.CallsNamed("Uniform4fv")) out.push_back(call.args[0]);
    return out;
}

// Uploads the context's uniforms and says whether any entry was sent.
bool UploadSendsAnything(GFXDeviceContext* context)
{
    // Recording covers just this one upload. The calls still reach GL, since the tests read the
    // new values back afterwards.
    GLES2Recorder gl(true);
    context->UploadUniforms();
    return gl.Count("Uniform4fv") != 0;
}

// Three slots with four entries each, enough for two directional lights and the point light that
// follows them.
const std::vector<std::string> kLightNames = {
    "uVPLight0Dir", "uVPLight0Half", "uVPLight0Color", "uVPLight0Pos", "uVPLight1Dir", "uVPLight1Half",
    "uVPLight1Color", "uVPLight1Pos", "uVPLight2Dir", "uVPLight2Half", "uVPLight2Color", "uVPLight2Pos"};
}

TEST(GFXDeviceUniforms, UploadReadBack)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    GFXDeviceContext* context = GFXDeviceContext::GetCurrent();
    ASSERT_NE(context, nullptr);

    // setup runs on a context that was just reset, so it states only what differs from the reset
    // values. check receives both the program, for the values, and the recorder, for the calls.
    struct Case
    {
        const char*                                                    name;
        std::vector<std::string>                                       uniforms;
        std::function<void(GFXDeviceContext*)>                         setup;
        std::function<void(const UniformProgram&, const GLES2Recorder&)> check;
    };
    const Case cases[] = {
        {"row 2 of WV alone",
         {"uVPModelViewRow2"},
         [](GFXDeviceContext* c) {
             // The model-view is view times world: z is scaled by 4 and then moved by 7. The
             // opposite order would scale the translation as well and give 28 in the last
             // component.
             SetMatrix(c->GetView(), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1});     // translation
             SetMatrix(c->GetWorld(), {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1});    // scale
         },
         [](const UniformProgram& p, const GLES2Recorder& gl) {
             // WV row 2 = (e2, e6, e10, e14) = (0, 0, 4, 7).
             ExpectNear(p.Read("uVPModelViewRow2"), Vec(0, 0, 4, 7), "row 2");
             // The rows are one array: a single call from its first element.
             EXPECT_EQ(UploadedLocations(gl), std::vector<double>{double(p.record.vertexUniformLocations[0])});
         }},
        {"singular WV",
         {"uVPModelViewITRow0", "uVPModelViewITRow1", "uVPModelViewITRow2"},
         [](GFXDeviceContext* c) {
             // The second column is twice the first, so the determinant is 0 and there is no
             // inverse. The expected rows are then the columns of the model-view itself, as if it
             // stood in for its inverse.
             SetMatrix(c->GetWorld(), {1, 2, 3, 0, 2, 4, 6, 0, 0, 0, 1, 0, 0, 0, 0, 1}); // two equal columns
         },
         [](const UniformProgram& p, const GLES2Recorder&) {
             ExpectNear(p.Read("uVPModelViewITRow0"), Vec(1, 2, 3, 0), "IT row 0");
             ExpectNear(p.Read("uVPModelViewITRow1"), Vec(2, 4, 6, 0), "IT row 1");
             ExpectNear(p.Read("uVPModelViewITRow2"), Vec(0, 0, 1, 0), "IT row 2");
         }},
        {"affine WV: IT rows are the cofactor rows over the determinant",
         {"uVPModelViewITRow0", "uVPModelViewITRow1", "uVPModelViewITRow2"},
         [](GFXDeviceContext* c) {
             SetMatrix(c->GetView(), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
             // The upper block has the rows (0, -4, 0), (2, 0, 0), (0, 0, 8) and the determinant
             // 64. Its cofactor rows (0, -16, 0), (32, 0, 0) and (0, 0, 8), divided by 64, are the
             // values expected below. The translation has no influence on them.
             SetMatrix(c->GetWorld(), {0, 2, 0, 0, -4, 0, 0, 0, 0, 0, 8, 0, 5, 6, 7, 1}); // turn, scale, move
         },
         [](const UniformProgram& p, const GLES2Recorder&) {
             ExpectNear(p.Read("uVPModelViewITRow0"), Vec(0, -0.25f, 0, 0), "IT row 0");
             ExpectNear(p.Read("uVPModelViewITRow1"), Vec(0.5f, 0, 0, 0), "IT row 1");
             ExpectNear(p.Read("uVPModelViewITRow2"), Vec(0, 0, 0.125f, 0), "IT row 2");
         }},
        {"projective WV: the whole inverse",
         {"uVPModelViewITRow0", "uVPModelViewITRow1", "uVPModelViewITRow2"},
         [](GFXDeviceContext* c) {
             SetMatrix(c->GetView(), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
             // The inverse has the last row (-0.5, 0, 0, 1), and its first column (1, 0, 0, -0.5)
             // is IT row 0. Cofactors of the upper block alone would leave the fourth component at
             // 0.
             SetMatrix(c->GetWorld(), {1, 0, 0, 0.5f, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}); // last row (0.5, 0, 0, 1)
         },
         [](const UniformProgram& p, const GLES2Recorder&) {
             ExpectNear(p.Read("uVPModelViewITRow0"), Vec(1, 0, 0, -0.5f), "IT row 0");
             ExpectNear(p.Read("uVPModelViewITRow1"), Vec(0, 1, 0, 0), "IT row 1");
             ExpectNear(p.Read("uVPModelViewITRow2"), Vec(0, 0, 1, 0), "IT row 2");
         }},
        // An affine world multiplies without its last row; any other takes every term.
        {"projective world: every term of the products",
         {"uVPModelViewRow0", "uVPModelViewRow1", "uVPModelViewRow2", "uVPModelViewRow3", "uVPModelViewProjRow0",
          "uVPModelViewProjRow3"},
         [](GFXDeviceContext* c) {
             SetMatrix(c->GetProjection(), {2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
             SetMatrix(c->GetView(), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1});     // translation
             // Row 0 of the view is (1, 0, 0, 5), so the first component becomes 1 + 5 * 0.5 =
             // 3.5. The projection doubles x, which gives (7, 0, 0, 10). A product that skipped
             // the world's last row would give 1 and 2 in place of 3.5 and 7.
             SetMatrix(c->GetWorld(), {1, 0, 0, 0.5f, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}); // last row (0.5, 0, 0, 1)
         },
         [](const UniformProgram& p, const GLES2Recorder&) {
             ExpectNear(p.Read("uVPModelViewRow0"), Vec(3.5f, 0, 0, 5), "WV row 0");
             ExpectNear(p.Read("uVPModelViewRow1"), Vec(3, 1, 0, 6), "WV row 1");
             ExpectNear(p.Read("uVPModelViewRow2"), Vec(3.5f, 0, 1, 7), "WV row 2");
             ExpectNear(p.Read("uVPModelViewRow3"), Vec(0.5f, 0, 0, 1), "WV row 3");
             ExpectNear(p.Read("uVPModelViewProjRow0"), Vec(7, 0, 0, 10), "WVP row 0");
             ExpectNear(p.Read("uVPModelViewProjRow3"), Vec(0.5f, 0, 0, 1), "WVP row 3");
         }},
        {"projective view, affine world: the model-view's last row is the view's",
         {"uVPModelViewRow3", "uVPModelViewITRow0", "uVPModelViewITRow1", "uVPModelViewITRow2"},
         [](GFXDeviceContext* c) {
             SetMatrix(c->GetView(), {1, 0, 0, 0.5f, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});  // last row (0.5, 0, 0, 1)
             // The view's 0.5 is doubled by the scale, so the last row of the model-view is (1, 0,
             // 0, 1). An affine world alone is therefore not enough to take the shorter way to the
             // inverse.
             SetMatrix(c->GetWorld(), {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1});    // scale
         },
         [](const UniformProgram& p, const GLES2Recorder&) {
             ExpectNear(p.Read("uVPModelViewRow3"), Vec(1, 0, 0, 1), "WV row 3");
             // The inverse of the whole matrix, not the cofactors of its block.
             ExpectNear(p.Read("uVPModelViewITRow0"), Vec(0.5f, 0, 0, -0.5f), "IT row 0");
             ExpectNear(p.Read("uVPModelViewITRow1"), Vec(0, 0.5f, 0, 0), "IT row 1");
             ExpectNear(p.Read("uVPModelViewITRow2"), Vec(0, 0, 0.5f, 0), "IT row 2");
         }},
        {"material colours",
         {"uVPEmissive", "uVPShininess", "uVPSpecular"},
         [](GFXDeviceContext* c) {
             // Colours are packed with red in the highest byte: 0x33 is 51, and 51 / 255 = 0.2.
             // The specular alpha is 0 here, yet the fourth component must be 16, because the
             // shininess takes its place.
             c->SetStateValue(C::kStateEmissive, 0x336699FF);
             c->SetStateValue(C::kStateShininess, 16);
             c->SetStateValue(C::kStateSpecular, 0xFF000000);
         },
         [](const UniformProgram& p, const GLES2Recorder&) {
             ExpectNear(p.Read("uVPEmissive"), Vec(0.2f, 0.4f, 0.6f, 1.0f), "emissive");
             ExpectNear(p.Read("uVPShininess"), Vec(16, 0, 0, 0), "shininess");
             ExpectNear(p.Read("uVPSpecular"), Vec(1, 0, 0, 16), "specular");
         }},
        {"zero direction",
         kLightNames,
         [](GFXDeviceContext* c) {
             c->SetStateValue(C::kStateLighting, 1);
             // A direction of length 0 cannot be normalised. Dir must stay zero and not turn into
             // NaN, and Half is then just the axis towards the eye, (0, 0, 1).
             c->GetDirectionalLights().Add(GFXDirectionalLightEntry{0xFFFFFFFF, {0, 0, 0}});
         },
         [](const UniformProgram& p, const GLES2Recorder&) {
             ExpectNear(p.Read("uVPLight0Dir"), Vec(0, 0, 0, 0), "Dir");
             ExpectNear(p.Read("uVPLight0Half"), Vec(0, 0, 1, 0), "Half");
         }},
        {"direction away from the eye",
         kLightNames,
         [](GFXDeviceContext* c) {
             c->SetStateValue(C::kStateLighting, 1);
             // Dir points towards the light, so it is the entry's direction negated. Half is Dir
             // plus (0, 0, 1), normalised: (0, 0, 2) becomes (0, 0, 1).
             c->GetDirectionalLights().Add(GFXDirectionalLightEntry{0xFFFFFFFF, {0, 0, -1}});
         },
         [](const UniformProgram& p, const GLES2Recorder&) {
             ExpectNear(p.Read("uVPLight0Dir"), Vec(0, 0, 1, 0), "Dir");
             ExpectNear(p.Read("uVPLight0Half"), Vec(0, 0, 1, 0), "Half");
         }},
        {"two directional lights and a point light",
         kLightNames,
         [](GFXDeviceContext* c) {
             c->SetStateValue(C::kStateLighting, 1);
             // The diffuse colour is (1, 128/255, 128/255, 0), and each light's colour is
             // multiplied by it. The green second light keeps only 128/255 in green.
             c->SetStateValue(C::kStateDiffuse, 0xFF808000);
             // Moves points by -10 along z, so the point light at (1, 2, 3) arrives at z = -7,
             // while the directions stay as they are.
             SetMatrix(c->GetView(), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -10, 1});
             c->GetDirectionalLights().Add(GFXDirectionalLightEntry{0xFF0000FF, {1, 0, 0}});
             c->GetDirectionalLights().Add(GFXDirectionalLightEntry{0x00FF00FF, {0, 2, 0}});
             // Point lights take the slots after the directional ones, hence slot 2. The last
             // field, 0.5, is expected as the fourth component of both Pos and Color; for
             // directional lights that component is 0.
             c->GetPointLights().Add(GFXPointLightEntry{0xFFFFFFFF, {1, 2, 3}, 0.5f});
         },
         [](const UniformProgram& p, const GLES2Recorder&) {
             const float h = 1.0f / std::sqrt(2.0f), half = 128.0f / 255.0f;
             ExpectNear(p.Read("uVPLight0Dir"), Vec(-1, 0, 0, 0), "slot 0 Dir");
             ExpectNear(p.Read("uVPLight0Half"), Vec(-h, 0, h, 0), "slot 0 Half");
             ExpectNear(p.Read("uVPLight0Color"), Vec(1, 0, 0, 0), "slot 0 Color");
             ExpectNear(p.Read("uVPLight1Dir"), Vec(0, -1, 0, 0), "slot 1 Dir");
             ExpectNear(p.Read("uVPLight1Color"), Vec(0, half, 0, 0), "slot 1 Color");
             ExpectNear(p.Read("uVPLight2Pos"), Vec(1, 2, -7, 0.5f), "slot 2 Pos");
             ExpectNear(p.Read("uVPLight2Color"), Vec(1, half, half, 0.5f), "slot 2 Color");
             // These entries are never sent for this kind of light, so they keep the zeros that
             // linking gives every uniform.
             ExpectNear(p.Read("uVPLight2Dir"), Vec(0, 0, 0, 0), "slot 2 has no Dir");
             ExpectNear(p.Read("uVPLight0Pos"), Vec(0, 0, 0, 0), "slot 0 has no Pos");
         }},
        {"lighting off",
         kLightNames,
         [](GFXDeviceContext* c) {
             // Both lists are filled on purpose: the switch alone must keep the lights from being
             // sent.
             c->SetStateValue(C::kStateLighting, 0);
             c->GetDirectionalLights().Add(GFXDirectionalLightEntry{0xFFFFFFFF, {0, 0, -1}});
             c->GetPointLights().Add(GFXPointLightEntry{0xFFFFFFFF, {1, 2, 3}, 0.5f});
         },
         [](const UniformProgram&, const GLES2Recorder& gl) { EXPECT_TRUE(UploadedLocations(gl).empty()); }},
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new program for each case, so that its uniforms start at zero and no value is left
        // over from the case before.
        UniformProgram program(c.uniforms, {});
        ASSERT_NE(program.program, 0u);
        // The reset also unbinds the program, so it has to come before Bind, and the setup has to
        // follow it.
        context->ResetState();
        program.Bind(context);
        c.setup(context);
        // Created after the setup, so that only the calls of the upload are recorded.
        GLES2Recorder gl(true);
        context->UploadUniforms();
        c.check(program, gl);
        context->ClearLinkedProgram();
    }
}

// A program with a uniform record sends its matrix entries again only when the context gave its
// camera or world matrix a new number: each way of writing the matrices must give one, and
// setting the values the context holds already must not.
TEST(GFXDeviceUniforms, KeptMatrixEntriesFollowEachWriteOfTheMatrices)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    GFXDeviceContext* context = GFXDeviceContext::GetCurrent();
    ASSERT_NE(context, nullptr);
    UniformProgram program({"uVPModelViewProjRow0", "uVPLight0Dir"}, {});
    ASSERT_NE(program.program, 0u);
    // The record is what keeps the entries; a light straight ahead shows the view as well.
    auto bind = [&] {
        // The last argument is the record in which the program keeps what was sent to it; Bind
        // leaves it out, and without it the step that expects no upload would fail.
        context->SetLinkedProgram(program.program, program.record.vertexUniformLocations,
                                  program.record.fragmentUniformLocations, program.record.samplerLocations,
                                  &program.record.uniforms);
        context->SetStateValue(C::kStateLighting, 1);
        // bind runs again in the reset step. Emptying the list first leaves exactly one light,
        // whatever the list held.
        context->GetDirectionalLights().RemoveAll(false);
        context->GetDirectionalLights().Add(GFXDirectionalLightEntry{0xFFFFFFFF, {0, 0, -1}});
    };
    context->ResetState();
    bind();

    // Matrices in storage order: the view turns x to -z and z to x (a quarter turn about y).
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const float turn[16]     = {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1};
    float       projection[16], world[16];
    std::memcpy(projection, identity, sizeof(projection));
    // These two changes repeat the values that the first steps write in place, so that the step
    // "the same matrices set" really passes equal matrices.
    projection[0] = 2.0f;
    std::memcpy(world, identity, sizeof(world));
    world[12] = 2.0f;
    float movedWorld[16];
    std::memcpy(movedWorld, world, sizeof(movedWorld));
    movedWorld[14] = 3.0f;
    // Row 0 of the projection takes in row 1 of the model-view as well; a flip negates that.
    float slanted[16];
    std::memcpy(slanted, projection, sizeof(slanted));
    // Storage index 4 is column 1, row 0: the projected x now adds the model-view's y.
    slanted[4] = 1.0f;

    struct Step
    {
        const char*           change;
        std::function<void()> apply;
        std::vector<float>    row0, light; // model-view-projection row 0, light 0's direction
        bool                  sends;
    };
    // The steps build on each other, so moving or removing one changes the values expected of
    // those after it. For "world set", the view's row 0 is (0, 0, 1, 0), the world's z offset is 3
    // and the projection doubles x, which gives (0, 0, 2, 6). The light along -z is turned to -x
    // by the view, so its Dir becomes (1, 0, 0).
    const std::vector<Step> steps = {
        {"first upload", [] {}, {1, 0, 0, 0}, {0, 0, 1, 0}, true},
        {"world written in place", [&] { context->GetWorld()[12] = 2.0f; }, {1, 0, 0, 2}, {0, 0, 1, 0}, true},
        {"view written in place", [&] { std::memcpy(context->GetView(), turn, sizeof(turn)); }, {0, 0, 1, 0},
         {1, 0, 0, 0}, true},
        {"projection written in place", [&] { context->GetProjection()[0] = 2.0f; }, {0, 0, 2, 0}, {1, 0, 0, 0}, true},
        {"the same matrices set", [&] { context->SetMatrices(projection, turn, world, false); }, {0, 0, 2, 0},
         {1, 0, 0, 0}, false},
        {"world set", [&] { context->SetMatrices(projection, turn, movedWorld, false); }, {0, 0, 2, 6},
         {1, 0, 0, 0}, true},
        {"projection set", [&] { context->SetMatrices(slanted, turn, movedWorld, false); }, {0, 1, 2, 6},
         {1, 0, 0, 0}, true},
        {"projection set flipped", [&] { context->SetMatrices(slanted, turn, movedWorld, true); }, {0, -1, 2, 6},
         {1, 0, 0, 0}, true},
        {"view set", [&] { context->SetMatrices(slanted, identity, movedWorld, true); }, {2, -1, 0, 4},
         {0, 0, 1, 0}, true},
        // A reset sets the identity matrices (and unbinds the program).
        {"reset",
         [&] {
             context->ResetState();
             bind();
         },
         {1, 0, 0, 0}, {0, 0, 1, 0}, true},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.change);
        step.apply();
        EXPECT_EQ(UploadSendsAnything(context), step.sends);
        // The value is checked even when nothing was sent: GL must still hold the right one from
        // an earlier upload.
        ExpectNear(program.Read("uVPModelViewProjRow0"), step.row0, "model-view-projection row 0");
        ExpectNear(program.Read("uVPLight0Dir"), step.light, "light 0 direction");
    }
    context->ResetState();
    context->ClearLinkedProgram();
}

// A program with a uniform record derives its colour entries again only when their inputs
// changed: each colour and the lighting switch, changed alone between two uploads, reaches its
// entry; setting the values held, or changing another state, sends nothing.
TEST(GFXDeviceUniforms, KeptDerivedEntriesFollowEachChangeOfTheirStates)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    GFXDeviceContext* context = GFXDeviceContext::GetCurrent();
    ASSERT_NE(context, nullptr);
    UniformProgram program({"uVPEmissive", "uVPSpecular", "uVPShininess", "uVPLight0Color"}, {});
    ASSERT_NE(program.program, 0u);
    context->ResetState();
    context->SetLinkedProgram(program.program, program.record.vertexUniformLocations,
                              program.record.fragmentUniformLocations, program.record.samplerLocations,
                              &program.record.uniforms);
    context->GetDirectionalLights().Add(GFXDirectionalLightEntry{0xFFFFFFFF, {0, 0, -1}});
    // Captures by value, because the returned function runs later, in the loop, when the
    // parameters are gone.
    auto set = [context](uint32_t state, uint32_t value) {
        return [context, state, value] { context->SetStateValue(state, value); };
    };

    struct Step
    {
        const char*           change;
        std::function<void()> apply;
        const char*           entry;
        std::vector<float>    value;
        bool                  sends;
    };
    // 85 is 0x55, a byte that can be told from both 0 and 255 when components get mixed up.
    const float third = 85.0f / 255.0f;
    // Each step starts from the states the previous one left. Switching lighting off sends
    // nothing, so GL keeps the old green; the red diffuse set while unlit must then arrive with
    // the next "lighting on again". The emissive colour differs from the other two: its alpha is
    // the fourth component of its entry, so a change of alpha alone is sent. A new shininess also
    // shows in uVPSpecular, whose fourth component is 8 from then on.
    const std::vector<Step> steps = {
        {"first upload", set(C::kStateEmissive, 0x00000055), "uVPEmissive", {0, 0, 0, third}, true},
        {"emissive", set(C::kStateEmissive, 0x550000FF), "uVPEmissive", {third, 0, 0, 1}, true},
        // The specular colour's fourth component is the power (64 after a reset).
        {"specular", set(C::kStateSpecular, 0x00FF00FF), "uVPSpecular", {0, 1, 0, 64}, true},
        {"shininess", set(C::kStateShininess, 8), "uVPShininess", {8, 0, 0, 0}, true},
        // The diffuse colour reaches the lights' colours only while lighting is on.
        {"diffuse, unlit", set(C::kStateDiffuse, 0x0000FFFF), "uVPLight0Color", {0, 0, 0, 0}, false},
        {"lighting on", set(C::kStateLighting, 1), "uVPLight0Color", {0, 0, 1, 0}, true},
        {"diffuse, lit", set(C::kStateDiffuse, 0x00FF00FF), "uVPLight0Color", {0, 1, 0, 0}, true},
        {"the same values set", set(C::kStateDiffuse, 0x00FF00FF), "uVPLight0Color", {0, 1, 0, 0}, false},
        // The colours' alphas reach no entry.
        {"diffuse alpha", set(C::kStateDiffuse, 0x00FF0000), "uVPLight0Color", {0, 1, 0, 0}, false},
        {"specular alpha", set(C::kStateSpecular, 0x00FF0000), "uVPSpecular", {0, 1, 0, 8}, false},
        {"emissive alpha", set(C::kStateEmissive, 0x55000000), "uVPEmissive", {third, 0, 0, 0}, true},
        {"lighting off", set(C::kStateLighting, 0), "uVPLight0Color", {0, 1, 0, 0}, false},
        {"diffuse, unlit again", set(C::kStateDiffuse, 0xFF0000FF), "uVPLight0Color", {0, 1, 0, 0}, false},
        {"lighting on again", set(C::kStateLighting, 1), "uVPLight0Color", {1, 0, 0, 0}, true},
        // Another state changes: the colours are compared again and found the same.
        {"another state", set(C::kStateDepthWrite, 1), "uVPSpecular", {0, 1, 0, 8}, false},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.change);
        step.apply();
        EXPECT_EQ(UploadSendsAnything(context), step.sends);
        ExpectNear(program.Read(step.entry), step.value, step.entry);
    }
    context->ResetState();
    context->ClearLinkedProgram();
}

TEST(GFXDeviceUniforms, ConstantBanks)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    GFXDeviceContext* context = GFXDeviceContext::GetCurrent();
    UniformProgram program({"uVPSkinMatrices", "uVPCustom0"}, {"uFPAlphaParams", "uFPCustom3"});
    ASSERT_NE(program.program, 0u);
    context->ResetState();
    program.Bind(context);

    // The skin palette: eight registers with targets 72 to 79, one call from the first.
    for (uint32_t i = 0; i < 8; ++i)
    {
        const float v[4] = {float(i), float(i) + 0.5f, 0.0f, 1.0f};
        // The first argument selects the bank, true for fragment and false for vertex. Next come
        // the register, its four values and the target, the index of the uniform that receives
        // them. Both register and target rise by one here, which is what allows a single call for
        // all eight.
        context->WriteConstant(false, 2 + i, v, uint8_t(72 + i));
    }
    const float custom3a[4] = {1, 1, 1, 1}, custom3b[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    context->WriteConstant(true, 5, custom3a, 8);
    context->WriteConstant(true, 5, custom3b, 8); // written twice: sent once, with the last value
    const float alpha[4] = {0, 0, 0, 0};
    // Target 2 is uFPAlphaParams. The register has to be written once, as the alpha reference
    // replaces only its x.
    context->WriteConstant(true, 0, alpha, 2);
    const float reference = 0.375f;
    uint32_t bits;
    // The state holds the bits of the float and not a rounded integer. memcpy copies them without
    // breaking the aliasing rules.
    std::memcpy(&bits, &reference, sizeof(bits));
    context->SetStateValue(C::kStateAlphaReference, bits);

    const uint32_t blocks = Memory::GetAllocationCount();
    {
        GLES2Recorder gl(true);
        context->UploadUniforms();
        const auto calls = gl.CallsNamed("Uniform4fv");
        std::vector<double> skin, custom;
        for (const auto& call : calls)
        {
            // Argument 1 is the number of vectors, so a single 8 means one call for the whole
            // palette. For the custom uniform, argument 2 is the first value sent, and 0.25 shows
            // that the second write won.
            if (call.args[0] == program.record.vertexUniformLocations[72]) skin.push_back(call.args[1]);
            if (call.args[0] == program.record.fragmentUniformLocations[8]) custom.push_back(call.args[2]);
        }
        EXPECT_EQ(skin, std::vector<double>{8});
        EXPECT_EQ(custom, std::vector<double>{0.25});
        EXPECT_EQ(gl.Count("UseProgram"), 1);
    }
    // The upload must not take any memory block, since it runs before every draw.
    EXPECT_EQ(Memory::GetAllocationCount(), blocks);
    ExpectNear(program.Read("uVPSkinMatrices[7]"), Vec(7, 7.5f, 0, 1), "skin 7");
    ExpectNear(program.Read("uFPCustom3"), Vec(0.25f, 0.5f, 0.75f, 1.0f), "custom 3");
    ExpectNear(program.Read("uFPAlphaParams"), Vec(0.375f, 0, 0, 0), "alpha reference");

    // The next draw: nothing written, so nothing of the banks is sent, except the alpha
    // reference, which reaches register 0 at every draw.
    const float half = 0.5f;
    // Only the state changes here. The values read back below show that x follows it without a new
    // WriteConstant.
    std::memcpy(&bits, &half, sizeof(bits));
    context->SetStateValue(C::kStateAlphaReference, bits);
    {
        GLES2Recorder gl(true);
        context->UploadUniforms();
        EXPECT_EQ(gl.Count("UseProgram"), 0); // the program did not change
        EXPECT_EQ(UploadedLocations(gl), std::vector<double>{double(program.record.fragmentUniformLocations[2])});
    }
    ExpectNear(program.Read("uFPCustom3"), Vec(0.25f, 0.5f, 0.75f, 1.0f), "custom 3 kept, not the 0xFF bytes");
    // Only x is refreshed; the rest of the register is the constant set-up's to write again.
    EXPECT_EQ(program.Read("uFPAlphaParams")[0], 0.5f);
    context->ClearLinkedProgram();
}

TEST(GFXDeviceUniforms, RegisterWritesKeepTheirRanges)
{
    // A context of its own, without a device: writing registers only updates the bank and needs no
    // GL.
    GFXDeviceContext context;
    const float v[4] = {1, 2, 3, 4};
    // The higher register and target go first, so the second write has to lower the start of both
    // ranges without shrinking their ends.
    context.WriteConstant(true, 2, v, 40);
    context.WriteConstant(true, 0, v, 7);
    const GFXConstantBank& bank = context.GetFragmentBank();
    // Both ranges are half open: registers 0 and 2 give 0 to 3, targets 7 and 40 give 7 to 41. The
    // range also spans register 1, which was not written; only the dirty bits tell, with 1 for
    // register 0 and 4 for register 2 making 5.
    EXPECT_EQ(bank.firstDirty, 0);
    EXPECT_EQ(bank.dirtyEnd, 3u);
    EXPECT_EQ(bank.dirty[0], 0x5u);
    for (int w = 1; w < 8; ++w) EXPECT_EQ(bank.dirty[w], 0u);
    EXPECT_EQ(bank.lowestTarget, 7);
    EXPECT_EQ(bank.highestTargetEnd, 41u);
    EXPECT_EQ(bank.targets[2], 40);
    EXPECT_EQ(bank.registers[2][3], 4.0f);
    // -1 stands for no register written; 0 cannot, because it is a valid register.
    EXPECT_EQ(context.GetVertexBank().firstDirty, -1);
    context.ResetState();
    EXPECT_EQ(context.GetFragmentBank().firstDirty, -1);
    EXPECT_EQ(context.GetFragmentBank().dirty[0], 0u);
}

TEST(GFXDeviceUniforms, TheFirstSpecialDrawIsBlack)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    GFXDevice& device = mesa.Device();
    // Cleared to white, so a black pixel can only come from the draw.
    device.SetClearColor(0xFFFFFFFF);
    ASSERT_TRUE(device.BeginScene(true, true, false));
    device.UpdateViewport(1.0f);
    GFXDeviceContext* context = GFXDeviceContext::GetCurrent();
    ASSERT_TRUE(device.BindSpecialProgram(9, 43));
    // Two triangles from -1 to 1. With identity matrices these are clip coordinates, so the quad
    // fills the viewport.
    static const float kQuad[6][3] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
    context->SetStream(C::kStreamPosition, 0, kQuad, 12, 0);
    context->Commit();
    context->DrawArrays(GL_TRIANGLES, 0, 6);
    glFinish();
    uint8_t pixel[4] = {};
    glReadPixels(512, 300, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    EXPECT_EQ(std::vector<int>(pixel, pixel + 4), (std::vector<int>{0, 0, 0, 255}));
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    EXPECT_EQ(pixel[0], 0); // the whole target, through the identity matrices
    // The stream points at memory of this test, so it is taken off the context before the test
    // ends.
    context->ClearStreams();
    EXPECT_TRUE(device.EndScene());
}

TEST(GFXDeviceUniforms, SetVertexBufferCountsReferences)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    GFXDevice& device = mesa.Device();
    GFXVertexBuffer *a = nullptr, *b = nullptr;
    ASSERT_TRUE(GFXVertexBuffer::Create(20, 0, 6, a));
    ASSERT_TRUE(GFXVertexBuffer::Create(20, 0, 6, b));
    // Counts are compared with this starting value, so the test does not depend on how many
    // references a new buffer has.
    const uint32_t base = a->GetRefCount();
    EXPECT_EQ(device.SetVertexBuffer(a), 1u);
    EXPECT_EQ(a->GetRefCount(), base + 1);
    EXPECT_EQ(device.SetVertexBuffer(a), 1u); // already bound: nothing changes
    EXPECT_EQ(a->GetRefCount(), base + 1);
    // The device holds one reference to the buffer that is bound: changing to b takes one on b and
    // gives back the one on a.
    EXPECT_EQ(device.SetVertexBuffer(b), 1u);
    EXPECT_EQ(a->GetRefCount(), base);
    EXPECT_EQ(b->GetRefCount(), base + 1);
    EXPECT_EQ(device.GetVertexBuffer(), b);
    EXPECT_EQ(device.SetVertexBuffer(nullptr), 1u);
    EXPECT_EQ(b->GetRefCount(), base);
    EXPECT_EQ(device.GetVertexBuffer(), nullptr);
    // Gives back the references from Create. The device has let go of both buffers by now, as the
    // checks above have shown.
    a->Release();
    b->Release();
}

TEST(GFXDeviceUniforms, InterlaceStencilDrawsEveryOtherRow)
{
    MesaDevice mesa(true);
    ASSERT_TRUE(mesa.IsValid());
    GFXDevice& device = mesa.Device();
    // The viewport height is a fraction of 600 rows. The extra half pixel keeps rounding in the
    // float from turning 7 into 6 when the product is cut to a whole number.
    device.GetCurrentRenderTarget()->m_viewport[3] = 7.5f / 600.0f; // an odd height of 7 pixels
    device.UpdateViewport(1.0f);
    ASSERT_EQ(device.GetViewportHeight(), 7u);
    GLES2Recorder gl(true);
    ASSERT_TRUE(device.BuildInterlaceStencil(true));
    const auto draws = gl.CallsNamed("DrawArrays");
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].args[0], GL_LINES);
    // Two vertices for each line and 7 / 2 = 3 lines.
    EXPECT_EQ(draws[0].args[2], 6);
    EXPECT_NE(GFXDeviceContext::GetCurrent()->GetVertexProgramShader(), 0);
    EXPECT_NE(device.GetLinkedProgramCache(true).Get(LinkedProgramKey{9, 43}), nullptr);

    GFXVertexBuffer* buffer = device.GetDynamicBuffer(GFXDevice::kDynamic2D);
    // The dynamic buffer may hold other vertices in front, so reading starts at the first vertex
    // of the recorded draw.
    const uint32_t first = uint32_t(draws[0].args[1]);
    const int8_t   at    = buffer->GetComponentOffset(GFXVertexBuffer::kComponentPosition);
    const uint8_t* data  = static_cast<const uint8_t*>(buffer->GetData());
    ASSERT_NE(data, nullptr);
    for (uint32_t v = 0; v < 6; ++v)
    {
        float position[3];
        std::memcpy(position, data + (first + v) * buffer->GetStride() + at, sizeof(position));
        // The integer division pairs the vertices: 0 and 1 lie at y = 0, 2 and 3 at y = 2, 4 and 5
        // at y = 4.
        EXPECT_EQ(position[1], float(2 * (v / 2))) << "vertex " << v;
    }
}

TEST(GFXDeviceUniforms, PackedProgramsAreNeverRead)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    LogCapture log;
    // Besides the false result, the log must stay empty: the refusal is not reported as an error.
    EXPECT_FALSE(mesa.Device().PreloadPackedPrograms(nullptr));
    EXPECT_TRUE(log.Entries().empty());
}

namespace
{

bool Exists(const std::string& path)
{
    struct stat info;
    // True for folders as well as files. Any failure of stat counts as absent, not only a missing
    // entry.
    return stat(path.c_str(), &info) == 0;
}
}

TEST(GFXDeviceUniforms, ProgramSourceDumps)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    GFXDevice& device = mesa.Device();
    TempDir dir;
    // The data path is put in front of file names as it is, so it needs the closing slash.
    ScopedDataPath path(dir.Path() + "/");
    // The names carry the program numbers as 16 hexadecimal digits: 43 is 2b.
    const std::string vertexFile = "Shaders/S0000000000000009.vps", fragmentFile = "Shaders/S000000000000002b.fps";

    ASSERT_TRUE(device.BindSpecialProgram(9, 43)); // dumping is off by default
    EXPECT_FALSE(Exists(dir.File("Shaders")));

    // Sources are dumped when a program is built. Without emptying the caches, the next bind would
    // find the programs there and write nothing.
    device.DestroyAllPrograms();
    device.SetDumpPrograms(1);
    // Making the folder beforehand shows that an existing one is accepted too.
    ASSERT_EQ(mkdir(dir.File("Shaders").c_str(), 0755), 0);
    dir.WriteFile(vertexFile, std::string(5000, 'x')); // replaced, not overwritten in part
    ASSERT_TRUE(device.BindSpecialProgram(9, 43));
    EXPECT_EQ(dir.ReadFile(vertexFile), G::GetSpecialVertexProgramSource(9));
    EXPECT_EQ(dir.ReadFile(fragmentFile), G::GetSpecialFragmentProgramSource(43));

    // A second bind takes the programs from the caches and writes nothing.
    ASSERT_EQ(unlink(dir.File(vertexFile).c_str()), 0);
    ASSERT_TRUE(device.BindSpecialProgram(9, 43));
    EXPECT_FALSE(Exists(dir.File(vertexFile)));

    // A folder that cannot be made: reported, and the programs are built all the same.
    dir.WriteFile("plain", "a file where a folder should be");
    {
        // The path now leads through a plain file, so mkdir fails with ENOTDIR, which is 20 on
        // Linux. The inner scope ends the redirection before the last part of the test.
        ScopedDataPath blocked(dir.File("plain") + "/");
        device.DestroyAllPrograms();
        LogCapture log;
        EXPECT_TRUE(device.BindSpecialProgram(9, 43));
        EXPECT_TRUE(log.Contains("Could not create directory: '" + dir.File("plain") + "/Shaders' (errno: 20)"));
        EXPECT_TRUE(log.ContainsSubstring("Created special linked program"));
    }

    // With an empty data path the folder is made in the working directory.
    TempDir work;
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
    // The working directory belongs to the whole process, so it is saved first and restored below,
    // before the temporary folder is removed.
    ASSERT_EQ(chdir(work.Path().c_str()), 0);
    {
        ScopedDataPath empty("");
        device.DestroyAllPrograms();
        EXPECT_TRUE(device.BindSpecialProgram(9, 43));
    }
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_EQ(work.ReadFile(vertexFile), G::GetSpecialVertexProgramSource(9));
    device.SetDumpPrograms(0);
}

TEST(GFXDeviceUniforms, EveryDrawUploadsBetweenAttributesAndTheDraw)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    GFXDeviceContext* context = GFXDeviceContext::GetCurrent();
    UniformProgram program({"uVPEmissive"}, {});
    ASSERT_NE(program.program, 0u);
    context->ResetState();
    program.Bind(context);
    static const float kTriangle[3][3] = {{-1, -1, 0}, {1, -1, 0}, {0, 1, 0}};
    static const uint16_t kIndices[3] = {0, 1, 2};
    context->SetStream(C::kStreamPosition, 0, kTriangle, 12, 0);
    GLuint indexBuffer = 0;
    glGenBuffers(1, &indexBuffer);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof(kIndices), kIndices, GL_STATIC_DRAW);
    // Unbound again because the draw from memory passes a plain pointer. With an index buffer
    // bound, GL would read that pointer as an offset into the buffer.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);

    const std::function<void()> draws[] = {
        [&] { context->DrawArrays(GL_TRIANGLES, 0, 3); },
        [&] { context->DrawIndexedFromMemory(GL_TRIANGLES, 0, 3, GL_UNSIGNED_SHORT, kIndices); },
        [&] { context->DrawIndexedBuffer(GL_TRIANGLES, 0, 3, GL_UNSIGNED_SHORT, indexBuffer); },
    };
    for (const auto& draw : draws)
    {
        // Nothing known of GL: the attribute set-up has calls to make.
        context->ForgetLibraryState();
        // Created after the context forgot its GL state, so the list starts with the draw's own
        // calls.
        GLES2Recorder gl(true);
        draw();
        std::vector<std::string> order;
        // Keeps three kinds of call and folds repeats in a row into one, so the number of
        // attributes or uniforms does not matter, only their order. rfind with position 0 tests
        // for a name that begins with "Draw". uVPEmissive shows up in each of the three draws
        // because Bind passes no uniform record.
        for (const auto& call : gl.Calls())
            if (call.name == "EnableVertexAttribArray" || call.name == "Uniform4fv" || call.name.rfind("Draw", 0) == 0)
                if (order.empty() || order.back() != call.name) order.push_back(call.name);
        EXPECT_EQ(order, (std::vector<std::string>{"EnableVertexAttribArray", "Uniform4fv",
                                                   gl.Count("DrawArrays") ? "DrawArrays" : "DrawElements"}));
    }
    glDeleteBuffers(1, &indexBuffer);
    context->ClearStreams();
    context->ClearLinkedProgram();
}

TEST(GFXDeviceUniforms, UploadStaysInsideItsTables)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    GFXDeviceContext* context = GFXDeviceContext::GetCurrent();
    std::vector<std::string> names = {"uVPCustom0", "uVPSkinMatrices"};
    // Slots 0 to 5, one fewer than the lights added below.
    for (int light = 0; light < 6; ++light) names.push_back("uVPLight" + std::to_string(light) + "Color");
    UniformProgram program(names, {"uFPCustom0"});
    ASSERT_NE(program.program, 0u);
    context->ResetState();
    program.Bind(context);

    // A seventh light has no slot: it must not reach the custom uniforms after the six.
    context->SetStateValue(C::kStateLighting, 1);
    context->SetStateValue(C::kStateDiffuse, 0xFFFFFFFF);
    for (int i = 0; i < 7; ++i) context->GetDirectionalLights().Add(GFXDirectionalLightEntry{0xFFFFFFFF, {0, 0, 1}});
    // A fragment target past the name table, and a skin palette that starts near the last register.
    const float v[4] = {9, 9, 9, 9};
    context->WriteConstant(true, 3, v, 200);
    // The palette declares 54 vectors, but only 256 - 250 = 6 registers remain from here to the
    // end of the bank.
    context->WriteConstant(false, 250, v, 72);
    context->WriteConstant(false, 0, v, 255);
    GLES2Recorder gl(true);
    context->UploadUniforms();
    ExpectNear(program.Read("uVPCustom0"), Vec(0, 0, 0, 0), "custom 0");
    // The sixth light is white times white, with 0 as the fourth component. This shows that the
    // slots were filled to the last one and the seventh light alone was left out.
    ExpectNear(program.Read("uVPLight5Color"), Vec(1, 1, 1, 0), "slot 5");
    std::vector<double> skinCounts;
    for (const auto& call : gl.CallsNamed("Uniform4fv"))
        if (call.args[0] == program.record.vertexUniformLocations[72]) skinCounts.push_back(call.args[1]);
    EXPECT_EQ(skinCounts, std::vector<double>{6}); // registers 250 to 255, never past the bank
    ExpectNear(program.Read("uFPCustom0"), Vec(0, 0, 0, 0), "nothing reached a fragment uniform");
    context->ClearLinkedProgram();
}
