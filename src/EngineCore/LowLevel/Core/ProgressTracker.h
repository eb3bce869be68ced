#pragma once
#include <atomic>
#include <cstdint>
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/String.h"

// Base of the long-running loaders (packs, XML objects, sector streaming, meshes): the state a
// host watches while the owner works (position out of total, status texts, nested steps), a
// cancel flag the worker polls, and two callbacks through which the worker reports.
//
// One thread may read or cancel while another works: the worker holds the busy flag only while
// it replaces a text, and Reset and Cancel wait for it to clear before they touch the texts or
// the flags. Nested trackers are not owned by their parent.
class ProgressTracker
{
public:
    typedef void (*ChangeCallback)();
    typedef void (*PollCallback)(uintptr_t userData);

    ProgressTracker();
    virtual ~ProgressTracker();
    ProgressTracker(const ProgressTracker&) = delete;
    ProgressTracker& operator=(const ProgressTracker&) = delete;

    // Clears the state of a run; the callbacks, their user data and the parent stay.
    void Reset();
    // Marks the innermost nested step as cancelled (this tracker when there is none).
    void Cancel();
    bool IsCancelled() const { return m_cancelled.load(std::memory_order_acquire); }

    ProgressTracker* GetParent() const { return m_parent; }
    // Nests step inside this tracker (innermost last); it is not owned.
    void BeginStep(ProgressTracker* step);
    // Takes over the innermost step's cancel flag and drops the step (it is not destroyed).
    void EndStep();
    uint32_t         GetStepCount() const { return m_steps.GetCount(); }
    ProgressTracker* GetStep(uint32_t index) const { return m_steps[index]; }

    uint32_t GetPosition() const { return m_position; }
    void     SetPosition(uint32_t position) { m_position = position; }
    uint32_t GetTotal() const { return m_total; }
    void     SetTotal(uint32_t total) { m_total = total; }
    int32_t  GetNumber() const { return m_number; }
    void     SetNumber(int32_t number) { m_number = number; }

    // The worker's way to replace a text: under the busy flag, then onChange is told.
    void          SetStatusText(const String& text);
    const String& GetStatusText() const { return m_statusText; }
    void          SetText1(const String& text);
    const String& GetText1() const { return m_text1; }
    void          SetText3(const String& text);
    const String& GetText3() const { return m_text3; }
    Array<String>&       GetTexts() { return m_texts; }
    const Array<String>& GetTexts() const { return m_texts; }

    void           SetCallbacks(ChangeCallback onChange, PollCallback onPoll, uintptr_t userData);
    ChangeCallback GetChangeCallback() const { return m_onChange; }
    PollCallback   GetPollCallback() const { return m_onPoll; }
    uintptr_t      GetUserData() const { return m_userData; }
    // The worker's reports: onChange after a change of position or text, onPoll at checkpoints.
    void NotifyChange() const;
    void Poll() const;

    // True while a text is being replaced; exposed so tests can show that Reset and Cancel wait.
    bool IsBusy() const { return m_busy.load(std::memory_order_acquire); }

protected:
    void SetBusy(bool busy) { m_busy.store(busy, std::memory_order_release); }

private:
    void WaitWhileBusy() const;
    void ReplaceText(String& target, const String& text);

    uint32_t                          m_position;
    uint32_t                          m_total;
    Array<String>                     m_texts;
    String                            m_text1;
    int32_t                           m_number;
    String                            m_statusText;
    String                            m_text3;
    Array<ProgressTracker*>           m_steps;
    ProgressTracker*                  m_parent;
    std::atomic<bool>                 m_busy;
    std::atomic<bool>                 m_cancelled;
    ChangeCallback                    m_onChange;
    PollCallback                      m_onPoll;
    uintptr_t                         m_userData;
};
