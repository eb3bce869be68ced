#pragma once

// An audio back-end offered by a native plug-in. The sound device registers, selects,
// activates and deactivates it; no sound is routed through it. Plug-ins are built apart from
// the engine, so the order of the virtual operations is part of the contract: after the
// destructor's two slots come the name, activate and deactivate. Never reorder or insert.
class AudioBackend
{
public:
    virtual ~AudioBackend() {}
    // A C string owned by the back-end; null counts as the empty name.
    virtual const char* GetName() { return nullptr; }
    // True when the back-end is ready to serve.
    virtual bool        Activate() { return false; }
    virtual void        Deactivate() {}
};
