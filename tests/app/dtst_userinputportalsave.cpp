// The user's hands while a navigation runs (the portal's Save dialog): see UserInputWins.h.

#include "UserInputWins.h"

class TestUserInputPortalSave : public UserInputWins
{
    Q_OBJECT

    static constexpr Kind kKind{"portal-save", DialogProgram::Portal, DialogMode::Save};

private slots:
    void initTestCase() { startProgram(); }
    void cleanupTestCase() { endProgram(); }
    void portalSave_data() { interleavingRows(); }
    void portalSave()
    {
        QFETCH(UserInput::Interleaving, step);
        runRow(kKind, step);
    }
};

QTEST_MAIN(TestUserInputPortalSave)
#include "dtst_userinputportalsave.moc"
