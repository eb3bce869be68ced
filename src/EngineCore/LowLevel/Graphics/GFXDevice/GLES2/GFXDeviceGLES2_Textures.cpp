// Textures, render buffers, framebuffers, read-back and copy-to-texture of the GLES2 back-end.
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES2/GFXDeviceGLES2.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES2/GLES2Functions.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"

#ifndef GL_ETC1_RGB8_OES
// Defined here only when the GL headers lack the name, as with the two ATC formats below, so that
// FormatOf can list these compressed formats whatever headers are in use.
#define GL_ETC1_RGB8_OES 0x8D64
#endif
#ifndef GL_ATC_RGB_AMD
#define GL_ATC_RGB_AMD 0x8C92
#endif
#ifndef GL_ATC_RGBA_EXPLICIT_ALPHA_AMD
#define GL_ATC_RGBA_EXPLICIT_ALPHA_AMD 0x8C93
#endif

namespace
{
// Selects the formula SizeOf applies to a level. kSizeNone also marks a format code CreateTexture
// must refuse, and kSizeDepth makes it pass no data to the library.
enum SizeRule
{
    kSizeNone,       // not creatable
    kSizeBytes,      // bytesPerPixel x w x h
    kSizeBlocks,     // bytesPerBlock x 4x4 blocks
    kSizePVRTC2,     // the larger of 32 and w h / 4
    kSizePVRTC4,     // the larger of 32 and w h / 2
    kSizeDepth,      // nothing uploaded
};

// One row of the table in FormatOf. A single format field is enough because ES 2 wants the
// internal format and the format of an upload to be the same. The rows are brace-initialised by
// position, so reordering the fields means reordering each row.
struct TextureFormat
{
    GLenum   format;       // internal format and format
    // CreateTexture branches on this: 0 sends the level through CompressedTexImage2D, anything
    // else through TexImage2D. A new compressed format must therefore keep 0 here.
    GLenum   type;         // 0 for compressed formats
    SizeRule rule;
    uint32_t bytes;        // per pixel or per block
    uint32_t capability;   // needed device capability, 0 for none
};

// Maps the engine's format code to what GL needs for it. Codes without a case get kSizeNone, which
// makes LevelSize answer 0 and CreateTexture fail before it generates a name. IsDepthFormat
// repeats the range 14 to 17 used here, so a depth code added elsewhere in the table has to be
// added there too.
TextureFormat FormatOf(uint8_t code)
{
    switch (code)
    {
    case 1:  return {GL_RGB, GL_UNSIGNED_BYTE, kSizeBytes, 3, 0};
    case 3:  return {GL_RGBA, GL_UNSIGNED_BYTE, kSizeBytes, 4, 0};
    case 5:  return {GL_BGRA_EXT, GL_UNSIGNED_BYTE, kSizeBytes, 4, GFXDevice::kCapBGRA8888};
    case 11: return {GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 0, kSizeBlocks, 8, GFXDevice::kCapCompressionS3TC};
    case 12: return {GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, kSizeBlocks, 16, GFXDevice::kCapCompressionS3TC};
    case 13: return {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, kSizeBlocks, 16, GFXDevice::kCapCompressionS3TC};
    case 14: case 15: case 16:
             return {GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, kSizeDepth, 2, GFXDevice::kCapDepthTextures};
    case 17: return {GL_DEPTH_STENCIL_OES, GL_UNSIGNED_INT_24_8_OES, kSizeDepth, 2, GFXDevice::kCapDepthTextures};
    case 18: return {GL_COMPRESSED_RGB_PVRTC_2BPPV1_IMG, 0, kSizePVRTC2, 0, GFXDevice::kCapCompressionPVRTC};
    case 19: return {GL_COMPRESSED_RGB_PVRTC_4BPPV1_IMG, 0, kSizePVRTC4, 0, GFXDevice::kCapCompressionPVRTC};
    case 20: return {GL_COMPRESSED_RGBA_PVRTC_2BPPV1_IMG, 0, kSizePVRTC2, 0, GFXDevice::kCapCompressionPVRTC};
    case 21: return {GL_COMPRESSED_RGBA_PVRTC_4BPPV1_IMG, 0, kSizePVRTC4, 0, GFXDevice::kCapCompressionPVRTC};
    case 22: return {GL_RGB, GL_UNSIGNED_SHORT_5_6_5, kSizeBytes, 2, 0};
    case 23: return {GL_ETC1_RGB8_OES, 0, kSizeBlocks, 8, GFXDevice::kCapCompressionETC1};
    case 27: return {GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, kSizeBytes, 2, 0};
    case 29: return {GL_ATC_RGB_AMD, 0, kSizeBlocks, 8, GFXDevice::kCapCompressionATC};
    case 30: return {GL_ATC_RGBA_EXPLICIT_ALPHA_AMD, 0, kSizeBlocks, 16, GFXDevice::kCapCompressionATC};
    default: return {0, 0, kSizeNone, 0, 0};
    }
}

// Bytes one level takes. CreateTexture uses it both to step through the caller's data and as the
// image size given to the library, so a wrong result shifts all later levels.
uint32_t SizeOf(const TextureFormat& f, uint32_t w, uint32_t h)
{
    switch (f.rule)
    {
    case kSizeBytes:  return f.bytes * w * h;
    // Partial blocks count as whole ones: a 5x5 level at 8 bytes per block is 8 * 2 * 2 = 32
    // bytes, and a 1x1 level still takes one full block.
    case kSizeBlocks: return f.bytes * ((w + 3) / 4) * ((h + 3) / 4);
    // Small levels are raised to 32 bytes: 8x8 gives 64 / 4 = 16 and so 32, while 16x16 gives 256
    // / 4 = 64 and stays as it is.
    case kSizePVRTC2: return w * h / 4 > 32 ? w * h / 4 : 32;
    case kSizePVRTC4: return w * h / 2 > 32 ? w * h / 2 : 32;
    case kSizeDepth:  return 2 * w * h;
    default:          return 0;
    }
}

// Clearing the lowest set bit leaves nothing for a power of two: 8 & 7 is 0, but 12 & 11 is 8.
// Zero is ruled out separately, because it would pass the bit test.
bool IsPowerOfTwo(uint32_t n) { return n == 1 || (n != 0 && (n & (n - 1)) == 0); }
bool IsDepthFormat(uint8_t code) { return code >= 14 && code <= 17; }

// Binds a texture for an upload or a copy (on unit 0 where there are several), and tells the
// current context, which keeps count of what each unit holds.
void BindForUpload(GFXDevice* device, uint32_t name)
{
    const bool unitZero = device->HasCapability(GFXDevice::kCapMultipleTextureUnits);
    if (unitZero) g_gles2.ActiveTexture(GL_TEXTURE0);
    g_gles2.BindTexture(GL_TEXTURE_2D, name);
    if (GFXDeviceContext* context = GFXDeviceContext::GetCurrent()) context->NoteTextureBound(unitZero, name);
}

// Errors left by earlier calls must not be taken for this upload's.
void DrainErrors()
{
    // GL may hold several error flags, and each call returns and clears one, hence the loop. The
    // limit of 16 keeps it finite should the library go on reporting an error.
    for (int i = 0; i < 16 && g_gles2.GetError() != GL_NO_ERROR; ++i) {}
}

// Keeps each name in the list once, so that the single RemoveValue at destruction is enough to
// take it out.
void AddName(Array<uint32_t>& names, uint32_t name)
{
    if (names.Find(name) == Array<uint32_t>::kInvalidIndex) names.Add(name);
}

// The binding a begin or a create replaces.
int32_t SavedBinding(GFXDevice* device, int32_t fallback)
{
    if (!device->HasCapability(GFXDevice::kCapBoundFramebufferQuery)) return fallback;
    GLint bound = 0;
    g_gles2.GetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    return bound;
}
}

