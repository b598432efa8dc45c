// GTK 3's chooser walked to a folder the way its user gets there without choosing: a button of its
// path bar, then the rows of its file list one folder at a time; out of its Recent view first.

#include "Gtk3Chooser.h"

#include "DebugLog.h"
#include "DialogReads.h"
#include "DriverState.h"
#include "FileListing.h"
#include "Scheduler.h"

#include <QDir>

#include <algorithm>
#include <cmath>

using namespace DialogReads;

namespace {

// A button of a GTK chooser's path bar and the folder it takes the chooser to.
struct PathBarButton
{
    AXElement button;
    QString folder;
    bool checked = false;
};

// The buttons of a GTK chooser's path bar, the root first. The bar is a row of toggle buttons,
// the deepest folder first and the root last, followed by its scroll buttons; each button's
// folder is the one before it plus its name. A name that cannot be a folder's ends the list.
QList<PathBarButton> pathBarButtons(const AXElement &bar)
{
    QList<AXElement> toggles;
    bool scrollButtons = false;
    for (const AXElement &child : readChildrenAtOnce(bar)) {
        const std::optional<QString> role = readString(child, AXAttribute::Role);
        if (role == AXRole::Button)
            scrollButtons = true;
        else if (role == AXRole::CheckBox)
            toggles.append(child);
    }
    if (!scrollButtons)
        return {}; // a lone toggle (the one that creates a folder), not the path bar
    QList<PathBarButton> buttons;
    QString folder = QStringLiteral("/");
    for (qsizetype i = toggles.size() - 1; i >= 0; --i) {
        if (!buttons.isEmpty()) {
            const QString name = readString(toggles.at(i), AXAttribute::Title).value_or(QString());
            if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".")
                || name == QLatin1String(".."))
                break;
            folder = QDir::cleanPath(folder + QLatin1Char('/') + name);
        }
        buttons.append({toggles.at(i), folder, isChecked(toggles.at(i))});
    }
    return buttons;
}

// The path bar of a GTK chooser: the parent of its checked button.
std::optional<AXElement> findPathBar(const AXElement &window)
{
    const std::optional<AXElement> checked = findElement(
        window,
        [](const AXElement &e) {
            if (readString(e, AXAttribute::Role) != AXRole::CheckBox || !isChecked(e))
                return false;
            const std::optional<AXElement> parent = readElement(e, AXAttribute::Parent);
            return parent && !pathBarButtons(*parent).isEmpty();
        },
        400, 14, true);
    return checked ? readElement(*checked, AXAttribute::Parent) : std::nullopt;
}

} // namespace

void Gtk3Chooser::watchWalk()
{
    if (!m_state->walk)
        return;
    const AXResult<pid_t> pid = m_state->walk->window.pid();
    if (!pid.ok())
        return;
    std::weak_ptr<DriverState> weak = m_state;
    AXResult<std::shared_ptr<AXObserver>> observer =
        m_backend.createObserver(pid.value, [this, weak](const AXElement &, const QString &) {
            auto s = weak.lock();
            if (!s || !s->walk)
                return;
            // A list that fills tells of each row: one look once a burst of them is over (the
            // poll looks in the middle of a long one), not one a row, each of which would
            // hold up the chooser as it lists.
            s->walkWake.cancel();
            s->walkWake = Scheduler::main().after(walkWakeDelay, [this, weak] {
                auto s = weak.lock();
                if (!s || !s->walk)
                    return;
                s->walkWake.cancel();
                if (!s->walkStep())
                    endWalk();
            });
        });
    if (!observer.ok())
        return;
    const AXElement application = m_backend.applicationElement(pid.value);
    for (const QString &notification : {AXNotification::RowCountChanged, AXNotification::ValueChanged})
        observer.value->addNotification(application, notification);
    m_state->walkObserver = observer.value;
}

