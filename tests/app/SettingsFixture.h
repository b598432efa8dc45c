#pragma once

// A settings window's collaborators for the tests: a temporary home and configuration, the
// settings model on it, services that record what the window asks of the rest of the
// application instead of doing it, and a window server that tells the active window.

#include "FakeWindowServer.h"
#include "NubiSettingsView.h"
#include "RecordingSettingsServices.h"
#include "SettingsModel.h"
#include "TestEnvironment.h"

#include <QStringList>

#include <memory>

class SettingsFixture
{
public:
    SettingsFixture()
        : model(std::make_unique<SettingsModel>())
    {
    }

    NubiSettingsView &view()
    {
        if (!m_view)
            m_view = std::make_unique<NubiSettingsView>(*model, recorder);
        return *m_view;
    }

    TestEnvironment env;
    RecordingSettingsServices recorder;
    FakeWindowServer windows;
    std::unique_ptr<SettingsModel> model;

private:
    std::unique_ptr<NubiSettingsView> m_view;
};
