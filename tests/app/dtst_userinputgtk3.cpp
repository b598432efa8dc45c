// The user's hands while a navigation runs (GTK 3's Save dialog): see UserInputWins.h.

#include "UserInputWins.h"

class TestUserInputGtk3 : public UserInputWins
{
    Q_OBJECT

    static constexpr Kind kKind{"gtk3-save", DialogProgram::Zenity, DialogMode::Save};

private slots:
    void initTestCase() { startProgram(); }
    void cleanupTestCase() { endProgram(); }
    void gtk3Save_data() { interleavingRows(); }
    void gtk3Save()
    {
        QFETCH(UserInput::Interleaving, step);
        runRow(kKind, step);
    }
};

QTEST_MAIN(TestUserInputGtk3)
#include "dtst_userinputgtk3.moc"
