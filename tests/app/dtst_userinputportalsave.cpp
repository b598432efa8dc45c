// The user's hands while a navigation runs (the portal's Save dialog): see UserInputWins.h.

#include "UserInputWins.h"

class TestUserInputPortalSave : public UserInputWins
{
    Q_OBJECT

    static constexpr Kind kKind{"portal-save", DialogProgram::Portal, DialogMode::Save};

    // The rows seen to go wrong here, not mended yet.
    static Known known(const UserInput::Interleaving &step)
    {
        using namespace UserInput;
        if (step.act == Act::Type && step.afterMs <= 250)
            return {kKeysLost, nullptr};
        return {};
    }

private slots:
    void initTestCase() { startProgram(); }
    void cleanupTestCase() { endProgram(); }
    void portalSave_data() { interleavingRows(); }
    void portalSave()
    {
        QFETCH(UserInput::Interleaving, step);
        runRow(kKind, step, known(step));
    }
};

QTEST_MAIN(TestUserInputPortalSave)
#include "dtst_userinputportalsave.moc"
