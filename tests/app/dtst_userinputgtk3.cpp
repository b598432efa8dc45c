// The user's hands while a navigation runs (GTK 3's Save dialog): see UserInputWins.h.

#include "UserInputWins.h"

class TestUserInputGtk3 : public UserInputWins
{
    Q_OBJECT

    static constexpr Kind kKind{"gtk3-save", DialogProgram::Zenity, DialogMode::Save};

    // The rows seen to go wrong here, not mended yet.
    static Known known(const UserInput::Interleaving &step)
    {
        using namespace UserInput;
        if (step.act == Act::Type)
            return {kKeysLost, nullptr};
        if (step.act == Act::Escape)
            return {nullptr, kNextSpoiled};
        if (step.act == Act::Clicks && step.afterMs <= 50)
            return {kQuickestClicks, nullptr};
        return {};
    }

private slots:
    void initTestCase() { startProgram(); }
    void cleanupTestCase() { endProgram(); }
    void gtk3Save_data() { interleavingRows(); }
    void gtk3Save()
    {
        QFETCH(UserInput::Interleaving, step);
        runRow(kKind, step, known(step));
    }
};

QTEST_MAIN(TestUserInputGtk3)
#include "dtst_userinputgtk3.moc"
