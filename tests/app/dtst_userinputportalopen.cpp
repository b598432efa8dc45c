// The user's hands while a navigation runs (the portal's Open dialog, started in its Recent view): see UserInputWins.h.

#include "UserInputWins.h"

class TestUserInputPortalOpen : public UserInputWins
{
    Q_OBJECT

    static constexpr Kind kKind{"portal-open-recent", DialogProgram::Portal, DialogMode::Open};

    // The rows seen to go wrong here, not mended yet.
    static Known known(const UserInput::Interleaving &step)
    {
        using namespace UserInput;
        if (step.act == Act::Type)
            return {kKeysLost, nullptr};
        if (step.act == Act::Escape)
            return {kEscapeTaken, kNextSpoiled};
        if (step.act == Act::SameTwice)
            return {nullptr, kNextSpoiled};
        return {};
    }

private slots:
    void initTestCase() { startProgram(); }
    void cleanupTestCase() { endProgram(); }
    void portalOpenInRecent_data() { interleavingRows(); }
    void portalOpenInRecent()
    {
        QFETCH(UserInput::Interleaving, step);
        runRow(kKind, step, known(step));
    }
};

QTEST_MAIN(TestUserInputPortalOpen)
#include "dtst_userinputportalopen.moc"
