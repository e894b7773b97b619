#pragma once
// Where the settings file lives and the network settings it may carry.

#include <string>

#include "web/network_settings.h"

namespace app {

inline constexpr const char* kSettingsFileName = "data.ini";

// The folder of the running executable (needs a Qt application object).
std::string ProgramFolder();
// data.ini in the program's folder, or in the user's configuration folder
// when the program's folder is not writable (an installed program).
std::string DefaultSettingsPath();

// Network settings from the file: section "网络", key "证书" names an extra
// trusted CA bundle.
web::NetworkSettings ReadNetworkSettings(const std::string& settingsPath);

}  // namespace app
