#pragma once
#include "EngineCore/Kernel/Resource.h"
#include "EngineCore/LowLevel/Core/Memory.h"

// The cursor resource (kind 15, "Cursors/<name>.cur"). It holds nothing: the HUD's pointer is
// the tree's cursor fields. Loading always fails, so asking the factory for a cursor leaves
// none loaded; saving writes an empty file.
class HUDCursor : public Resource
{
public:
    HUDCursor();
    ~HUDCursor() override;
    VEK_REFCOUNTED_RELEASE(HUDCursor)

    // The factory's creation function of kind 15: a new cursor, or null after an error line.
    static Resource* Create();

    bool Load() override;
    // Creates (or empties) the cursor's file; the name passes the guard of every resource path.
    bool Save() override;
};
