#include "DialogCompanionPanel.h"

#include "FolderCheck.h"

#include "DebugLog.h"
#include "DirItem.h"
#include "DirTree.h"
#include "Identifiers.h"
#include "ModuleGlobals.h"
#include "MyOutlineView.h"
#include "PanelAccessories.h"
#include "PathLiveness.h"
#include "Preferences.h"
#include "SectionIds.h"
#include "States.h"
#include "TimedProbe.h"
#include "TreeViewController.h"
#include "UserDefaults.h"
#include "WindowServer.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QShowEvent>
#include <QVBoxLayout>
#include <QWindow>

namespace {

constexpr int kRevealTries = 8;
constexpr double kRevealRetryDelay = 0.25;

// A folder's path with symbolic links resolved, for comparing what the tree and the dialog show;
// as it stands when the file system does not answer in time (a share that stopped answering).
QString resolvedPath(const QUrl &url)
{
    const QString path = url.adjusted(QUrl::NormalizePathSegments | QUrl::StripTrailingSlash).toLocalFile();
    const std::optional<QString> canonical =
        TimedProbe::value<QString>(QStringLiteral("canonical:") + path, FolderCheck::limit,
                                   [path] { return QFileInfo(path).canonicalFilePath(); });
    return canonical && !canonical->isEmpty() ? *canonical : path;
}

} // namespace

DialogCompanionPanel::DialogCompanionPanel(QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus)
    , m_global(std::make_unique<States>())
    , m_treeArea(new QWidget(this))
    , m_tint(new DialogCompanionTintView(this))
    , m_optionsBar(new DialogCompanionOptionsBar(this))
    , m_status(new QLabel(this))
    , m_leftHandle(new DialogCompanionResizeHandle(-1, this))
    , m_rightHandle(new DialogCompanionResizeHandle(+1, this))
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11DoNotAcceptFocus);
    // The panel is never the active window: Qt shows tooltips only for the active one unless asked.
    setAttribute(Qt::WA_AlwaysShowToolTips);
    setFocusPolicy(Qt::NoFocus);
    setWindowTitle(QStringLiteral("Trovel Nubi"));
    setAutoFillBackground(true);
    resize(int(Preferences::dialogCompanionWidth()), 400);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *treeRow = new QVBoxLayout(m_treeArea);
    treeRow->setContentsMargins(6, 0, 0, 0);
    column->addWidget(m_treeArea, 1);
    m_status->setWordWrap(true);
    m_status->setContentsMargins(8, 4, 8, 4);
    m_status->setForegroundRole(QPalette::PlaceholderText);
    m_status->hide();
    column->addWidget(m_status);
    column->addWidget(m_optionsBar);

    DirTree &tree = sharedDirTree();
    m_treeController = TreeViewController::create(tree.allData, &DirItem::children, m_global.get());
    m_treeController->setCompanionMode(true);
    MyOutlineView *outline = m_treeController->outlineView();
    outline->setFrameShape(QFrame::NoFrame);
    outline->setFocusPolicy(Qt::NoFocus);
    outline->setIndentation(int(Preferences::value(Settings::fontSize) * 0.5 + 12));
    connect(outline, &MyOutlineView::rowClicked, this, &DialogCompanionPanel::chooseItem);
    // A drag is no choice: the dialog's folder is shown again.
    connect(outline, &MyOutlineView::clickBecameDrag, this, [this] {
        if (m_revealedURL)
            revealInTree(*m_revealedURL, kRevealTries);
    });
    treeRow->addWidget(m_treeController->widget());
    connect(m_treeController.get(), &TreeViewController::disclosureChanged, this,
            &DialogCompanionPanel::loadingChanged);
    tree.addOutlineViewController(m_treeController);
    m_treeController->viewWillAppear();

    for (DialogCompanionResizeHandle *handle : {m_leftHandle, m_rightHandle})
        connect(handle, &DialogCompanionResizeHandle::widthDragged, this, &DialogCompanionPanel::saveCompanionWidth);
    connect(m_optionsBar, &DialogCompanionOptionsBar::filtersChanged, this, &DialogCompanionPanel::reloadTree,
            Qt::QueuedConnection);
    m_rightHandle->hide();
}

DialogCompanionPanel::~DialogCompanionPanel() { m_revealRetry.cancel(); }

QList<ScreenArea> DialogCompanionPanel::screenAreas(int *primary)
{
    QList<ScreenArea> areas;
    const QList<QScreen *> screens = QGuiApplication::screens();
    *primary = -1;
    for (QScreen *screen : screens) {
        if (screen == QGuiApplication::primaryScreen())
            *primary = int(areas.size());
        areas.append({QRectF(screen->geometry()), QRectF(screen->availableGeometry())});
    }
    return areas;
}