bool DriverState::walkStep()
{
    if (!walk)
        return false;
    const std::optional<QString> shown = DialogReads::shownFolder(walk->window);
    if (shown == walk->target) {
        debug(QStringLiteral("the folder chooser arrived at ") + walk->target);
        if (leftRecentWindow == walk->window)
            leftRecentWindow.reset();
        return false;
    }
    if (Scheduler::main().now() >= walk->deadline) {
        debug(QStringLiteral("the folder chooser did not get to ") + walk->target + QStringLiteral(": it shows ")
              + shown.value_or(QStringLiteral("no folder")) + QStringLiteral(", sent to ") + walk->reached);
        walk->failed = true;
        if (walk->leftRecent)
            returnToRecent(walk->window, walk->target);
        return false;
    }
    if (!shown) {
        // The dialog is gone, or shows no folder for now (its location field is open).
        return walk->window.copyAttributeValue(AXAttribute::Role).error != AXError::InvalidUIElement;
    }
    if (*shown != walk->reached || walk->below.isEmpty())
        return true; // still on its way, or sent elsewhere by the user: wait until time is up
    if (const std::optional<QString> next = std::exchange(walk->thenPress, std::nullopt)) {
        // The bar found at the start of the walk, while it is still the bar (one read of its
        // buttons instead of a search through the chooser).
        QList<PathBarButton> buttons = walk->bar ? pathBarButtons(*walk->bar) : QList<PathBarButton>();
        if (buttons.isEmpty()) {
            const std::optional<AXElement> bar = pathBarOf(walk->window);
            buttons = bar ? pathBarButtons(*bar) : QList<PathBarButton>();
        }
        const auto button = std::find_if(buttons.cbegin(), buttons.cend(),
                                         [&](const PathBarButton &b) { return b.folder == *next && !b.checked; });
        if (button != buttons.cend()) {
            if (!walk->list)
                walk->list = listOf(walk->window);
            walk->listedBefore = walk->list ? std::optional(markOf(*walk->list)) : std::nullopt;
            if (button->button.performAction(AXAction::Press) == AXError::Success) {
                debug(QStringLiteral("the folder chooser's path bar goes back to ") + *next);
                walk->sentTo(*next);
                walk->deadline = std::max(walk->deadline, Scheduler::main().now() + walkTimeout);
                return true;
            }
        }
        // Opened from the list instead.
    }
    if (!walk->list) {
        walk->list = listOf(walk->window);
        if (!walk->list)
            return true;
    }
    const double now = Scheduler::main().now();
    if (now < walk->nextListRead)
        return true;
    // The chooser drops the listing of the folder it left, each cell with it, when it begins to
    // list the new one: while the last cell is there, the listing is left unread, its rows
    // (a round trip or two each) in particular. (For a while only: a chooser that kept its
    // cells is read as before.)
    if (walk->listedBefore && walk->listedBefore->count > 0 && now < walk->sentAt + staleListWait
        && readString(walk->listedBefore->last, AXAttribute::Role) == AXRole::Cell)
        return true;
    Listing listing(*walk->list);
    const ListingMark mark = listing.mark();
    const bool stale = walk->listedBefore && mark == *walk->listedBefore;
    // A listing on its way grows, sorted: a few reads tell whether the folder is in it yet.
    const bool settled = !stale && listing.size() == walk->cellsBefore;
    if (!stale)
        walk->cellsBefore = listing.size();
    const std::optional<AXElement> item = stale ? std::nullopt : findListedItem(listing, walk->below.first(), settled);
    walk->nextListRead = now + 2 * (Scheduler::main().now() - now);
    debug(QStringLiteral("the folder chooser lists %1 cells%2, read in %3 ms")
              .arg(listing.size())
              .arg(stale      ? QStringLiteral(" (stale)")
                       : item ? QStringLiteral(" with the folder")
                              : QString())
              .arg(std::lround((Scheduler::main().now() - now) * 1000)));
    if (!item)
        return true; // the folder is still being listed
    // Opening a folder's row shows the folder; it never answers the dialog.
    const AXError opened = confirm(*item);
    if (opened != AXError::Success) {
        debug(QStringLiteral("the folder chooser's row did not open: %1").arg(axErrorCode(opened)));
        walk->failed = true;
        if (walk->leftRecent)
            returnToRecent(walk->window, walk->target);
        return false;
    }
    walk->sentTo(QDir::cleanPath(walk->reached + QLatin1Char('/') + walk->below.takeFirst()));
    walk->listedBefore = mark;
    debug(QStringLiteral("the folder chooser opens ") + walk->reached);
    // A walk that gets on goes on however slowly the chooser lists (a busy machine, a folder of
    // thousands); one that waits in vain ends its time after its last step.
    walk->deadline = std::max(walk->deadline, now + walkTimeout);
    return true;
}

void DriverState::returnToRecent(const AXElement &window, const QString &target)
{
    if (leftRecentWindow == window)
        leftRecentWindow.reset();
    if (!mayTakeBack(window, target, DialogReads::shownFolder(window)))
        return;
    // Through the chooser's own key binding: the rows of its sidebar offer no action, and
    // selecting the Recent row through the sidebar's selection leaves the chooser where it is.
    debug(QStringLiteral("the chooser goes back to its Recent view"));
    keystrokes->post(Keystroke::ShowRecent);
}

