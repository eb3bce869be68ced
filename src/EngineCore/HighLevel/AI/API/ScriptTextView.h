#pragma once

#include "EngineCore/LowLevel/Core/String.h"

// A script text seen as a String for the length of the call, without a copy; no text is "".
class ScriptTextView
{
public:
    explicit ScriptTextView(const char* text) { m_string.AttachCString(text ? text : ""); }
    ~ScriptTextView() { m_string.Empty(); }
    ScriptTextView(const ScriptTextView&) = delete;
    ScriptTextView& operator=(const ScriptTextView&) = delete;
    const String& Get() const { return m_string; }

private:
    String m_string;
};