void DialogCompanionPanel::placeBesideDialog(const QRectF &dialogFrame)
{
    m_dialogFrame = dialogFrame;
    int primary = -1;
    const QList<ScreenArea> areas = screenAreas(&primary);
    const PanelPlacement placement =
        ::placeBesideDialog(dialogFrame, Preferences::dialogCompanionWidth(), areas, primary, isRightToLeft());
    m_leftHandle->setVisible(placement.onLeft);
    m_rightHandle->setVisible(!placement.onLeft);
    m_tint->update();
    m_optionsBar->updateButtonTints();
    const QRect frame = placement.frame.toAlignedRect();
    if (frame != geometry())
        setGeometry(frame);
}

void DialogCompanionPanel::saveCompanionWidth(double width)
{
    UserDefaults::standard().set(Settings::dialogCompanionWidth.key(), storedPanelWidth(width));
    if (m_dialogFrame)
        placeBesideDialog(*m_dialogFrame);
}

void DialogCompanionPanel::revealInTree(const QUrl &folder, int tries)
{
    // The same folder again while its ancestors are still being read: that read shows it.
    if (m_lookUpPending && m_revealedURL == folder)
        return;
    m_revealRetry.cancel();
    m_revealRetry = {};
    m_revealedURL = folder;
    forgetLookUp();
    showStatus({});
    const QString path = folder.toLocalFile();
    if (path.isEmpty() || !isPathLive(path))
        return;
    if (const std::optional<TreeViewItem> selected = m_treeController->selectedTreeItem();
        selected && resolvedPath(selected->value()->destinationUrl()) == resolvedPath(folder))
        return;

    m_lookUpPending = !lookUpFolder(folder, [this, folder, tries](const QString &id) {
        m_lookUpPending = false;
        continueReveal(folder, id, tries);
    });
}

void DialogCompanionPanel::continueReveal(const QUrl &folder, const QString &id, int tries)
{
    if (revealNode(id) || tries < 1)
        return;
    DirTree &tree = sharedDirTree();
    if (tries == kRevealTries) {
        // The first try of a series asks the nearest loaded ancestor to load again.
        QString ancestor = id;
        for (qsizetype cut = ancestor.lastIndexOf(u'/'); cut > 0; cut = ancestor.lastIndexOf(u'/')) {
            ancestor.truncate(cut);
            if (findItemById(tree.allData, nameBasedUUID(ancestor))) {
                repopulateItem(tree.allData, ancestor);
                break;
            }
        }
    }
    const auto weakSelf = QPointer<DialogCompanionPanel>(this);
    m_revealRetry = Scheduler::main().after(kRevealRetryDelay, [weakSelf, folder, tries] {
        if (weakSelf)
            weakSelf->revealInTree(folder, tries - 1);
    });
}

void DialogCompanionPanel::showNoFolder()
{
    m_revealRetry.cancel();
    m_revealRetry = {};
    m_revealedURL.reset();
    forgetLookUp();
    m_treeController->clearSelection();
    showStatus({});
}

void DialogCompanionPanel::showStatus(const QString &text)
{
    m_status->setText(text);
    m_status->setVisible(!text.isEmpty());
}

bool DialogCompanionPanel::lookUpFolder(const QUrl &folder, const std::function<void(const QString &id)> &then)
{
    const quint64 lookUp = ++m_lookUps;
    const auto weakSelf = QPointer<DialogCompanionPanel>(this);
    const std::optional<QString> id = itemIdForPathInBackground(sharedDirTree().allData, folder.toLocalFile(),
                                                                [weakSelf, lookUp, then](const QString &found) {
                                                                    // Dropped when the panel went, or a later look-up
                                                                    // began (the dialog has shown another folder, or
                                                                    // none).
                                                                    if (weakSelf && weakSelf->m_lookUps == lookUp)
                                                                        then(found);
                                                                });
    if (id)
        then(*id);
    return id.has_value();
}

void DialogCompanionPanel::forgetLookUp()
{
    ++m_lookUps;
    m_lookUpPending = false;
}

bool DialogCompanionPanel::revealNode(const QString &id)
{
    DirTree &tree = sharedDirTree();
    const DirItemPtr node = id.isEmpty() ? DirItemPtr() : findItemById(tree.allData, nameBasedUUID(id));
    if (!node)
        return false;
    m_treeController->reloadRoots(tree.allData);
    m_treeController->revealItem(node);
    // The model may hold the folder a moment before this tree has a row for it: then the reveal
    // is not done, and the next try shows it.
    const std::optional<TreeViewItem> selected = m_treeController->selectedTreeItem();
    return selected && selected->value()->id() == node->id();
}

