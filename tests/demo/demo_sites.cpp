// tovi-demo-sites: every book source's fixture pages served on local ports,
// so the program and tovi-cli can be tried without a network.
//
//   tovi-demo-sites [--settings FILE] [--fixtures DIR]
//
// Writes the sites' hosts and the demo's certificate authority into FILE
// (sections "主机" and "网络"; a rule source's host under its rule key),
// prints where each site listens, and serves until interrupted; then puts
// back what those keys held before, unless someone changed them meanwhile.

#include <QFileInfo>
#include <QString>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/settings_file.h"
#include "sources/rule_source.h"
#include "sources/source_table.h"
#include "storage/file_io.h"
#include "storage/ini_file.h"
#include "support/loopback_site.h"

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void OnSignal(int) {
  stopRequested = 1;
}

std::string ContentTypeFor(const std::string& file) {
  if (file.ends_with(".jpg") || file.ends_with(".jpeg")) return "image/jpeg";
  if (file.ends_with(".png")) return "image/png";
  return "text/html";
}

// What a key of demo_routes.tsv stands for: a built-in source ("1".."10"),
// the ranking service ("hot") or a rule source (its rule key).
struct SiteKey {
  bool https = false;
  std::string settingsKey;  // its key in section 主机
  std::string placeholder;  // the host its pages name in full links
};

std::optional<SiteKey> DescribeKey(const std::string& key) {
  if (key == "hot") return SiteKey{true, sources::kHotListKey, "hot.invalid"};
  if (!key.empty() && key.size() <= 2 &&
      std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    const sources::SourceRow* row = sources::FindSource(std::stoi(key));
    if (!row) return std::nullopt;
    return SiteKey{std::string(row->scheme) == "https", row->name, "source" + key + ".invalid"};
  }
  // The rule sources of the demo are served over plain http, as their
  // example files say.
  if (sources::IsRuleKey(key)) return SiteKey{false, key, key + ".invalid"};
  return std::nullopt;
}