// Uses the same table and formulas as CreateTexture, so data laid out with these sizes, level
// after level without gaps, matches what the upload reads. An unknown format gives 0. Depth
// formats give a size although CreateTexture uploads nothing for them.
uint32_t GFXDeviceGLES2::LevelSize(uint8_t format, uint32_t width, uint32_t height)
{
    return SizeOf(FormatOf(format), width, height);
}

// Makes a texture and fills its levels from one packed block of data, largest level first. The
// checks that need no GL object come first, so they can simply return; after GenTextures a failure
// goes through DestroyTexture, which also takes the name off the live list and sets it back to 0.
// With null data an uncompressed level gets storage with undefined contents.
bool GFXDeviceGLES2::CreateTexture(GFXDevice* device, uint32_t& name, uint8_t format, uint16_t width, uint16_t height,
                                   uint8_t levelCount, const void* data, uint32_t dataSize, uint8_t dataFormat)
{
    name = 0;
    if (width == 0 || height == 0 || levelCount == 0) return false;
    if (levelCount >= 2 && !device->HasCapability(GFXDevice::kCapMipmaps)) return false;
    // Sizes that are not powers of two need the full capability, or both sides within the device's
    // limited size. Either way they get a single level: a 100x64 texture asked for with five
    // levels is made with one, and data for the other four is not read.
    if (!IsPowerOfTwo(width) || !IsPowerOfTwo(height))
    {
        const uint32_t limited = device->GetCaps().limitedNonPowerOfTwoSize;
        if (!device->HasCapability(GFXDevice::kCapNonPowerOfTwoTextures) && (width > limited || height > limited))
            return false;
        levelCount = 1;
    }
    const uint32_t maxSize = device->GetCaps().maxTextureSize;
    if (width > maxSize || height > maxSize) return false;

    const TextureFormat f = FormatOf(format);
    // There is no conversion between formats: the data must already be in the texture's own
    // format. Depth textures are exempt because their data is ignored.
    if (f.rule == kSizeNone || (f.rule != kSizeDepth && dataFormat != format)) return false;
    // A compressed format the driver does not offer would be refused by the library after
    // the texture was reported as made.
    if (f.capability && !device->HasCapability(f.capability))
    {
        Log::WarningF(kLogChannelRendering, "Texture format %d is not supported by the graphic device", int(format));
        return false;
    }

    GLuint generated = 0;
    g_gles2.GenTextures(1, &generated);
    name = generated;
    if (name == 0) return false;
    // Listed before the upload, so that from here on a failure and a normal destruction take the
    // same path through DestroyTexture.
    AddName(device->GetLiveTextures(), name);
    BindForUpload(device, name);
    DrainErrors();

    const uint8_t* bytes  = static_cast<const uint8_t*>(data);
    uint32_t       offset = 0;
    // The levels are packed rows: the library's default of rows padded to four bytes would
    // read a level whose rows are not a multiple of four bytes long (three-byte pixels at
    // width 1 or 2, the smallest levels of every such chain) askew and past its end.
    g_gles2.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    uint32_t       w = width, h = height;
    for (uint32_t level = 0; level < levelCount; ++level)
    {
        // Halving rounds down to 0 once a side has reached 1, while the chain goes on until the
        // longer side is 1 too. An 8x2 texture runs 8x2, 4x1, 2x1, 1x1; the height would be 0 in
        // the last two without this.
        if (w == 0) w = 1;
        if (h == 0) h = 1;
        const uint32_t size = SizeOf(f, w, h);
        const void*    levelData = nullptr;
        if (bytes && f.rule != kSizeDepth)
        {
            // Level data past the end of what the caller handed over is refused, not read.
            if (offset > dataSize || size > dataSize - offset)
            {
                Log::WarningF(kLogChannelRendering, "Texture data too short for level %d (%dx%d)", int(level), int(w),
                              int(h));
                DestroyTexture(device, name);
                return false;
            }
            levelData = bytes + offset;
        }
        if (f.rule == kSizeDepth)
            g_gles2.TexImage2D(GL_TEXTURE_2D, GLint(level), GLint(f.format), GLsizei(w), GLsizei(h), 0, f.format, f.type,
                               nullptr);
        else if (f.type == 0)
            g_gles2.CompressedTexImage2D(GL_TEXTURE_2D, GLint(level), f.format, GLsizei(w), GLsizei(h), 0, GLsizei(size),
                                         levelData);
        else
            g_gles2.TexImage2D(GL_TEXTURE_2D, GLint(level), GLint(f.format), GLsizei(w), GLsizei(h), 0, f.format, f.type,
                               levelData);
        // Checked after every level, so the logged error belongs to the level named with it.
        // Errors from before the loop were drained above.
        const GLenum error = g_gles2.GetError();
        if (error != GL_NO_ERROR)
        {
            Log::WarningF(kLogChannelRendering, "Could not upload texture level %d (GL error %#x)", int(level), unsigned(error));
            DestroyTexture(device, name);
            return false;
        }
        offset += size;
        w /= 2;
        h /= 2;
    }
    // GL's default minifying filter expects a full mipmap chain, and a texture with one level
    // would count as incomplete and sample as black. The choice follows levelCount after it may
    // have been cut to 1.
    g_gles2.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, levelCount > 1 ? GL_NEAREST_MIPMAP_NEAREST : GL_NEAREST);
    g_gles2.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // ES 2 without an extension allows only clamping for sizes that are not powers of two; the
    // default, repeat, would leave such textures incomplete.
    g_gles2.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    g_gles2.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // The parameters above were set directly on the library, so whatever the context remembers for
    // this name no longer describes the texture.
    if (GFXDeviceContext* context = GFXDeviceContext::GetCurrent()) context->ForgetSamplerParameters(name);
    return true;
}

