/*
 * Asks, on the first sync, whether to pull or push settings, using a blocking application-modal
 * message box, and maps the clicked button to a Choice.
 */
#include "MessageBoxSyncPrompt.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>

SyncDirectionPrompt::Choice MessageBoxSyncPrompt::askFirstSyncDirection()
{
    QMessageBox box;
    box.setWindowModality(Qt::ApplicationModal);
    box.setIcon(QMessageBox::Question);
    // The third argument of translate is a disambiguation for translators, not displayed text.
    box.setText(QCoreApplication::translate("PreferencesSync", "Sync Trovel Nubi Settings through a Synced Folder",
                                            "sync alert title"));
    box.setInformativeText(QCoreApplication::translate(
        "PreferencesSync",
        "Choose whether to start by downloading preferences from the synced folder or uploading from this computer.",
        "sync alert body"));
    QPushButton *pull =
        box.addButton(QCoreApplication::translate("PreferencesSync", "Pull from Synced Folder", "sync pull button"),
                      QMessageBox::AcceptRole);
    QPushButton *push =
        box.addButton(QCoreApplication::translate("PreferencesSync", "Push to Synced Folder", "sync push button"),
                      QMessageBox::AcceptRole);
    QPushButton *cancel =
        box.addButton(QCoreApplication::translate("PreferencesSync", "Cancel"), QMessageBox::RejectRole);
    // Return picks pull and Escape picks cancel.
    box.setDefaultButton(pull);
    box.setEscapeButton(cancel);
    box.exec();

    // Pull and push share AcceptRole, so only the button pointer tells them apart; when no button
    // was clicked, the result falls through to Cancel.
    if (box.clickedButton() == pull)
        return Choice::Pull;
    if (box.clickedButton() == push)
        return Choice::Push;
    return Choice::Cancel;
}
