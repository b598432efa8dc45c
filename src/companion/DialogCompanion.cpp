/*
 * Builds the companion's three parts and wires them together with Qt signals. The activation's
 * runningStateUpdated starts or stops the tracker. The tracker's release, focus, content and
 * attach signals drive the navigator, and the navigator's finished goes back to the tracker. The
 * companion itself is the navigator's TargetSource and answers from the tracker's host, attached
 * dialog and folder.
 */
#include "DialogCompanion.h"

#include "CompanionActivation.h"
#include "DialogCompanionPanel.h"
#include "DialogTracker.h"

DialogCompanion::DialogCompanion(CompanionPanelFactory panelFactory, AccessibilityBackend &accessibility,
                                 Keystrokes &keystrokes, GoToFolderField *goToFolder)
    : m_activation(std::make_unique<CompanionActivation>())
{
    DialogTracker::PanelMaker makePanel;
    // m_navigator is read when the tracker asks for a panel, not here; it is still null until the
    // navigator is built below.
    if (panelFactory)
        makePanel = [this, panelFactory = std::move(panelFactory)] { return panelFactory(*m_navigator); };
    // Until the navigator exists, this check answers false.
    m_tracker = std::make_unique<DialogTracker>(std::move(makePanel),
                                                [this] { return m_navigator && m_navigator->isNavigating(); });
    const DialogNavigator::TargetSource &target = *this;
    m_navigator = std::make_unique<DialogNavigator>(target, accessibility, keystrokes, goToFolder);
    DialogTracker *tracker = m_tracker.get();
    DialogNavigator *navigator = m_navigator.get();

    QObject::connect(m_activation.get(), &CompanionActivation::runningStateUpdated, tracker,
                     &DialogTracker::setRunning);

    QObject::connect(tracker, &DialogTracker::dialogReleased, navigator, &DialogNavigator::release);
    QObject::connect(tracker, &DialogTracker::focusedElementChanged, navigator, &DialogNavigator::focusMoved);
    QObject::connect(tracker, &DialogTracker::dialogContentChanged, navigator, &DialogNavigator::dialogChanged);
    QObject::connect(tracker, &DialogTracker::attachedChanged, navigator, [navigator](bool attached) {
        // Only attaching reaches the navigator, which starts its look ahead; a false value is
        // ignored here.
        if (attached)
            navigator->dialogAttached();
    });
    // The tracker reads the dialog anew before the end is told.
    QObject::connect(navigator, &DialogNavigator::finished, tracker, &DialogTracker::navigationEnded);
}

DialogCompanion::~DialogCompanion() = default;

std::unique_ptr<DialogCompanionPanel> DialogCompanion::makePanel(DialogNavigator &navigator)
{
    auto panel = std::make_unique<DialogCompanionPanel>();
    QObject::connect(panel.get(), &DialogCompanionPanel::folderChosen, &navigator, &DialogNavigator::navigateDialog);
    return panel;
}

std::optional<DialogNavigator::Target> DialogCompanion::navigationTarget() const
{
    const std::optional<pid_t> host = m_tracker->hostPid();
    const std::optional<AXElement> dialog = m_tracker->attachedDialog();
    // Without both a host and an attached dialog there is no target, and navigateDialog then
    // leaves the dialog alone.
    if (!host || !dialog)
        return std::nullopt;
    return DialogNavigator::Target{*host, *dialog, m_tracker->dialogFolder()};
}
