/*
 * Forwards each CompanionControls call to the companion it wraps: the permission,
 * running-application, deferral, running-state and settings calls go to its activation object, and
 * discarding a detached panel goes to its dialog tracker. Nothing is stored here but the companion
 * reference.
 */
#include "CompanionControls.h"

#include "CompanionActivation.h"
#include "DialogCompanion.h"
#include "DialogTracker.h"

bool DialogCompanionControls::isTrusted() const { return m_companion.activation().isTrusted(); }

void DialogCompanionControls::setTrusted(bool trusted) { m_companion.activation().setTrusted(trusted); }

void DialogCompanionControls::observeRunningApplications() { m_companion.activation().observeRunningApplications(); }

void DialogCompanionControls::updateDefersToCompanion(bool reconcile)
{
    m_companion.activation().updateDefersToCompanion(reconcile);
}

void DialogCompanionControls::updateRunningState() { m_companion.activation().updateRunningState(); }

void DialogCompanionControls::openAccessibilitySettings() { m_companion.activation().openAccessibilitySettings(); }

void DialogCompanionControls::discardPanelIfDetached() { m_companion.tracker().discardPanelIfDetached(); }
