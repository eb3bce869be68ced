// The sources of the GLES2 back-end's special programs: one table of hand-written GLSL ES
// sources (vertex keys 0 to 59 at entries 0 to 59, fragment key k at entry 60 + k), the
// stored vertex program texts and the stored fragment program texts. Every lookup compares
// the whole 64-bit key and never reads past its table.
//
// Hand-written vertex sources declare positions and matrix rows highp, texture coordinates
// mediump and colours lowp. Varyings shared with a translated program keep the types the
// translation gives them: named varyings vec4, vTexCoord vec2 unless projective, vFogCoord
// float, vColor vec4.
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES2/GFXDeviceGLES2.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"

namespace
{
// Serves both as the bound of the vertex lookups and as the offset of the fragment half. The table
// constructor and GetSpecialFragmentProgramSource both add this constant, so the two halves stay
// in step when it changes. Key 59 is the last one accepted; 60 yields the empty string.
constexpr uint32_t kSpecialVertexKeys   = 60;
// The highest fragment key with a source is 92, stored at 60 + 92 = 152. Keys of the rectangle
// variants, such as 0x1002D, lie far above this bound, so the source lookup turns them away and
// they are answered from the stored texts instead.
constexpr uint32_t kSpecialFragmentKeys = 93;
// 60 + 93 = 153 entries, indexes 0 to 152. A source added under a higher key needs its bound
// raised first, or the constructor would write past the array, which a constant expression rejects
// at compile time.
constexpr uint32_t kSpecialSourceCount  = kSpecialVertexKeys + kSpecialFragmentKeys;

// ---------------------------------------------------------------------------------------
// Pieces of the hand-written vertex sources.

#define VS_POSITION "attribute highp vec4 aPosition;\n"
// Lowp covers at least -2 to 2 in steps of 1/256, which is enough for colours in the 0 to 1 range.
// A source that pastes this piece must also write or use aColor itself; the piece is a declaration
// and nothing more.
#define VS_COLOR_IN "attribute lowp vec4 aColor;\n"
// The attribute is mediump while the varyings computed from it are mostly highp, so that scaling
// and offsetting in the vertex stage, and interpolation after it, keep their precision even though
// the input is coarser.
#define VS_UV_IN "attribute mediump vec2 aTexCoord0;\n"
// The matrix rows are elements of uniform arrays (one upload per matrix), named by macros.
#define VS_MVP                                                                                              \
    "uniform highp vec4 uVPModelViewProj[4];\n"                                                            \
    "#define uVPModelViewProjRow0 uVPModelViewProj[0]\n"                                                   \
    "#define uVPModelViewProjRow1 uVPModelViewProj[1]\n"                                                   \
    "#define uVPModelViewProjRow2 uVPModelViewProj[2]\n"                                                   \
    "#define uVPModelViewProjRow3 uVPModelViewProj[3]\n"
// Rows of the model-view matrix, used through VS_EYE_POS for the full eye position. Program 6
// reads row 2 alone, which gives the eye-space z; the array is still declared with four rows so
// that one upload fits each program that uses it.
#define VS_MV                                                                                               \
    "uniform highp vec4 uVPModelView[4];\n"                                                                \
    "#define uVPModelViewRow0 uVPModelView[0]\n"                                                           \
    "#define uVPModelViewRow1 uVPModelView[1]\n"                                                           \
    "#define uVPModelViewRow2 uVPModelView[2]\n"                                                           \
    "#define uVPModelViewRow3 uVPModelView[3]\n"
// Three rows are enough because normals are directions: VS_EYE_NORMAL reads just the xyz of each
// row, so a translation never reaches them.
#define VS_MVIT                                                                                             \
    "uniform highp vec4 uVPModelViewIT[3];\n"                                                              \
    "#define uVPModelViewITRow0 uVPModelViewIT[0]\n"                                                       \
    "#define uVPModelViewITRow1 uVPModelViewIT[1]\n"                                                       \
    "#define uVPModelViewITRow2 uVPModelViewIT[2]\n"
// Unlike the model-view matrices, these rows are four separate uniforms and not an array. The
// argument is turned into text by the # operator, which does not expand it first, so n has to
// arrive as a plain digit: VS_TEXGEN(1) declares uVPTexGen1Row0 to uVPTexGen1Row3.
#define VS_TEXGEN(n)                                                                                        \
    "uniform highp vec4 uVPTexGen" #n "Row0;\n"                                                             \
    "uniform highp vec4 uVPTexGen" #n "Row1;\n"                                                             \
    "uniform highp vec4 uVPTexGen" #n "Row2;\n"                                                             \
    "uniform highp vec4 uVPTexGen" #n "Row3;\n"
// Declares one general-purpose constant, called c0, c1 and so on in the comments here. What its
// components mean differs from program to program, so a value set for one key cannot be carried
// over to another.
#define VS_CUSTOM(n) "uniform highp vec4 uVPCustom" #n ";\n"
// Multiplies the matrix by a column vector, one dot product per row. The argument is a string
// holding a GLSL expression and is pasted four times, so pass a variable name rather than a costly
// expression. Callers hand over "aPosition", the swayed "p" or the skinned "s", and the same name
// must then go to the eye position and texture coordinate pieces to keep them consistent.
#define VS_CLIP(p)                                                                                          \
    "    gl_Position = vec4(dot(uVPModelViewProjRow0, " p "), dot(uVPModelViewProjRow1, " p "),\n"           \
    "                       dot(uVPModelViewProjRow2, " p "), dot(uVPModelViewProjRow3, " p "));\n"
// The eye looks along negative z, so points in front of it get a negative vEyePos.z. The fragment
// sources negate it to obtain a distance that grows away from the viewer, and their fades and
// cascade limits are measured in that distance.
#define VS_EYE_POS(p)                                                                                       \
    "    vEyePos = vec4(dot(uVPModelViewRow0, " p "), dot(uVPModelViewRow1, " p "),\n"                      \
    "                   dot(uVPModelViewRow2, " p "), dot(uVPModelViewRow3, " p "));\n"
// The result is not normalised here. Interpolation across a triangle shortens vectors anyway, so
// FS_LIGHT_TERM normalises once per fragment. The w of 0 fills up the vec4, the type the fragment
// sources declare for vNormal.
#define VS_EYE_NORMAL(n)                                                                                    \
    "    vNormal = vec4(dot(uVPModelViewITRow0.xyz, " n "), dot(uVPModelViewITRow1.xyz, " n "),\n"          \
    "                   dot(uVPModelViewITRow2.xyz, " n "), 0.0);\n"
// Writes one projective coordinate set. The first argument is a bare digit that names both the
// varying and its rows; the second is a string with the name of the position. Row 3 supplies w,
// which stays 1 for an affine matrix and a position with w of 1.
#define VS_TEXGEN_OUT(n, p)                                                                                 \
    "    vTexCoord" #n " = vec4(dot(uVPTexGen" #n "Row0, " p "), dot(uVPTexGen" #n "Row1, " p "),\n"          \
    "                     dot(uVPTexGen" #n "Row2, " p "), dot(uVPTexGen" #n "Row3, " p "));\n"
// Opens the function body, so declarations of attributes, uniforms and varyings must be pasted
// before it and statements after it. Each use needs a matching VS_END.
#define VS_MAIN "void main()\n{\n"
// Closes the brace opened by VS_MAIN. In composed macros it has to stay the last piece, behind any
// statements passed in as arguments.
#define VS_END "}\n"

// 0: swaying geometry. The angle is wrapped into [-pi, pi) per component, then odd and even
// polynomials of it give a sine-like and a cosine-like sway.
constexpr const char kVertex0[] =
    VS_POSITION VS_COLOR_IN VS_UV_IN VS_MVP VS_CUSTOM(0) VS_CUSTOM(1) VS_CUSTOM(2)
    "varying lowp vec4 vColor;\n"
    "varying highp vec2 vTexCoord0;\n"
    "varying float vFogCoord;\n"
    VS_MAIN
    "    highp vec4 t = fract((aPosition + uVPCustom0.x) * 0.159154 + 0.5) * 6.283184 - 3.141592;\n"
    "    highp vec4 t2 = t * t;\n"
    "    highp vec4 s = t + t * t2 * (uVPCustom1.y + t2 * (uVPCustom1.z + t2 * uVPCustom1.w));\n"
    "    highp vec4 k = uVPCustom1.x + t2 * (uVPCustom2.x + t2 * (uVPCustom2.y + t2 * (uVPCustom2.z + t2 * uVPCustom2.w)));\n"
    "    highp float d = (k.x * s.z * aTexCoord0.x + s.x * k.z * (uVPCustom1.x - aTexCoord0.x)) * aTexCoord0.y;\n"
    "    highp vec4 p = vec4(aPosition.xyz + d * uVPCustom0.y, aPosition.w);\n"
    VS_CLIP("p")
    "    vColor = aColor;\n"
    "    vTexCoord0 = aTexCoord0;\n"
    "    vFogCoord = gl_Position.w;\n"
    VS_END;

// 1 and 2: seven taps along a line (1 horizontal offsets, 2 vertical ones).
#define VS_SEVEN_TAPS(a, b, c)                                                                               \
    VS_POSITION VS_UV_IN VS_MVP VS_CUSTOM(0) VS_CUSTOM(1)                                                    \
    "varying highp vec2 vTexCoord0;\n"                                                                       \
    "varying highp vec2 vTexCoord1;\n"                                                                       \
    "varying highp vec2 vTexCoord2;\n"                                                                       \
    "varying highp vec2 vTexCoord3;\n"                                                                       \
    "varying highp vec2 vTexCoord4;\n"                                                                       \
    "varying highp vec2 vTexCoord5;\n"                                                                       \
    "varying highp vec2 vTexCoord6;\n"                                                                       \
    VS_MAIN VS_CLIP("aPosition")                                                                             \
    "    highp vec2 b = aTexCoord0 * uVPCustom1.xy;\n"                                                       \
    "    vTexCoord0 = b - uVPCustom0." a ";\n"                                                               \
    "    vTexCoord1 = b - uVPCustom0." b ";\n"                                                               \
    "    vTexCoord2 = b - uVPCustom0." c ";\n"                                                               \
    "    vTexCoord3 = b;\n"                                                                                  \
    "    vTexCoord4 = b + uVPCustom0." c ";\n"                                                               \
    "    vTexCoord5 = b + uVPCustom0." b ";\n"                                                               \
    "    vTexCoord6 = b + uVPCustom0." a ";\n"                                                               \
    VS_END
// The swizzles pick offset pairs out of c0: (z, w), (y, w) and (x, w) from the outermost tap
// inward. The second component is c0.w for each pair, so the line is horizontal as long as c0.w is
// 0. With c0 = (1, 2, 3, 0) texels, sets 0 to 6 lie at -3, -2, -1, 0, 1, 2 and 3 around the scaled
// coordinate. Fragment program 3 relies on this order when it hands out its weights.
constexpr const char kVertex1[] = VS_SEVEN_TAPS("zw", "yw", "xw");
// The same offsets with the components swapped, so c0.w now shifts along the first axis and x, y,
// z along the second. A two-pass blur can therefore keep the meaning of c0.xyz and change nothing
// but the program and the step size.
constexpr const char kVertex2[] = VS_SEVEN_TAPS("wz", "wy", "wx");

// 5: texture coordinates and vertex colour.
constexpr const char kVertex5[] =
    VS_POSITION VS_COLOR_IN VS_UV_IN VS_MVP
    "varying highp vec2 vTexCoord0;\n"
    "varying lowp vec4 vColor;\n"
    VS_MAIN VS_CLIP("aPosition")
    "    vTexCoord0 = aTexCoord0;\n"
    "    vColor = aColor;\n"
    VS_END;

// 6: as 5, with the clip position and the eye depth (soft particles).
constexpr const char kVertex6[] =
    VS_POSITION VS_COLOR_IN VS_UV_IN VS_MVP VS_MV
    "varying highp vec2 vTexCoord0;\n"
    "varying highp vec4 vTexCoord1;\n"
    "varying highp float vTexCoord2;\n"
    "varying lowp vec4 vColor;\n"
    VS_MAIN VS_CLIP("aPosition")
    "    vTexCoord0 = aTexCoord0;\n"
    "    vTexCoord1 = gl_Position;\n"
    "    vTexCoord2 = dot(uVPModelViewRow2, aPosition);\n"
    "    vColor = aColor;\n"
    VS_END;

// 7 and 8: scaled and offset coordinates, the emissive colour.
constexpr const char kVertex7[] =
    VS_POSITION VS_UV_IN VS_MVP VS_CUSTOM(0) VS_CUSTOM(1)
    "uniform lowp vec4 uVPEmissive;\n"
    "varying highp vec2 vTexCoord0;\n"
    "varying lowp vec4 vColor;\n"
    VS_MAIN VS_CLIP("aPosition")
    "    vTexCoord0 = aTexCoord0 * uVPCustom1.xy + uVPCustom0.xy;\n"
    "    vColor = uVPEmissive;\n"
    VS_END;

// Both coordinate sets start from the one input set but have their own scale and offset: c1 and c0
// for set 0, c3 and c2 for set 1. That lets two images of different size or placement be read in
// one pass. With c1.xy = (0.5, 0.5) and c0.xy = (0.25, 0), the input (1, 1) becomes (0.75, 0.5).
constexpr const char kVertex8[] =
    VS_POSITION VS_UV_IN VS_MVP VS_CUSTOM(0) VS_CUSTOM(1) VS_CUSTOM(2) VS_CUSTOM(3)
    "uniform lowp vec4 uVPEmissive;\n"
    "varying highp vec2 vTexCoord0;\n"
    "varying highp vec2 vTexCoord1;\n"
    "varying lowp vec4 vColor;\n"
    VS_MAIN VS_CLIP("aPosition")
    "    vTexCoord0 = aTexCoord0 * uVPCustom1.xy + uVPCustom0.xy;\n"
    "    vTexCoord1 = aTexCoord0 * uVPCustom3.xy + uVPCustom2.xy;\n"
    "    vColor = uVPEmissive;\n"
    VS_END;

// 9: the clip position and nothing else (the device's own full-screen drawing).
constexpr const char kVertex9[] = VS_POSITION VS_MVP VS_MAIN VS_CLIP("aPosition") VS_END;

// 10 to 17: shadow and projector receivers: the eye position and 1 to 4 projective
// coordinate sets; the odd keys add the eye-space normal.
#define VS_RECEIVER_HEAD VS_POSITION VS_MVP VS_MV "varying highp vec4 vEyePos;\n"
// Added to VS_RECEIVER_HEAD for the variants with a normal. The varying is a vec4 because
// FS_SHADOW_LIGHT_HEAD declares it so, and a varying whose type differs between the two stages
// fails to link.
#define VS_RECEIVER_NORMAL_HEAD "attribute mediump vec3 aNormal;\n" VS_MVIT "varying mediump vec4 vNormal;\n"
// The set macros build on one another, so each number includes the declarations of the smaller
// ones exactly once. Pasting two of them into one source would declare the same uniforms twice and
// the shader would not compile.
#define VS_SETS_1 VS_TEXGEN(0) "varying highp vec4 vTexCoord0;\n"
// Sets 0 and 1. These are the names and types that the two-cascade fragment sources read.
#define VS_SETS_2 VS_SETS_1 VS_TEXGEN(1) "varying highp vec4 vTexCoord1;\n"
// Sets 0 to 2, for three maps.
#define VS_SETS_3 VS_SETS_2 VS_TEXGEN(2) "varying highp vec4 vTexCoord2;\n"
// Sets 0 to 3, for four maps. With the eye position and the normal this comes to six vec4
// varyings, within the eight that GLES2 guarantees.
#define VS_SETS_4 VS_SETS_3 VS_TEXGEN(3) "varying highp vec4 vTexCoord3;\n"
// The statement side of VS_SETS_1. The number of the VS_SETS_OUT piece must equal that of the
// VS_SETS piece in the same source: a larger one would write undeclared varyings, a smaller one
// would leave declared ones unwritten.
#define VS_SETS_OUT_1(p) VS_TEXGEN_OUT(0, p)
// Nested like the declarations, so the sets are written in ascending order from the same position
// p.
#define VS_SETS_OUT_2(p) VS_SETS_OUT_1(p) VS_TEXGEN_OUT(1, p)
// Adds set 2 to the two before it.
#define VS_SETS_OUT_3(p) VS_SETS_OUT_2(p) VS_TEXGEN_OUT(2, p)
// Adds set 3; the highest set that the receivers use.
#define VS_SETS_OUT_4(p) VS_SETS_OUT_3(p) VS_TEXGEN_OUT(3, p)
// Puts a receiver together in the order GLSL needs: declarations, main, then statements. The sets
// and outs arguments are string pieces, so the compiler joins them with their neighbours into one
// literal and nothing is assembled at run time.
#define VS_RECEIVER(sets, outs) \
    VS_RECEIVER_HEAD sets VS_MAIN VS_CLIP("aPosition") VS_EYE_POS("aPosition") outs VS_END
// Same layout as VS_RECEIVER with the normal declarations in front and the normal transform at the
// end. The order of the statements is free, since each writes a different output.
#define VS_RECEIVER_NORMAL(sets, outs)                                                                       \
    VS_RECEIVER_HEAD VS_RECEIVER_NORMAL_HEAD sets VS_MAIN VS_CLIP("aPosition") VS_EYE_POS("aPosition")       \
    outs VS_EYE_NORMAL("aNormal") VS_END

// Provides vEyePos and a vec4 vTexCoord0, which is what the shadow sources without a light term
// read, whether they take one, four or eight samples.
constexpr const char kVertex10[] = VS_RECEIVER(VS_SETS_1, VS_SETS_OUT_1("aPosition"));
// Adds vNormal, which the shadow sources with FS_LIGHT_TERM need in order to link.
constexpr const char kVertex11[] = VS_RECEIVER_NORMAL(VS_SETS_1, VS_SETS_OUT_1("aPosition"));
// Two projective sets, matching the varyings of fragment program 15.
constexpr const char kVertex12[] = VS_RECEIVER(VS_SETS_2, VS_SETS_OUT_2("aPosition"));
// Two sets and the normal, matching the varyings of fragment program 26.
constexpr const char kVertex13[] = VS_RECEIVER_NORMAL(VS_SETS_2, VS_SETS_OUT_2("aPosition"));
// Three sets, matching fragment program 18.
constexpr const char kVertex14[] = VS_RECEIVER(VS_SETS_3, VS_SETS_OUT_3("aPosition"));
// Three sets and the normal, matching fragment program 29.
constexpr const char kVertex15[] = VS_RECEIVER_NORMAL(VS_SETS_3, VS_SETS_OUT_3("aPosition"));
// 16 declares the normal varying without writing it.
constexpr const char kVertex16[] =
    VS_RECEIVER_HEAD "varying mediump vec4 vNormal;\n" VS_SETS_4 VS_MAIN VS_CLIP("aPosition")
    VS_EYE_POS("aPosition") VS_SETS_OUT_4("aPosition") VS_END;
// Four sets with a normal that is really written, as fragment program 32 needs for its light term.
// Key 16 cannot stand in for it, since its vNormal holds no defined value.
constexpr const char kVertex17[] = VS_RECEIVER_NORMAL(VS_SETS_4, VS_SETS_OUT_4("aPosition"));

// 18 to 25: skinned receivers with 1 to 4 influences. Bone b is the three rows 3b to 3b + 2
// of the palette; each influence uses its own index and weight.
#define VS_SKIN_HEAD                                                                                         \
    VS_POSITION "attribute mediump vec4 aWeight;\n"                                                          \
    "attribute mediump vec4 aMatrix;\n" VS_MVP VS_MV VS_TEXGEN(0)                                            \
    "uniform highp vec4 uVPSkinMatrices[54];\n"                                                              \
    "varying highp vec4 vEyePos;\n"                                                                          \
    "varying highp vec4 vTexCoord0;\n"
// The same declarations as VS_RECEIVER_NORMAL_HEAD, so skinned and rigid receivers present one
// interface to the fragment stage. Keep the two in step.
#define VS_SKIN_NORMAL_HEAD "attribute mediump vec3 aNormal;\n" VS_MVIT "varying mediump vec4 vNormal;\n"
// Sets up the running sum of the skinned position. The xyz start at zero because the bones add to
// them; w is copied straight from the input, as a three-row bone has no row to compute it. The
// index b is declared once here and reused by each VS_SKIN_BONE, so this piece has to come before
// the first bone.
#define VS_SKIN_START                                                                                        \
    "    highp vec4 s = vec4(0.0, 0.0, 0.0, aPosition.w);\n"                                                 \
    "    int b;\n"
// The running sum of the skinned normal. It must be pasted before the first VS_SKIN_BONE_NORMAL
// and is left out of the variants without a normal.
#define VS_SKIN_NORMAL_START "    mediump vec3 n = vec3(0.0);\n"
// Adds one influence. The palette of 54 rows holds 18 bones, so aMatrix components must lie in 0
// to 17: index 17 reads rows 51 to 53. The index is not clamped. The dot products take the whole
// position, so the w of each row carries the translation. Weights are used as given and should add
// up to 1: with transformed x values 4 and 8 and weights 0.25 and 0.75, the sum is 1 + 6 = 7.
#define VS_SKIN_BONE(i)                                                                                      \
    "    b = int(aMatrix[" #i "]) * 3;\n"                                                                    \
    "    s.xyz += vec3(dot(uVPSkinMatrices[b], aPosition), dot(uVPSkinMatrices[b + 1], aPosition),\n"        \
    "                  dot(uVPSkinMatrices[b + 2], aPosition)) * aWeight[" #i "];\n"
// Expands VS_SKIN_BONE first because the normal lines use the b it has just computed. Taking the
// xyz of the rows leaves the translation out. The blended normal is generally not of unit length;
// the fragment light term normalises it.
#define VS_SKIN_BONE_NORMAL(i)                                                                               \
    VS_SKIN_BONE(i)                                                                                          \
    "    n += vec3(dot(uVPSkinMatrices[b].xyz, aNormal), dot(uVPSkinMatrices[b + 1].xyz, aNormal),\n"        \
    "              dot(uVPSkinMatrices[b + 2].xyz, aNormal)) * aWeight[" #i "];\n"
// Comes after the last bone, because it reads the finished sum s. Clip position, eye position and
// shadow coordinates are all taken from s, so the receiver's depth in the shadow map agrees with
// the pose that is drawn.
#define VS_SKIN_TAIL VS_CLIP("s") VS_EYE_POS("s") VS_TEXGEN_OUT(0, "s")
// The bones argument is a row of VS_SKIN_BONE pieces, one per influence. Fixing the number of
// influences in the source avoids a loop and lets meshes with fewer of them run a shorter program.
#define VS_SKINNED(bones) VS_SKIN_HEAD VS_MAIN VS_SKIN_START bones VS_SKIN_TAIL VS_END
// The bones here have to be VS_SKIN_BONE_NORMAL pieces: plain ones would compile but leave n at
// zero, and normalising a zero vector in the fragment stage gives no usable direction. The
// uniforms come to 4 + 4 + 4 + 54 + 3 = 69 vectors, within the 128 that GLES2 guarantees for the
// vertex stage.
#define VS_SKINNED_NORMAL(bones)                                                                             \
    VS_SKIN_HEAD VS_SKIN_NORMAL_HEAD VS_MAIN VS_SKIN_START VS_SKIN_NORMAL_START bones VS_SKIN_TAIL           \
    VS_EYE_NORMAL("n") VS_END

// Keys 18 to 21 are the variants without a normal, key 17 + n taking n influences. Their varyings
// equal those of key 10, so the same fragment programs fit.
constexpr const char kVertex18[] = VS_SKINNED(VS_SKIN_BONE(0));
// Two influences. Weight components 2 and 3 are ignored, so the first two must already add up to
// 1.
constexpr const char kVertex19[] = VS_SKINNED(VS_SKIN_BONE(0) VS_SKIN_BONE(1));
// Three influences; component 3 of the weights and indices is ignored.
constexpr const char kVertex20[] = VS_SKINNED(VS_SKIN_BONE(0) VS_SKIN_BONE(1) VS_SKIN_BONE(2));
// Four influences, the most that the vec4 attributes aWeight and aMatrix can carry.
constexpr const char kVertex21[] = VS_SKINNED(VS_SKIN_BONE(0) VS_SKIN_BONE(1) VS_SKIN_BONE(2) VS_SKIN_BONE(3));
// Keys 22 to 25 repeat the series with a normal, key 21 + n taking n influences. Their varyings
// equal those of key 11.
constexpr const char kVertex22[] = VS_SKINNED_NORMAL(VS_SKIN_BONE_NORMAL(0));
// Two influences applied to both position and normal, with the same index and weight for the two.
constexpr const char kVertex23[] = VS_SKINNED_NORMAL(VS_SKIN_BONE_NORMAL(0) VS_SKIN_BONE_NORMAL(1));
// Three influences with a normal.
constexpr const char kVertex24[] =
    VS_SKINNED_NORMAL(VS_SKIN_BONE_NORMAL(0) VS_SKIN_BONE_NORMAL(1) VS_SKIN_BONE_NORMAL(2));
// Four influences with a normal, the longest of the skinned programs.
constexpr const char kVertex25[] = VS_SKINNED_NORMAL(VS_SKIN_BONE_NORMAL(0) VS_SKIN_BONE_NORMAL(1)
                                                         VS_SKIN_BONE_NORMAL(2) VS_SKIN_BONE_NORMAL(3));

// 52: vertex colour.
constexpr const char kVertex52[] =
    VS_POSITION VS_COLOR_IN VS_MVP "varying lowp vec4 vColor;\n" VS_MAIN VS_CLIP("aPosition")
    "    vColor = aColor;\n" VS_END;

// 53 and 58: scaled and offset coordinates.
constexpr const char kVertex53[] =
    VS_POSITION VS_UV_IN VS_MVP VS_CUSTOM(0) VS_CUSTOM(1) "varying highp vec2 vTexCoord0;\n" VS_MAIN
    VS_CLIP("aPosition") "    vTexCoord0 = aTexCoord0 * uVPCustom1.xy + uVPCustom0.xy;\n" VS_END;
// Word for word the source of key 53. The table needs an entry for each key, so a change to one
// has to be repeated here if both keys are to go on giving the same coordinates.
constexpr const char kVertex58[] =
    VS_POSITION VS_UV_IN VS_MVP VS_CUSTOM(0) VS_CUSTOM(1) "varying highp vec2 vTexCoord0;\n" VS_MAIN
    VS_CLIP("aPosition") "    vTexCoord0 = aTexCoord0 * uVPCustom1.xy + uVPCustom0.xy;\n" VS_END;

// 59: the emissive colour.
constexpr const char kVertex59[] =
    VS_POSITION VS_MVP "uniform lowp vec4 uVPEmissive;\n"
    "varying lowp vec4 vColor;\n" VS_MAIN VS_CLIP("aPosition") "    vColor = uVPEmissive;\n" VS_END;

// ---------------------------------------------------------------------------------------
// Pieces of the hand-written fragment sources.

#define FS_HEAD "precision mediump float;\n"
// For colour images. Lowp results have a step of 1/256, which suits eight-bit channels but is too
// coarse for depth comparisons; those use FS_DEPTH_TEX.
#define FS_TEX(n) "uniform lowp sampler2D uFPTexture" #n ";\n"
// Makes texture2D return highp values, so a depth keeps its low bits through the comparison with
// the receiver. Highp in the fragment stage is optional in GLES2, and these sources depend on it.
#define FS_DEPTH_TEX(n) "uniform highp sampler2D uFPTexture" #n ";\n"
// Mediump constants, with the numbering of the program's constants kept in the name. Sources
// declare just the numbers they read, so gaps are normal: the multi-sample shadows go from 1 to 3.
#define FS_CUSTOM(n) "uniform mediump vec4 uFPCustom" #n ";\n"
// The two-component form. Sources that read projective coordinates declare their vec4 varyings by
// hand instead, because the type has to equal that of the vertex program they are linked with.
#define FS_UV(n) "varying highp vec2 vTexCoord" #n ";\n"
// Lowp clamps nothing but guarantees no more than the range -2 to 2, which is why the sources that
// double the colour do so in an expression of their own default precision.
#define FS_COLOR "varying lowp vec4 vColor;\n"
// The familiar luma weights of Rec. 601. They add up to 1, so white stays 1 and greys keep their
// level; pure green gives 0.587.
#define FS_LUMA "vec3(0.299, 0.587, 0.114)"
// Helper functions such as Depth have to be pasted before this piece, since GLSL does not allow a
// function inside another.
#define FS_MAIN "void main()\n{\n"
// Ends the body opened by FS_MAIN and stays the last piece of a source.
#define FS_END "}\n"

// The weights come from c0.rgb instead of being fixed, so one program can show a single channel or
// a weighted grey. Weights (1, 0, 0) spread red over all three channels. Alpha is the constant
// c0.w and the texel's own alpha is dropped.
constexpr const char kFragment0[] =
    FS_HEAD FS_TEX(0) FS_CUSTOM(0) FS_UV(0) FS_MAIN
    "    gl_FragColor = vec4(vec3(dot(texture2D(uFPTexture0, vTexCoord0).rgb, uFPCustom0.rgb)), uFPCustom0.w);\n"
    FS_END;

// Grey first, then tint: a texel of (1, 0, 0) has luma 0.299, and with a tint of (1, 0.5, 0) comes
// out as (0.299, 0.1495, 0). A tint of (1, 1, 1) gives plain greyscale.
constexpr const char kFragment1[] =
    FS_HEAD FS_TEX(0) FS_CUSTOM(0) FS_UV(0) FS_MAIN
    "    gl_FragColor = vec4(dot(texture2D(uFPTexture0, vTexCoord0).rgb, " FS_LUMA ") * uFPCustom0.rgb, uFPCustom0.w);\n"
    FS_END;

// Pushes each channel away from the pivot c0.rgb by the share c1.rgb. A channel of 0.7 with pivot
// 0.5 and share 0.5 becomes 0.2 * 0.5 + 0.7 = 0.8; a share of 0 leaves the image as it is and -1
// flattens it to the pivot.
constexpr const char kFragment2[] =
    FS_HEAD FS_TEX(0) FS_CUSTOM(0) FS_CUSTOM(1) FS_UV(0) FS_MAIN
    "    vec3 t = texture2D(uFPTexture0, vTexCoord0).rgb;\n"
    "    gl_FragColor = vec4((t - uFPCustom0.rgb) * uFPCustom1.rgb + t, 1.0);\n"
    FS_END;

// 3: seven-tap blur over the coordinates of vertex programs 1 and 2.
constexpr const char kFragment3[] =
    FS_HEAD FS_TEX(0) FS_CUSTOM(0) FS_CUSTOM(1) FS_UV(0) FS_UV(1) FS_UV(2) FS_UV(3) FS_UV(4) FS_UV(5) FS_UV(6)
    FS_MAIN
    "    vec3 c = uFPCustom0.w * texture2D(uFPTexture0, vTexCoord0).rgb;\n"
    "    c += uFPCustom0.z * texture2D(uFPTexture0, vTexCoord1).rgb;\n"
    "    c += uFPCustom0.y * texture2D(uFPTexture0, vTexCoord2).rgb;\n"
    "    c += uFPCustom0.x * texture2D(uFPTexture0, vTexCoord3).rgb;\n"
    "    c += uFPCustom0.y * texture2D(uFPTexture0, vTexCoord4).rgb;\n"
    "    c += uFPCustom0.z * texture2D(uFPTexture0, vTexCoord5).rgb;\n"
    "    c += uFPCustom0.w * texture2D(uFPTexture0, vTexCoord6).rgb;\n"
    "    gl_FragColor = vec4(c, uFPCustom1.w);\n"
    FS_END;

// Copies the colour but replaces the alpha with a constant, so the blend strength of the whole
// pass is set by c0.w whatever the image holds in its alpha channel.
constexpr const char kFragment6[] =
    FS_HEAD FS_TEX(0) FS_CUSTOM(0) FS_UV(0) FS_MAIN
    "    gl_FragColor = vec4(texture2D(uFPTexture0, vTexCoord0).rgb, uFPCustom0.w);\n" FS_END;

// 7 and 80: the bright pass keeps each channel at or above the threshold c0.x.
#define FS_BRIGHT_PASS                                                                                       \
    "    vec3 t = texture2D(uFPTexture0, vTexCoord0).rgb;\n"                                                 \
    "    vec3 m = mix(vec3(dot(t, uFPCustom1.rgb)), t, uFPCustom1.w);\n"                                     \
    "    m *= step(vec3(uFPCustom0.x), m);\n"
// FS_BRIGHT_PASS leaves its result in m. There c1.w runs from the weighted grey at 0 to the
// original colour at 1, before the threshold is applied per channel. With c0.x = 0.5, m = (0.6,
// 0.5, 0.4) becomes (0.6, 0.5, 0): kept channels retain their full value and are not reduced by
// the threshold.
constexpr const char kFragment7[] =
    FS_HEAD FS_TEX(0) FS_CUSTOM(0) FS_CUSTOM(1) FS_UV(0) FS_MAIN FS_BRIGHT_PASS
    "    gl_FragColor = vec4(m, uFPCustom0.w);\n" FS_END;

// Scales the first image and adds the second unscaled, both at the same coordinates. The sum is
// not limited in the shader; a normalised render target clamps it to 1. Here c0.rgb is the scale
// and c0.w the output alpha, so the two can be set independently.
constexpr const char kFragment8[] =
    FS_HEAD FS_TEX(0) FS_TEX(1) FS_CUSTOM(0) FS_UV(0) FS_MAIN
    "    gl_FragColor = vec4(uFPCustom0.rgb * texture2D(uFPTexture0, vTexCoord0).rgb +\n"
    "                        texture2D(uFPTexture1, vTexCoord0).rgb, uFPCustom0.w);\n" FS_END;

// 11: wave distortion, fading toward the borders.
constexpr const char kFragment11[] =
    FS_HEAD FS_TEX(0) FS_CUSTOM(0) FS_CUSTOM(1) FS_UV(0) FS_MAIN
    "    highp vec2 p = vTexCoord0 * uFPCustom0.xy + uFPCustom0.z;\n"
    "    vec2 o = vec2(cos(p.x) + sin(p.y), sin(p.x) + cos(p.y));\n"
    "    vec2 m = uFPCustom1.z - min(abs(vTexCoord0 * uFPCustom1.x + uFPCustom1.y), 1.0);\n"
    "    gl_FragColor = texture2D(uFPTexture0, vTexCoord0 + o * m * uFPCustom0.w);\n" FS_END;

// 12: refraction by a map.
constexpr const char kFragment12[] =
    FS_HEAD FS_TEX(0) FS_TEX(1) FS_CUSTOM(0) FS_CUSTOM(1) FS_UV(0) FS_UV(1) FS_MAIN
    "    vec2 o = texture2D(uFPTexture1, vTexCoord1).xy * uFPCustom1.x + uFPCustom1.y;\n"
    "    gl_FragColor = texture2D(uFPTexture0, vTexCoord0 + o * uFPCustom0.z);\n" FS_END;

// Shadow maps. vTexCoord0 holds the map coordinates in xy and the receiver depth in z; a
// texel at or beyond the receiver depth (less the bias c1.w) is lit. "White" is (1, 1, 1, 0).
#define FS_SHADOW_HEAD                                                                                       \
    FS_HEAD FS_DEPTH_TEX(0) FS_CUSTOM(0) FS_CUSTOM(1)                                                        \
    "varying highp vec4 vTexCoord0;\n"                                                                       \
    "varying highp vec4 vEyePos;\n"
// Only the normal is normalised later on, so uFPLight0Dir has to arrive with unit length, pointing
// toward the light and in eye space like vNormal.
#define FS_SHADOW_LIGHT_HEAD                                                                                 \
    "varying mediump vec4 vNormal;\n"                                                                        \
    "uniform mediump vec4 uFPLight0Dir;\n"
// Defines Depth for maps that hold the depth in one channel. It reads uFPTexture0 and must
// therefore follow FS_SHADOW_HEAD, where that sampler is declared. FS_DEPTH_PACKED defines a
// function of the same name and signature, so the comparison code needs no variants.
#define FS_DEPTH_RED "highp float Depth(highp vec2 p) { return texture2D(uFPTexture0, p).r; }\n"
// Rebuilds a depth spread over four eight-bit channels. The divisors are powers of 255: 255, 255 *
// 255 = 65025 and 255 * 65025 = 16581375, so each channel refines the one before it. Red 0.5 and
// green 0.2 give 0.5 + 0.2 / 255 = 0.50078. Filtering such a map would blend the channels
// separately and produce wrong depths, so it needs nearest sampling.
#define FS_DEPTH_PACKED                                                                                      \
    "highp float Depth(highp vec2 p)\n"                                                                      \
    "{\n"                                                                                                    \
    "    return dot(texture2D(uFPTexture0, p), vec4(1.0, 1.0 / 255.0, 1.0 / 65025.0, 1.0 / 16581375.0));\n"  \
    "}\n"
// A surface turned away from the light gets 0. As a mix factor that means white, so faces which
// receive no direct light anyway are not darkened a second time by the shadow.
#define FS_LIGHT_TERM "max(dot(normalize(vNormal.xyz), uFPLight0Dir.xyz), 0.0)"
// Full strength up to the distance c1.x, then a linear fall to nothing, c1.y being one over the
// length of the fade. With c1.x = 50 and c1.y = 0.1, a distance of 45 gives 1, 55 gives 0.5 and 70
// gives 0.
#define FS_FADE_CLAMPED "(1.0 - clamp((-vEyePos.z - uFPCustom1.x) * uFPCustom1.y, 0.0, 1.0))"
// Limits the lower end alone: with c1.x = 50 and c1.y = 0.1, a distance of 70 gives -1. The mix
// then overshoots white, with colour above 1 and alpha below 0 for a c0 in the 0 to 1 range, and a
// normalised render target clamps that back to (1, 1, 1, 0). A floating-point target would keep
// the overshoot.
#define FS_FADE "(1.0 - max((-vEyePos.z - uFPCustom1.x) * uFPCustom1.y, 0.0))"
// The value for no shadow: a colour of 1 changes nothing in a multiplying blend and an alpha of 0
// nothing in an alpha blend. It needs to be the same in each shadow source, as the fades end on
// it.
#define FS_WHITE "vec4(1.0, 1.0, 1.0, 0.0)"

// One sample: lit gives white, shadowed mix(white, c0, f).
#define FS_SHADOW_ONE(depth, light, factor)                                                                  \
    FS_SHADOW_HEAD light depth FS_MAIN                                                                       \
    "    highp float ref = vTexCoord0.z - uFPCustom1.w;\n"                                                   \
    "    if (ref <= Depth(vTexCoord0.xy))\n"                                                                 \
    "    {\n"                                                                                                \
    "        gl_FragColor = " FS_WHITE ";\n"                                                                 \
    "        return;\n"                                                                                      \
    "    }\n"                                                                                                \
    "    gl_FragColor = mix(" FS_WHITE ", uFPCustom0, " factor ");\n" FS_END
// One sample, single-channel map, faded with distance. With a receiver depth of 0.62 and a bias of
// 0.01 the reference is 0.61: a map depth of 0.60 is in shadow, one of 0.61 or more is lit.
// FS_SHADOW_ONE uses xy without dividing by w, so the texture rows have to deliver finished map
// coordinates.
constexpr const char kFragment13[] = FS_SHADOW_ONE(FS_DEPTH_RED, "", FS_FADE_CLAMPED);
// The two factors are multiplied in the shader text, so the shadow weakens both with distance and
// with the angle to the light. Needs a vertex program that writes vNormal, such as 11 or 22 to 25.
constexpr const char kFragment24[] =
    FS_SHADOW_ONE(FS_DEPTH_RED, FS_SHADOW_LIGHT_HEAD, FS_FADE_CLAMPED " * " FS_LIGHT_TERM);
// Key 13 for a packed map; nothing but the Depth function differs.
constexpr const char kFragment67[] = FS_SHADOW_ONE(FS_DEPTH_PACKED, "", FS_FADE_CLAMPED);
// Key 24 for a packed map.
constexpr const char kFragment68[] =
    FS_SHADOW_ONE(FS_DEPTH_PACKED, FS_SHADOW_LIGHT_HEAD, FS_FADE_CLAMPED " * " FS_LIGHT_TERM);
// The factor "1.0" switches the distance fade off, so a shadowed fragment becomes exactly c0 and
// c1.x and c1.y have no effect. The bias in c1.w still counts.
constexpr const char kFragment81[] = FS_SHADOW_ONE(FS_DEPTH_RED, "", "1.0");
// No distance fade, but still weighted by the angle to the light.
constexpr const char kFragment82[] = FS_SHADOW_ONE(FS_DEPTH_RED, FS_SHADOW_LIGHT_HEAD, FS_LIGHT_TERM);
// Packed map, one sample, constant strength.
constexpr const char kFragment87[] = FS_SHADOW_ONE(FS_DEPTH_PACKED, "", "1.0");
// Packed map, one sample, strength from the light angle alone.
constexpr const char kFragment88[] = FS_SHADOW_ONE(FS_DEPTH_PACKED, FS_SHADOW_LIGHT_HEAD, FS_LIGHT_TERM);

// Four or eight samples around the map coordinates, each below the reference adding its share.
#define FS_TAP(sign, c) "    if (Depth(vTexCoord0.xy " sign " uFPCustom" #c ".xy) < ref) acc += w;\n"
// Declares the two offsets of the four-sample pattern. They must be declared here as
// FS_SHADOW_HEAD brings in c0 and c1 and nothing more.
#define FS_TAPS_4 FS_CUSTOM(3) FS_CUSTOM(4)
// Four offsets; the sum uses each with both signs, which makes eight samples.
#define FS_TAPS_8 FS_TAPS_4 FS_CUSTOM(5) FS_CUSTOM(6)
// Points mirrored around the map coordinates, so the pattern has no sideways drift. The centre
// itself is not sampled. FS_TAP takes its sign as a string and its constant number as a bare
// digit.
#define FS_TAP_SUM_4 FS_TAP("+", 3) FS_TAP("+", 4) FS_TAP("-", 3) FS_TAP("-", 4)
// Extends the four points by four more, so the offsets c3 and c4 mean the same in both patterns.
#define FS_TAP_SUM_8 FS_TAP_SUM_4 FS_TAP("+", 5) FS_TAP("+", 6) FS_TAP("-", 5) FS_TAP("-", 6)
// The weight is a string and must be one over the number of samples in sum, so that acc runs from
// 0 to 1. Three of four samples in shadow give acc = 0.75; with a factor of 1 and c0 = (0, 0, 0,
// 1) the output is (0.25, 0.25, 0.25, 0.75). The factor is pasted behind a multiplication, so a
// sum needs its own parentheses. A map depth equal to the reference counts as lit, as with one
// sample.
#define FS_SHADOW_MANY(taps, sum, weight, depth, light, factor)                                              \
    FS_SHADOW_HEAD taps light depth FS_MAIN                                                                  \
    "    highp float ref = vTexCoord0.z - uFPCustom1.w;\n"                                                   \
    "    const float w = " weight ";\n"                                                                      \
    "    float acc = 0.0;\n" sum                                                                             \
    "    gl_FragColor = mix(" FS_WHITE ", uFPCustom0, acc * " factor ");\n" FS_END
// Ties the tap declarations, the tap sum and the weight 0.25 together so that they cannot be
// combined wrongly at the point of use.
#define FS_SHADOW_4(depth, light, factor) FS_SHADOW_MANY(FS_TAPS_4, FS_TAP_SUM_4, "0.25", depth, light, factor)
// The eight-sample counterpart; 8 * 0.125 = 1.
#define FS_SHADOW_8(depth, light, factor) FS_SHADOW_MANY(FS_TAPS_8, FS_TAP_SUM_8, "0.125", depth, light, factor)
// Built from FS_FADE and not the clamped form, so beyond the end of the fade the product is
// negative or zero and relies on the clamping of the render target.
#define FS_FADE_LIGHT FS_FADE " * " FS_LIGHT_TERM
// A short name for the normal and light declarations, passed as the light argument of the wrappers
// above; pass an empty string where the factor has no light term.
#define FS_LIGHT FS_SHADOW_LIGHT_HEAD

// The first of sixteen combinations: four or eight samples, single-channel or packed depth, with
// or without the light term, with or without the distance fade. The fade is present in keys 47 to
// 50 and 69 to 72 and absent in 83 to 86 and 89 to 92.
constexpr const char kFragment47[] = FS_SHADOW_4(FS_DEPTH_RED, "", FS_FADE);
// Eight samples give nine levels of shadow, 0 to 1 in steps of 0.125, where four give five.
constexpr const char kFragment48[] = FS_SHADOW_8(FS_DEPTH_RED, "", FS_FADE);
// The light variant reads vNormal, so it needs the vertex programs that write it.
constexpr const char kFragment49[] = FS_SHADOW_4(FS_DEPTH_RED, FS_LIGHT, FS_FADE_LIGHT);
// Eight samples, fade and light term.
constexpr const char kFragment50[] = FS_SHADOW_8(FS_DEPTH_RED, FS_LIGHT, FS_FADE_LIGHT);
// From here to key 72 the order of keys 47 to 50 repeats for packed maps.
constexpr const char kFragment69[] = FS_SHADOW_4(FS_DEPTH_PACKED, "", FS_FADE);
// Each of the eight samples is unpacked on its own before the comparison, so the results are
// averaged and not the depths.
constexpr const char kFragment70[] = FS_SHADOW_8(FS_DEPTH_PACKED, "", FS_FADE);
// Packed map, four samples, fade and light term.
constexpr const char kFragment71[] = FS_SHADOW_4(FS_DEPTH_PACKED, FS_LIGHT, FS_FADE_LIGHT);
// Packed map, eight samples, fade and light term; the most costly of the single-map shadows.
constexpr const char kFragment72[] = FS_SHADOW_8(FS_DEPTH_PACKED, FS_LIGHT, FS_FADE_LIGHT);
// From here to key 86 the order repeats for single-channel maps at constant strength; acc alone
// decides the mix.
constexpr const char kFragment83[] = FS_SHADOW_4(FS_DEPTH_RED, "", "1.0");
// Eight samples at constant strength.
constexpr const char kFragment84[] = FS_SHADOW_8(FS_DEPTH_RED, "", "1.0");
// Strength from the share of shadowed samples times the light term.
constexpr const char kFragment85[] = FS_SHADOW_4(FS_DEPTH_RED, FS_LIGHT, FS_LIGHT_TERM);
// As key 85 with eight samples.
constexpr const char kFragment86[] = FS_SHADOW_8(FS_DEPTH_RED, FS_LIGHT, FS_LIGHT_TERM);
// Keys 89 to 92 are the packed counterparts of 83 to 86.
constexpr const char kFragment89[] = FS_SHADOW_4(FS_DEPTH_PACKED, "", "1.0");
// Packed map, eight samples, constant strength.
constexpr const char kFragment90[] = FS_SHADOW_8(FS_DEPTH_PACKED, "", "1.0");
// Packed map, four samples, light term without fade.
constexpr const char kFragment91[] = FS_SHADOW_4(FS_DEPTH_PACKED, FS_LIGHT, FS_LIGHT_TERM);
// Packed map, eight samples, light term without fade. This is the highest fragment key with a
// source, so kSpecialFragmentKeys depends on it.
constexpr const char kFragment92[] = FS_SHADOW_8(FS_DEPTH_PACKED, FS_LIGHT, FS_LIGHT_TERM);

// Cascaded shadow maps: the map is chosen by the eye depth; lit fragments are discarded.
#define FS_CASCADE_MAP(n) FS_DEPTH_TEX(n) "varying highp vec4 vTexCoord" #n ";\n"
// Each map brings its sampler and its own projective coordinate set of the same number, because a
// cascade has its own light matrix. The pieces nest like the VS_SETS ones.
#define FS_CASCADE_MAPS_2 FS_CASCADE_MAP(0) FS_CASCADE_MAP(1)
// Three maps; needs a vertex program with at least the sets 0 to 2.
#define FS_CASCADE_MAPS_3 FS_CASCADE_MAPS_2 FS_CASCADE_MAP(2)
// Four maps; needs the sets 0 to 3.
#define FS_CASCADE_MAPS_4 FS_CASCADE_MAPS_3 FS_CASCADE_MAP(3)
// Tests one cascade and puts the remaining choice in the else branch. The limit names a component
// of c1 as a string. A use of this macro inside its own last argument works because the
// preprocessor expands arguments before it pastes them. Each branch sets both t, the stored depth,
// and r, the receiver depth for that same map; depths of different cascades cannot be compared.
#define FS_CASCADE_PICK(n, limit, next)                                                                      \
    "    if (z < uFPCustom1." limit ") { t = texture2D(uFPTexture" #n ", vTexCoord" #n ".xy).r;"             \
    " r = vTexCoord" #n ".z; }\n"                                                                            \
    "    else " next
// Ends the chain without a test, so anything beyond the last limit falls into the farthest map and
// t and r are set on each path.
#define FS_CASCADE_LAST(n) "{ t = texture2D(uFPTexture" #n ", vTexCoord" #n ".xy).r; r = vTexCoord" #n ".z; }\n"
// One limit separates two maps, so c1.y and c1.z have no influence here.
#define FS_CASCADE_CHOICE_2 FS_CASCADE_PICK(0, "x", FS_CASCADE_LAST(1))
// Limits in c1.x and c1.y, which must ascend: the first test that succeeds wins, and with y below
// x map 1 would not be chosen at all.
#define FS_CASCADE_CHOICE_3 FS_CASCADE_PICK(0, "x", FS_CASCADE_PICK(1, "y", FS_CASCADE_LAST(2)))
// With limits x = 10, y = 30 and z = 80, an eye distance of 25 fails the first test, passes the
// second and uses map 1; 200 fails all three and uses map 3. A distance exactly on a limit belongs
// to the farther map.
#define FS_CASCADE_CHOICE_4                                                                                  \
    FS_CASCADE_PICK(0, "x", FS_CASCADE_PICK(1, "y", FS_CASCADE_PICK(2, "z", FS_CASCADE_LAST(3))))
// The colour is a string expression that may use z, the eye distance, which is computed for the
// choice anyway. The discard comes before the colour, so lit pixels leave the target untouched,
// where the single-map sources write white. Constants are laid out differently too: c1 holds the
// cascade limits, while c2 has the fade in x and y and the bias in w.
#define FS_CASCADE(maps, light, choice, colour)                                                              \
    FS_HEAD maps light FS_CUSTOM(0) FS_CUSTOM(1) FS_CUSTOM(2)                                                \
    "varying highp vec4 vEyePos;\n" FS_MAIN                                                                  \
    "    highp float z = -vEyePos.z;\n"                                                                      \
    "    highp float t;\n"                                                                                   \
    "    highp float r;\n" choice                                                                            \
    "    if (t >= r - uFPCustom2.w) discard;\n"                                                              \
    "    gl_FragColor = " colour ";\n" FS_END
// Starts at the shadow colour and moves to white with distance. The factor has no upper limit, so
// past the end of the fade the mix overshoots white; for a c0 in the 0 to 1 range a normalised
// target clamps it to (1, 1, 1, 0).
#define FS_CASCADE_PLAIN "mix(uFPCustom0, " FS_WHITE ", max((z - uFPCustom2.x) * uFPCustom2.y, 0.0))"
// The same fade written from white toward c0 so that the light term can scale it. With a light
// term of 1 it equals FS_CASCADE_PLAIN, since mixing from white by 1 - f is mixing from c0 by f.
#define FS_CASCADE_LIT                                                                                       \
    "mix(" FS_WHITE ", uFPCustom0, (1.0 - max((z - uFPCustom2.x) * uFPCustom2.y, 0.0)) * " FS_LIGHT_TERM ")"
// Names the light declarations for the cascade family. They are passed between the maps and the
// constants, ahead of main.
#define FS_CASCADE_LIGHT FS_SHADOW_LIGHT_HEAD

// Two cascades; the varyings are those of vertex program 12. The number of maps and the number of
// the choice must agree, or the choice would name samplers that are not declared.
constexpr const char kFragment15[] = FS_CASCADE(FS_CASCADE_MAPS_2, "", FS_CASCADE_CHOICE_2, FS_CASCADE_PLAIN);
// Three cascades, with the varyings of vertex program 14.
constexpr const char kFragment18[] = FS_CASCADE(FS_CASCADE_MAPS_3, "", FS_CASCADE_CHOICE_3, FS_CASCADE_PLAIN);
// Four cascades. It does not read vNormal, so vertex program 16, which leaves that varying
// unwritten, supplies what it needs.
constexpr const char kFragment21[] = FS_CASCADE(FS_CASCADE_MAPS_4, "", FS_CASCADE_CHOICE_4, FS_CASCADE_PLAIN);
// Two cascades with the light term, reading vNormal as vertex program 13 writes it.
constexpr const char kFragment26[] =
    FS_CASCADE(FS_CASCADE_MAPS_2, FS_CASCADE_LIGHT, FS_CASCADE_CHOICE_2, FS_CASCADE_LIT);
// Three cascades with the light term; vertex program 15 writes the matching varyings.
constexpr const char kFragment29[] =
    FS_CASCADE(FS_CASCADE_MAPS_3, FS_CASCADE_LIGHT, FS_CASCADE_CHOICE_3, FS_CASCADE_LIT);
// Four cascades with the light term; the vertex program has to write vNormal, as 17 does and 16
// does not.
constexpr const char kFragment32[] =
    FS_CASCADE(FS_CASCADE_MAPS_4, FS_CASCADE_LIGHT, FS_CASCADE_CHOICE_4, FS_CASCADE_LIT);

// 37: outline where the depth has a crease.
constexpr const char kFragment37[] =
    FS_HEAD FS_DEPTH_TEX(0) FS_CUSTOM(0) FS_CUSTOM(1) FS_CUSTOM(2) FS_CUSTOM(3) FS_CUSTOM(5) FS_UV(0)
    "highp float D(highp vec2 p) { return 1.0 / (texture2D(uFPTexture0, p).x * uFPCustom0.y + uFPCustom0.x); }\n"
    FS_MAIN
    "    highp float dC = D(vTexCoord0);\n"
    "    highp float dA = 4.0 * dC - D(vTexCoord0 + uFPCustom3.xy) - D(vTexCoord0 + uFPCustom5.xy) -\n"
    "                     D(vTexCoord0 - uFPCustom3.xy) - D(vTexCoord0 - uFPCustom5.xy);\n"
    "    float a = dA >= dC * uFPCustom2.w ? uFPCustom1.a * (1.0 - clamp((dC - uFPCustom2.x) * uFPCustom2.y, 0.0, 1.0)) : 0.0;\n"
    "    gl_FragColor = vec4(uFPCustom1.rgb, a);\n" FS_END;

// 38: water over the outputs of vertex program 3 (a translated program: its named varyings are
// vec4).
constexpr const char kFragment38[] =
    FS_HEAD FS_TEX(0) FS_TEX(1) FS_TEX(2) FS_TEX(3) FS_CUSTOM(0) FS_CUSTOM(1) FS_CUSTOM(2) FS_CUSTOM(3)
    "varying vec4 vNormal;\n"
    "varying highp vec4 vReflectionUVs;\n"
    "varying highp vec4 vRefractionUVs;\n"
    "varying highp vec4 vPos;\n"
    "varying highp vec4 vNormalMapUVs;\n"
    "varying highp vec4 vFoamMapUVs;\n"
    FS_COLOR FS_MAIN
    "    vec3 n = normalize(texture2D(uFPTexture2, vNormalMapUVs.xy).xzy * 2.0 - 1.0 + vNormal.xyz);\n"
    "    vec4 foam = texture2D(uFPTexture3, vFoamMapUVs.xy);\n"
    "    highp vec3 toEye = uFPCustom0.xyz - vPos.xyz;\n"
    "    vec3 v = normalize(toEye);\n"
    "    float k = min(min(length(toEye) / uFPCustom2.z, 1.0) + uFPCustom1.w, 1.0);\n"
    "    vec4 R = mix(uFPCustom1, texture2D(uFPTexture0, vReflectionUVs.xy / vReflectionUVs.w + n.xz * uFPCustom3.x), k);\n"
    "    vec4 F = texture2D(uFPTexture1, vRefractionUVs.xy / vRefractionUVs.w + n.xz * uFPCustom3.y);\n"
    "    vec4 W = mix(F, R, min(pow(1.0 - abs(dot(n, v)), uFPCustom2.x) + uFPCustom2.y, 1.0));\n"
    "    gl_FragColor = mix(W, foam, vColor.w * foam.a);\n" FS_END;

// Doubles the product of the colours so that a vertex colour of 0.5 is neutral and higher values
// brighten: 0.4 * 0.75 * 2 = 0.6. Alpha is multiplied without doubling, so there 1 is neutral.
constexpr const char kFragment40[] =
    FS_HEAD FS_TEX(0) FS_UV(0) FS_COLOR FS_MAIN
    "    vec4 t = texture2D(uFPTexture0, vTexCoord0);\n"
    "    gl_FragColor = vec4(t.rgb * vColor.rgb * 2.0, t.a * vColor.a);\n" FS_END;

// Untextured drawing with the interpolated vertex colour; alpha passes through for the blend.
constexpr const char kFragment41[] = FS_HEAD FS_COLOR FS_MAIN "    gl_FragColor = vColor;\n" FS_END;

// The untextured counterpart of key 40: a vertex colour of 0.5 comes out as full intensity, while
// alpha keeps its value.
constexpr const char kFragment42[] =
    FS_HEAD FS_COLOR FS_MAIN "    gl_FragColor = vColor * vec4(2.0, 2.0, 2.0, 1.0);\n" FS_END;

// 43: opaque black.
constexpr const char kFragment43[] = FS_HEAD FS_MAIN "    gl_FragColor = vec4(0.0, 0.0, 0.0, 1.0);\n" FS_END;

// 44: alpha test against the reference of uFPAlphaParams.x.
constexpr const char kFragment44[] =
    FS_HEAD FS_TEX(0) "uniform lowp vec4 uFPAlphaParams;\n" FS_UV(0) FS_COLOR FS_MAIN
    "    vec4 t = texture2D(uFPTexture0, vTexCoord0);\n"
    "    if (t.a <= uFPAlphaParams.x) discard;\n"
    "    gl_FragColor = t * vColor;\n" FS_END;

// 45: soft particles over the outputs of vertex program 6.
constexpr const char kFragment45[] =
    FS_HEAD FS_TEX(0) FS_DEPTH_TEX(1) FS_CUSTOM(0) FS_CUSTOM(4) FS_UV(0)
    "varying highp vec4 vTexCoord1;\n"
    "varying highp float vTexCoord2;\n" FS_COLOR FS_MAIN
    "    highp float d = texture2D(uFPTexture1, vTexCoord1.xy / vTexCoord1.w * 0.5 + 0.5).x;\n"
    "    float att = clamp(uFPCustom4.x * (1.0 / (d * uFPCustom0.y + uFPCustom0.x) + vTexCoord2), 0.0, 1.0);\n"
    "    gl_FragColor = vec4(texture2D(uFPTexture0, vTexCoord0).rgb * vColor.rgb, vColor.a * att);\n" FS_END;

// Fades the doubled colour to white as the combined alpha k falls, so a transparent fragment
// multiplies the target by 1. With texel and vertex colour at 0.5 and k = 0.5, the colour is 0.5 *
// 0.5 * 2 = 0.5 and the output mix(1, 0.5, 0.5) = 0.75.
constexpr const char kFragment55[] =
    FS_HEAD FS_TEX(0) FS_UV(0) FS_COLOR FS_MAIN
    "    vec4 t = texture2D(uFPTexture0, vTexCoord0);\n"
    "    float k = t.a * vColor.a;\n"
    "    gl_FragColor = vec4(mix(vec3(1.0), t.rgb * vColor.rgb * 2.0, k), k);\n" FS_END;

// A plain copy including alpha. No constants are read, so nothing but the texture has to be set.
constexpr const char kFragment60[] =
    FS_HEAD FS_TEX(0) FS_UV(0) FS_MAIN "    gl_FragColor = texture2D(uFPTexture0, vTexCoord0);\n" FS_END;

// One exponent per channel: 1 leaves a channel alone, 0.5 lifts 0.25 to 0.5 and 2 lowers it to
// 0.0625. GLSL leaves pow undefined for a base of 0 with an exponent of 0 or less, so the
// exponents have to be positive for black texels. Alpha is not corrected.
constexpr const char kFragment61[] =
    FS_HEAD FS_TEX(0) FS_CUSTOM(0) FS_UV(0) FS_MAIN
    "    vec4 t = texture2D(uFPTexture0, vTexCoord0);\n"
    "    gl_FragColor = vec4(pow(t.rgb, uFPCustom0.xyz), t.a);\n" FS_END;

// Plain modulation, where a vertex colour of 1 is neutral; compare key 40, where it is 0.5 for the
// colour channels.
constexpr const char kFragment65[] =
    FS_HEAD FS_TEX(0) FS_UV(0) FS_COLOR FS_MAIN
    "    gl_FragColor = texture2D(uFPTexture0, vTexCoord0) * vColor;\n" FS_END;

constexpr const char kFragment66[] =
    FS_HEAD FS_TEX(0) FS_CUSTOM(0) FS_UV(0) FS_MAIN
    "    vec3 t = texture2D(uFPTexture0, vTexCoord0).rgb;\n"
    "    gl_FragColor = vec4(mix(t, dot(t, " FS_LUMA ") * uFPCustom0.rgb, uFPCustom0.w), 1.0);\n" FS_END;

// 80: bloom combine over the outputs of vertex program 8.
constexpr const char kFragment80[] =
    FS_HEAD FS_TEX(0) FS_TEX(1) FS_CUSTOM(0) FS_CUSTOM(1) FS_UV(0) FS_UV(1) FS_MAIN FS_BRIGHT_PASS
    "    gl_FragColor = vec4(mix(texture2D(uFPTexture1, vTexCoord1).rgb, m, uFPCustom0.w), 1.0);\n" FS_END;

// The table of hand-written sources, filled at compile time.
struct SpecialSourceTable
{
    // Pointers to the string constants above, which live as long as the program does. A lookup
    // therefore returns an entry as it is, and nobody has to copy or free it.
    const char* entries[kSpecialSourceCount];