// Replaces a rectangle of one level in place. Only the byte-per-channel formats 1, 3 and 5 are
// accepted; 16-bit, compressed and depth codes return false. No data size is passed in, so the
// caller must supply width * height pixels of 3 or 4 bytes: 45 bytes for 5x3 in RGB. The texture
// stays bound afterwards, even when the format is refused.
bool GFXDeviceGLES2::UpdateTexture(GFXDevice* device, uint32_t name, int32_t level, uint16_t x, uint16_t y,
                                   uint16_t width, uint16_t height, const void* data, uint8_t format)
{
    if (name == 0) return false;
    BindForUpload(device, name);
    GLenum glFormat;
    switch (format)
    {
    case 3: glFormat = GL_RGBA; break;
    case 5: glFormat = GL_BGRA_EXT; break;
    case 1: glFormat = GL_RGB; break;
    default: return false;
    }
    DrainErrors();
    g_gles2.PixelStorei(GL_UNPACK_ALIGNMENT, 1); // packed rows, as for the whole levels
    // A negative level means the base level.
    g_gles2.TexSubImage2D(GL_TEXTURE_2D, level < 0 ? 0 : level, x, y, width, height, glFormat, GL_UNSIGNED_BYTE, data);
    const GLenum error = g_gles2.GetError();
    if (error != GL_NO_ERROR)
    {
        Log::WarningF(kLogChannelRendering, "Could not update texture (GL error %#x)", unsigned(error));
        return false;
    }
    return true;
}

