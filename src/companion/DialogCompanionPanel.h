#pragma once

#include "CompanionPanel.h"
#include "PanelPlacement.h"

#include "Scheduler.h"
#include "TreeViewItem.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class DialogCompanionOptionsBar;
class QLabel;
class DialogCompanionResizeHandle;
class DialogCompanionTintView;
class States;
class TreeViewController;

// The floating panel beside a dialog. It never takes the keyboard focus from the dialog: a tool
// window without frame that does not accept the focus and is shown without activation (the X
// server sees WM_HINTS input=False). It stays just above the dialog's window (transient for
// it), or above every window when the dialog's window is unknown. The folder the user clicks in
// its tree is told through folderChosen().
class DialogCompanionPanel final : public QWidget, public CompanionPanel
{
    Q_OBJECT
public:
    explicit DialogCompanionPanel(QWidget *parent = nullptr);
    ~DialogCompanionPanel() override;

    // CompanionPanel
    void orderFront() override;
    void orderOut() override;
    bool isVisible() const override { return QWidget::isVisible(); }
    int level() const override { return m_level; }
    void setLevel(int level) override;
    void orderAbove(quint32 windowNumber) override;
    void placeBesideDialog(const QRectF &dialogFrame) override;
    void revealInTree(const QUrl &folder, int tries) override;
    void showNoFolder() override;
    void showStatus(const QString &text) override;

    // The X window the panel shows in. QWidget::winId() can go on naming a window that Qt has
    // since replaced with another (a shown panel whose stays-on-top flag changes gets a new one),
    // so the panel's window handle is asked.
    quint32 nativeWindow();

    // Rebuilds the tree's rows (a filter changed) and shows the revealed folder again.
    void reloadTree();
    // The user clicked a row (the tree tells only a click that selected the row it was pressed
    // on, also when the panel re-selected the dialog's folder while the button was down): its
    // folder is told through folderChosen() when the dialog can show it; otherwise the highlight
    // goes back to the dialog's folder.
    void chooseItem(const TreeViewItem &item);
    // Whether the dialog can show `node` (its debug text says why not).
    static bool isNavigable(const DirItem &node);

    // A width dragged with a resize handle: stored (rounded, clamped) and the panel placed again.
    void saveCompanionWidth(double width);

    std::optional<QRectF> dialogFrame() const { return m_dialogFrame; }
    std::optional<QUrl> revealedURL() const { return m_revealedURL; }
    TreeViewController *treeController() const { return m_treeController.get(); }
    DialogCompanionOptionsBar *optionsBar() const { return m_optionsBar; }
    DialogCompanionResizeHandle *leftHandle() const { return m_leftHandle; }
    DialogCompanionResizeHandle *rightHandle() const { return m_rightHandle; }
    DialogCompanionTintView *tint() const { return m_tint; }
    QLabel *statusLine() const { return m_status; }

    // The screens the panel is placed on, from the application's screens.
    static QList<ScreenArea> screenAreas(int *primary);

Q_SIGNALS:
    // The user clicked the row of `folder`, one the dialog can show.
    void folderChosen(const QUrl &folder);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void applyLevel();
    // Looks up the tree's identifier of a folder, reading its ancestors on the way when they are
    // not yet, and hands it to `then`: at once (true), or once the ancestors were read on a
    // worker (false). A later look-up or forgetLookUp drops a pending one.
    bool lookUpFolder(const QUrl &folder, const std::function<void(const QString &id)> &then);
    void forgetLookUp();
    // The rest of revealInTree once the folder's identifier is known: selects its node, or tries
    // again later.
    void continueReveal(const QUrl &folder, const QString &id, int tries);
    // Selects the node with that identifier; false when the tree cannot show it (yet).
    bool revealNode(const QString &id);
    // A folder of the tree started or finished loading. While a reveal waits for its next try,
    // look again at once: that load may have brought the folder.
    void loadingChanged();

    std::unique_ptr<States> m_global;
    std::shared_ptr<TreeViewController> m_treeController;
    QWidget *m_treeArea;
    DialogCompanionTintView *m_tint;
    DialogCompanionOptionsBar *m_optionsBar;
    QLabel *m_status; // hidden while it has nothing to say
    DialogCompanionResizeHandle *m_leftHandle;
    DialogCompanionResizeHandle *m_rightHandle;
    std::optional<QRectF> m_dialogFrame;
    std::optional<QUrl> m_revealedURL;
    TaskHandle m_revealRetry;
    bool m_lookUpQueued = false;
    // Counts the look-ups; the answer to an older one than the last is dropped.
    quint64 m_lookUps = 0;
    // The reveal's look-up reads folders on a worker.
    bool m_lookUpPending = false;
    int m_level = 0;
    bool m_staysOnTop = false;
    quint32 m_transientFor = 0;
};