    // The member is value-initialised before the body because a constexpr constructor has to
    // initialise its members before C++20. The loop and the assignments then run in the compiler,
    // which needs C++14 or later, and an index outside the array stops the build.
    constexpr SpecialSourceTable() : entries()
    {
        // Puts the empty string in each entry first, so keys without a source yield a readable
        // empty text and not a null pointer. It must run before the assignments below, as it would
        // wipe them out otherwise.
        for (const char*& entry : entries) entry = "";
        entries[0]  = kVertex0;
        entries[1]  = kVertex1;
        entries[2]  = kVertex2;
        // Entries 3 and 4 stay empty: those keys have stored program texts, which StoredVertexText
        // returns.
        entries[5]  = kVertex5;
        entries[6]  = kVertex6;
        entries[7]  = kVertex7;
        entries[8]  = kVertex8;
        entries[9]  = kVertex9;
        entries[10] = kVertex10;
        entries[11] = kVertex11;
        entries[12] = kVertex12;
        entries[13] = kVertex13;
        entries[14] = kVertex14;
        entries[15] = kVertex15;
        entries[16] = kVertex16;
        entries[17] = kVertex17;
        // From here to entry 25 the skinned receivers follow in two groups of four, first without
        // and then with a normal.
        entries[18] = kVertex18;
        entries[19] = kVertex19;
        entries[20] = kVertex20;
        entries[21] = kVertex21;
        entries[22] = kVertex22;
        entries[23] = kVertex23;
        entries[24] = kVertex24;
        entries[25] = kVertex25;
        // Entries 26 to 51 stay empty and have no stored text either, so both vertex lookups
        // answer those keys with the empty string.
        entries[52] = kVertex52;
        entries[53] = kVertex53;
        // Of the gap before this entry, 54 and 55 have stored texts, while 56 and 57 have neither
        // a source nor a text.
        entries[58] = kVertex58;
        entries[59] = kVertex59;

        // Shifts the fragment keys behind the vertex half, so the numbers in the brackets below
        // are the fragment keys themselves. GetSpecialFragmentProgramSource applies the same
        // shift: key 13 is entry 73.
        const uint32_t f = kSpecialVertexKeys;
        entries[f + 0]  = kFragment0;
        entries[f + 1]  = kFragment1;
        entries[f + 2]  = kFragment2;
        entries[f + 3]  = kFragment3;
        // Fragment keys 4 and 5 are skipped here and answered by GetSpecialFragmentProgramText.
        entries[f + 6]  = kFragment6;
        entries[f + 7]  = kFragment7;
        entries[f + 8]  = kFragment8;
        // Key 9 before this entry has a stored text; key 10 has neither form.
        entries[f + 11] = kFragment11;
        entries[f + 12] = kFragment12;
        entries[f + 13] = kFragment13;
        // Key 14 is a stored text. The cascade keys 15, 18 and 21 are three apart, and the numbers
        // between them have no source.
        entries[f + 15] = kFragment15;
        entries[f + 18] = kFragment18;
        entries[f + 21] = kFragment21;
        entries[f + 24] = kFragment24;
        // Key 25 before this entry is the stored text with the normal term, the counterpart of 14.
        entries[f + 26] = kFragment26;
        entries[f + 29] = kFragment29;
        entries[f + 32] = kFragment32;
        entries[f + 37] = kFragment37;
        entries[f + 38] = kFragment38;
        // Key 39 is a stored text, the variant of the water in 38 that also reads the scene depth.
        entries[f + 40] = kFragment40;
        entries[f + 41] = kFragment41;
        entries[f + 42] = kFragment42;
        entries[f + 43] = kFragment43;
        entries[f + 44] = kFragment44;
        entries[f + 45] = kFragment45;
        entries[f + 47] = kFragment47;
        entries[f + 48] = kFragment48;
        entries[f + 49] = kFragment49;
        entries[f + 50] = kFragment50;
        entries[f + 55] = kFragment55;
        // In the gap before this entry, 56 to 58 are stored texts and 59 depends on device
        // capabilities.
        entries[f + 60] = kFragment60;
        entries[f + 61] = kFragment61;
        entries[f + 65] = kFragment65;
        entries[f + 66] = kFragment66;
        entries[f + 67] = kFragment67;
        entries[f + 68] = kFragment68;
        entries[f + 69] = kFragment69;
        entries[f + 70] = kFragment70;
        entries[f + 71] = kFragment71;
        entries[f + 72] = kFragment72;
        // Key 76 before this entry is a stored text, and 77 and 78 depend on three-dimensional
        // textures.
        entries[f + 80] = kFragment80;
        entries[f + 81] = kFragment81;
        entries[f + 82] = kFragment82;
        entries[f + 83] = kFragment83;
        entries[f + 84] = kFragment84;
        entries[f + 85] = kFragment85;
        entries[f + 86] = kFragment86;
        entries[f + 87] = kFragment87;
        entries[f + 88] = kFragment88;
        entries[f + 89] = kFragment89;
        entries[f + 90] = kFragment90;
        entries[f + 91] = kFragment91;
        // Index 60 + 92 = 152, the last slot of the table.
        entries[f + 92] = kFragment92;
    }
};
// A constexpr object is initialised before any code runs, so lookups work even from the
// constructors of other static objects. It is read-only and can be read from several threads
// without a lock.
constexpr SpecialSourceTable kSpecialSources;

// ---------------------------------------------------------------------------------------
// Stored vertex program texts.

#define VP_CLIP                                                                                              \
    "DP4 result.position.x, uVPModelViewProjRow0, aPosition;\n"                                              \
    "DP4 result.position.y, uVPModelViewProjRow1, aPosition;\n"                                              \
    "DP4 result.position.z, uVPModelViewProjRow2, aPosition;\n"                                              \
    "DP4 result.position.w, uVPModelViewProjRow3, aPosition;\n"
// Binds the names used by VP_CLIP and the water body to rows of the tracked model-view-projection
// matrix. An ARB program must declare a name before an instruction uses it, so this piece goes in
// front of them. The names equal those of the hand-written sources.
#define VP_MVP_PARAMS                                                                                        \
    "PARAM uVPModelViewProjRow0 = state.matrix.mvp.row[0];\n"                                                \
    "PARAM uVPModelViewProjRow1 = state.matrix.mvp.row[1];\n"                                                \
    "PARAM uVPModelViewProjRow2 = state.matrix.mvp.row[2];\n"                                                \
    "PARAM uVPModelViewProjRow3 = state.matrix.mvp.row[3];\n"

// 3 and 4: the water surface. 4 adds the clip position and the eye depth for the depth map.
#define VP_WATER_PARAMS                                                                                      \
    "!!ARBvp1.0\n"                                                                                           \
    "ATTRIB aPosition = vertex.position;\n"                                                                  \
    "ATTRIB aNormal = vertex.normal;\n"                                                                      \
    "ATTRIB aTexCoord0 = vertex.texcoord[0];\n" VP_MVP_PARAMS                                                \
    "PARAM uVPTexGen0Row0 = program.env[0];\n"                                                               \
    "PARAM uVPTexGen0Row1 = program.env[1];\n"                                                               \
    "PARAM uVPTexGen0Row2 = program.env[2];\n"                                                               \
    "PARAM uVPTexGen0Row3 = program.env[3];\n"                                                               \
    "PARAM uVPTexGen1Row0 = program.env[4];\n"                                                               \
    "PARAM uVPTexGen1Row1 = program.env[5];\n"                                                               \
    "PARAM uVPTexGen1Row2 = program.env[6];\n"                                                               \
    "PARAM uVPTexGen1Row3 = program.env[7];\n"                                                               \
    "PARAM uVPCustom0 = program.local[0];\n"                                                                 \
    "PARAM uVPCustom1 = program.local[1];\n"                                                                 \
    "PARAM uVPCustom2 = program.local[2];\n"                                                                 \
    "PARAM uVPCustom3 = program.local[3];\n"                                                                 \
    "PARAM uVPCustom4 = program.local[4];\n"                                                                 \
    "PARAM  uVPConstantUp       = { 0.0, 1.0, 0.0, 0.5 };\n"                                                 \
    "PARAM  uVPConstantMisc     = { 2.0, 0.0, 0.0, 0.0 };\n"                                                 \
    "TEMP rPos;\n"                                                                                           \
    "TEMP rClip;\n"                                                                                          \
    "TEMP rTmp;\n"                                                                                           \
    "OUTPUT vNormal = result.texcoord[0];\n"                                                                 \
    "OUTPUT vReflectionUVs = result.texcoord[1];\n"                                                          \
    "OUTPUT vRefractionUVs = result.texcoord[2];\n"                                                          \
    "OUTPUT vPos = result.texcoord[3];\n"                                                                    \
    "OUTPUT vNormalMapUVs = result.texcoord[4];\n"                                                           \
    "OUTPUT vFoamMapUVs = result.texcoord[5];\n"                                                             \
    "OUTPUT vColor = result.color;\n"                                                                        \
    "OUTPUT vFogCoord = result.fogcoord;\n"
// The clip position is built in rClip and then copied, because ARB vertex outputs cannot be read
// back and its w is needed for the fog. Foam is (max(y, 0) * c0.w) squared: height 2 with c0.w =
// 0.25 gives 0.25. The fog coordinate blends a height term and a distance term, both held at 0 or
// more: LRP with c4.w = 0 takes the larger, with 1 the smaller. The xzyw swizzles map the
// horizontal plane to the texture axes.
#define VP_WATER_BODY                                                                                        \
    "DP4 rClip.x, uVPModelViewProjRow0, aPosition;\n"                                                        \
    "DP4 rClip.y, uVPModelViewProjRow1, aPosition;\n"                                                        \
    "DP4 rClip.z, uVPModelViewProjRow2, aPosition;\n"                                                        \
    "DP4 rClip.w, uVPModelViewProjRow3, aPosition;\n"                                                        \
    "MOV result.position, rClip;\n"                                                                          \
    "MOV vNormal, aNormal;\n"                                                                                \
    "DP4 vReflectionUVs.x, uVPTexGen0Row0, aPosition;\n"                                                     \
    "DP4 vReflectionUVs.y, uVPTexGen0Row1, aPosition;\n"                                                     \
    "DP4 vReflectionUVs.z, uVPTexGen0Row2, aPosition;\n"                                                     \
    "DP4 vReflectionUVs.w, uVPTexGen0Row3, aPosition;\n"                                                     \
    "DP4 vRefractionUVs.x, uVPTexGen1Row0, aPosition;\n"                                                     \
    "DP4 vRefractionUVs.y, uVPTexGen1Row1, aPosition;\n"                                                     \
    "DP4 vRefractionUVs.z, uVPTexGen1Row2, aPosition;\n"                                                     \
    "DP4 vRefractionUVs.w, uVPTexGen1Row3, aPosition;\n"                                                     \
    "ADD rPos, aPosition, uVPCustom0;\n"                                                                     \
    "MOV vPos, rPos;\n"                                                                                      \
    "MAD vNormalMapUVs, rPos.xzyw, uVPCustom1.x, uVPCustom2;\n"                                              \
    "MAD vFoamMapUVs, rPos.xzyw, uVPCustom1.y, uVPCustom3;\n"                                                \
    "MAX rTmp.x, aPosition.y, uVPConstantUp.x;\n"                                                            \
    "MUL rTmp.x, rTmp.x, uVPCustom0.w;\n"                                                                    \
    "MUL vColor, rTmp.x, rTmp.x;\n"                                                                          \
    "ADD rTmp.x, aPosition.y, uVPCustom0.y;\n"                                                               \
    "SUB rTmp.x, uVPCustom4.x, rTmp.x;\n"                                                                    \
    "MUL rTmp.x, rTmp.x, uVPCustom4.y;\n"                                                                    \
    "ADD rTmp.y, rClip.w, uVPCustom4.z;\n"                                                                   \
    "MAX rTmp.xy, rTmp.xy, uVPConstantUp.x;\n"                                                               \
    "MAX rTmp.z, rTmp.x, rTmp.y;\n"                                                                          \
    "MIN rTmp.w, rTmp.x, rTmp.y;\n"                                                                          \
    "LRP vFogCoord.x, uVPCustom4.w, rTmp.w, rTmp.z;\n"

// The body adds no END itself, which lets key 4 append instructions. The outputs carry the varying
// names that fragment program 38 declares.
constexpr const char kVertexText3[] = VP_WATER_PARAMS VP_WATER_BODY "END\n";
// The extra declarations use texture coordinates 6 and 7, the slots that FP_WATER_HEAD reads. The
// two added instructions have to follow the body, since rClip is filled there. The depth written
// is the eye-space z, negative in front of the viewer, so adding it to a positive scene distance
// yields the length of the path through the water.
constexpr const char kVertexText4[] =
    VP_WATER_PARAMS
    "PARAM uVPModelViewRow2 = state.matrix.modelview.row[2];\n"
    "OUTPUT vDepthMapUVs = result.texcoord[6];\n"
    "OUTPUT vDepth = result.texcoord[7];\n" VP_WATER_BODY
    "MOV vDepthMapUVs, rClip;\n"
    "DP4 vDepth.x, uVPModelViewRow2, aPosition;\n"
    "END\n";

// 54: the scaled coordinate and the four corners around it.
constexpr const char kVertexText54[] =
    "!!ARBvp1.0\n"
    "ATTRIB aPosition = vertex.position;\n"
    "ATTRIB aTexCoord0 = vertex.texcoord[0];\n" VP_MVP_PARAMS
    "PARAM uVPCustom0 = program.local[0];\n"
    "PARAM uVPCustom1 = program.local[1];\n"
    "PARAM uVPCustom2 = program.local[2];\n"
    "PARAM uVPConstantCorners = { -1.0, 1.0, 1.0, -1.0 };\n"
    "TEMP rPos;\n"
    "OUTPUT vPos = result.texcoord[0];\n"
    "OUTPUT vPosPos = result.texcoord[1];\n" VP_CLIP
    "MOV rPos, uVPCustom0;\n"
    "MAD rPos.xy, aTexCoord0, uVPCustom1, uVPCustom0;\n"
    "MOV vPos, rPos;\n"
    "MAD vPosPos, uVPCustom2.xyxy, uVPConstantCorners, rPos.xyxy;\n"
    "END\n";

// 55: the view ray of a full-screen pass turned by the rows c3 to c6. It writes all four
// components of vTexCoord1, which the translation declares with two for this key.
constexpr const char kVertexText55[] =
    "!!ARBvp1.0\n"
    "ATTRIB aPosition = vertex.position;\n"
    "ATTRIB aTexCoord0 = vertex.texcoord[0];\n" VP_MVP_PARAMS
    "PARAM uVPEmissive = state.material.emission;\n"
    "PARAM uVPCustom0 = program.local[0];\n"
    "PARAM uVPCustom1 = program.local[1];\n"
    "PARAM uVPCustom2 = program.local[2];\n"
    "PARAM uVPCustom3 = program.local[3];\n"
    "PARAM uVPCustom4 = program.local[4];\n"
    "PARAM uVPCustom5 = program.local[5];\n"
    "PARAM uVPCustom6 = program.local[6];\n"
    "PARAM uVPCustom7 = program.local[7];\n"
    "TEMP rRay;\n"
    "OUTPUT vTexCoord0 = result.texcoord[0];\n"
    "OUTPUT vTexCoord1 = result.texcoord[1];\n"
    "OUTPUT vTexCoord2 = result.texcoord[2];\n"
    "OUTPUT vTexCoord3 = result.texcoord[3];\n"
    "OUTPUT vColor = result.color;\n" VP_CLIP
    "MUL vTexCoord0, aTexCoord0, uVPCustom1;\n"
    "MAD rRay.xy, aTexCoord0, uVPCustom0.x, uVPCustom0.y;\n"
    "MOV rRay.zw, uVPCustom0.yz;\n"
    "DP4 vTexCoord1.x, uVPCustom3, rRay;\n"
    "DP4 vTexCoord1.y, uVPCustom4, rRay;\n"
    "DP4 vTexCoord1.z, uVPCustom5, rRay;\n"
    "DP4 vTexCoord1.w, uVPCustom6, rRay;\n"
    "MUL vTexCoord2, aTexCoord0, uVPCustom2;\n"
    "MUL vTexCoord3, aTexCoord0, uVPCustom7;\n"
    "MOV vColor, uVPEmissive;\n"
    "END\n";

// ---------------------------------------------------------------------------------------
// Stored fragment program texts. Those that write "result.color.xyz" and "result.color.w"
// are refused by the translation; those that read "RECT" images do not compile on GLES2.

#define FP_CUSTOM(n) "PARAM uFPCustom" #n " = program.local[" #n "];\n"

// 4 and 5: edge mask along two offset directions.
#define FP_EDGE(a, c)                                                                                        \
    "!!ARBfp1.0\n"                                                                                           \
    "PARAM coefs = program.local[0];\n"                                                                      \
    "PARAM offsets = program.local[1];\n"                                                                    \
    "PARAM color = program.local[2];\n"                                                                      \
    "TEMP rA;\n"                                                                                             \
    "TEMP rB;\n"                                                                                             \
    "TEMP rC;\n"                                                                                             \
    "TEMP rS;\n"                                                                                             \
    "MOV rA, fragment.texcoord[0];\n"                                                                        \
    "ADD rA, rA, offsets." a ";\n"                                                                           \
    "TEX rA, rA, texture[0], 2D;\n"                                                                          \
    "TEX rB, fragment.texcoord[0], texture[1], 2D;\n"                                                        \
    "MOV rC, fragment.texcoord[0];\n"                                                                        \
    "ADD rC, rC, offsets." c ";\n"                                                                           \
    "TEX rC, rC, texture[2], 2D;\n"                                                                          \
    "MUL rS, rA, coefs.x;\n"                                                                                 \
    "MAD rS, rB, coefs.y, rS;\n"                                                                             \
    "MAD rS, rC, coefs.x, rS;\n"                                                                             \
    "DP3 rS.x, rS, color.xxxx;\n"                                                                            \
    "SGE rS.x, rS.x, color.y;\n"                                                                             \
    "SUB result.color.xyz, color.z, rS.x;\n"                                                                 \
    "MUL result.color.w, rS.x, coefs.w;\n"                                                                   \
    "END\n"
// The offset pairs are (x, y) and (z, y), so both outer samples share offsets.y. Each of the three
// samples comes from its own texture unit. The outer ones are weighted by coefs.x and the middle
// one by coefs.y; the sum of the channels times color.x is then tested against color.y. With a sum
// of 0.3 and a limit of 0.2 the mask is 1, which gives a colour of color.z - 1 and an alpha of
// coefs.w.
constexpr const char kFragmentText4[] = FP_EDGE("xyyy", "zyyy");
// Here the pairs are (w, x) and (w, z): offsets.w is the shared first coordinate and the samples
// spread along the second. Otherwise the text is that of key 4.
constexpr const char kFragmentText5[] = FP_EDGE("wxww", "wzww");

// 9: the depth-of-field blend factor in alpha.
constexpr const char kFragmentText9[] =
    "!!ARBfp1.0\n" FP_CUSTOM(0) FP_CUSTOM(1) FP_CUSTOM(3)
    "TEMP rColor;\n"
    "TEMP rDepth;\n"
    "TEMP rTmp;\n"
    "TEX rColor, fragment.texcoord[0], texture[0], 2D;\n"
    "TEX rDepth, fragment.texcoord[0], texture[1], 2D;\n"
    "MAD rTmp.x, rDepth.x, uFPCustom3.y, uFPCustom3.x;\n"
    "RCP rTmp.x, rTmp.x;\n"
    "MUL rTmp.x, rTmp.x, uFPCustom3.z;\n"
    "SUB_SAT rTmp.y, rTmp.x, uFPCustom1.y;\n"
    "MUL rTmp.z, rTmp.x, uFPCustom0.x;\n"
    "MOV_SAT rTmp.z, rTmp.z;\n"
    "MAD rTmp.y, rTmp.y, uFPCustom1.x, uFPCustom1.z;\n"
    "SUB_SAT rTmp.y, rTmp.y, rTmp.z;\n"
    "MUL rTmp.y, rTmp.y, uFPCustom0.w;\n"
    "MOV result.color.xyz, rColor;\n"
    "MOV result.color.w, rTmp.y;\n"
    "END\n";

// 14 and 25: projective shadow of a local light with a discard, faded by distance and range.
// They read the z and w of a coordinate set that the translation declares with two
// components for these keys.
#define FP_LOCAL_SHADOW(normalDecl, normalTerm)                                                              \
    "!!ARBfp1.0\n" FP_CUSTOM(0) FP_CUSTOM(1) FP_CUSTOM(2) FP_CUSTOM(3)                                       \
    "PARAM uFPConstant0 = { 1.0, 1.0, 1.0, 0.0 };\n"                                                         \
    "ATTRIB vPos = fragment.texcoord[1];\n" normalDecl                                                       \
    "TEMP rProj;\n"                                                                                          \
    "TEMP rShadow;\n"                                                                                        \
    "TEMP rTmp;\n"                                                                                           \
    "TEMP rDist;\n"                                                                                          \
    "MOV rProj.w, fragment.texcoord[0].w;\n"                                                                 \
    "ADD rProj.w, rProj.w, uFPCustom3.y;\n"                                                                  \
    "RCP rProj.w, rProj.w;\n"                                                                                \
    "MUL rProj.xy, fragment.texcoord[0], rProj.w;\n"                                                         \
    "MUL rProj.z, fragment.texcoord[0].z, rProj.w;\n"                                                        \
    "TEX rShadow, rProj, texture[0], 2D;\n"                                                                  \
    "SLT rShadow.x, rShadow.x, rProj.z;\n"                                                                   \
    "SGE rShadow.y, fragment.texcoord[0].w, uFPCustom3.y;\n"                                                 \
    "MUL rShadow.x, rShadow.x, rShadow.y;\n"                                                                 \
    "ADD rShadow.x, rShadow.x, uFPCustom3.w;\n"                                                              \
    "KIL rShadow.x;\n"                                                                                       \
    "ADD rTmp.x, -vPos.z, -uFPCustom1.x;\n"                                                                  \
    "MUL rTmp.x, rTmp.x, uFPCustom1.y;\n"                                                                    \
    "MOV_SAT rTmp.x, rTmp.x;\n"                                                                              \
    "SUB rTmp.x, uFPCustom3.x, rTmp.x;\n"                                                                    \
    "SUB rDist, vPos, uFPCustom2;\n"                                                                         \
    "DP3 rTmp.y, rDist, rDist;\n"                                                                            \
    "RSQ rTmp.z, rTmp.y;\n"                                                                                  \
    "MUL rTmp.y, rTmp.y, rTmp.z;\n"                                                                          \
    "RCP rTmp.z, uFPCustom2.w;\n"                                                                            \
    "MUL rTmp.y, rTmp.y, rTmp.z;\n"                                                                          \
    "MOV_SAT rTmp.y, rTmp.y;\n"                                                                              \
    "MUL rTmp.y, rTmp.y, rTmp.y;\n"                                                                          \
    "SUB rTmp.y, uFPCustom3.x, rTmp.y;\n"                                                                    \
    "MUL rTmp.x, rTmp.x, rTmp.y;\n" normalTerm                                                               \
    "LRP result.color, rTmp.x, uFPCustom0, uFPConstant0;\n"                                                  \
    "END\n"
// Inserted after the fades and before the final LRP. It reuses rShadow for the unit normal, which
// is possible because the KIL has already taken its decision. rDist runs from the light to the
// point, so it is scaled by the negative reciprocal length to obtain the unit direction toward the
// light. The saturated dot product then scales the strength in rTmp.x.
#define FP_LOCAL_SHADOW_NORMAL                                                                               \
    "DP3 rTmp.z, vNormal, vNormal;\n"                                                                        \
    "RSQ rTmp.z, rTmp.z;\n"                                                                                  \
    "MUL rShadow, vNormal, rTmp.z;\n"                                                                        \
    "DP3 rTmp.w, rDist, rDist;\n"                                                                            \
    "RSQ rTmp.w, rTmp.w;\n"                                                                                  \
    "MUL rDist, rDist, -rTmp.w;\n"                                                                           \
    "DP3 rTmp.z, rShadow, rDist;\n"                                                                          \
    "MOV_SAT rTmp.z, rTmp.z;\n"                                                                              \
    "MUL rTmp.x, rTmp.x, rTmp.z;\n"
// The mask is 1 when the stored depth is below the projected z and w is at least c3.y, otherwise
// 0. Adding c3.w and killing negative values drops lit pixels for a c3.w from -1 to just below 0:
// with -0.5, lit gives -0.5 and shadowed 0.5. The range fade is c3.x minus the squared share of
// the range c2.w: with c3.x = 1, a distance of 5 and a range of 10 give 1 - 0.25 = 0.75.
constexpr const char kFragmentText14[] = FP_LOCAL_SHADOW("", "");
// Passes the declaration and the instructions as two arguments because they belong at different
// places: the ATTRIB line with the declarations, the light term just before the output. Set 2 has
// to hold a normal in the same space as the position in set 1.
constexpr const char kFragmentText25[] =
    FP_LOCAL_SHADOW("ATTRIB vNormal = fragment.texcoord[2];\n", FP_LOCAL_SHADOW_NORMAL);

// 39 and 56: water with the scene depth (and, for 56, the scene image) read as rectangles.
#define FP_WATER_HEAD                                                                                        \
    "!!ARBfp1.0\n" FP_CUSTOM(0) FP_CUSTOM(1) FP_CUSTOM(2) FP_CUSTOM(3) FP_CUSTOM(4) FP_CUSTOM(5)             \
    FP_CUSTOM(6) FP_CUSTOM(7) FP_CUSTOM(8)                                                                   \
    "PARAM uFPConstant0 = { 2.0, 1.0, 0.0, 0.0 };\n"                                                         \
    "ATTRIB vNormal = fragment.texcoord[0];\n"                                                               \
    "ATTRIB vReflectionUVs = fragment.texcoord[1];\n"                                                        \
    "ATTRIB vRefractionUVs = fragment.texcoord[2];\n"                                                        \
    "ATTRIB vPos = fragment.texcoord[3];\n"                                                                  \
    "ATTRIB vNormalMapUVs = fragment.texcoord[4];\n"                                                         \
    "ATTRIB vFoamMapUVs = fragment.texcoord[5];\n"                                                           \
    "ATTRIB vDepthMapUVs = fragment.texcoord[6];\n"                                                          \
    "ATTRIB vDepth = fragment.texcoord[7];\n"                                                                \
    "ATTRIB vColor = fragment.color;\n"                                                                      \
    "ATTRIB vFogCoord = fragment.fogcoord;\n"                                                                \
    "TEMP rN;\n"                                                                                             \
    "TEMP rV;\n"                                                                                             \
    "TEMP rFoam;\n"                                                                                          \
    "TEMP rR;\n"                                                                                             \
    "TEMP rF;\n"                                                                                             \
    "TEMP rUV;\n"                                                                                            \
    "TEMP rTmp;\n"                                                                                           \
    "TEMP rOut;\n"                                                                                           \
    "TEX rN, vNormalMapUVs, texture[2], 2D;\n"                                                               \
    "MAD rN, rN.xzyw, uFPConstant0.x, -uFPConstant0.y;\n"                                                    \
    "ADD rN, rN, vNormal;\n"                                                                                 \
    "DP3 rTmp.x, rN, rN;\n"                                                                                  \
    "RSQ rTmp.x, rTmp.x;\n"                                                                                  \
    "MUL rN, rN, rTmp.x;\n"                                                                                  \
    "TEX rFoam, vFoamMapUVs, texture[3], 2D;\n"                                                              \
    "SUB rV, uFPCustom0, vPos;\n"                                                                            \
    "DP3 rTmp.x, rV, rV;\n"                                                                                  \
    "RSQ rTmp.y, rTmp.x;\n"                                                                                  \
    "MUL rV, rV, rTmp.y;\n"                                                                                  \
    "MUL rTmp.x, rTmp.x, rTmp.y;\n"                                                                          \
    "RCP rTmp.z, uFPCustom2.z;\n"                                                                            \
    "MUL rTmp.x, rTmp.x, rTmp.z;\n"                                                                          \
    "MIN rTmp.x, rTmp.x, uFPConstant0.y;\n"                                                                  \
    "ADD rTmp.x, rTmp.x, uFPCustom1.w;\n"                                                                    \
    "MIN rTmp.x, rTmp.x, uFPConstant0.y;\n"                                                                  \
    "RCP rTmp.w, vReflectionUVs.w;\n"                                                                        \
    "MUL rUV, vReflectionUVs, rTmp.w;\n"                                                                     \
    "MAD rUV, rN.xzzz, uFPCustom3.x, rUV;\n"                                                                 \
    "TEX rR, rUV, texture[0], 2D;\n"                                                                         \
    "LRP rR, rTmp.x, rR, uFPCustom1;\n"                                                                      \
    "RCP rTmp.w, vDepthMapUVs.w;\n"                                                                          \
    "MUL rUV, vDepthMapUVs, rTmp.w;\n"                                                                       \
    "MAD rUV, rUV, uFPCustom6, uFPCustom5;\n"                                                                \
    "TEX rTmp, rUV, texture[4], RECT;\n"                                                                     \
    "MAD rTmp.x, rTmp.x, uFPCustom4.y, uFPCustom4.x;\n"                                                      \
    "RCP rTmp.x, rTmp.x;\n"                                                                                  \
    "ADD rTmp.y, rTmp.x, vDepth.x;\n"                                                                        \
    "MUL rTmp.y, rTmp.y, uFPCustom4.w;\n"                                                                    \
    "MOV_SAT rTmp.y, rTmp.y;\n"
// Expects unit vectors in rN and rV, the reflection in rR, the refraction in rF and the edge
// factor in rTmp.y, which must survive to the end as the alpha. The reflection share is (1 -
// |n.v|) to the power c2.x plus c2.y, at most 1. Foam grows where the water is thin, as rTmp.y is
// near 0 there. Fog keeps 2 to the power -(fog * c8.w) of the colour: fog 10 with c8.w = 0.1 keeps
// half.
#define FP_WATER_TAIL                                                                                        \
    "DP3 rTmp.z, rN, rV;\n"                                                                                  \
    "ABS rTmp.z, rTmp.z;\n"                                                                                  \
    "SUB rTmp.z, uFPConstant0.y, rTmp.z;\n"                                                                  \
    "POW rTmp.z, rTmp.z, uFPCustom2.x;\n"                                                                    \
    "ADD rTmp.z, rTmp.z, uFPCustom2.y;\n"                                                                    \
    "MIN rTmp.z, rTmp.z, uFPConstant0.y;\n"                                                                  \
    "LRP rOut, rTmp.z, rR, rF;\n"                                                                            \
    "SUB rTmp.w, uFPConstant0.y, rTmp.y;\n"                                                                  \
    "MAX rTmp.w, rTmp.w, vColor.w;\n"                                                                        \
    "MUL rTmp.w, rTmp.w, rFoam.w;\n"                                                                         \
    "LRP rOut, rTmp.w, rFoam, rOut;\n"                                                                       \
    "MUL rTmp.z, vFogCoord.x, -uFPCustom8.w;\n"                                                              \
    "EX2 rTmp.z, rTmp.z;\n"                                                                                  \
    "LRP rOut, rTmp.z, rOut, uFPCustom8;\n"                                                                  \
    "MOV result.color.xyz, rOut;\n"                                                                          \
    "MOV result.color.w, rTmp.y;\n"                                                                          \
    "END\n"
// Fills rF from a separate refraction image through its own projective coordinates, between the
// head that computes rN and the tail that reads rF. The wave offset is added after the division by
// w, so its size on screen does not shrink with distance.
constexpr const char kFragmentText39[] =
    FP_WATER_HEAD
    "RCP rTmp.w, vRefractionUVs.w;\n"
    "MUL rUV, vRefractionUVs, rTmp.w;\n"
    "MAD rUV, rN.xzzz, uFPCustom3.y, rUV;\n"
    "TEX rF, rUV, texture[1], 2D;\n" FP_WATER_TAIL;
// Takes the refraction from the scene image at the pixel's own position. Rectangle textures are
// addressed in texels, so c6 and c5 map the -1 to 1 range to them: 512 and 512 turn -1 into 0 and
// 1 into 1024. The wave offset comes after that and is therefore in texels. rTmp.x still holds the
// scene distance from the head, and the image fades to c7 as it grows.
constexpr const char kFragmentText56[] =
    FP_WATER_HEAD
    "RCP rTmp.w, vDepthMapUVs.w;\n"
    "MUL rUV, vDepthMapUVs, rTmp.w;\n"
    "MAD rUV, rUV, uFPCustom6, uFPCustom5;\n"
    "MAD rUV, rN.xzzz, uFPCustom3.y, rUV;\n"
    "TEX rF, rUV, texture[1], RECT;\n"
    "MUL rTmp.z, rTmp.x, -uFPCustom7.w;\n"
    "EX2 rTmp.z, rTmp.z;\n"
    "LRP rF, rTmp.z, rF, uFPCustom7;\n" FP_WATER_TAIL;

// 57 and 58, and their rectangle variants.
#define FP_ALPHA_TO_ALL(target)                                                                              \
    "!!ARBfp1.0\n"                                                                                           \
    "TEMP rTex;\n"                                                                                           \
    "TEX rTex, fragment.texcoord[0], texture[0], " target ";\n"                                              \
    "MOV result.color, rTex.wwww;\n"                                                                         \
    "END\n"
// Spreads the alpha channel over all four outputs, so the colour channels show it as grey.
constexpr const char kFragmentText57[]     = FP_ALPHA_TO_ALL("2D");
// The number in the name is hexadecimal: 0x10039 is 0x10000 plus 57, and the other rectangle
// variants are formed the same way. The texture coordinates have to be in texels here, where the
// two-dimensional form takes 0 to 1.
constexpr const char kFragmentText10039[]  = FP_ALPHA_TO_ALL("RECT");

// Uses the red channel as the amount of tint: at 0 the output is white, at 1 it is c0. A red of
// 0.25 with a c0 component of 0.2 gives 0.05 + 0.75 = 0.8. Alpha is blended in the same way.
#define FP_TINT(target)                                                                                      \
    "!!ARBfp1.0\n" FP_CUSTOM(0)                                                                              \
    "PARAM uFPConstant0 = { 1.0, 1.0, 1.0, 1.0 };\n"                                                         \
    "TEMP rTex;\n"                                                                                           \
    "TEX rTex, fragment.texcoord[0], texture[0], " target ";\n"                                              \
    "LRP result.color, rTex.x, uFPCustom0, uFPConstant0;\n"                                                  \
    "END\n"
// Reads its mask through coordinates in the 0 to 1 range.
constexpr const char kFragmentText58[]    = FP_TINT("2D");
// 0x1003A is 0x10000 + 58; the same arithmetic on a mask addressed in texels.
constexpr const char kFragmentText1003A[] = FP_TINT("RECT");

// 76 and its rectangle variant: linear depth packed into four channels.
#define FP_PACK_DEPTH(target)                                                                                \
    "!!ARBfp1.0\n" FP_CUSTOM(0) FP_CUSTOM(1) FP_CUSTOM(2)                                                    \
    "TEMP rTex;\n"                                                                                           \
    "TEMP rPack;\n"                                                                                          \
    "TEMP rShift;\n"                                                                                         \
    "TEX rTex, fragment.texcoord[0], texture[0], " target ";\n"                                              \
    "MAD rTex.x, rTex.x, uFPCustom0.z, uFPCustom0.w;\n"                                                      \
    "MAD rTex.x, rTex.x, uFPCustom0.y, uFPCustom0.x;\n"                                                      \
    "RCP rTex.x, rTex.x;\n"                                                                                  \
    "MUL rPack, uFPCustom1, rTex.x;\n"                                                                       \
    "FRC rPack, rPack;\n"                                                                                    \
    "MUL rShift, rPack.yzww, uFPCustom2;\n"                                                                  \
    "SUB result.color, rPack, rShift;\n"                                                                     \
    "END\n"
// The depth is remapped by c0.z and c0.w, linearised through the reciprocal and then split: FRC
// keeps the fraction at each scale in c1, and the subtraction removes the part that the next
// channel holds. With c1 = (1, 255, 65025, 16581375) and c2 = (1/255, 1/255, 1/255, 0), the
// weighted sum of FS_DEPTH_PACKED cancels the subtracted parts and returns the depth. Values must
// stay below 1, as FRC drops the whole part.
constexpr const char kFragmentText76[]    = FP_PACK_DEPTH("2D");
// 0x1004C is 0x10000 + 76. The packing is the same, so whatever unpacks the result need not know
// which form wrote it.
constexpr const char kFragmentText1004C[] = FP_PACK_DEPTH("RECT");

// Soft particles reading the depth as a rectangle.
constexpr const char kFragmentText1002D[] =
    "!!ARBfp1.0\n" FP_CUSTOM(0) FP_CUSTOM(1) FP_CUSTOM(2) FP_CUSTOM(3) FP_CUSTOM(4)
    "ATTRIB vColor = fragment.color;\n"
    "TEMP rColor;\n"
    "TEMP rUV;\n"
    "TEMP rDepth;\n"
    "MOV rUV, fragment.texcoord[1];\n"
    "RCP rDepth.w, rUV.w;\n"
    "MUL rUV, rUV, rDepth.w;\n"
    "MAD rUV, rUV, uFPCustom3, uFPCustom2;\n"
    "MUL rUV, rUV, uFPCustom1;\n"
    "TEX rDepth, rUV, texture[1], RECT;\n"
    "MAD rDepth.x, rDepth.x, uFPCustom0.y, uFPCustom0.x;\n"
    "RCP rDepth.x, rDepth.x;\n"
    "MOV rUV, fragment.texcoord[2];\n"
    "ADD rDepth.x, rDepth.x, rUV.x;\n"
    "MUL rDepth.x, rDepth.x, uFPCustom4.x;\n"
    "MOV_SAT rDepth.x, rDepth.x;\n"
    "TEX rColor, fragment.texcoord[0], texture[0], RECT;\n"
    "MUL rColor, rColor, vColor;\n"
    "MUL rColor.a, rColor.a, rDepth.x;\n"
    "MOV result.color, rColor;\n"
    "END\n";

// 66 with alpha 1, reading a rectangle.
constexpr const char kFragmentText10042[] =
    "!!ARBfp1.0\n" FP_CUSTOM(0)
    "PARAM uFPConstant0 = { 0.299, 0.587, 0.114, 1.0 };\n"
    "TEMP rTex;\n"
    "TEMP rGrey;\n"
    "TEX rTex, fragment.texcoord[0], texture[0], RECT;\n"
    "DP3 rGrey.x, rTex, uFPConstant0;\n"
    "MUL rGrey, uFPCustom0, rGrey.x;\n"
    "LRP result.color.xyz, uFPCustom0.w, rGrey, rTex;\n"
    "MOV result.color.w, uFPConstant0.w;\n"
    "END\n";

// 80 with alpha c0.z, reading rectangles.
constexpr const char kFragmentText10050[] =
    "!!ARBfp1.0\n" FP_CUSTOM(0) FP_CUSTOM(1)
    "TEMP rTex;\n"
    "TEMP rBase;\n"
    "TEMP rTmp;\n"
    "TEX rTex, fragment.texcoord[0], texture[0], RECT;\n"
    "TEX rBase, fragment.texcoord[1], texture[1], RECT;\n"
    "DP3 rTmp, rTex, uFPCustom1;\n"
    "LRP rTex, uFPCustom1.w, rTex, rTmp;\n"
    "SGE rTmp, rTex, uFPCustom0.x;\n"
    "MUL rTex, rTex, rTmp;\n"
    "LRP result.color.xyz, uFPCustom0.w, rTex, rBase;\n"
    "MOV result.color.w, uFPCustom0.z;\n"
    "END\n";

// Covers exactly the vertex keys that have a text, and those are empty in the source table, so a
// key yields a source or a text but not both. An unknown number gives the empty string, never
// null.
const char* StoredVertexText(uint32_t number)
{
    // A switch rather than a second table, as there are four texts among sixty keys. A new text
    // needs a case here and its table entry left empty.
    switch (number)
    {
    // The water surface without the outputs for the depth map, to go with fragment program 38.
    case 3:  return kVertexText3;
    // The water surface with them, as fragment programs 39 and 56 read sets 6 and 7.
    case 4:  return kVertexText4;
    case 54: return kVertexText54;
    case 55: return kVertexText55;
    default: return "";
    }
}

// What a capability-bound program needs of the device.
bool HasFilterCapabilities(const GFXDevice* device, bool rectangles)
{
    // Taken by reference and used within this call. The device must not be null; the one caller
    // has checked that before its switch.
    const GFXDeviceCaps& caps = device->GetCaps();
    // Asked first, so a device without rectangle textures is turned down before its limits are
    // looked at. For the plain programs the capability plays no part.
    if (rectangles && !device->HasCapability(GFXDevice::kCapRectangleTextures)) return false;
    // The first and the second limit word: the second and the fourth of the words after the
    // maximum vertex attributes.
    const uint32_t firstLimit = caps.reserved4[1], secondLimit = caps.reserved4[3];
    // The three conditions must hold together, and the first limit is waived for the rectangle
    // form. A word20 of 13 fails and 14 passes; the limits pass from 16 and from 128 upward.
    return caps.word20 > 13 && (rectangles || firstLimit >= 16) && secondLimit >= 128;
}
}