// Takes the name by reference and zeroes it, so a second call on the same variable does nothing.
// The zeroing comes last because the context and the live list are still looked up by the old
// name.
void GFXDeviceGLES2::DestroyTexture(GFXDevice* device, uint32_t& name)
{
    if (name == 0) return;
    const GLuint texture = name;
    g_gles2.DeleteTextures(1, &texture);
    // The library unbinds it from every unit; a new texture may come back under the name.
    if (GFXDeviceContext* context = GFXDeviceContext::GetCurrent()) context->ForgetTexture(name);
    device->GetLiveTextures().RemoveValue(name);
    name = 0;
}

// Makes depth storage only: the format argument is unnamed and ignored, and the storage is always
// 16-bit depth. The result serves as the depth side of BuildFramebuffer. Afterwards no render
// buffer is bound.
bool GFXDeviceGLES2::CreateRenderBuffer(GFXDevice* device, uint32_t& name, uint8_t, uint16_t width, uint16_t height)
{
    name = 0;
    if (!device->HasCapability(GFXDevice::kCapFramebufferObjects)) return false;
    GLuint generated = 0;
    g_gles2.GenRenderbuffers(1, &generated);
    name = generated;
    if (name == 0) return false;
    g_gles2.BindRenderbuffer(GL_RENDERBUFFER, name);
    g_gles2.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, width, height);
    g_gles2.BindRenderbuffer(GL_RENDERBUFFER, 0);
    AddName(device->GetLiveRenderBuffers(), name);
    return true;
}

