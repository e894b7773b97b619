#include "cli/cli_options.h"

#include <charconv>

namespace cli {
namespace {

bool IsHostKey(const std::string& key) {
  if (key == "hot") return true;
  int n = 0;
  auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), n);
  return ec == std::errc() && end == key.data() + key.size() && n >= 1 && n <= 10 && key[0] != '0';
}

}  // namespace

bool IsValidHostSpec(const std::string& spec) {
  std::string host = spec;
  size_t colon = spec.rfind(':');
  if (colon != std::string::npos) {
    host = spec.substr(0, colon);
    std::string port = spec.substr(colon + 1);
    int n = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || n < 1 ||
        n > 65535) {
      return false;
    }
  }
  if (host.empty()) return false;
  for (char c : host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string UsageText() {
  return "usage: tovi-cli [--settings FILE] [--host KEY=HOST[:PORT]]... [--cacert FILE] [--json]\n"
         "                COMMAND ARGS...\n"
         "\n"
         "options:\n"
         "  --settings FILE          settings file to use (default: the program's data.ini)\n"
         "  --host KEY=HOST[:PORT]   host of book source KEY (1 to 10) or of the ranking\n"
         "                           service (KEY hot) for this run\n"
         "  --cacert FILE            extra PEM bundle of trusted certificate authorities\n"
         "  --json                   write results as JSON\n"
         "\n"
         "commands:\n"
         "  fetch URL [--winhttp]    write the body of URL to stdout, exactly as received\n"
         "  search SOURCE QUERY      search book source SOURCE (1 to 10) for QUERY\n"
         "  chapters SOURCE BOOKLINK the chapters of a book: number, name, link\n"
         "  chapter SOURCE LINK [--opening]\n"
         "                           the text of one chapter, as the download (or, with\n"
         "                           --opening, the reader's first view) gets it\n"
         "  details SOURCE BOOKLINK [--name NAME] [--author AUTHOR]\n"
         "                           a book's details; NAME and AUTHOR stand for the\n"
         "                           search result's columns\n"
         "  download SOURCE BOOKLINK --name NAME --author AUTHOR [--threads N]\n"
         "           [--dir FOLDER] [--merge | --no-merge]\n"
         "                           download every chapter and merge them into the book\n"
         "                           file (--no-merge keeps the chapter files)\n"
         "  hotlist                  the ranking of the hot list: number, name, type, link\n";
}

ParseResult ParseGlobalOptions(const std::vector<std::string>& argv) {
  ParseResult result;
  GlobalOptions options;
  size_t i = 0;
  auto needValue = [&](const std::string& name, std::string& out) {
    if (i + 1 >= argv.size()) {
      result.error = name + " needs a value";
      return false;
    }
    out = argv[++i];
    return true;
  };
  for (; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    if (arg == "--settings") {
      if (!needValue(arg, options.settingsPath)) return result;
    } else if (arg == "--cacert") {
      if (!needValue(arg, options.caCertFile)) return result;
    } else if (arg == "--json") {
      options.json = true;
    } else if (arg == "--host") {
      std::string value;
      if (!needValue(arg, value)) return result;
      size_t eq = value.find('=');
      std::string key = eq == std::string::npos ? value : value.substr(0, eq);
      std::string host = eq == std::string::npos ? std::string() : value.substr(eq + 1);
      if (!IsHostKey(key)) {
        result.error = "--host: unknown key '" + key + "' (use 1 to 10 or hot)";
        return result;
      }
      if (!IsValidHostSpec(host)) {
        result.error = "--host: '" + host + "' is not HOST or HOST:PORT";
        return result;
      }
      options.hosts[key] = host;
    } else if (arg.starts_with("--")) {
      result.error = "unknown option " + arg;
      return result;
    } else {
      options.command = arg;
      options.args.assign(argv.begin() + static_cast<std::ptrdiff_t>(i) + 1, argv.end());
      break;
    }
  }
  if (options.command.empty()) {
    result.error = "no command given";
    return result;
  }
  result.options = std::move(options);
  return result;
}

}  // namespace cli
