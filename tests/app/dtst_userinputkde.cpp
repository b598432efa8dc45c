// The user's hands while a navigation runs (KDE's Save dialog): see UserInputWins.h.

#include "UserInputWins.h"

class TestUserInputKde : public UserInputWins
{
    Q_OBJECT

    static constexpr Kind kKind{"kde-save", DialogProgram::Kde, DialogMode::Save};

private slots:
    void initTestCase() { startProgram(); }
    void cleanupTestCase() { endProgram(); }
    void kdeSave_data() { interleavingRows(); }
    void kdeSave()
    {
        QFETCH(UserInput::Interleaving, step);
        runRow(kKind, step);
    }
};

QTEST_MAIN(TestUserInputKde)
#include "dtst_userinputkde.moc"