void GFXDeviceGLES2::DestroyRenderBuffer(GFXDevice* device, uint32_t& name)
{
    if (!device->HasCapability(GFXDevice::kCapFramebufferObjects) || name == 0) return;
    const GLuint buffer = name;
    g_gles2.DeleteRenderbuffers(1, &buffer);
    device->GetLiveRenderBuffers().RemoveValue(name);
    name = 0;
}

namespace
{
// Builds a framebuffer with the attachments the rules allow; 0 when they do not or it is
// incomplete. The previous binding is restored in every case.
uint32_t BuildFramebuffer(GFXDevice* device, GFXTexture* color, GFXTexture* depth)
{
    const int32_t saved = SavedBinding(device, 0);
    GLuint framebuffer = 0;
    g_gles2.GenFramebuffers(1, &framebuffer);
    if (framebuffer == 0) return 0;
    g_gles2.BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    // Set only where a depth attachment is made, since each accepted combination has one: depth
    // texture alone, or colour texture with a depth texture or depth buffer. Colour without depth,
    // or a depth buffer without colour, leaves it false and the framebuffer is deleted below.
    bool attached = false;
    if (!color)
    {
        if (depth && depth->GetUsage() == GFXTexture::kUsageRenderTexture)
        {
            g_gles2.FramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, depth->GetDeviceImage(), 0);
            attached = true;
        }
    }
    else if (depth && color->GetUsage() == GFXTexture::kUsageRenderTexture)
    {
        g_gles2.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color->GetDeviceImage(), 0);
        if (depth->GetUsage() == GFXTexture::kUsageRenderBuffer)
        {
            g_gles2.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth->GetDeviceImage());
            attached = true;
        }
        else if (depth->GetUsage() == GFXTexture::kUsageRenderTexture)
        {
            g_gles2.FramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, depth->GetDeviceImage(), 0);
            attached = true;
        }
    }
    // The status check looks at whatever framebuffer is bound, so it must come before the old
    // binding is restored. It is skipped, along with its log entry, when nothing suitable was
    // attached.
    const bool complete = attached && GFXDeviceGLES2::CheckFramebufferStatus(device);
    g_gles2.BindFramebuffer(GL_FRAMEBUFFER, GLuint(saved));
    if (!complete)
    {
        g_gles2.DeleteFramebuffers(1, &framebuffer);
        return 0;
    }
    return framebuffer;
}

// Files a finished framebuffer in the table that Begin looks it up in. The record keeps the
// address of the caller's own name variable, so that variable has to stay where it is for as long
// as the record is used. The result is always true, which lets the create methods end their
// condition with this call.
bool AddRecord(HashTable<uint32_t, GFXRenderTargetRecord>& table, uint32_t framebuffer, GFXTexture* color,
               GFXTexture* depth, uint32_t value, uint32_t& name)
{
    name = framebuffer;
    const GFXRenderTargetRecord record = {color, depth, value, &name};
    // GL hands out deleted names again, so an entry may already exist under this one; the new
    // record then replaces it.
    if (!table.Add(framebuffer, record)) table.Set(framebuffer, record);
    return true;
}

// Shared by both kinds of target, which differ only in their table. A null pointer or a name of 0
// is ignored. The textures attached are left alone; they are destroyed separately.
void DestroyFramebuffer(HashTable<uint32_t, GFXRenderTargetRecord>& table, uint32_t* name)
{
    if (!name || *name == 0) return;
    const GLuint framebuffer = *name;
    g_gles2.DeleteFramebuffers(1, &framebuffer);
    table.Remove(*name);
    *name = 0;
}

