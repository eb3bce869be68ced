// The user's AI input events, the last step of the HUD's input pass: the pointer, key, joypad
// and touch changes of the snapshot become messages for the user's AI models, by default or
// through the tree's event bindings.
#include "EngineCore/HighLevel/HUD/HUDTree.h"

void HUDTree::SendInputEvents()
{
    // The dispatch of the AI input events is built with the event bindings; until then the
    // pass sends nothing.
}
