// The user's hands while a navigation runs (GTK 4's Save dialog): see UserInputWins.h.

#include "UserInputWins.h"

class TestUserInputGtk4 : public UserInputWins
{
    Q_OBJECT

    static constexpr Kind kKind{"gtk4-save", DialogProgram::Gtk4, DialogMode::Save};

private slots:
    void initTestCase() { startProgram(); }
    void cleanupTestCase() { endProgram(); }
    void gtk4Save_data() { interleavingRows(); }
    void gtk4Save()
    {
        QFETCH(UserInput::Interleaving, step);
        runRow(kKind, step);
    }
};

QTEST_MAIN(TestUserInputGtk4)
#include "dtst_userinputgtk4.moc"
