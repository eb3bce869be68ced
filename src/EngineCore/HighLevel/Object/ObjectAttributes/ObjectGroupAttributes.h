#pragma once
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"

// Makes an object a group: an ordered list of children parented to it. The group holds no
// reference of its own on a child; each child's parent link holds one.
class ObjectGroupAttributes : public ObjectAttributes
{
public:
    static constexpr uint32_t kKind = kTypeGroup;

    ObjectGroupAttributes() {}
    // Lets every child go, keeping its world placement.
    ~ObjectGroupAttributes() override;

    bool Load(File& file, uint8_t version) override;
    bool Save(File& file) override;
    // Clones the source group's children in order; each clone is held by its parent link only.
    bool CopyFrom(const Object& source) override;
    bool CollectResources(uint32_t kindFilter, ResourceRefList& list, bool onlyModified, bool skipModel) override;
    bool CollectModels(uint32_t kindMask, Array<ObjectModel*>& list) override;
    // The union of the children's boxes; false without children.
    bool GetBoundingBox(BoundingBox& box) override;

    // index -1 (or the count) appends. True at once for a child already in the group;
    // false for the owner itself or an ancestor of it (no cycle may form). A child of another
    // group leaves that group's list first.
    bool     AddChild(Object* object, bool keepGlobal, int32_t index);
    bool     RemoveChildAt(uint32_t index, bool keepGlobal);
    bool     RemoveChild(Object* object);
    void     RemoveAllChildren(bool keepGlobal);
    int32_t  IndexOfChild(const Object* object) const;
    void     SetChildrenVisible(bool visible);

    uint32_t GetChildCount() const { return m_children.GetCount(); }
    Object*  GetChildAt(uint32_t index) const { return m_children[index]; }

private:
    Array<Object*, kMemoryTagObjects> m_children;
};
