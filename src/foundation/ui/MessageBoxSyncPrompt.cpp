#include "MessageBoxSyncPrompt.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>

SyncDirectionPrompt::Choice MessageBoxSyncPrompt::askFirstSyncDirection()
{
    QMessageBox box;
    box.setWindowModality(Qt::ApplicationModal);
    box.setIcon(QMessageBox::Question);
    box.setText(QCoreApplication::translate("PreferencesSync", "Sync Trovel Nubi Settings with iCloud",
                                            "iCloud sync alert title"));
    box.setInformativeText(QCoreApplication::translate(
        "PreferencesSync", "Choose whether to start by downloading preferences from iCloud or uploading from this Mac.",
        "iCloud sync alert body"));
    QPushButton *pull =
        box.addButton(QCoreApplication::translate("PreferencesSync", "Pull from iCloud", "iCloud sync pull button"),
                      QMessageBox::AcceptRole);
    QPushButton *push =
        box.addButton(QCoreApplication::translate("PreferencesSync", "Push to iCloud", "iCloud sync push button"),
                      QMessageBox::AcceptRole);
    QPushButton *cancel =
        box.addButton(QCoreApplication::translate("PreferencesSync", "Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(pull);
    box.setEscapeButton(cancel);
    box.exec();

    if (box.clickedButton() == pull)
        return Choice::Pull;
    if (box.clickedButton() == push)
        return Choice::Push;
    return Choice::Cancel;
}
