// The user's hands while a navigation runs (Qt 6's own Save dialog): see UserInputWins.h.

#include "UserInputWins.h"

class TestUserInputQt6 : public UserInputWins
{
    Q_OBJECT

    static constexpr Kind kKind{"qt6-save", DialogProgram::Qt, DialogMode::Save};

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
    void qt6Save_data() { interleavingRows(); }
    void qt6Save()
    {
        QFETCH(UserInput::Interleaving, step);
        runRow(kKind, step, known(step));
    }
};

QTEST_MAIN(TestUserInputQt6)
#include "dtst_userinputqt6.moc"
