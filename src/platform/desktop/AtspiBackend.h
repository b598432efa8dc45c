#pragma once

#include "Accessibility.h"

#include <functional>
#include <memory>
#include <optional>

class X11Display;

// The accessibility layer of a Linux desktop: other applications' windows and controls read
// through AT-SPI (libatspi), with X11 answering what AT-SPI does not know (window numbers and
// moves). Roles, attributes and notifications are presented under the names the companion
// reasons in; where a toolkit exposes a fact under another shape (a GTK file chooser's path bar,
// a Qt file dialog's "Look in:" box) the backend derives the attribute the companion asks for.
//
// Main thread only. Notifications arrive through the GLib main context, which Qt's event loop
// runs on Linux (unless QT_NO_GLIB is set, in which case no notification arrives).
class AtspiBackend final : public AccessibilityBackend
{
public:
    // `display` answers for windows (not owned; it outlives the backend; none: no window numbers
    // nor moves are told).
    explicit AtspiBackend(X11Display *display);
    ~AtspiBackend() override;
    AtspiBackend(const AtspiBackend &) = delete;
    AtspiBackend &operator=(const AtspiBackend &) = delete;

    // Whether the accessibility bus could be reached; without it every request fails with
    // CannotComplete (an action, never asked for, with Failure).
    bool isConnected() const;

    AXElement applicationElement(pid_t pid) override;
    AXElement systemWideElement() override;
    AXResult<std::shared_ptr<AXObserver>> createObserver(pid_t pid, AXObserverCallback callback) override;
    bool isProcessTrusted() override;
    bool isProcessTrustedWithPrompt(bool prompt) override;
    TrustObserverId observeTrustChanges(std::function<void()> callback) override;
    void removeTrustObserver(TrustObserverId id) override;

    // The number of attribute reads and writes made through this backend's elements (for
    // benchmarks: one such request may cost the other process several round trips).
    quint64 requestCount() const;

    // Maps an AT-SPI role name (atspi_role_get_name: "push button", "file chooser", ...) to the
    // role the companion reasons in; `topLevel` tells a window from a pane of the same role.
    static QString roleForAtspiRoleName(const QString &atspiRole, bool topLevel);
    // The folder a GTK path bar shows, given its toggle buttons' names in tree order (deepest
    // folder first, the file-system root last) and the index of the checked one. Absent when the
    // buttons do not describe a path from the root.
    static std::optional<QString> pathFromPathBar(const QStringList &buttonNames, int checkedIndex);
    // The folder a GTK 4 path bar shows, given its folder buttons' labels in tree order (the
    // root first, whose button shows only an icon: an empty label) and the index of the pressed
    // one.
    static std::optional<QString> pathFromRootFirstPathBar(const QStringList &labels, int pressedIndex);
    // A local folder written as text the way dialogs show or take it: an absolute path, a file
    // URL, or "~" for the home folder; trailing slashes dropped. Absent for anything else (a
    // relative path, another scheme, "..").
    static std::optional<QString> localPathFromText(const QString &text, const QString &home);
    // Whether a request of the quick reads under way was cut short: nothing read since then is an
    // answer, nor may it be kept.
    static bool readsCutShort();

    // What the path box of KDE's file dialog tells of the folder the dialog shows. The box is
    // named with the text it holds, which the user may be typing in. KDE moves on Return (or
    // through its other controls): the box has lost the keyboard focus by then, and KDE sets its
    // whole text and adds the folder to its list of visited folders. Text changed while the box
    // holds the focus is typed, and stays typed when the focus leaves without Return (a click
    // elsewhere, Escape) even where it names a folder visited before: only text KDE set again
    // names the folder shown. The folder chooser keeps no list: its box names the folder chosen
    // in its tree.
    class KdePathBox
    {
    public:
        // The box's text changed, while the box held the keyboard focus or not.
        void textChanged(bool boxFocused) { m_typed = boxFocused; }
        // The folder shown, given the path the box is named with: the folder last confirmed
        // while the name is another one typed, or while the box holds the focus (its text may
        // have changed before the change was told), or while the list does not hold the name.
        // `boxFocused` and `listHolds` (whether the list holds the path, or is empty) are asked
        // only for a name other than the folder last confirmed. Absent until one is confirmed.
        std::optional<QString> shownFolder(const std::optional<QString> &named, const std::function<bool()> &boxFocused,
                                           const std::function<bool()> &listHolds);

    private:
        QString m_confirmed;
        bool m_typed = false;
    };

    struct Private;

private:
    std::shared_ptr<Private> d;
};