void DriverState::backToRecent(const AXElement &window)
{
    const std::optional<AXElement> focused = readElement(backend->systemWideElement(), AXAttribute::FocusedUIElement);
    if (!focused || windowOf(*focused) != window) {
        debug(QStringLiteral("the chooser lost the focus: left where it is"));
        return;
    }
    const std::optional<QString> shown = DialogReads::shownFolder(window);
    if (shown) {
        debug(QStringLiteral("the chooser went to a folder of its own: left in ") + *shown);
        return;
    }
    debug(QStringLiteral("the chooser goes back to its Recent view"));
    keystrokes->post(Keystroke::ShowRecent);
}

bool DriverState::mayTakeBack(const AXElement &window, const QString &target, const std::optional<QString> &shown)
{
    if (!shown || !isSameOrInside(target, *shown)) {
        debug(QStringLiteral("the chooser is no more on the way: left where it is"));
        return false;
    }
    const std::optional<AXElement> focused = readElement(backend->systemWideElement(), AXAttribute::FocusedUIElement);
    if (!focused || windowOf(*focused) != window) {
        debug(QStringLiteral("the chooser lost the focus: left in ") + *shown);
        return false;
    }
    return true;
}

void Gtk3Chooser::endWalk()
{
    const std::optional<DriverState::Walk> ended = std::move(m_state->walk);
    m_state->stopWalk();
    if (ended && ended->failed && ended->origin)
        returnToOrigin(ended->window, ended->target, *ended->origin);
}

void Gtk3Chooser::returnToOrigin(const AXElement &window, const QString &target, const QString &origin)
{
    const std::optional<QString> shown = DialogReads::shownFolder(window);
    if (!shown || *shown == origin || !m_state->mayTakeBack(window, target, shown))
        return;
    debug(QStringLiteral("the chooser goes back to ") + origin);
    if (!startWalk(window, origin, false, std::nullopt, WalkKind::Back))
        debug(QStringLiteral("the chooser cannot be walked back: left in ") + *shown);
}

std::optional<AXElement> DriverState::pathBarOf(const AXElement &window)
{
    if (auto known = chooserParts.constFind(window); known != chooserParts.constEnd() && known->bar) {
        // The bar leaves the tree while the location field takes its place: a bar its parent no
        // longer holds is no way to a folder.
        const std::optional<AXElement> parent = readElement(*known->bar, AXAttribute::Parent);
        if (parent && readChildrenAtOnce(*parent).contains(*known->bar))
            return known->bar;
    }
    const std::optional<AXElement> bar = findPathBar(window);
    if (toldInFull())
        partsOf(window).bar = bar;
    return bar;
}

std::optional<AXElement> DriverState::listOf(const AXElement &window)
{
    if (auto known = chooserParts.constFind(window); known != chooserParts.constEnd() && known->list) {
        if (readString(*known->list, AXAttribute::Role) == AXRole::Table)
            return known->list;
    }
    const std::optional<AXElement> list = findElement(
        window, [](const AXElement &e) { return readString(e, AXAttribute::Role) == AXRole::Table; }, 400, 14, true);
    if (toldInFull())
        partsOf(window).list = list;
    return list;
}

void DriverState::findChooserParts(const AXElement &window)
{
    const auto known = chooserParts.constFind(window);
    if (known == chooserParts.constEnd() || !known->bar)
        pathBarOf(window);
    if (known == chooserParts.constEnd() || !known->list)
        listOf(window);
}