// Looks up a hand-written vertex source. The result is never null and points to static text that
// the caller must not free. An empty string means that there is no source under this key; the key
// may still have a text, which GetSpecialVertexProgramText returns.
const char* GFXDeviceGLES2::GetSpecialVertexProgramSource(ProgramKey key)
{
    // The upper half has to be tested before the key is cut down to 32 bits: 0x100000005 would
    // otherwise turn into 5 and return the source of another program. The second test keeps the
    // index inside the vertex half; without it key 60 would return fragment source 0.
    if ((key >> 32) != 0 || uint32_t(key) >= kSpecialVertexKeys) return "";
    // Vertex keys are the table indexes themselves, with no shift.
    return kSpecialSources.entries[uint32_t(key)];
}

// The counterpart for stored texts. It is static and needs no device, because unlike the fragment
// texts none of the vertex texts depends on a capability.
const char* GFXDeviceGLES2::GetSpecialVertexProgramText(ProgramKey key)
{
    // Repeats the test of the source lookup, so both accept the same range of keys. The test of
    // the upper half matters most here, as the switch behind it sees the lower 32 bits alone.
    if ((key >> 32) != 0 || uint32_t(key) >= kSpecialVertexKeys) return "";
    return StoredVertexText(uint32_t(key));
}

// Looks up a hand-written fragment source under the same contract as the vertex form: static text,
// empty when there is none, never null.
const char* GFXDeviceGLES2::GetSpecialFragmentProgramSource(ProgramKey key)
{
    // Key 93 and above would read past the end of the table, since the fragment half is its last
    // part. Rectangle keys such as 0x10050 are stopped here too and have to be asked for as texts.
    if ((key >> 32) != 0 || uint32_t(key) >= kSpecialFragmentKeys) return "";
    // Fragment key 0 is entry 60 and key 92 is entry 152.
    return kSpecialSources.entries[kSpecialVertexKeys + uint32_t(key)];
}

