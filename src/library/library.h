#pragma once
// The user's library as both front-ends open it: the settings file in use,
// how the sites are reached (network settings, hosts, rule sources) and
// where the shelf lies. The use cases of this folder take it.

#include <map>
#include <string>

#include "sources/rule_source.h"
#include "sources/source_table.h"
#include "web/network_settings.h"

namespace library {

// What a front-end says over the settings file: its own hosts and
// certificates (tovi-cli's --host and --cacert).
struct LibraryOptions {
  std::string settingsPath;  // empty: the program's default
  std::string caCertFile;    // empty: the system's only
  // "1" to "10", "hot" or a rule source's key -> "host[:port]".
  std::map<std::string, std::string> hosts;
};

struct Library {
  std::string settingsPath;
  web::NetworkSettings network;
  sources::SourceHosts hosts;
  // The rule sources in the folder beside the settings file; `problems`
  // names the files that could not be used.
  std::string ruleFolder;
  sources::RuleSourceSet rules;
  std::string shelfPath;  // the shelf's database, beside the settings file
};

// Reads the settings file (it is not made or changed here) and the rule
// files beside it, with `options` applied over them.
Library OpenLibrary(const LibraryOptions& options = {});

}  // namespace library