bool Gtk3Chooser::leaveRecent(const AXElement &window, const QString &folder, bool throughHome)
{
    // A GTK chooser in its Recent view keeps the path bar of the folder it showed last in its
    // tree, out of sight: a button of it takes the chooser out of Recent to that folder, which
    // it lists. From there it is walked, which never answers it, in whatever form it is.
    std::shared_ptr<DriverState> state = m_state;
    state->stopWalk();
    state->leftRecentWindow = window;
    if (throughHome && leaveRecentForHome(window, folder))
        return true;
    if (startWalk(window, folder, true, Scheduler::main().now() + walkTimeout))
        return true;
    // Without one, its keystroke answers with a location entry that goes nowhere (the folder
    // form) or that a Return may take as the answer; the keystroke again closes the entry and
    // leaves the chooser in a folder with its path bar (the root, when it was given none),
    // still listing nothing until that folder's button is pressed.
    if (!m_keystrokes.post(Keystroke::GoToFolder)) {
        state->leftRecentWindow.reset();
        return false;
    }
    const double deadline = Scheduler::main().now() + walkTimeout;
    auto entryOpened = std::make_shared<bool>(false);
    std::weak_ptr<DriverState> weak = state;
    Keystrokes *keystrokes = &m_keystrokes;
    AccessibilityBackend *backend = &m_backend;
    const QString target = QDir::cleanPath(folder);
    state->walkTimer =
        Scheduler::main().every(walkPoll, [this, weak, window, target, deadline, entryOpened, keystrokes, backend] {
            auto s = DriverState::walking(weak, window);
            if (!s)
                return;
            if (Scheduler::main().now() >= deadline) {
                debug(QStringLiteral("the chooser did not leave its Recent view in time"));
                // The timer that holds this closure ends here.
                const QString to = target;
                const AXElement chooser = window;
                s->walkTimer.cancel();
                if (*entryOpened)
                    s->returnToRecent(chooser, to);
                return;
            }
            if (!*entryOpened) {
                const std::optional<AXElement> focused =
                    readElement(backend->systemWideElement(), AXAttribute::FocusedUIElement);
                if (!focused || !isTextRole(readString(*focused, AXAttribute::Role)) || windowOf(*focused) != window)
                    return;
                *entryOpened = true;
                debug(QStringLiteral("the chooser's location entry opened"));
                keystrokes->post(Keystroke::GoToFolder);
                return;
            }
            const std::optional<QString> shown = DialogReads::shownFolder(window);
            if (!shown)
                return;
            debug(QStringLiteral("the chooser left Recent for ") + *shown);
            const QString to = target; // the timer that holds this closure ends here
            s->walkTimer.cancel();
            // It shows the folder's path bar but still lists Recent (empty): its button makes it
            // list the folder.
            if (!startWalk(window, to, true, Scheduler::main().now() + walkTimeout)) {
                debug(QStringLiteral("the chooser left Recent but cannot be walked to ") + to);
                s->returnToRecent(window, to);
            }
        });
    return true;
}

bool Gtk3Chooser::leaveRecentForHome(const AXElement &window, const QString &folder)
{
    // The chooser's own key binding takes it out of Recent straight to the home folder, which
    // it lists: a folder below it is walked to from there rather than down from the root, past
    // folders that may list hundreds of entries (/home, or a home under /tmp).
    const QString home = QDir::cleanPath(QDir::homePath());
    const QString target = QDir::cleanPath(folder);
    if (home == QLatin1String("/") || !QDir::isAbsolutePath(home) || !isSameOrInside(target, home))
        return false;
    // What Recent lists, never to be read as the home folder's listing while that comes.
    const std::optional<AXElement> list = m_state->listOf(window);
    const std::optional<ListingMark> recentListing = list ? std::optional(markOf(*list)) : std::nullopt;
    if (!m_keystrokes.post(Keystroke::ShowHome))
        return false;
    debug(QStringLiteral("the chooser leaves Recent for the home folder ") + home);
    const double deadline = Scheduler::main().now() + homeTimeout;
    std::weak_ptr<DriverState> weak = m_state;
    m_state->walkTimer = Scheduler::main().every(walkPoll, [this, weak, window, target, deadline, recentListing] {
        auto s = DriverState::walking(weak, window);
        if (!s)
            return;
        const std::optional<QString> shown = DialogReads::shownFolder(window);
        if (!shown && Scheduler::main().now() < deadline)
            return;
        // The timer that holds this closure ends here.
        const QString to = target;
        const AXElement chooser = window;
        const std::optional<ListingMark> listing = recentListing;
        s->walkTimer.cancel();
        const double until = Scheduler::main().now() + walkTimeout;
        if (!shown) {
            debug(QStringLiteral("the chooser did not leave Recent for its home folder"));
            if (!leaveRecent(chooser, to, false))
                s->leftRecentWindow.reset();
            return;
        }
        debug(QStringLiteral("the chooser left Recent for ") + *shown);
        // Its home folder, or one off the way (its process has another home): walked from there,
        // or through its path bar; should that not get there, it goes back to Recent.
        const bool onTheWay = isSameOrInside(to, *shown);
        if (startWalk(chooser, to, false, until, WalkKind::Plain, onTheWay ? listing : std::nullopt))
            return;
        debug(QStringLiteral("the chooser left Recent but cannot be walked to ") + to);
        if (s->leftRecentWindow == chooser)
            s->leftRecentWindow.reset();
        s->keystrokes->post(Keystroke::ShowRecent);
    });
    return true;
}

