#pragma once
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/String.h"

class Game;
class GamePlayer;
class HUDAction;
class HUDElement;

// The HUD of one user: its components, actions and timers, laid out in the user's viewport.
// Owned by its user.
class HUDTree
{
public:
    HUDTree();
    ~HUDTree();
    HUDTree(const HUDTree&) = delete;
    HUDTree& operator=(const HUDTree&) = delete;

    // The user the tree belongs to (set by the user once it is constructed; not counted).
    GamePlayer* GetOwnerUser() const { return m_ownerUser; }
    void        SetOwnerUser(GamePlayer* user) { m_ownerUser = user; }

    // Empties the tree: its actions go (running or not) and nothing keeps the focus. The game
    // does this to its local user's tree when it starts.
    void Clear();
    // The frame's input pass, before the game's messages are delivered. While an overlay movie
    // covers the view the HUD takes no input.
    void UpdateFromInput(bool overlayMoviePlaying);
    // Advances the tree's timed work by the frame time, after the user's AI and scene.
    void Update(float frameTime);
    // Frames of input the tree has taken and the time it has advanced since it was made or
    // cleared.
    uint32_t GetInputFrameCount() const { return m_inputFrames; }
    float    GetElapsedTime() const { return m_elapsed; }

    // Stores the user's viewport (x, y, width, height as fractions of the main render target)
    // and, when the kernel has a main render target, the aspect ratio of that viewport in
    // pixels (turned with the display). A null rectangle changes nothing.
    void         SetViewport(const float* rectangle);
    const float* GetViewport() const { return m_viewport; }
    float        GetAspectRatio() const { return m_aspectRatio; }
    float        GetInverseAspectRatio() const { return m_inverseAspectRatio; }

    // Actions by name; the tree owns them. Adding a name twice is refused.
    bool       AddAction(HUDAction* action);
    HUDAction* FindAction(const String& name) const;
    // Starts the action unless it is running; false when it was.
    bool       CallAction(HUDAction* action);

    // The component that has the input focus (not owned by the focus), or null.
    void        SetFocus(HUDElement* element) { m_focus = element; }
    HUDElement* GetFocus() const { return m_focus; }
    // The focused component is a text field and the game wants the on-screen keyboard shown
    // for text fields (its automatic virtual keyboard option).
    bool        WantsVirtualKeyboard(const Game* game) const;

private:
    GamePlayer* m_ownerUser;
    uint32_t    m_inputFrames;
    float       m_elapsed;
    HashTable<String, HUDAction*, kMemoryTagMisc> m_actions;
    HUDElement* m_focus;
    float m_viewport[4];
    float m_aspectRatio;
    float m_inverseAspectRatio;
};
