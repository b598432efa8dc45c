/*
 * Shows non-modal warning windows and keeps at most one open per text-and-detail pair by
 * remembering open windows in a static table. Closed windows delete themselves, and their entries
 * are pruned on the next call.
 */
#include "FailureNotice.h"

#include <QApplication>
#include <QHash>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>

namespace {

// The notices still open, by their text and detail.
QHash<QString, QPointer<QMessageBox>> &openNotices()
{
    static QHash<QString, QPointer<QMessageBox>> notices;
    return notices;
}

} // namespace

QString noticeName(const QString &name)
{
    constexpr qsizetype kept = 40;
    QString shown = name;
    for (QChar &c : shown) {
        if (c.category() == QChar::Other_Control)
            c = QChar::ReplacementCharacter;
    }
    // Names of up to 81 characters stay whole; a 100-character name becomes its first 40, "…" and
    // its last 40.
    if (shown.size() > 2 * kept + 1)
        shown = shown.left(kept) + QStringLiteral("…") + shown.right(kept);
    return shown;
}

QMessageBox *showFailureNotice(const QString &text, const QString &detail, bool *shownBefore)
{
    // The NUL separator keeps pairs such as "ab" + "c" and "a" + "bc" apart.
    const QString key = text + QChar(0) + detail;
    QHash<QString, QPointer<QMessageBox>> &notices = openNotices();
    // A deleted window leaves a null QPointer; dropping those first means a closed notice is shown
    // anew.
    notices.removeIf([](const auto &entry) { return entry.value().isNull(); });
    if (shownBefore)
        *shownBefore = notices.value(key) != nullptr;
    if (QMessageBox *open = notices.value(key)) {
        open->raise();
        open->activateWindow();
        return open;
    }
    auto *box = new QMessageBox;
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QStringLiteral("Trovel Nubi"));
    box->setIcon(QMessageBox::Warning);
    // Names in the texts are the user's: never read as markup.
    box->setTextFormat(Qt::PlainText);
    box->setText(text);
    box->setInformativeText(detail);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Looked up only after setInformativeText has created that label. setTextFormat covers only
    // the main text, so the detail label is set to plain text here; when no such label is found,
    // this step is skipped.
    if (auto *detailLabel = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"))) {
        detailLabel->setTextFormat(Qt::PlainText);
        detailLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    box->setStandardButtons(QMessageBox::Close);
    box->setModal(false);
    notices.insert(key, box);
    box->show();
    return box;
}
