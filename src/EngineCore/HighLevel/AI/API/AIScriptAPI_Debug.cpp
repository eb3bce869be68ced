#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Debug.h"
#include <cstring>
#include "EngineCore/HighLevel/AI/API/AIScriptAPI.h"
#include "EngineCore/HighLevel/Model/ObjectModelFactory.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Rendering/RendererDebugDisplay.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"

// What a game's scripts read of the graphics device and the memory counters while they are
// tuned, the shader program lists that let a game build its programs at loading time, the
// factories' dumps and the renderer's one debug display. Without a graphics device the readers
// give their neutral results and the rest does nothing.
namespace
{
typedef AIScriptAPI::Call Call;

// The only display filter there is: the renderer's occlusion volumes.
constexpr uint32_t kDisplayFilterOcclusionVolumes = 1;

GFXDevice* Device() { return Kernel::GetInstance().GetGFXDevice(); }

const GFXFrameStatistics* LastFrame()
{
    GFXDevice* device = Device();
    return device ? &device->GetLastFrameStatistics() : nullptr;
}

// This player draws no debug lines.
void DrawLine(Call&) {}

void GetTotalMemoryUsed(Call& call) { call.PutUnsigned(Memory::GetUsedBytes()); }
void GetGraphicMemoryUsed(Call& call) { call.PutUnsigned(Memory::GetGraphicBytes()); }

// ---- the counters the device copied at the end of the last frame

void GetLastFrameTotalDrawCalls(Call& call) { call.PutUnsigned(LastFrame() ? LastFrame()->drawCalls : 0); }
void GetLastFrameTotalTriangles(Call& call) { call.PutUnsigned(LastFrame() ? LastFrame()->triangles : 0); }
void GetLastFrameTotalVertices(Call& call) { call.PutUnsigned(LastFrame() ? LastFrame()->vertices : 0); }
void GetLastFrameTotalCompiledShaders(Call& call) { call.PutUnsigned(LastFrame() ? LastFrame()->compiledShaders : 0); }
void GetLastFrameTotalLinkedShaders(Call& call) { call.PutUnsigned(LastFrame() ? LastFrame()->linkedShaders : 0); }
void GetLastFrameTotalShaderCompileTime(Call& call) { call.PutNumber(LastFrame() ? LastFrame()->compileTime : 0.0f); }
void GetLastFrameTotalShaderLinkTime(Call& call) { call.PutNumber(LastFrame() ? LastFrame()->linkTime : 0.0f); }

// ---- program lists: names separated by single spaces

void GetFailedToCompileShaderList(Call& call)
{
    GFXDevice* device = Device();
    if (!device) return call.PutString("");
    const String list = device->GetFailedProgramList();
    call.PutString(list.Chars());
}

void GetCompiledShaderList(Call& call)
{
    GFXDevice* device = Device();
    if (!device) return call.PutString("");
    const String list = device->GetCompiledProgramList();
    call.PutString(list.Chars());
}

// The list's text comes from the script: the device reads its names within the given length
// and bounds the estimate's size.
void GetEstimatedShaderVariations(Call& call)
{
    const char* text = call.GetText(0);
    if (!text) return call.PutString("");
    const String list = GFXDevice::EstimateProgramVariations(text, uint32_t(std::strlen(text)));
    call.PutString(list.Chars());
}

void CompileShaderList(Call& call)
{
    GFXDevice*  device = Device();
    const char* text   = call.GetText(0);
    if (device && text) device->CompileProgramList(text, uint32_t(std::strlen(text)));
}

// Every program goes; the next draws build what they need again.
void DestroyAllShaders(Call&)
{
    if (GFXDevice* device = Device()) device->DestroyAllPrograms();
}

// ---- dumps into the log

void DumpLoadedResources(Call&)
{
    if (ResourceFactory* factory = Kernel::GetInstance().GetResourceFactory()) factory->Dump();
}

void DumpLoadedModels(Call&)
{
    if (ObjectModelFactory* factory = Kernel::GetInstance().GetObjectModelFactory()) factory->Dump();
}

// The renderer is made here as the kernel's first frame would make it, once the device is
// initialised; before that there is nothing to show the volumes on.
void SetDisplayFilter(Call& call)
{
    if (call.GetUnsigned(0) != kDisplayFilterOcclusionVolumes) return;
    const bool enable   = call.GetBoolean(1);
    Renderer*  renderer = Kernel::GetInstance().GetRenderer();
    if (RendererDebugDisplay* display = renderer ? renderer->GetDebugDisplay() : nullptr)
        display->SetDisplayFilter(enable ? 1 : 0);
}
} // namespace

// Every entry of the package is bound in the generated records; the operations built so far
// come before them.
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_DebugRecords.h"
