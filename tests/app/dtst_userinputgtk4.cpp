// The user's hands while a navigation runs (GTK 4's Save dialog): see UserInputWins.h.

#include "UserInputWins.h"

class TestUserInputGtk4 : public UserInputWins
{
    Q_OBJECT

    static constexpr Kind kKind{"gtk4-save", DialogProgram::Gtk4, DialogMode::Save};

    // The rows seen to go wrong here, not mended yet.
    static Known known(const UserInput::Interleaving &step)
    {
        using namespace UserInput;
        if (step.act == Act::Type)
            return {kKeysLost, nullptr};
        if (step.act == Act::Escape)
            return {nullptr, kNextSpoiled};
        return {};
    }

private slots:
    void initTestCase() { startProgram(); }
    void cleanupTestCase() { endProgram(); }
    void gtk4Save_data() { interleavingRows(); }
    void gtk4Save()
    {
        QFETCH(UserInput::Interleaving, step);
        runRow(kKind, step, known(step));
    }
};

QTEST_MAIN(TestUserInputGtk4)
#include "dtst_userinputgtk4.moc"