// Binds a recorded framebuffer and copies its record into the binding, so the active state does
// not depend on the table entry. A name that is 0 or not in the table fails before anything
// changes. A binding holds one saved framebuffer, so each Begin needs its End before the next one
// on the same binding; otherwise the first saved value is overwritten.
bool Begin(GFXDevice* device, HashTable<uint32_t, GFXRenderTargetRecord>& table, GFXFramebufferBinding& binding,
           uint32_t name, int32_t fallbackSaved)
{
    if (name == 0 || table.IsEmpty()) return false;
    const GFXRenderTargetRecord* record = table.Get(name);
    if (!record) return false;
    // Must precede the bind below, or the query would return the new framebuffer and End would
    // restore the wrong one.
    binding.saved = SavedBinding(device, fallbackSaved);
    g_gles2.BindFramebuffer(GL_FRAMEBUFFER, name);
    binding.color = record->color;
    binding.depth = record->depth;
    binding.value = record->value;
    binding.name  = name;
    return true;
}

// Rebinds what Begin saved and clears the binding. Without a Begin the name is 0, so no GL call is
// made and the result is still true.
bool End(GFXDevice* device, GFXFramebufferBinding& binding)
{
    if (device->HasCapability(GFXDevice::kCapFramebufferObjects) && binding.name != 0)
    {
        g_gles2.BindFramebuffer(GL_FRAMEBUFFER, GLuint(binding.saved));
        binding.saved = 0;
    }
    binding.color = binding.depth = nullptr;
    binding.value = 0;
    binding.name  = 0;
    return true;
}
}

// Needs at least one of the two textures. BeginOffscreenTarget relies on this: it recognises an
// active target of this kind by a non-null colour or depth in its binding.
bool GFXDeviceGLES2::CreateRTT(GFXDevice* device, GFXTexture* color, GFXTexture* depth, uint32_t value, uint32_t& name)
{
    name = 0;
    if ((!color && !depth) || !device->HasCapability(GFXDevice::kCapFramebufferObjects)) return false;
    const uint32_t framebuffer = BuildFramebuffer(device, color, depth);
    return framebuffer && AddRecord(device->m_rttObjects, framebuffer, color, depth, value, name);
}

// Stricter than CreateRTT: a colour render texture and a depth texture or buffer are both
// required, so there is no depth-only variant.
bool GFXDeviceGLES2::CreateOffscreenTarget(GFXDevice* device, GFXTexture* color, GFXTexture* depth, uint32_t value,
                                           uint32_t& name)
{
    name = 0;
    if (!color || color->GetUsage() != GFXTexture::kUsageRenderTexture || !depth ||
        (depth->GetUsage() != GFXTexture::kUsageRenderBuffer && depth->GetUsage() != GFXTexture::kUsageRenderTexture) ||
        !device->HasCapability(GFXDevice::kCapFramebufferObjects))
        return false;
    const uint32_t framebuffer = BuildFramebuffer(device, color, depth);
    return framebuffer && AddRecord(device->m_offscreenTargets, framebuffer, color, depth, value, name);
}

void GFXDeviceGLES2::DestroyRTT(GFXDevice* device, uint32_t* name) { DestroyFramebuffer(device->m_rttObjects, name); }

void GFXDeviceGLES2::DestroyOffscreenTarget(GFXDevice* device, uint32_t* name)
{
    DestroyFramebuffer(device->m_offscreenTargets, name);
}

bool GFXDeviceGLES2::BeginRTT(GFXDevice* device, uint32_t name)
{
    // This kind may be begun inside an offscreen target. Where the bound framebuffer cannot be
    // queried, the active offscreen name stands in: with offscreen framebuffer 5 active, EndRTT
    // goes back to 5, and with none active to 0.
    return Begin(device, device->m_rttObjects, device->m_rttBinding, name, int32_t(device->m_offscreenBinding.name));
}

bool GFXDeviceGLES2::EndRTT(GFXDevice* device) { return End(device, device->m_rttBinding); }

