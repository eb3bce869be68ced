#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/XML/XMLNode.h"
#include "EngineCore/HighLevel/XML/XMLObject.h"

namespace
{
// The element a new XML variable gets when its document holds none, so scripts always find a
// root element.
const char kDefaultXMLElement[] = "xml";
} // namespace

AIInstance::AIInstance() : m_model(nullptr), m_flags(kFlagEnabled), m_ownerObject(nullptr), m_ownerUser(nullptr), m_state(-1) {}

AIInstance::~AIInstance()
{
    SetModel(nullptr);
    m_initialValues.Empty(true);
    m_variables.RemoveAll(true);
}

void AIInstance::SetModel(AIModel* model)
{
    if (model == m_model) return;
    if (m_model) m_model->Release();
    m_model = model;
    if (m_model)
    {
        m_model->AddRef();
        uint32_t index = 0;
        const String& initial = m_model->GetInitialState();
        m_state = (!initial.IsEmpty() && m_model->GetStates().Find(initial, index)) ? int32_t(index) : -1;
    }
    ResetVariables();
}

AIVariable* AIInstance::FindVariable(const char* name)
{
    uint32_t index = 0;
    if (!m_model || !name || !m_model->GetVariables().Find(String(name), index)) return nullptr;
    // Variables that could not be reserved leave the array short: every access checks.
    return GetVariableAt(index);
}

bool AIInstance::ResetVariables()
{
    m_variables.RemoveAll(false);
    if (!m_model) return true;
    const AIModel::VariableTable& table = m_model->GetVariables();
    m_variables.Reserve(table.GetCount());
    if (m_variables.GetCapacity() < table.GetCount()) return true;
    for (uint32_t i = 0; i < table.GetCount(); ++i)
    {
        const AIVariable* initial = m_initialValues.Get(table.GetKeyAt(i));
        const uint32_t    slot    = m_variables.AddEmpty(true);
        AIVariable&       value   = m_variables[slot];
        AIVariable::Copy(value, initial ? *initial : table.GetValueAt(i).value);
        XMLObject* xml = value.GetXML();
        if (xml && xml->IsEmpty()) xml->GetDocument().AppendChild(kDefaultXMLElement);
    }
    return true;
}
