#pragma once
#include <cstdint>
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/String.h"

class Buffer;
class Game;
class XMLNode;

// The variable environment element: a "VE" element naming a user ("i") and an environment
// ("n") that holds one "V" element per variable, with its type ("t") and name ("n").
class EnvironmentXML
{
public:
    typedef HashTable<String, AIVariable, kMemoryTagAI> Variables;

    // The value of one variable element into value (left alone for an unknown type or an
    // element that is no variable); its name, empty when none.
    static String ReadVariable(AIVariable& value, const XMLNode* element);
    // Applies a "VE" element to the game's user it names; false when it names none.
    static bool LoadPlayerEnvironment(const XMLNode* element, Game* game);
    // The user an element names; false when it names none.
    static bool ReadUserId(const XMLNode* element, uint32_t& userId);
    // An attribute, else its second name; an empty value counts as absent. Null when absent.
    static const char* GetAttribute(const XMLNode* element, const char* name, const char* otherName);

    // Writers of the same element. Names and strings are written with &, <, > and " as
    // entities, which the reader turns back.
    static void WriteVariable(const AIVariable& value, const String& name, Buffer& out);
    static bool WriteEnvironment(int32_t userId, const Variables& variables, const String& name, Buffer& out);
    // Only the variables whose names match filter ("*" wildcards, else the exact name).
    static bool WriteEnvironmentFiltered(int32_t userId, const Variables& variables, const String& name, const char* filter, Buffer& out);
};
