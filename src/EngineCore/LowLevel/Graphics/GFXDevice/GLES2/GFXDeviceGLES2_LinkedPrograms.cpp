// Linking of the GLES2 back-end's programs: fixed attribute slots, the location tables of a
// linked program and the linked-program caches.
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES2/GFXDeviceGLES2.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Timer.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES2/GLES2Functions.h"

namespace
{
// Passed with the line number to Memory::Alloc for the info log buffer.
const char* const kSourcePath = "GFXDeviceGLES2_LinkedPrograms.cpp";

// aTexCoord1 and aWeight share slot 6: a program uses one or the other.
const struct
{
    // Must agree with the slots of kStreamLayouts in the buffer code: attribute pointers are set
    // by slot number without asking the program. The tangent, for example, is slot 3 in both
    // tables, and changing one alone would feed the shader another stream.
    GLuint      slot;
    const char* name;
} kAttributeSlots[] = {
    {0, "aPosition"}, {1, "aNormal"},    {2, "aColor"},    {3, "aTangent"}, {4, "aLmpCoord"},
    {5, "aTexCoord0"}, {6, "aTexCoord1"}, {6, "aWeight"}, {7, "aMatrix"},
};

// Asks GL for the first count names and sets the rest of the table to -1, so count must not exceed
// entries. GL also answers -1 for a name the linker dropped or never saw, and ignores uploads to
// -1, so both kinds of entry can be treated alike.
void FillLocations(GLuint program, const char* const* names, uint32_t count, int32_t* locations, uint32_t entries)
{
    for (uint32_t i = 0; i < count; ++i) locations[i] = g_gles2.GetUniformLocation(program, names[i]);
    for (uint32_t i = count; i < entries; ++i) locations[i] = -1;
}

// Vertex entries by the names GL knows them by: a matrix row by its array element.
void FillVertexLocations(GLuint program, int32_t* locations, uint32_t entries)
{
    typedef GFXDeviceGLES2 G;
    for (uint32_t i = 0; i < G::kVertexUniformCount; ++i)
        locations[i] = g_gles2.GetUniformLocation(program, G::VertexUniformLocationName(i));
    for (uint32_t i = G::kVertexUniformCount; i < entries; ++i) locations[i] = -1;
}
}

// Has to run before glLinkProgram, since a binding takes effect at the next link. Names the
// program does not declare may be bound too, so one table serves all programs.
void GFXDeviceGLES2::BindAttributeSlots(uint32_t program)
{
    for (const auto& attribute : kAttributeSlots) g_gles2.BindAttribLocation(program, attribute.slot, attribute.name);
}

// The program must have linked successfully, because uniform locations are assigned by the link.
// They belong to that program object and cannot be reused for another.
void GFXDeviceGLES2::FillLinkedProgramRecord(uint32_t program, LinkedProgramRecord& record)
{
    record.programName = program;
    FillVertexLocations(program, record.vertexUniformLocations, LinkedProgramRecord::kVertexEntries);
    FillLocations(program, FragmentUniformNames, kFragmentUniformCount, record.fragmentUniformLocations,
                  LinkedProgramRecord::kFragmentEntries);
    FillLocations(program, SamplerUniformNames, kSamplerUniformCount, record.samplerLocations,
                  LinkedProgramRecord::kSamplerEntries);
}

bool GFXDeviceGLES2::LinkSpecialProgram(GFXDevice* device, const LinkedProgramKey& key)
{
    return LinkProgram(device, key, true);
}

bool GFXDeviceGLES2::LinkGenericProgram(GFXDevice* device, const LinkedProgramKey& key)
{
    return LinkProgram(device, key, false);
}