bool GFXDeviceGLES2::BeginOffscreenTarget(GFXDevice* device, uint32_t name)
{
    // The nesting works one way only: an offscreen target cannot begin while the other kind is
    // active. That is why 0 is enough as the fallback below.
    if (name == 0 || device->m_rttBinding.color || device->m_rttBinding.depth) return false;
    return Begin(device, device->m_offscreenTargets, device->m_offscreenBinding, name, 0);
}

bool GFXDeviceGLES2::EndOffscreenTarget(GFXDevice* device) { return End(device, device->m_offscreenBinding); }

// Reports on the framebuffer bound at the moment of the call, not on one passed in, so the caller
// must bind it first. Each failing status is logged and gives false.
bool GFXDeviceGLES2::CheckFramebufferStatus(GFXDevice*)
{
    const GLenum status = g_gles2.CheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status == GL_FRAMEBUFFER_COMPLETE) return true;
    switch (status)
    {
    case 0x8CD6: Log::Warning(kLogChannelRendering, "GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT"); break;
    case 0x8CD7: Log::Warning(kLogChannelRendering, "GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT"); break;
    case 0x8CD9: Log::Warning(kLogChannelRendering, "GL_FRAMEBUFFER_INCOMPLETE_DIMENSIONS"); break;
    case 0x8CDB: Log::Warning(kLogChannelRendering, "GL_FRAMEBUFFER_INCOMPLETE_DRAW_BUFFER"); break;
    case 0x8CDD: Log::Warning(kLogChannelRendering, "GL_FRAMEBUFFER_UNSUPPORTED"); break;
    default:     Log::WarningF(kLogChannelRendering, "GL_FRAMEBUFFER_UNKNOWN_ERROR(%#.8x)", unsigned(status)); break;
    }
    return false;
}

// Makes the target current, reads the rectangle clipped to its surface into the buffer, and makes
// the earlier target current again. After the switch there is no early return, so the restore and
// the Release at the end are reached on every path; new failure cases should set read instead of
// returning. A rectangle that clips to nothing, or a target without a context, counts as success
// in a supported format and leaves the buffer as it was.
bool GFXDeviceGLES2::ReadPixels(GFXDevice* device, GFXRenderTarget* target, GFXPixelBuffer* buffer, uint16_t x,
                                uint16_t y, uint16_t width, uint16_t height)
{
    if (!buffer) return false;
    GFXRenderTarget* previous = device->GetCurrentRenderTarget();
    if (previous) previous->AddRef(); // keep it alive while another target is current
    device->SetCurrentRenderTarget(target);

    // RGB rows are read as RGBA and packed: ES 2 promises only RGBA unsigned bytes, and Mesa
    // refuses RGB without touching the buffer.
    GLenum format = 0;
    switch (buffer->GetPixelFormat())
    {
    case GFXPixelBuffer::kFormatRGBA:
    case GFXPixelBuffer::kFormatRGB: format = GL_RGBA; break;
    case GFXPixelBuffer::kFormatBGRA: format = GL_BGRA_EXT; break;
    default: break;
    }
    const GFXDeviceContext* context = target ? target->GetContext() : nullptr;
    const uint32_t surfaceWidth  = context ? context->GetWidth() : 0;
    const uint32_t surfaceHeight = context ? context->GetHeight() : 0;
    // The test on x comes first so that the unsigned subtraction cannot wrap. On a surface 100
    // wide, x = 90 with width 20 reads 10 columns, and x = 100 reads none. The rows written are as
    // long as the clipped width, not the requested one.
    const uint32_t w = x < surfaceWidth ? (width < surfaceWidth - x ? width : surfaceWidth - x) : 0;
    const uint32_t h = y < surfaceHeight ? (height < surfaceHeight - y ? height : surfaceHeight - y) : 0;
    // A format without a read-back layout is refused rather than answered without reading.
    bool read = format != 0;
    if (format && w && h)
    {
        // The buffer must hold the rectangle: a short buffer is refused rather than overrun.
        if (uint64_t(w) * h > buffer->GetPixelCount() || !buffer->GetPixels())
            read = false;
        else if (buffer->GetPixelFormat() == GFXPixelBuffer::kFormatRGB)
        {
            const uint32_t pixels = w * h;
            uint8_t* rgba = static_cast<uint8_t*>(Memory::Alloc(pixels * 4, kMemoryTagTextures, __FILE__, __LINE__));
            read = rgba != nullptr;
            if (rgba)
            {
                for (int i = 0; i < 32 && g_gles2.GetError() != GL_NO_ERROR; ++i) {}
                g_gles2.PixelStorei(GL_PACK_ALIGNMENT, 1);
                g_gles2.ReadPixels(x, y, GLsizei(w), GLsizei(h), GL_RGBA, GL_UNSIGNED_BYTE, rgba);
                read = g_gles2.GetError() == GL_NO_ERROR;
                if (read)
                {
                    uint8_t* out = buffer->GetPixels();
                    // Drops every fourth byte: pixel 2 moves from bytes 8 to 10 of the copy to
                    // bytes 6 to 8 of the buffer, and its alpha at byte 11 is left behind.
                    for (uint32_t i = 0; i < pixels; ++i)
                    {
                        out[3 * i]     = rgba[4 * i];
                        out[3 * i + 1] = rgba[4 * i + 1];
                        out[3 * i + 2] = rgba[4 * i + 2];
                    }
                }
                Memory::Free(rgba, pixels * 4);
            }
        }
        else
        {
            for (int i = 0; i < 32 && g_gles2.GetError() != GL_NO_ERROR; ++i) {}
            g_gles2.PixelStorei(GL_PACK_ALIGNMENT, 1);
            g_gles2.ReadPixels(x, y, GLsizei(w), GLsizei(h), format, GL_UNSIGNED_BYTE, buffer->GetPixels());
            read = g_gles2.GetError() == GL_NO_ERROR;
        }
    }
    device->SetCurrentRenderTarget(previous);
    if (previous) previous->Release();
    return read;
}

