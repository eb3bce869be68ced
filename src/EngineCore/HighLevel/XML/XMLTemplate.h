#pragma once
#include "EngineCore/Kernel/Resource.h"
#include "EngineCore/LowLevel/Core/String.h"

// The XML resource: the text of one of the game's XML files, shared through the resource
// factory, from which XMLObjects are created.
class XMLTemplate : public Resource
{
public:
    XMLTemplate();
    ~XMLTemplate() override;

    // True with a new template in output; false (and an error) when out of memory.
    static bool Create(XMLTemplate*& output);

    void Release() override;
    // Reads "<data path><folders of the name>Resources/XML/<file name>.xml". Always true:
    // a missing file leaves the text as it was.
    bool Load() override;
    bool Reload() override;
    bool Save() override;

    const String& GetText() const { return m_text; }
    bool          SetText(const String& text)
    {
        m_text = text;
        return true;
    }
    // The file Load reads for this template's name.
    String GetFilePath() const;

private:
    String m_text;
};