int Usage() {
  std::fprintf(stderr, "usage: tovi-demo-sites [--settings FILE] [--fixtures DIR]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string settingsPath;
  std::string fixtures = TOVI_FIXTURE_DIR;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--settings" && i + 1 < argc) {
      settingsPath = argv[++i];
    } else if (arg == "--fixtures" && i + 1 < argc) {
      fixtures = argv[++i];
    } else {
      return Usage();
    }
  }

  std::ifstream table(fixtures + "/demo_routes.tsv");
  if (!table) {
    std::fprintf(stderr, "tovi-demo-sites: cannot read %s/demo_routes.tsv\n", fixtures.c_str());
    return 1;
  }
  struct Entry {
    std::string key, path, file, flags;
  };
  std::vector<Entry> entries;
  std::string line;
  while (std::getline(table, line)) {
    if (line.empty() || line.starts_with('#')) continue;
    std::istringstream fields(line);
    Entry e;
    if (!std::getline(fields, e.key, '\t') || !std::getline(fields, e.path, '\t') ||
        !std::getline(fields, e.file, '\t')) {
      continue;
    }
    std::getline(fields, e.flags, '\t');
    entries.push_back(std::move(e));
  }

  // One site per key, with what the key stands for.
  std::map<std::string, std::unique_ptr<testsupport::LoopbackSite>> sites;
  std::map<std::string, SiteKey> keys;
  for (const Entry& e : entries) {
    auto& site = sites[e.key];
    if (site) continue;
    const std::optional<SiteKey> described = DescribeKey(e.key);
    if (!described) {
      std::fprintf(stderr, "tovi-demo-sites: unknown source key %s in demo_routes.tsv\n",
                   e.key.c_str());
      return 1;
    }
    keys[e.key] = *described;
    site = std::make_unique<testsupport::LoopbackSite>(
        described->https ? testsupport::LoopbackSite::Scheme::kHttps
                         : testsupport::LoopbackSite::Scheme::kHttp);
  }
  // Pages that link with full URLs name their site "sourceN.invalid", the
  // ranking service "hot.invalid", a rule source "KEY.invalid": point those
  // links at the demo's sites.
  auto pointAtDemo = [&](std::string body) {
    for (const auto& [key, site] : sites) {
      const std::string& name = keys.at(key).placeholder;
      for (size_t at = body.find(name); at != std::string::npos; at = body.find(name, at)) {
        body.replace(at, name.size(), site->Host());
        at += site->Host().size();
      }
    }
    return body;
  };
  for (const Entry& e : entries) {
    std::optional<std::string> body = storage::ReadFileBytes(fixtures + "/" + e.file);
    if (!body) {
      std::fprintf(stderr, "tovi-demo-sites: missing fixture %s\n", e.file.c_str());
      return 1;
    }
    testsupport::Route route;
    route.contentType = ContentTypeFor(e.file);
    route.body =
        route.contentType == "text/html" ? pointAtDemo(std::move(*body)) : std::move(*body);
    route.gzipBody = e.flags.find("gzip") != std::string::npos;
    sites[e.key]->Serve(e.path, std::move(route));
  }
  const int routes = static_cast<int>(entries.size());

  const std::string caFile = testsupport::GetTestCertificates().caFile;
  // The keys the demo sets, with what they held before.
  struct Setting {
    std::string section, key, demoValue;
    std::optional<std::string> before;
  };
  std::vector<Setting> settings;
  std::set<std::string> addedSections;  // held no key before
  if (!settingsPath.empty()) {
    if (!QFileInfo::exists(QString::fromStdString(settingsPath))) {
      if (const storage::WriteResult made =
              storage::WriteIniValue(settingsPath, config::kSettingsFormat, config::kSkinSection,
                                     config::kSkinKey, config::kDefaultSkin);
          !made) {
        std::fprintf(stderr, "tovi-demo-sites: cannot write %s: %s\n", settingsPath.c_str(),
                     made.error.c_str());
        return 1;
      }
    }
    for (const auto& [key, site] : sites) {
      settings.push_back(
          {sources::kHostSection, keys.at(key).settingsKey, site->Host(), std::nullopt});
    }
    settings.push_back({"网络", "证书", caFile, std::nullopt});
    std::optional<storage::IniDocument> doc =
        storage::IniDocument::TryLoad(settingsPath, config::kSettingsFormat);
    if (!doc) {
      std::fprintf(stderr, "tovi-demo-sites: cannot read %s\n", settingsPath.c_str());
      return 1;
    }
    for (Setting& setting : settings) {
      if (doc->SectionValues(setting.section).empty()) addedSections.insert(setting.section);
      if (doc->HasKey(setting.section, setting.key)) {
        setting.before = doc->Value(setting.section, setting.key);
      }
      doc->SetValue(setting.section, setting.key, setting.demoValue);
    }
    if (!doc->Save(settingsPath)) {
      std::fprintf(stderr, "tovi-demo-sites: cannot write %s\n", settingsPath.c_str());
      return 1;
    }
  }

  for (const auto& [key, site] : sites)
    std::printf("%-10s %s\n", key.c_str(), site->Origin().c_str());
  std::printf("authority %s\n%d routes; ready\n", caFile.c_str(), routes);
  std::fflush(stdout);

  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  while (!stopRequested) std::this_thread::sleep_for(std::chrono::milliseconds(100));

  std::optional<storage::IniDocument> doc =
      settings.empty() ? std::nullopt
                       : storage::IniDocument::TryLoad(settingsPath, config::kSettingsFormat);
  if (doc) {
    for (const Setting& setting : settings) {
      if (doc->Value(setting.section, setting.key) != setting.demoValue) continue;
      if (setting.before) {
        doc->SetValue(setting.section, setting.key, *setting.before);
      } else {
        doc->RemoveKey(setting.section, setting.key);
      }
    }
    for (const std::string& section : addedSections) {
      if (doc->SectionValues(section).empty()) doc->RemoveSection(section);
    }
    if (const storage::WriteResult saved = doc->Save(settingsPath); !saved) {
      std::fprintf(stderr, "tovi-demo-sites: cannot write %s: %s\n", settingsPath.c_str(),
                   saved.error.c_str());
      return 1;
    }
  }
  return 0;
}
