#pragma once

#include <cstddef>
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
  // Bounds on every answer, whatever a site sends: one that takes longer in
  // all (a trickle never falls silent), or whose body or header block is
  // larger, ends as a failed fetch. A novel's page is a few hundred KB at
  // most; a cover a few hundred KB.
  long totalTimeoutMs = 120'000;
  std::size_t maxBodyBytes = std::size_t{16} << 20;
  std::size_t maxHeaderBytes = std::size_t{256} << 10;
};

}  // namespace web
