#pragma once

#include <QRectF>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

// The floating panel the companion keeps beside an attached dialog, as the companion drives it.
// The panel never takes the keyboard focus.
class CompanionPanel
{
public:
    // Window levels: a panel above a dialog on layer L is on level L + 1; with the dialog's
    // window unknown the panel floats above everything on this level.
    static constexpr int floatingLevel = 8;

    virtual ~CompanionPanel() = default;

    virtual void orderFront() = 0;
    virtual void orderOut() = 0;
    virtual bool isVisible() const = 0;

    virtual int level() const = 0;
    virtual void setLevel(int level) = 0;
    // Keeps the panel stacked just above the dialog's top-level window (its window number).
    virtual void orderAbove(quint32 windowNumber) = 0;

    // Places the panel at the side of the dialog whose frame (in the screen coordinates of the
    // application) is given.
    virtual void placeBesideDialog(const QRectF &dialogFrame) = 0;

    // Selects and shows the folder in the panel's tree, trying again up to `tries` times while
    // the tree has not loaded it yet.
    virtual void revealInTree(const QUrl &folder, int tries) = 0;
    // The dialog shows no folder (its Recent view, search results): no row stays selected as
    // if it did, and no reveal under way goes on.
    virtual void showNoFolder() = 0;
    // A short text below the tree telling why it highlights nothing; the next folder revealed,
    // or none, takes it away.
    virtual void showStatus(const QString &text) = 0;
};

class DialogNavigator;

// Makes the panel; the folders the user picks in it go to `navigator` (its navigateDialog).
using CompanionPanelFactory = std::function<std::unique_ptr<CompanionPanel>(DialogNavigator &navigator)>;
