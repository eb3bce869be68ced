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
    // Reads "<data path><folders of the name>Resources/XML/<file name>.xml". True also when
    // the file is missing (the text stays as it was); false for a name that leads outside
    // the data directory.
    bool Load() override;
    bool Reload();
    bool Save() override;

    const String& GetText() const { return m_text; }
    bool          SetText(const String& text)
    {
        m_text = text;
        return true;
    }
    // The file Load reads for this template's name; empty for a name leading outside.
    String GetFilePath() const;

private:
    String m_text;
};