void DialogCompanionPanel::loadingChanged()
{
    if (m_lookUpQueued || !m_revealRetry.isValid() || m_revealRetry.isCancelled())
        return;
    // Once per turn of the event loop, after the tree has taken in what was loaded.
    m_lookUpQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_lookUpQueued = false;
            if (!m_revealedURL || !m_revealRetry.isValid() || m_revealRetry.isCancelled() || m_lookUpPending)
                return;
            lookUpFolder(*m_revealedURL, [this](const QString &id) {
                if (m_revealRetry.isValid() && !m_revealRetry.isCancelled() && revealNode(id)) {
                    m_revealRetry.cancel();
                    m_revealRetry = {};
                }
            });
        },
        Qt::QueuedConnection);
}

void DialogCompanionPanel::reloadTree()
{
    m_treeController->reloadRoots(sharedDirTree().allData);
    if (m_revealedURL)
        revealInTree(*m_revealedURL, kRevealTries);
}

bool DialogCompanionPanel::isNavigable(const DirItem &node)
{
    const QUrl url = node.destinationUrl();
    const bool kind = !node.isCategory && !hasRemotePrefix(node.prefix) && !node.isTagNode && !node.isRatingNode
        && !node.isSearchNode && !node.isNonEnumerable && node.nodeType != SectionId::recent && url.isLocalFile();
    // Asked with a bounded wait only: a folder on a share that stopped answering would hold the
    // panel for good. A folder not told in time is left alone, and so is the dialog.
    const std::optional<bool> folder = kind ? FolderCheck::isFolder(url.toLocalFile()) : std::optional<bool>(false);
    if (kind && !folder)
        TN_DEBUG(QStringLiteral("[DialogCompanion] not navigable, no answer in time: ") + node.prefix + node.path);
    else if (folder != true)
        TN_DEBUG(QStringLiteral("[DialogCompanion] not navigable: ") + node.prefix + node.path);
    return folder == true;
}

void DialogCompanionPanel::chooseItem(const TreeViewItem &item)
{
    if (isNavigable(*item.value())) {
        emit folderChosen(item.value()->destinationUrl());
        return;
    }
    // A folder gone, or made a file, since its row was drawn: the dialog stays where it is, and
    // the highlight goes back to its folder. Left on the clicked row, it would move on to the row
    // after it once the tree drops the row.
    if (m_revealedURL)
        revealInTree(*m_revealedURL, kRevealTries);
    else
        m_treeController->clearSelection();
}

void DialogCompanionPanel::orderFront()
{
    show();
    raise();
}

void DialogCompanionPanel::orderOut() { hide(); }

void DialogCompanionPanel::setLevel(int level)
{
    m_level = level;
    applyLevel();
}

void DialogCompanionPanel::applyLevel()
{
    // Above every window only when the dialog's own window is unknown; otherwise the window
    // manager keeps the panel just above the dialog it is transient for.
    const bool staysOnTop = m_level >= floatingLevel;
    if (staysOnTop == m_staysOnTop)
        return;
    m_staysOnTop = staysOnTop;
    const bool shown = QWidget::isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, staysOnTop);
    if (shown)
        show();
}

void DialogCompanionPanel::orderAbove(quint32 windowNumber)
{
    m_transientFor = windowNumber;
    if (testAttribute(Qt::WA_WState_Created))
        WindowServer::current().setTransientFor(nativeWindow(), windowNumber);
    raise();
}

quint32 DialogCompanionPanel::nativeWindow()
{
    const QWindow *native = windowHandle();
    return quint32(native ? native->winId() : winId());
}

void DialogCompanionPanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous())
        m_treeController->viewDidAppear();
    // The frame is known only once the window is mapped: place it again then.
    if (m_transientFor)
        orderAbove(m_transientFor);
    if (m_dialogFrame)
        placeBesideDialog(*m_dialogFrame);
}

void DialogCompanionPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_tint->setGeometry(0, 0, width(), height() - DialogCompanionOptionsBar::barHeight);
    m_tint->raise();
    m_leftHandle->setGeometry(0, 0, DialogCompanionResizeHandle::handleWidth, height());
    m_rightHandle->setGeometry(width() - DialogCompanionResizeHandle::handleWidth, 0,
                               DialogCompanionResizeHandle::handleWidth, height());
    m_leftHandle->raise();
    m_rightHandle->raise();
}
