#include "EngineCore/HighLevel/AI/API/AIScriptAPI_XML.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI.h"
#include "EngineCore/HighLevel/XML/XMLAttribute.h"
#include "EngineCore/HighLevel/XML/XMLNode.h"
#include "EngineCore/HighLevel/XML/XMLObject.h"
#include "EngineCore/HighLevel/XML/XMLTemplate.h"
#include "EngineCore/HighLevel/XML/XMLWriteOptions.h"
#include "EngineCore/Kernel/Resource.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/String.h"

// XML documents for scripts. A document handle (kind 12) names an XMLObject: one made by
// newInstance (owned by the handle table until the outermost call returns), the one inside an
// AI variable, or one nested in an element. Element handles (kind 13) name XMLNodes and
// attribute handles (kind 14) XMLAttributes inside a document; neither owns anything. Every
// parameter is read as the kind its name says; an invalid handle, or one of another kind,
// gives the neutral result and changes nothing.
//
// Whatever destroys nodes (a removal, empty, a parse, copy) first clears the handles to them
// in one walk of the handle table, so that a handle kept across it names nothing instead of
// freed memory. A node that would lie deeper than XMLNode::kMaxParseDepth below its document
// is refused, so that every tree a script holds can be written and parsed back.
namespace
{
typedef AIScriptAPI::Call Call;

XMLObject*    DocumentAt(Call& call, int index) { return static_cast<XMLObject*>(call.GetTarget(index, AIScriptHost::kHandleXML)); }
XMLNode*      NodeAt(Call& call, int index) { return static_cast<XMLNode*>(call.GetTarget(index, AIScriptHost::kHandleXMLElement)); }
XMLAttribute* AttributeAt(Call& call, int index)
{
    return static_cast<XMLAttribute*>(call.GetTarget(index, AIScriptHost::kHandleXMLAttribute));
}

// A text argument where nil (or any value that is no text) is the empty text.
const char* TextAt(Call& call, int index)
{
    const char* text = call.GetText(index);
    return text ? text : "";
}

void PutText(Call& call, const String& text) { call.PutString(text.Chars(), text.GetLength()); }
void PutNode(Call& call, XMLNode* node) { call.PutNewHandle(AIScriptHost::kHandleXMLElement, node); }
void PutAttribute(Call& call, XMLAttribute* attribute) { call.PutNewHandle(AIScriptHost::kHandleXMLAttribute, attribute); }

// Before the document's tree is replaced: no handle may keep naming its nodes.
void ForgetTree(const XMLObject& document) { AIScriptHost::ClearCurrentHandlesToNodes(document.GetDocument()); }

// The index-th attribute of the node, or the position of one attribute; kNone when absent.
constexpr uint32_t kNone = 0xFFFFFFFFu;
uint32_t IndexOfAttribute(const XMLNode& node, const XMLAttribute* attribute)
{
    for (uint32_t i = 0; i < node.GetAttributeCount(); ++i)
        if (node.GetAttributeAt(i) == attribute) return i;
    return kNone;
}

// ---- documents

void GetRootElement(Call& call)
{
    const XMLObject* document = DocumentAt(call, 0);
    PutNode(call, document ? document->GetRootElement() : nullptr);
}

void NewInstance(Call& call)
{
    AIScriptHost* host     = AIScriptAPI::GetCurrentHost();
    XMLObject*    document = host ? VEK_NEW(XMLObject, kMemoryTagAI) : nullptr;
    if (!document) return call.PutNil();
    const uint32_t handle = document->EnsureRootElement() ? host->RegisterHandle(AIScriptHost::kHandleXML, document, true)
                                                          : AIScriptHost::kInvalidHandle;
    if (handle == AIScriptHost::kInvalidHandle)
    {
        // Nothing would ever free a document the handle table does not hold.
        VEK_DELETE(document);
        return call.PutNil();
    }
    call.PutHandle(handle);
}

void Empty(Call& call)
{
    XMLObject* document = DocumentAt(call, 0);
    if (!document) return;
    ForgetTree(*document);
    document->Clear();
    document->EnsureRootElement();
}

// The tree only: the destination keeps its receive status, parse state and template. A
// document copied onto itself keeps its tree.
void Copy(Call& call)
{
    XMLObject*       destination = DocumentAt(call, 0);
    const XMLObject* source      = DocumentAt(call, 1);
    if (!destination || !source || destination == source) return;
    ForgetTree(*destination);
    destination->CopyFrom(*source);
}

void CreateFromString(Call& call)
{
    XMLObject*  document = DocumentAt(call, 0);
    const char* text     = call.GetText(1);
    if (!document || !text || !*text) return call.PutBoolean(false);
    ForgetTree(*document);
    const bool parsed = document->CreateFromString(text);
    document->EnsureRootElement();
    call.PutBoolean(parsed);
}

// The name is read under the running model's folder. The document keeps a reference of its
// own to the resource; the one the request gave goes back at once. A resource without text
// (its file is missing: the factory still hands out the template, which keeps the name for
// the variables bound to it) gives false, after the factory's own refusal line, and leaves
// the document as it was.
void CreateFromResource(Call& call)
{
    XMLObject* document = DocumentAt(call, 0);
    Resource*  resource = document ? AIScriptAPI::RequestResource(kResourceTypeXML, call.GetText(1)) : nullptr;
    if (resource && static_cast<XMLTemplate*>(resource)->GetText().IsEmpty())
    {
        Log::WarningF(kLogChannelLoadSave, ResourceFactory::kCouldNotLoadMessage, resource->GetName().Chars());
        resource->Release();
        resource = nullptr;
    }
    if (!resource) return call.PutBoolean(false);
    ForgetTree(*document);
    const bool parsed = document->CreateFromTemplate(resource);
    resource->Release();
    document->EnsureRootElement();
    call.PutBoolean(parsed);
}

void ToString(Call& call)
{
    const XMLNode* node = NodeAt(call, 0);
    if (!node) return call.PutString("");
    PutText(call, node->ToString(XMLWriteOptions::GetDefault()));
}

// ---- transfers through the cache

void Send(Call& call)
{
    XMLObject* document = DocumentAt(call, 0);
    call.PutBoolean(document && document->Send(String(TextAt(call, 1))));
}

// The header is read only when the caller passed it.
void Receive(Call& call)
{
    XMLObject* document = DocumentAt(call, 0);
    if (!document) return call.PutBoolean(false);
    const String header(call.GetArgumentCount() >= 3 ? TextAt(call, 2) : "");
    call.PutBoolean(document->Receive(String(TextAt(call, 1)), header));
}

void GetSendStatus(Call& call)
{
    const XMLObject* document = DocumentAt(call, 0);
    call.PutNumber(document ? document->GetSendStatus() : -1.0f);
}

void GetReceiveStatus(Call& call)
{
    XMLObject* document = DocumentAt(call, 0);
    call.PutNumber(document ? document->QueryReceiveStatus(&ForgetTree) : -1.0f);
}

// ---- elements

void GetElementName(Call& call)
{
    const XMLNode* node = NodeAt(call, 0);
    if (node) PutText(call, node->GetName());
    else call.PutString("");
}

void SetElementName(Call& call)
{
    if (XMLNode* node = NodeAt(call, 0)) node->SetName(TextAt(call, 1));
}

void GetElementValue(Call& call)
{
    const XMLNode* node = NodeAt(call, 0);
    if (node) PutText(call, node->GetValue());
    else call.PutString("");
}

void SetElementValue(Call& call)
{
    if (XMLNode* node = NodeAt(call, 0)) node->SetValue(TextAt(call, 1));
}

void GetElementChildCount(Call& call)
{
    const XMLNode* node = NodeAt(call, 0);
    call.PutUnsigned(node ? node->GetChildCount() : 0);
}

void GetElementChildAt(Call& call)
{
    const XMLNode* node = NodeAt(call, 0);
    PutNode(call, node ? node->GetChildAt(call.GetUnsigned(1)) : nullptr);
}

void GetElementAttributeCount(Call& call)
{
    const XMLNode* node = NodeAt(call, 0);
    call.PutUnsigned(node ? node->GetAttributeCount() : 0);
}

void GetElementAttributeAt(Call& call)
{
    const XMLNode* node = NodeAt(call, 0);
    PutAttribute(call, node ? node->GetAttributeAt(call.GetUnsigned(1)) : nullptr);
}

// No name and the empty name both find the first attribute whose name is empty.
void GetElementAttributeWithName(Call& call)
{
    const XMLNode* node = NodeAt(call, 0);
    PutAttribute(call, node ? node->FindAttribute(call.GetText(1)) : nullptr);
}

// Only an element parent: a root element's parent is its document node.
void GetElementParent(Call& call)
{
    const XMLNode* node   = NodeAt(call, 0);
    XMLNode*       parent = node ? node->GetParent() : nullptr;
    PutNode(call, parent && parent->GetKind() == kXMLNodeElement ? parent : nullptr);
}

void GetElementFirstChild(Call& call)
{
    const XMLNode* node = NodeAt(call, 0);
    PutNode(call, node ? node->GetFirstChildNode() : nullptr);
}

void GetElementNextSibling(Call& call)
{
    const XMLNode* node = NodeAt(call, 0);
    PutNode(call, node ? node->GetNextSibling(nullptr) : nullptr);
}

// No name finds the first child, the empty name a child whose name is empty.
void GetElementFirstChildWithName(Call& call)
{
    const XMLNode* node = NodeAt(call, 0);
    PutNode(call, node ? node->GetFirstChild(call.GetText(1)) : nullptr);
}

void GetElementNextSiblingWithName(Call& call)
{
    const XMLNode* node = NodeAt(call, 0);
    PutNode(call, node ? node->GetNextSibling(call.GetText(1)) : nullptr);
}

// A new element named by the argument, with the value only when one is given, placed by
// index (none: appended). An element with a text value, or one as deep as a tree may go,
// takes no child.
XMLNode* AddNewChild(XMLNode* parent, uint32_t index, const char* name, const char* value)
{
    if (!parent || !parent->GetValue().IsEmpty() || !parent->HasRoomBelow(1)) return nullptr;
    XMLNode* child = XMLNode::Create(name, value);
    if (child && !parent->InsertChildAt(index, child)) XMLNode::Delete(child);
    return child;
}

void AppendElementChild(Call& call) { PutNode(call, AddNewChild(NodeAt(call, 0), kNone, TextAt(call, 1), call.GetText(2))); }

void InsertElementChildAt(Call& call)
{
    PutNode(call, AddNewChild(NodeAt(call, 0), call.GetUnsigned(1), TextAt(call, 2), call.GetText(3)));
}

// A deep copy of the source placed by index; the source stays where it is.
XMLNode* AddChildCopy(XMLNode* parent, uint32_t index, const XMLNode* source)
{
    if (!parent || !source || !parent->GetValue().IsEmpty() || !parent->HasRoomBelow(source->GetHeight())) return nullptr;
    return parent->InsertChildCopyAt(index, *source);
}

void AppendElementChildElement(Call& call) { PutNode(call, AddChildCopy(NodeAt(call, 0), kNone, NodeAt(call, 1))); }

void InsertElementChildElementAt(Call& call) { PutNode(call, AddChildCopy(NodeAt(call, 0), call.GetUnsigned(1), NodeAt(call, 2))); }

void RemoveChild(XMLNode& parent, XMLNode* child)
{
    AIScriptHost::ClearCurrentHandlesToNodes(*child);
    parent.RemoveChild(child);
}

void RemoveElementChildAt(Call& call)
{
    XMLNode* node  = NodeAt(call, 0);
    XMLNode* child = node ? node->GetChildAt(call.GetUnsigned(1)) : nullptr;
    if (child) RemoveChild(*node, child);
}

void RemoveElementChild(Call& call)
{
    XMLNode* node  = NodeAt(call, 0);
    XMLNode* child = NodeAt(call, 1);
    if (node && child && node->IndexOfChild(child) >= 0) RemoveChild(*node, child);
}

// ---- attributes

// Names may repeat: no attribute of the same name is looked for.
void AppendElementAttribute(Call& call)
{
    XMLNode* node = NodeAt(call, 0);
    PutAttribute(call, node ? node->AppendAttribute(TextAt(call, 1), TextAt(call, 2)) : nullptr);
}

void RemoveAttribute(XMLNode& node, uint32_t index)
{
    AIScriptHost::ClearCurrentHandlesTo(node.GetAttributeAt(index), AIScriptHost::kHandleXMLAttribute);
    node.RemoveAttributeAt(index);
}

void RemoveElementAttributeAt(Call& call)
{
    XMLNode*       node  = NodeAt(call, 0);
    const uint32_t index = call.GetUnsigned(1);
    if (node && index < node->GetAttributeCount()) RemoveAttribute(*node, index);
}

void RemoveElementAttribute(Call& call)
{
    XMLNode*            node      = NodeAt(call, 0);
    const XMLAttribute* attribute = AttributeAt(call, 1);
    const uint32_t      index     = node && attribute ? IndexOfAttribute(*node, attribute) : kNone;
    if (index != kNone) RemoveAttribute(*node, index);
}

void GetAttributeName(Call& call)
{
    const XMLAttribute* attribute = AttributeAt(call, 0);
    if (attribute) PutText(call, attribute->GetName());
    else call.PutString("");
}

void SetAttributeName(Call& call)
{
    if (XMLAttribute* attribute = AttributeAt(call, 0)) attribute->SetName(TextAt(call, 1));
}

void GetAttributeValue(Call& call)
{
    const XMLAttribute* attribute = AttributeAt(call, 0);
    if (attribute) PutText(call, attribute->GetValue());
    else call.PutString("");
}

void SetAttributeValue(Call& call)
{
    if (XMLAttribute* attribute = AttributeAt(call, 0)) attribute->SetValue(TextAt(call, 1));
}
} // namespace

// Every entry of the package is bound in the generated records; the operations built so far
// come before them.
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_XMLRecords.h"
