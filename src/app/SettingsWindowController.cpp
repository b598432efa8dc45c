#include "SettingsWindowController.h"

#include "NubiSettingsView.h"
#include "SettingsModel.h"
#include "SettingsServices.h"
#include "UserDefaults.h"
#include "WindowServer.h"

#include <QApplication>
#include <QEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <utility>

SettingsWindowController::SettingsWindowController(SettingsModel &model, SettingsServices &services,
                                                   WindowServer &windows)
    : m_model(model)
    , m_services(services)
    , m_windows(windows)
{
}

SettingsWindowController::~SettingsWindowController()
{
    m_activeWindowWatch.cancel();
    m_frameSave.cancel();
    delete m_window;
}

void SettingsWindowController::show()
{
    if (!m_window)
        createWindow();
    QPointer<SettingsWindowController> self(this);
    Scheduler::main().after(0, [self] {
        if (self)
            self->present();
    });
}

void SettingsWindowController::createWindow()
{
    m_window = new QWidget(nullptr,
                           Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint
                               | Qt::WindowMinimizeButtonHint);
    m_window->setWindowTitle(QApplication::translate("Localizable", "Trovel Nubi"));
    m_window->setObjectName(QStringLiteral("NubiSettings"));
    m_window->setAttribute(Qt::WA_DeleteOnClose, false);
    auto *layout = new QVBoxLayout(m_window);
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new NubiSettingsView(m_model, m_services);
    layout->addWidget(m_view);
    fitToContent();

    // Centred on the screen, unless a frame of an earlier run is stored.
    const QVariant frame = m_model.store().object(frameKey);
    if (frame.typeId() != QMetaType::QByteArray || !m_window->restoreGeometry(frame.toByteArray())) {
        if (QScreen *screen = QGuiApplication::primaryScreen()) {
            const QRect available = screen->availableGeometry();
            m_window->move(available.center() - QPoint(m_window->width() / 2, m_window->height() / 2));
        }
    }
    m_window->installEventFilter(this);
}

void SettingsWindowController::fitToContent()
{
    // Every form shows whole, as far as the screen allows; below that, the forms scroll. The
    // style's fonts and margins count, so the forms are polished first.
    m_window->ensurePolished();
    QSize size = m_view->sizeHint();
    if (QScreen *screen = m_window->screen() ? m_window->screen() : QGuiApplication::primaryScreen())
        size.setHeight(qMin(size.height(), screen->availableGeometry().height() - titleBarAllowance));
    m_window->setFixedSize(size);
}

void SettingsWindowController::present()
{
    if (!m_window)
        return;
    // A form may have grown since (a note or warning row appeared).
    fitToContent();
    if (!m_services.isApplicationActive()) {
        setFloating(true);
        if (!m_activeWindowWatch.isValid() || m_activeWindowWatch.isCancelled()) {
            // In place of watching clicks in other applications: a click there makes one of their
            // windows the active one.
            m_activeAtPresentation = activeDesktopWindow();
            QPointer<SettingsWindowController> self(this);
            m_activeWindowWatch = Scheduler::main().every(activeWindowPollInterval, [self] {
                if (self)
                    self->pollActiveWindow();
            });
        }
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    QPointer<SettingsWindowController> self(this);
    Scheduler::main().after(rekeyDelay, [self] {
        if (self)
            self->rekey();
    });
}

void SettingsWindowController::rekey()
{
    if (!m_window || !m_window->isVisible() || m_window->isActiveWindow())
        return;
    m_window->raise();
    m_window->activateWindow();
}

void SettingsWindowController::dropFloating()
{
    if (m_window)
        setFloating(false);
    m_activeWindowWatch.cancel();
    m_activeAtPresentation.reset();
}

void SettingsWindowController::setFloating(bool floating)
{
    if (m_floating == floating)
        return;
    m_floating = floating;
    // On the native window, so that a shown window changes its state in place.
    m_window->winId();
    if (QWindow *native = m_window->windowHandle())
        native->setFlag(Qt::WindowStaysOnTopHint, floating);
}

void SettingsWindowController::pollActiveWindow()
{
    if (!m_window || !m_floating) {
        m_activeWindowWatch.cancel();
        return;
    }
    const std::optional<quint64> active = activeDesktopWindow();
    if (!active || active == m_activeAtPresentation)
        return;
    // One list: each call of topLevelWidgets() makes a new one, and iterators of two lists
    // cannot make a range.
    const QWidgetList windows = QApplication::topLevelWidgets();
    const bool ours = std::any_of(windows.cbegin(), windows.cend(), [&active](QWidget *widget) {
        return widget->testAttribute(Qt::WA_WState_Created) && quint64(widget->winId()) == *active;
    });
    if (!ours)
        dropFloating();
}

std::optional<quint64> SettingsWindowController::activeDesktopWindow() const
{
    if (const std::optional<quint32> active = m_windows.activeWindow())
        return *active;
    return std::nullopt;
}

void SettingsWindowController::saveFrame()
{
    if (m_window)
        m_model.store().set(frameKey, m_window->saveGeometry());
}

bool SettingsWindowController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window) {
        switch (event->type()) {
        case QEvent::WindowActivate: dropFloating(); break;
        case QEvent::Close:
        case QEvent::Hide:
            dropFloating();
            m_frameSave.cancel();
            saveFrame();
            break;
        case QEvent::Move: {
            // A window being dragged moves many times: store where it comes to rest.
            m_frameSave.cancel();
            QPointer<SettingsWindowController> self(this);
            m_frameSave = Scheduler::main().after(0.5, [self] {
                if (self)
                    self->saveFrame();
            });
            break;
        }
        default: break;
        }
    }
    return QObject::eventFilter(watched, event);
}