// Links the two compiled stages of a key and files the program with its location tables in the
// cache. Nothing is compiled here: both stage records must exist already. On every failure the
// program object made here is deleted again and false is returned.
bool GFXDeviceGLES2::LinkProgram(GFXDevice* device, const LinkedProgramKey& key, bool special)
{
    LinkedProgramCache& linked = special ? device->m_specialLinkedPrograms : device->m_genericLinkedPrograms;
    // A special key that is already linked returns at once. A generic key is not looked up, so
    // each call for it links a new program object.
    if (special)
    {
        LinkedProgramRecord* const* present = linked.Get(key);
        // A record whose program name is 0 does not count as linked, and the key is linked again.
        if (present && (*present)->programName != 0) return true;
    }
    const VertexProgramRecord* vertex =
        (special ? device->m_specialVertexPrograms : device->m_genericVertexPrograms).Get(key.vertex);
    const FragmentProgramRecord* fragment =
        (special ? device->m_specialFragmentPrograms : device->m_genericFragmentPrograms).Get(key.fragment);
    if (!vertex || !fragment || vertex->shader == kProgramFailed || fragment->shader == kProgramFailed) return false;

    const GLuint program = g_gles2.CreateProgram();
    if (program == 0) return false;
    Timer timer;
    if (!special) timer.Reset();
    g_gles2.AttachShader(program, GLuint(vertex->shader));
    g_gles2.AttachShader(program, GLuint(fragment->shader));
    BindAttributeSlots(program);
    g_gles2.LinkProgram(program);
    GLint status = 0;
    g_gles2.GetProgramiv(program, GL_LINK_STATUS, &status);
    if (!status)
    {
        GLint length = 0;
        g_gles2.GetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
        // The length GL reports includes the terminating zero, so 1 means an empty log.
        if (length > 1)
        {
            char* text = static_cast<char*>(Memory::Alloc(uint32_t(length), kMemoryTagShaders, kSourcePath, __LINE__));
            if (text)
            {
                // Terminated at both ends: the first byte covers a driver that writes nothing, the
                // last one a driver that fills the buffer.
                text[0] = 0;
                g_gles2.GetProgramInfoLog(program, length, nullptr, text);
                text[length - 1] = 0;
                Log::WarningF(kLogChannelRendering, "Error linking program : %s", text);
                Memory::Free(text, uint32_t(length));
            }
        }
        // Deleting the program detaches its shaders but leaves them alive for other keys that
        // share a stage.
        g_gles2.DeleteProgram(program);
        return false;
    }
    // Reached after a successful link, so failed links add neither time nor count to the frame
    // statistics.
    if (!special)
    {
        timer.Update();
        device->m_frameStats.linkTime += timer.GetElapsed();
        device->m_frameStats.linkedShaders += 1;
    }
    GLint uniforms = 0;
    g_gles2.GetProgramiv(program, GL_ACTIVE_UNIFORMS, &uniforms);
    Log::MessageF(kLogChannelRendering,
                  special ? "Created special linked program %d : 0x%08x%08x - 0x%08x%08x (%d uniforms)"
                          : "Created generic linked program %d : 0x%08x%08x - 0x%08x%08x (%d uniforms)",
                  int(program), unsigned(key.fragment >> 32), unsigned(key.fragment), unsigned(key.vertex >> 32),
                  unsigned(key.vertex), int(uniforms));

    // Each record has a block of its own: the bound context keeps the addresses of its tables,
    // and the cache's arrays move when they grow.
    LinkedProgramRecord* record = VEK_NEW(LinkedProgramRecord, kMemoryTagShaders);
    if (!record)
    {
        g_gles2.DeleteProgram(program);
        return false;
    }
    FillLinkedProgramRecord(program, *record);
    // Until the cache takes the record, both it and the program belong to this method and must be
    // released here.
    if (!linked.Add(key, record))
    {
        VEK_DELETE(record);
        g_gles2.DeleteProgram(program);
        return false;
    }
    return true;
}

bool GFXDeviceGLES2::DeleteProgram(GFXDevice*, uint32_t program)
{
    if (program == 0) return false;
    g_gles2.DeleteProgram(program);
    return true;
}