// Copies the target's surface into level 0 of the texture, starting at the lower left corner.
// Depth formats are refused up front, because the copy delivers colour.
bool GFXDeviceGLES2::CopyToTexture(GFXDevice* device, GFXRenderTarget* target, GFXTexture* texture)
{
    if (!texture || IsDepthFormat(texture->GetPixelFormat())) return false;
    GFXRenderTarget* previous = device->GetCurrentRenderTarget();
    if (previous) previous->AddRef();
    // The GL copy calls read from the current framebuffer, so the switch must come first. The
    // texture is bound only after it, because texture bindings belong to the context that is
    // current.
    device->SetCurrentRenderTarget(target);

    const GFXDeviceContext* context = target ? target->GetContext() : nullptr;
    const uint32_t surfaceWidth  = context ? context->GetWidth() : 0;
    const uint32_t surfaceHeight = context ? context->GetHeight() : 0;
    if (!texture->IsNotPowerOfTwo() || device->HasCapability(GFXDevice::kCapNonPowerOfTwoTextures))
    {
        BindForUpload(device, texture->GetDeviceImage());
        // With equal sizes level 0 is specified anew as plain RGB or RGBA, depending on whether
        // the texture's format has alpha. Otherwise its storage stays and only the overlap is
        // written.
        if (texture->GetWidth() == surfaceWidth && texture->GetHeight() == surfaceHeight)
        {
            if (texture->GetPixelFormat() != 0)
                g_gles2.CopyTexImage2D(GL_TEXTURE_2D, 0, GFXTexture::FormatHasAlpha(texture->GetPixelFormat()) ? GL_RGBA : GL_RGB,
                                       0, 0, texture->GetWidth(), texture->GetHeight(), 0);
        }
        else
        {
            // The overlap is the smaller of the two on each side: a 256x256 texture and a 200x300
            // surface copy 200x256, and the remaining 56 columns keep their old texels.
            const uint32_t w = texture->GetWidth() < surfaceWidth ? texture->GetWidth() : surfaceWidth;
            const uint32_t h = texture->GetHeight() < surfaceHeight ? texture->GetHeight() : surfaceHeight;
            g_gles2.CopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, GLsizei(w), GLsizei(h));
        }
    }
    device->SetCurrentRenderTarget(previous);
    if (previous) previous->Release();
    return true;
}
