/*
 * Keeps a loader's texts, nested steps and cancel flag, and passes reports on to the host's
 * callbacks. The text setters and step changes raise the busy flag, which Reset and Cancel wait
 * out first. A cancel lands on the last nested step and comes back to this tracker when EndStep
 * copies that step's flag.
 */
#include "EngineCore/LowLevel/Core/ProgressTracker.h"
#include <unistd.h>

ProgressTracker::ProgressTracker()
    : m_position(0), m_total(0), m_number(0), m_parent(nullptr), m_busy(false), m_cancelled(false),
      m_onChange(nullptr), m_onPoll(nullptr), m_userData(0)
{
    Reset();
}

ProgressTracker::~ProgressTracker()
{
    // Runs while m_steps is still filled, because it marks the last step; a step still listed must
    // therefore be alive.
    Cancel();
    m_steps.RemoveAll(true);
    m_text1.Empty();
    m_statusText.Empty();
    m_text3.Empty();
    m_texts.RemoveAll(true);
}

void ProgressTracker::WaitWhileBusy() const
{
    // The worker holds busy only for the length of a text assignment.
    while (IsBusy()) usleep(0);
}

void ProgressTracker::Reset()
{
    WaitWhileBusy();
    m_cancelled.store(false, std::memory_order_release);
    m_position = 0;
    m_total    = 0;
    for (String& text : m_texts) text.Empty();
    m_texts.RemoveAll(true);
    m_text1.Empty();
    m_statusText.Empty();
    m_text3.Empty();
    m_number = 0;
    m_steps.RemoveAll(true);
}

void ProgressTracker::Cancel()
{
    WaitWhileBusy();
    ProgressTracker* target = m_steps.IsEmpty() ? this : m_steps[m_steps.GetCount() - 1];
    target->m_cancelled.store(true, std::memory_order_release);
}

void ProgressTracker::BeginStep(ProgressTracker* step)
{
    if (!step) return;
    SetBusy(true);
    step->m_parent = this;
    m_steps.Add(step);
    SetBusy(false);
}

void ProgressTracker::EndStep()
{
    SetBusy(true);
    uint32_t count = m_steps.GetCount();
    if (count != 0)
    {
        m_cancelled.store(m_steps[count - 1]->IsCancelled(), std::memory_order_release);
        m_steps.RemoveAt(count - 1);
    }
    SetBusy(false);
}

void ProgressTracker::ReplaceText(String& target, const String& text)
{
    SetBusy(true);
    target.Assign(text);
    SetBusy(false);
}

void ProgressTracker::SetStatusText(const String& text)
{
    ReplaceText(m_statusText, text);
    // Called only after ReplaceText has cleared the busy flag: a callback that used Cancel or
    // Reset on this thread would otherwise wait forever.
    NotifyChange();
}

// These two leave NotifyChange to the caller.
void ProgressTracker::SetText1(const String& text) { ReplaceText(m_text1, text); }
void ProgressTracker::SetText3(const String& text) { ReplaceText(m_text3, text); }

void ProgressTracker::SetCallbacks(ChangeCallback onChange, PollCallback onPoll, uintptr_t userData)
{
    m_onChange = onChange;
    m_onPoll   = onPoll;
    m_userData = userData;
}

void ProgressTracker::NotifyChange() const
{
    if (m_onChange) m_onChange();
}

void ProgressTracker::Poll() const
{
    if (m_onPoll) m_onPoll(m_userData);
}