// Returns one of three answers that callers must tell apart: a program text, the empty string when
// this back-end has no text for the key, and null when the key belongs to a capability the device
// lacks. Check for null before reading the first character. The vertex lookups never return null.
const char* GFXDeviceGLES2::GetSpecialFragmentProgramText(GFXDevice* device, ProgramKey key)
{
    // A missing device gives the empty string for each key, even for texts that need no
    // capability, so null keeps its one meaning. The check also covers the capability calls
    // further down.
    if ((key >> 32) != 0 || !device) return "";
    const uint32_t number = uint32_t(key);
    // There is no range check against kSpecialFragmentKeys, because the variant keys start at
    // 0x10000. The default case takes whatever is not listed.
    switch (number)
    {
    case 4:       return kFragmentText4;
    case 5:       return kFragmentText5;
    case 9:       return kFragmentText9;
    case 14:      return kFragmentText14;
    case 25:      return kFragmentText25;
    case 39:      return kFragmentText39;
    case 56:      return kFragmentText56;
    case 57:      return kFragmentText57;
    case 58:      return kFragmentText58;
    case 76:      return kFragmentText76;
    // The rectangle variants with a text are returned without asking for the rectangle capability,
    // unlike the group at the end of the switch.
    case 0x1002D: return kFragmentText1002D;
    case 0x10039: return kFragmentText10039;
    case 0x1003A: return kFragmentText1003A;
    case 0x10042: return kFragmentText10042;
    case 0x1004C: return kFragmentText1004C;
    case 0x10050: return kFragmentText10050;

    // Programs behind capabilities that this back-end never reports: none when the device
    // lacks them. This back-end carries no text for them either way.
    case 22: case 23: case 33: case 34: case 59:
        // The plain form: the rectangle capability is not asked for, but the first limit has to be
        // met.
        return HasFilterCapabilities(device, false) ? "" : nullptr;
    case 36:
        // The rectangle form of the same question, where the capability is required and the first
        // limit is not.
        return HasFilterCapabilities(device, true) ? "" : nullptr;
    case 77: case 78:
        // These two depend on three-dimensional textures alone; the numeric limits are not
        // consulted.
        return device->HasCapability(GFXDevice::kCap3DTextures) ? "" : nullptr;
    // Rectangle keys without a text. The low 16 bits repeat a base number, so 0x1004D belongs to
    // 77, yet here it is the rectangle capability that decides. Keys starting with 0x2 and 0x3 are
    // further variants and are treated alike.
    case 0x10000: case 0x10001: case 0x10002: case 0x10003: case 0x10004: case 0x10005: case 0x10006:
    case 0x10007: case 0x10008: case 0x10009: case 0x1000B: case 0x1000C: case 0x10025: case 0x10028:
    case 0x1003B: case 0x1003C: case 0x1003D: case 0x1003E: case 0x1003F: case 0x10040: case 0x10049:
    case 0x1004A: case 0x1004B: case 0x1004D: case 0x1004E:
    case 0x20008: case 0x20009: case 0x30008: case 0x30009: case 0x3000A:
        // Null tells the caller that the device lacks the capability; the empty string says that
        // it has it and that there is still no text to use.
        return device->HasCapability(GFXDevice::kCapRectangleTextures) ? "" : nullptr;
    default:
        // Also reached by keys that have a hand-written source, such as 13, so an empty answer
        // here does not mean that the key is unknown. GetSpecialFragmentProgramSource has to be
        // asked as well.
        return "";
    }
}
