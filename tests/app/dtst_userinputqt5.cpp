// The user's hands while a navigation runs (Qt 5's own Save dialog): see UserInputWins.h.

#include "UserInputWins.h"

class TestUserInputQt5 : public UserInputWins
{
    Q_OBJECT

    static constexpr Kind kKind{"qt5-save", DialogProgram::Qt5, DialogMode::Save};

    // The rows seen to go wrong here, not mended yet.
    static Known known(const UserInput::Interleaving &step)
    {
        using namespace UserInput;
        if (step.act == Act::Type)
            return {kKeysLost, nullptr};
        return {};
    }

private slots:
    void initTestCase() { startProgram(); }
    void cleanupTestCase() { endProgram(); }
    void qt5Save_data() { interleavingRows(); }
    void qt5Save()
    {
        QFETCH(UserInput::Interleaving, step);
        runRow(kKind, step, known(step));
    }
};

QTEST_MAIN(TestUserInputQt5)
#include "dtst_userinputqt5.moc"
