// Binding of the device's special programs.
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"

// Finds a vertex and a fragment program by key, creating whichever is missing, and sets each in
// the current context's slots. Where linked programs are supported, the pair is then looked up or
// linked the same way. A failed step clears its own slot and returns false, leaving earlier slots
// set.
bool GFXDevice::BindSpecialProgram(ProgramKey vertexKey, ProgramKey fragmentKey)
{
    GFXDeviceContext* context = GFXDeviceContext::GetCurrent();
    if (m_backEnd != kBackEndGLES2 || !context) return false;

    const VertexProgramRecord* vertex = m_specialVertexPrograms.Get(vertexKey);
    // Creation reports only success, so the table is read again; a record still absent counts as
    // failure.
    if (!vertex && (!CreateSpecialVertexProgram(vertexKey) || !(vertex = m_specialVertexPrograms.Get(vertexKey))))
    {
        context->SetVertexProgramSlot(0, 0, 0);
        return false;
    }
    // A failed program is bound as it is; the link below refuses it.
    context->SetVertexProgramSlot(vertex->shader, vertex->words[0], vertex->words[1]);

    const FragmentProgramRecord* fragment = m_specialFragmentPrograms.Get(fragmentKey);
    if (!fragment &&
        (!CreateSpecialFragmentProgram(fragmentKey) || !(fragment = m_specialFragmentPrograms.Get(fragmentKey))))
    {
        context->SetFragmentProgramSlot(0, 0);
        return false;
    }
    context->SetFragmentProgramSlot(fragment->shader, fragment->word);

    // Without this capability the two slots suffice, and true does not mean that the pair was
    // linked.
    if (!HasCapability(kCapLinkedPrograms)) return true;
    const LinkedProgramKey key = {vertexKey, fragmentKey};
    // The table holds record pointers, hence the double indirection.
    LinkedProgramRecord* const* linked = m_specialLinkedPrograms.Get(key);
    if (!linked && (!LinkSpecialProgram(key) || !(linked = m_specialLinkedPrograms.Get(key))))
    {
        context->ClearLinkedProgram();
        return false;
    }
    LinkedProgramRecord* record = *linked;
    context->SetLinkedProgram(record->programName, record->vertexUniformLocations, record->fragmentUniformLocations,
                              record->samplerLocations, &record->uniforms);
    return true;
}
