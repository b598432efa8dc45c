// The application's shared objects, reset with everything else by TestEnvironment.

#include "CompanionAppDelegate.h"
#include "SettingsModel.h"
#include "SettingsServices.h"
#include "SettingsWindowController.h"
#include "TestEnvironment.h"

namespace {

const TestEnvironment::SharedStateReset appReset([] {
    // The window controller uses the shared model and services, so it goes first.
    SettingsWindowController::resetSharedForTesting();
    SettingsModel::resetSharedForTesting();
    SettingsServices::resetSharedForTesting();
    CompanionAppDelegate::setSettingsPresenter(nullptr);
});

} // namespace
