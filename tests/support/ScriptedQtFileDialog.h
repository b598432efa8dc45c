#pragma once

// A scripted Qt file dialog (non-native QFileDialog) on real folders, that takes its name field
// and its default button as the real one does:
// - with a row of its file list selected, the button opens that folder;
// - else a name field that holds a double quote is a list of quoted names ("a" "b"): the first
//   one, relative to the folder shown, is the answer;
// - else a name field that names an existing folder opens it, and anything else is the answer;
// - the button cannot be pressed while nothing is selected and the field is empty.
// An answer closes the dialog (its window is destroyed) and is kept in answered(). Its file
// list holds a header and one cell per subfolder of the folder shown, as the real one lists
// them for its "Files" view; selecting a cell (writing "AXSelected") drops the one before.
// Return, pressed (`keys`) while its name field has the focus, clicks its default button at once.

#include "RecordingKeystrokes.h"
#include "Scheduler.h"
#include "ScriptedAccessibility.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <optional>

class ScriptedQtFileDialog
{
public:
    ScriptedQtFileDialog(ScriptedAccessibility &ax, pid_t pid, const QString &shows, const QString &name,
                         RecordingKeystrokes *keys = nullptr)
        : m_ax(ax)
    {
        window = ax.addWindow(
            pid,
            AXNode(AXRole::Window)
                .id(QStringLiteral("save-panel"))
                .children({
                    AXNode(AXRole::PopUpButton).tag(QStringLiteral("qtLookIn")),
                    AXNode(AXRole::Group)
                        .children({
                            AXNode(AXRole::List)
                                .title(QStringLiteral("Files"))
                                .frame(QRectF(200, 100, 500, 300))
                                .tag(QStringLiteral("qtListView")),
                            AXNode(AXRole::Outline)
                                .title(QStringLiteral("Files"))
                                .frame(QRectF(200, 100, 500, 300))
                                .tag(QStringLiteral("qtFiles")),
                        }),
                    AXNode(AXRole::TextField)
                        .title(QStringLiteral("File name:"))
                        .value(name)
                        .tag(QStringLiteral("qtName")),
                    AXNode(AXRole::Button).title(QStringLiteral("Save")).isDefault().tag(QStringLiteral("qtSave")),
                    AXNode(AXRole::Button).title(QStringLiteral("Cancel")).isCancel(),
                }));
        nameField = ax.element(QStringLiteral("qtName"));
        m_button = ax.element(QStringLiteral("qtSave"));
        m_files = ax.element(QStringLiteral("qtFiles"));
        show(shows);
        ax.setFocusedWindow(pid, window);
        ax.setFocusedElement(pid, nameField);
        ax.setWriteHandler([this](const AXElement &element, const QString &attribute, const AXAttributeValue &value) {
            return write(element, attribute, value);
        });
        ax.setActionHandler(
            [this](const AXElement &element, const QString &action) { return perform(element, action); });
        if (keys) {
            keys->setHandler([this, pid](Keystroke keystroke) {
                const AXElement app = m_ax.applicationElement(pid);
                if (keystroke == Keystroke::Return
                    && app.copyAttributeValue(AXAttribute::FocusedUIElement).value.toElement() == nameField)
                    perform(m_button, AXAction::Press);
            });
        }
    }

    AXElement window;
    AXElement nameField;
    // The texts the name field held at each press of the default button, and the row selected
    // then ("" without one).
    QList<std::pair<QString, QString>> presses;

    // How long the dialog takes to list a folder it goes to (on the scheduler's clock).
    double listDelay = 0;
    // Its list view rather than its detail view, from the next folder it shows: the tree of its
    // details stays, hidden, and the list tells only the columns of its first row (as Qt's does).
    bool listMode = false;

    QString shows() const { return m_shows; }
    std::optional<QString> answered() const { return m_answered; }
    QString name() const { return text(nameField); }

private:
    ScriptedAccessibility &m_ax;
    AXElement m_button;
    AXElement m_files;
    QList<AXElement> m_cells;
    QString m_shows;
    std::optional<QString> m_answered;
    TaskHandle m_listing;

