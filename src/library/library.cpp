/*
 * Builds the Library both front-ends use from the settings file, the default one when none is
 * named, then lays the front-end's options over it: an extra CA file and per-key host overrides.
 * The rule sources are read from the folder derived from the settings path, and the shelf path
 * comes from it too.
 */
#include "library/library.h"

#include <string>

#include "config/settings_file.h"

namespace library {

Library OpenLibrary(const LibraryOptions& options) {
  Library library;
  library.settingsPath =
      options.settingsPath.empty() ? config::DefaultSettingsPath() : options.settingsPath;
  library.network = config::ReadNetworkSettings(library.settingsPath);
  if (!options.caCertFile.empty()) library.network.extraCaFile = options.caCertFile;
  library.hosts = config::ReadSourceHosts(library.settingsPath);
  // "hot" sets the hot list's host, a rule source's key sets that source's host, and any other key
  // is read as a source number from 1, so "3" sets sources[2].
  for (const auto& [key, host] : options.hosts) {
    if (key == "hot") {
      library.hosts.hotList = host;
    } else if (sources::IsRuleKey(key)) {
      library.hosts.rules.insert_or_assign(key, host);
    } else {
      library.hosts.sources[static_cast<std::size_t>(std::stoi(key) - 1)] = host;
    }
  }
  library.ruleFolder = config::RuleSourceFolder(library.settingsPath);
  library.rules = sources::LoadRuleSources(library.ruleFolder);
  library.shelfPath = config::ShelfPath(library.settingsPath);
  return library;
}

}  // namespace library
