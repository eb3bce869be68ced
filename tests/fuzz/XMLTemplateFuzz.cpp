// An XML resource file read by name (XMLTemplate) and an XML object made from it, written
// back to text and parsed again.
#include <cstdint>
#include "EngineCore/HighLevel/XML/XMLObject.h"
#include "EngineCore/HighLevel/XML/XMLTemplate.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "FuzzFolder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool once = [] {
        FuzzFolder::Get();
        Log::SetEnabled(false);
        Kernel::GetInstance().SetDataPath(String((FuzzFolder::Get() + "/").c_str()));
        return true;
    }();
    (void)once;
    if (size > 1 << 18) return 0;
    FuzzFolder::WriteFile("Resources/XML/fuzz.xml", data, size);
    XMLTemplate* resource = nullptr;
    if (!XMLTemplate::Create(resource)) return 0;
    resource->SetName(String("fuzz"));
    if (resource->Load())
    {
        XMLObject xml;
        if (xml.CreateFromTemplate(resource))
        {
            String written;
            if (xml.ToString(written) && !written.IsEmpty())
            {
                XMLObject again;
                again.CreateFromString(written.Chars());
            }
        }
    }
    resource->Release();
    return 0;
}
