#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Array.h"

class AIInstance;
class AIModel;
class File;
class GamePlayer;
class Object;
class ResourceRefList;

// The AI models attached to one owner, an object (its AI controller, state bit 0x40) or a
// user, each run by one AIInstance the controller owns, in attachment order; no model twice.
// It forwards the owner's update, reset, activation and deactivation to them and reads and
// writes its record inside object records:
//   section { u8 version (3 written), u8 count, per instance: string model name,
//             section { the instance's initial values (version 2: two lists) } }
// A version 1 record holds the names only. Frame thread only.
class AIController
{
public:
    static constexpr uint8_t  kRecordVersion   = 3;
    // The record counts instances in one byte.
    static constexpr uint32_t kMaxSavedInstances = 255;

    AIController();
    ~AIController();
    AIController(const AIController&) = delete;
    AIController& operator=(const AIController&) = delete;

    // The owning object, null for a user's controller. Set once by the owner right after
    // construction; no reference is held.
    Object*     GetOwner() const { return m_owner; }
    void        SetOwner(Object* owner) { m_owner = owner; }
    GamePlayer* GetOwnerUser() const { return m_ownerUser; }
    void        SetOwnerUser(GamePlayer* owner) { m_ownerUser = owner; }

    // A new instance of the model with the controller's owners, state -1, not initialised;
    // null for a null model, one already attached or no memory.
    AIInstance* AddInstance(AIModel* model);
    void        RemoveInstanceAt(uint32_t index);
    // The first instance of the model.
    void        RemoveInstance(const AIModel* model);
    uint32_t    GetInstanceCount() const { return m_instances.GetCount(); }
    AIInstance* GetInstanceAt(uint32_t i) const { return i < m_instances.GetCount() ? m_instances[i] : nullptr; }
    // Whether it runs any AI instance; the record reader drops a controller that runs none.
    bool        HasInstances() const { return !m_instances.IsEmpty(); }

    // Every enabled instance in order, the count read again after each (a handler may attach
    // a model, which runs in the same pass); the AND of the results. A handler may also remove
    // instances, its own among them: the walk goes on with the instance after the one it ran.
    bool Update();
    bool ResetAll();
    void ActivateAll();
    void DeactivateAll();
    void ClearRefsTo(const Object* object);
    // (kind 8, model name) per model when the filter asks for AI models, then each model's own
    // references. True when something was appended.
    bool CollectReferences(uint32_t kindFilter, ResourceRefList& list, bool onlyModified);
    // Destroys its instances, then attaches the other's models with their initial values.
    bool CopyFrom(const AIController* source);
    bool CopyFrom(const AIController& source) { return CopyFrom(&source); }
    // False only when the outer section cannot be opened.
    bool Load(File& file);
    bool Save(File& file);

private:
    // A walk of the instances under way (walks nest when a handler reaches the same
    // controller): the index of the next instance it takes, which removals before it move.
    struct Walk
    {
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
// The walk unlinks itself in its destructor: the controller never holds it past its scope.
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
        explicit Walk(AIController& controller) : controller(controller), next(0), outer(controller.m_walks)
        {
            controller.m_walks = this;
        }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
        ~Walk() { controller.m_walks = outer; }
        Walk(const Walk&) = delete;
        Walk& operator=(const Walk&) = delete;
        // The next instance of the walk, or null at its end.
        AIInstance* Next() { return next < controller.m_instances.GetCount() ? controller.m_instances[next++] : nullptr; }

        AIController& controller;
        uint32_t      next;
        Walk*         outer;
    };

    void DestroyInstances();

    Array<AIInstance*, kMemoryTagAI> m_instances;
    Object*                          m_owner;
    GamePlayer*                      m_ownerUser;
    Walk*                            m_walks; // the innermost walk under way
};
