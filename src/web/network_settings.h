#pragma once

#include <string>

namespace web {

// How the fetchers reach the network. Certificates are always verified;
// `extraCaFile` names a PEM bundle of authorities trusted in addition to the
// system's (for private mirrors and the loopback test sites).
struct NetworkSettings {
  std::string extraCaFile;
  // Keep connections alive between calls (one idle handle per concurrent
  // caller). Off: every call opens a new connection.
  bool reuseConnections = true;
  long connectTimeoutSeconds = 60;
  // A transfer that receives nothing for this long is given up.
  long receiveSilenceSeconds = 30;
};

}  // namespace web