    static QString text(const AXElement &element)
    {
        return element.copyAttributeValue(AXAttribute::Value).value.toString().value_or(QString());
    }

    std::optional<AXElement> selectedCell() const
    {
        for (const AXElement &cell : m_cells) {
            if (cell.copyAttributeValue(AXAttribute::Selected).value.toBool() == true)
                return cell;
        }
        return std::nullopt;
    }

    void updateButton() { m_ax.setAttribute(m_button, AXAttribute::Enabled, selectedCell() || !name().isEmpty()); }

    void show(const QString &folder)
    {
        m_shows = QDir::cleanPath(folder);
        m_ax.setAttribute(window, AXAttribute::Document, QUrl::fromLocalFile(m_shows).toString());
        m_ax.setAttribute(m_ax.element(QStringLiteral("qtLookIn")), AXAttribute::Value, m_shows);
        for (const AXElement &cell : std::as_const(m_cells))
            m_ax.destroy(cell);
        m_cells.clear();
        m_cells.append(m_ax.add(m_files, AXNode(AXRole::Unknown).title(QStringLiteral("Name"))));
        m_ax.setAttribute(m_files, AXAttribute::Size, AXValue::size(listMode ? QSizeF(1, 1) : QSizeF(500, 300)));
        updateButton();
        if (listDelay > 0)
            m_listing = Scheduler::main().after(listDelay, [this] { list(); });
        else
            list();
    }

    void list()
    {
        const QStringList names = QDir(m_shows).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString &name : names)
            m_cells.append(m_ax.add(m_files, AXNode(AXRole::Cell).title(name).attribute(AXAttribute::Selected, false)));
        if (!names.isEmpty()) // the list view's lone row
            m_cells.append(m_ax.add(m_ax.element(QStringLiteral("qtListView")),
                                    AXNode(AXRole::Row).title(names.first()).attribute(AXAttribute::Selected, false)));
    }

    void answer(const QString &path)
    {
        m_answered = path;
        m_ax.destroy(window);
    }

    AXError write(const AXElement &element, const QString &attribute, const AXAttributeValue &value)
    {
        if (element == nameField && attribute == AXAttribute::Value) {
            m_ax.setAttribute(element, attribute, value);
            updateButton();
            return AXError::Success;
        }
        if (element == nameField && attribute == AXAttribute::SelectedTextRange) {
            m_ax.setAttribute(element, attribute, value);
            return AXError::Success;
        }
        if (m_cells.contains(element) && attribute == AXAttribute::Selected) {
            for (const AXElement &cell : std::as_const(m_cells))
                m_ax.setAttribute(cell, AXAttribute::Selected, false);
            m_ax.setAttribute(element, AXAttribute::Selected, value.toBool().value_or(false));
            updateButton();
            return AXError::Success;
        }
        return AXError::AttributeUnsupported;
    }

    AXError perform(const AXElement &element, const QString &action)
    {
        if (element != m_button || action != AXAction::Press)
            return AXError::ActionUnsupported;
        if (m_button.copyAttributeValue(AXAttribute::Enabled).value.toBool() != true)
            return AXError::Success; // a button that cannot be pressed does nothing
        const std::optional<AXElement> selected = selectedCell();
        const QString typed = name();
        const QString row = selected
            ? selected->copyAttributeValue(AXAttribute::Title).value.toString().value_or(QString())
            : QString();
        presses.append({typed, row});
        if (selected) {
            show(m_shows + QLatin1Char('/') + row);
            return AXError::Success;
        }
        const QString path = typed.contains(QLatin1Char('"'))
            ? QDir(m_shows).filePath(typed.section(QLatin1Char('"'), 1, 1))
            : QDir(m_shows).filePath(typed);
        if (!typed.contains(QLatin1Char('"')) && QFileInfo(path).isDir())
            show(path);
        else
            answer(path);
        return AXError::Success;
    }
};
