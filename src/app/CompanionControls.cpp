#include "CompanionControls.h"

#include "DialogCompanion.h"

bool DialogCompanionControls::isTrusted() const { return m_companion.isTrusted(); }

void DialogCompanionControls::setTrusted(bool trusted) { m_companion.setTrusted(trusted); }

void DialogCompanionControls::observeRunningApplications() { m_companion.observeRunningApplications(); }

void DialogCompanionControls::updateDefersToCompanion(bool reconcile)
{
    m_companion.updateDefersToCompanion(reconcile);
}

void DialogCompanionControls::updateRunningState() { m_companion.updateRunningState(); }

void DialogCompanionControls::openAccessibilitySettings() { m_companion.openAccessibilitySettings(); }

void DialogCompanionControls::discardPanelIfDetached() { m_companion.discardPanelIfDetached(); }
