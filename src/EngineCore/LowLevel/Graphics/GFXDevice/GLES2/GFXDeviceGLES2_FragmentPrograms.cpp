// The fragment stage of the GLES2 back-end's programs and the fragment and sampler uniform
// name tables.
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES2/GFXDeviceGLES2.h"

// 0-4 effect, fog, alpha, specular and Fresnel parameters, 5-14 custom, then four names per
// light (Dir, Half, Color, Pos), except light 23, which has only Color and Pos.
const char* const GFXDeviceGLES2::FragmentUniformNames[kFragmentUniformCount] = {
    "uFPEffectParams", "uFPFogParams", "uFPAlphaParams", "uFPSpecular",
    "uFPFresnel", "uFPCustom0", "uFPCustom1", "uFPCustom2",
    "uFPCustom3", "uFPCustom4", "uFPCustom5", "uFPCustom6",
    "uFPCustom7", "uFPCustom8", "uFPCustom9", "uFPLight0Dir",
    "uFPLight0Half", "uFPLight0Color", "uFPLight0Pos", "uFPLight1Dir",
    "uFPLight1Half", "uFPLight1Color", "uFPLight1Pos", "uFPLight2Dir",
    "uFPLight2Half", "uFPLight2Color", "uFPLight2Pos", "uFPLight3Dir",
    "uFPLight3Half", "uFPLight3Color", "uFPLight3Pos", "uFPLight4Dir",
    "uFPLight4Half", "uFPLight4Color", "uFPLight4Pos", "uFPLight5Dir",
    "uFPLight5Half", "uFPLight5Color", "uFPLight5Pos", "uFPLight6Dir",
    "uFPLight6Half", "uFPLight6Color", "uFPLight6Pos", "uFPLight7Dir",
    "uFPLight7Half", "uFPLight7Color", "uFPLight7Pos", "uFPLight8Dir",
    "uFPLight8Half", "uFPLight8Color", "uFPLight8Pos", "uFPLight9Dir",
    "uFPLight9Half", "uFPLight9Color", "uFPLight9Pos", "uFPLight10Dir",
    "uFPLight10Half", "uFPLight10Color", "uFPLight10Pos", "uFPLight11Dir",
    "uFPLight11Half", "uFPLight11Color", "uFPLight11Pos", "uFPLight12Dir",
    "uFPLight12Half", "uFPLight12Color", "uFPLight12Pos", "uFPLight13Dir",
    "uFPLight13Half", "uFPLight13Color", "uFPLight13Pos", "uFPLight14Dir",
    "uFPLight14Half", "uFPLight14Color", "uFPLight14Pos", "uFPLight15Dir",
    "uFPLight15Half", "uFPLight15Color", "uFPLight15Pos", "uFPLight16Dir",
    "uFPLight16Half", "uFPLight16Color", "uFPLight16Pos", "uFPLight17Dir",
    "uFPLight17Half", "uFPLight17Color", "uFPLight17Pos", "uFPLight18Dir",
    "uFPLight18Half", "uFPLight18Color", "uFPLight18Pos", "uFPLight19Dir",
    "uFPLight19Half", "uFPLight19Color", "uFPLight19Pos", "uFPLight20Dir",
    "uFPLight20Half", "uFPLight20Color", "uFPLight20Pos", "uFPLight21Dir",
    "uFPLight21Half", "uFPLight21Color", "uFPLight21Pos", "uFPLight22Dir",
    "uFPLight22Half", "uFPLight22Color", "uFPLight22Pos", "uFPLight23Color",
    "uFPLight23Pos", "uFPLight24Dir", "uFPLight24Half", "uFPLight24Color",
    "uFPLight24Pos", "uFPLight25Dir", "uFPLight25Half", "uFPLight25Color",
    "uFPLight25Pos", "uFPLight26Dir", "uFPLight26Half", "uFPLight26Color",
    "uFPLight26Pos", "uFPLight27Dir", "uFPLight27Half", "uFPLight27Color",
    "uFPLight27Pos", "uFPLight28Dir", "uFPLight28Half", "uFPLight28Color",
    "uFPLight28Pos", "uFPLight29Dir", "uFPLight29Half", "uFPLight29Color",
    "uFPLight29Pos", "uFPLight30Dir", "uFPLight30Half", "uFPLight30Color",
    "uFPLight30Pos", "uFPLight31Dir", "uFPLight31Half", "uFPLight31Color",
    "uFPLight31Pos",
};

// Sampler k reads texture unit k.
const char* const GFXDeviceGLES2::SamplerUniformNames[kSamplerUniformCount] = {
    "uFPTexture0", "uFPTexture1", "uFPTexture2", "uFPTexture3",
    "uFPTexture4", "uFPTexture5", "uFPTexture6", "uFPTexture7",
};

// Compiles the source through CompileShader and files the shader's GL name in the caller's record.
// The record is written on success alone: after a failure it keeps what it held, and this method
// does not mark it with kProgramFailed, the value LinkProgram looks for, so that is left to the
// caller.
bool GFXDeviceGLES2::CompileFragmentShader(GFXDevice* device, FragmentProgramRecord& out, const char* source)
{
    // The flag tells CompileShader which stage to build; the fragment stage passes true.
    const uint32_t shader = CompileShader(device, true, source);
    // Zero is never the name of a GL shader object, so it can stand for a failed compile. The
    // return comes before the writes below, which is what leaves the record untouched.
    if (shader == 0) return false;
    // The name is kept signed so that it shares the field with the kProgramFailed mark.
    // LinkProgram compares the field with that mark first and then casts it back to GLuint for
    // AttachShader, so a shader named 7 is stored as 7 and attached as 7.
    out.shader = int32_t(shader);
    // Reset together with the shader, so a record that is filled a second time does not carry the
    // earlier value over.
    out.word   = 0;
    // From here the record holds the one copy of the shader's name that this method leaves behind;
    // deleting the shader needs that name.
    return true;
}
