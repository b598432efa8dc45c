#pragma once

class DialogCompanion;

// The dialog companion as the application shell and the settings window reach it.
class CompanionControls
{
public:
    virtual ~CompanionControls() = default;

    // Its published permission flag.
    virtual bool isTrusted() const = 0;
    // Stores the answer of a prompt for the permission.
    virtual void setTrusted(bool trusted) = 0;
    // (Re)starts its observation of the running applications.
    virtual void observeRunningApplications() = 0;
    // Recomputes its pause for the sibling edition; with `reconcile`, starts or stops accordingly.
    virtual void updateDefersToCompanion(bool reconcile) = 0;
    // Re-reads the permission and starts or stops watching accordingly.
    virtual void updateRunningState() = 0;
    // Asks for the accessibility permission (on this desktop: turns its accessibility on).
    virtual void openAccessibilitySettings() = 0;
    // Drops its panel unless a dialog is attached; the next attach builds a new one.
    virtual void discardPanelIfDetached() = 0;
};

// The program's companion behind that interface.
class DialogCompanionControls final : public CompanionControls
{
public:
    explicit DialogCompanionControls(DialogCompanion &companion)
        : m_companion(companion)
    {
    }

    bool isTrusted() const override;
    void setTrusted(bool trusted) override;
    void observeRunningApplications() override;
    void updateDefersToCompanion(bool reconcile) override;
    void updateRunningState() override;
    void openAccessibilitySettings() override;
    void discardPanelIfDetached() override;

private:
    DialogCompanion &m_companion;
};
