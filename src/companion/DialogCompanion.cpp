#include "DialogCompanion.h"

#include "DialogNavigator.h"
#include "DialogTracker.h"

static_assert(DialogCompanion::messagingTimeout == DialogTracker::messagingTimeout);

DialogCompanion::DialogCompanion(CompanionPanelFactory panelFactory, GoToFolderField *goToFolder, QObject *parent)
    : QObject(parent)
    , m_activation(std::make_unique<CompanionActivation>())
{
    m_tracker = std::make_unique<DialogTracker>(std::move(panelFactory),
                                                [this] { return m_navigator && m_navigator->isNavigating(); });
    DialogTracker *tracker = m_tracker.get();
    m_navigator = std::make_unique<DialogNavigator>(
        [tracker]() -> std::optional<DialogNavigator::Target> {
            const std::optional<pid_t> host = tracker->hostPid();
            const std::optional<AXElement> dialog = tracker->attachedDialog();
            if (!host || !dialog)
                return std::nullopt;
            return DialogNavigator::Target{*host, *dialog, tracker->dialogFolder()};
        },
        goToFolder);
    DialogNavigator *navigator = m_navigator.get();

    connect(m_activation.get(), &CompanionActivation::isTrustedChanged, this, &DialogCompanion::isTrustedChanged);
    connect(m_activation.get(), &CompanionActivation::defersToCompanionChanged, this,
            &DialogCompanion::defersToCompanionChanged);
    connect(m_activation.get(), &CompanionActivation::runningStateUpdated, tracker, &DialogTracker::setRunning);

    connect(tracker, &DialogTracker::attachedChanged, this, &DialogCompanion::attachedChanged);
    connect(tracker, &DialogTracker::dialogFolderChanged, this, &DialogCompanion::dialogFolderChanged);
    connect(tracker, &DialogTracker::folderChosen, navigator, &DialogNavigator::navigateDialog);
    connect(tracker, &DialogTracker::dialogReleased, navigator, &DialogNavigator::release);
    connect(tracker, &DialogTracker::focusedElementChanged, navigator, &DialogNavigator::focusMoved);
    connect(tracker, &DialogTracker::dialogContentChanged, navigator, &DialogNavigator::dialogChanged);
    connect(tracker, &DialogTracker::attachedChanged, navigator, [navigator](bool attached) {
        if (attached)
            navigator->dialogAttached();
    });

    // The tracker reads the dialog anew before the end is told.
    connect(navigator, &DialogNavigator::finished, tracker, &DialogTracker::navigationEnded);
    connect(navigator, &DialogNavigator::finished, this, &DialogCompanion::navigationFinished);
}

DialogCompanion::~DialogCompanion() = default;

bool DialogCompanion::isTrusted() const { return m_activation->isTrusted(); }
bool DialogCompanion::defersToCompanion() const { return m_activation->defersToCompanion(); }
void DialogCompanion::setTrusted(bool trusted) { m_activation->setTrusted(trusted); }
void DialogCompanion::updateRunningState() { m_activation->updateRunningState(); }
void DialogCompanion::updateDefersToCompanion(bool reconcile) { m_activation->updateDefersToCompanion(reconcile); }
void DialogCompanion::observeRunningApplications() { m_activation->observeRunningApplications(); }
void DialogCompanion::runningApplicationsChanged() { m_activation->runningApplicationsChanged(); }
void DialogCompanion::openAccessibilitySettings() { m_activation->openAccessibilitySettings(); }
void DialogCompanion::discardPanelIfDetached() { m_tracker->discardPanelIfDetached(); }
void DialogCompanion::navigateDialog(const QUrl &url) { m_navigator->navigateDialog(url); }

bool DialogCompanion::isRunning() const { return m_tracker->isRunning(); }
std::optional<pid_t> DialogCompanion::hostPid() const { return m_tracker->hostPid(); }
std::optional<AXElement> DialogCompanion::attachedDialog() const { return m_tracker->attachedDialog(); }
std::optional<QUrl> DialogCompanion::dialogFolder() const { return m_tracker->dialogFolder(); }
std::optional<QUrl> DialogCompanion::navigatingTo() const { return m_navigator->navigatingTo(); }
CompanionPanel *DialogCompanion::panel() const { return m_tracker->panel(); }
QList<pid_t> DialogCompanion::observedPids() const { return m_tracker->observedPids(); }
