// The user's hands while a navigation runs (the portal's Open dialog, started in its Recent view): see UserInputWins.h.

#include "UserInputWins.h"

class TestUserInputPortalOpen : public UserInputWins
{
    Q_OBJECT

    static constexpr Kind kKind{"portal-open-recent", DialogProgram::Portal, DialogMode::Open};

private slots:
    void initTestCase() { startProgram(); }
    void cleanupTestCase() { endProgram(); }
    void portalOpenInRecent_data() { interleavingRows(); }
    void portalOpenInRecent()
    {
        QFETCH(UserInput::Interleaving, step);
        runRow(kKind, step, UserInputWins::Known());
    }
};

QTEST_MAIN(TestUserInputPortalOpen)
#include "dtst_userinputportalopen.moc"