bool Gtk3Chooser::startWalk(const AXElement &window, const QString &folder, bool reload,
                            std::optional<double> leftRecentUntil, WalkKind kind,
                            const std::optional<ListingMark> &listedBefore)
{
    // Where the chooser goes back to when the walk does not arrive: the folder it showed before
    // the click, or before the click whose walk this one cut short.
    std::optional<QString> origin;
    if (kind == WalkKind::ReturnsWhenLost) {
        const std::optional<std::pair<AXElement, QString>> cutShort = std::exchange(m_state->cutShortOrigin, {});
        origin = cutShort && cutShort->first == window ? std::optional<QString>(cutShort->second)
                                                       : DialogReads::shownFolder(window);
    }
    const QString target = QDir::cleanPath(folder);
    std::optional<AXElement> bar = m_state->pathBarOf(window);
    QList<PathBarButton> buttons = bar ? pathBarButtons(*bar) : QList<PathBarButton>();
    if (bar && buttons.isEmpty()) {
        // The bar found before lost its buttons: looked for anew.
        m_state->chooserParts[window].bar.reset();
        bar = m_state->pathBarOf(window);
        buttons = bar ? pathBarButtons(*bar) : QList<PathBarButton>();
    }
    if (!bar) {
        debug(QStringLiteral("the folder chooser shows no path bar"));
        return false;
    }
    // The deepest button on the way to the folder (the root is on every way) takes the chooser
    // there; the folders below it are opened from the list.
    if (debugLogEnabled()) {
        QStringList folders;
        for (const PathBarButton &button : buttons)
            folders.append(button.checked ? QLatin1Char('[') + button.folder + QLatin1Char(']') : button.folder);
        debug(QStringLiteral("the path bar holds ") + folders.join(QStringLiteral(", ")));
    }
    std::optional<PathBarButton> start;
    std::optional<QString> thenPress;
    for (const PathBarButton &button : buttons) {
        // Out of Recent, a chooser does not list the folder it shows when that folder's own
        // button is pressed: the one above it is pressed instead, then that folder's own.
        if (reload && button.checked && start) {
            if (isSameOrInside(target, button.folder))
                thenPress = button.folder;
            continue;
        }
        if (isSameOrInside(target, button.folder)) {
            start = button;
            thenPress.reset(); // a folder of the bar below it: pressed, it is listed
        }
    }
    // Up to the root rather than to the folder above: the root lists a few folders, the folder
    // above may list thousands (/tmp, a home), and the bar keeps the buttons below on the way up.
    if (thenPress && !buttons.isEmpty() && !buttons.first().checked)
        start = buttons.first();
    if (!start)
        return false;
    std::optional<AXElement> list;
    std::optional<ListingMark> listedAway = listedBefore;
    if (!start->checked || reload) {
        list = m_state->listOf(window);
        if (list)
            listedAway = markOf(*list);
        const AXError pressed = start->button.performAction(AXAction::Press);
        if (pressed != AXError::Success) {
            debug(QStringLiteral("the path bar's button did not take: %1").arg(axErrorCode(pressed)));
            return false;
        }
        debug(QStringLiteral("the folder chooser's path bar goes to ") + start->folder);
    }
    std::shared_ptr<DriverState> state = m_state;
    state->stopWalk();
    state->walk = DriverState::Walk{window,
                                    list,
                                    listedAway,
                                    target,
                                    start->folder,
                                    target.mid(start->folder.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts),
                                    leftRecentUntil.value_or(Scheduler::main().now() + walkTimeout),
                                    0,
                                    Scheduler::main().now(),
                                    leftRecentUntil.has_value(),
                                    origin,
                                    thenPress,
                                    kind == WalkKind::Back,
                                    false,
                                    bar};
    // Already in the folder above the next one: no need to wait for the first look.
    if (start->checked && !reload && !state->walkStep()) {
        endWalk();
        return true;
    }
    std::weak_ptr<DriverState> weak = state;
    state->walkTimer = Scheduler::main().every(walkPoll, [this, weak] {
        if (auto s = weak.lock(); s && !s->walkStep())
            endWalk();
    });
    watchWalk();
    return true;
}
