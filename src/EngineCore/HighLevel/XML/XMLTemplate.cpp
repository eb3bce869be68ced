#include "EngineCore/HighLevel/XML/XMLTemplate.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"

XMLTemplate::XMLTemplate() : Resource(kResourceTypeXML) { SetFlags(GetFlags() | kFlagSaveable); }

XMLTemplate::~XMLTemplate() { m_text.Empty(); }

bool XMLTemplate::Create(XMLTemplate*& output)
{
    output = VEK_NEW(XMLTemplate, kMemoryTagAI);
    if (!output)
    {
        Log::Error(kLogChannelNone, "Not enough memory to allocate XMLTemplate");
        return false;
    }
    return true;
}

void XMLTemplate::Release()
{
    if (DropReference()) VEK_DELETE(this);
}

String XMLTemplate::GetFilePath() const
{
    // The name's folders come in front of the resource folder: "menus/main" is read from
    // "<data path>menus/Resources/XML/main.xml". A name that leads out of the data directory
    // gives no path (the resource guard logs it).
    return GetLoadPath(nullptr);
}

bool XMLTemplate::Load()
{
    String path = GetFilePath();
    if (path.IsEmpty()) return false;
    SetLoading(true);
    File file;
    if (file.OpenForRead(path.Chars(), false, ""))
    {
        file.ReadString(m_text);
        file.Close();
    }
    SetLoading(false);
    return true;
}

bool XMLTemplate::Reload()
{
    SetLoading(true);
    m_text.Empty();
    SetLoading(false);
    return Load();
}

bool XMLTemplate::Save()
{
    File file;
    if (!OpenForSave(file, 0))
    {
        Log::WarningF(kLogChannelLoadSave, "Could not save XMLTemplate '%s'", GetName().Chars());
        return false;
    }
    file.WriteString(m_text);
    return file.Close();
}
