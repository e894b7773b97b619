#include "cli/cli_options.h"

#include <charconv>
#include <map>

#include "sources/source_table.h"

namespace cli {
namespace {

bool IsHostKey(const std::string& key) {
  if (key == "hot") return true;
  int n = 0;
  auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), n);
  return ec == std::errc() && end == key.data() + key.size() && n >= 1 && n <= 10 && key[0] != '0';
}

}  // namespace

std::string HostSettingsKey(const std::string& key) {
  if (key == "hot" || key == sources::kHotListKey) return sources::kHotListKey;
  for (const sources::SourceRow& row : sources::AllSources()) {
    if (key == row.name || key == std::to_string(row.number)) return row.name;
  }
  return {};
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
         "  search SOURCE QUERY      search book source SOURCE (1 to 10, or all at once)\n"
         "                           for QUERY\n"
         "  chapters SOURCE BOOKLINK the chapters of a book: number, name, link\n"
         "  chapter SOURCE LINK [--opening]\n"
         "                           the text of one chapter, as the download (or, with\n"
         "                           --opening, the reader's first view) gets it\n"
         "  details SOURCE BOOKLINK [--name NAME] [--author AUTHOR]\n"
         "                           a book's details; NAME and AUTHOR stand for the\n"
         "                           search result's columns\n"
         "  download SOURCE BOOKLINK --name NAME --author AUTHOR [--threads N]\n"
         "           [--dir FOLDER] [--format txt|epub] [--fresh] [--merge | --no-merge]\n"
         "                           download every chapter and merge them into the book\n"
         "                           file (--no-merge keeps the chapter files)\n"
         "  hotlist                  the ranking of the hot list: number, name, type, link\n"
         "  hosts                    every source's host and whether it is set\n"
         "  hosts set KEY HOST[:PORT]\n"
         "                           set the host of book source KEY (1 to 10) or of the\n"
         "                           ranking service (KEY hot) in the settings file\n"
         "\n"
         "tovi-cli COMMAND --help describes a command with examples.\n"
         "exit status: 0 done (the messages the program would show are part of the\n"
         "result), 1 could not run (no answer, unreadable files), 2 wrong usage.\n";
}

std::string CommandHelp(const std::string& command) {
  static const std::map<std::string, std::string> kHelp = {
      {"fetch",
       "usage: tovi-cli fetch URL [--winhttp]\n"
       "\n"
       "Writes the body of URL to stdout exactly as it arrived, with the headers and\n"
       "agent the program sends. Exit status 1, the reason on stderr, when the answer\n"
       "did not arrive whole (what came is still written).\n"
       "\n"
       "  --winhttp   fetch the second way the program knows: its own default\n"
       "              headers, no cookie store\n"
       "\n"
       "examples:\n"
       "  tovi-cli fetch https://www.example.org/ > page.html\n"
       "  tovi-cli fetch --winhttp https://www.example.org/s?q=1\n"},
      {"search",
       "usage: tovi-cli search SOURCE QUERY\n"
       "       tovi-cli search all QUERY\n"
       "\n"
       "Searches book source SOURCE (1 to 10: the window's 书源一 to 书源十) for a\n"
       "book name or author, exactly as the window does. One line per result: number,\n"
       "name, author and link, TABs between; messages on stderr as \"title: text\".\n"
       "With --json: {\"rows\": [[number, name, author, link], ...], \"messages\": [...]}.\n"
       "\n"
       "all searches the ten sources at once (as long as the slowest one takes) and\n"
       "puts the source number first: source, number, name, author and link per\n"
       "line, sources in order 1 to 10; messages on stderr as \"source<TAB>title: text\".\n"
       "With --json: {\"rows\": [[source, number, name, author, link], ...],\n"
       "\"messages\": [{\"source\": ..., \"text\": ..., \"title\": ..., \"icon\": ...}, ...]}.\n"
       "A source that fails or does not answer loses only its own rows.\n"
       "\n"
       "examples:\n"
       "  tovi-cli search 2 星河\n"
       "  tovi-cli --json search 7 \"南山客\"\n"
       "  tovi-cli search all 星河\n"},
      {"chapters",
       "usage: tovi-cli chapters SOURCE BOOKLINK\n"
       "\n"
       "Lists the chapters of the book at BOOKLINK (a link from search) on source\n"
       "SOURCE: number, name and link per line. With --json also \"closed\": true when\n"
       "the chapter window would have closed itself.\n"
       "\n"
       "example:\n"
       "  tovi-cli chapters 1 https://books.example.org/book/1001/\n"},
      {"chapter",
       "usage: tovi-cli chapter SOURCE LINK [--opening]\n"
       "\n"
       "Writes the text of one chapter as the download gets it.\n"
       "\n"
       "  --opening   the reader's first view instead (every \"&nbsp;\" a space)\n"
       "\n"
       "example:\n"
       "  tovi-cli chapter 1 https://books.example.org/book/1001/1.html > 1.txt\n"},
      {"details",
       "usage: tovi-cli details SOURCE BOOKLINK [--name NAME] [--author AUTHOR]\n"
       "\n"
       "Shows a book's details: cover, author, title, updated, status, latest and\n"
       "description, one \"field: value\" line each.\n"
       "\n"
       "  --name NAME       the book name of the search result (some sources use it)\n"
       "  --author AUTHOR   its author, likewise\n"
       "\n"
       "example:\n"
       "  tovi-cli details 5 http://books.example.org/book/5001/ --name 星河长歌 --author "
       "南山客\n"},
      {"download",
       "usage: tovi-cli download SOURCE BOOKLINK --name NAME --author AUTHOR\n"
       "                         [--threads N] [--dir FOLDER] [--format txt|epub]\n"
       "                         [--fresh] [--merge | --no-merge]\n"
       "\n"
       "Lists the book's chapters and downloads them all, N at a time, one file per\n"
       "chapter, then merges them into \"NAME  AUTHOR.txt\" (or .epub). Chapters an\n"
       "earlier run of the same book left in the folder, unchanged, are kept and not\n"
       "fetched again. Progress goes to stderr: a bar on a terminal, \"当前进度：\"\n"
       "lines otherwise; the book's path to stdout.\n"
       "\n"
       "  --name NAME      the book's name (required: it names the files)\n"
       "  --author AUTHOR  its author (required, likewise)\n"
       "  --threads N      chapters fetched at once, 1 to 1000 (default 15)\n"
       "  --dir FOLDER     where the files go (default: the program's download folder)\n"
       "  --format FORMAT  the book file: txt (text) or epub (an EPUB 3 e-book with a\n"
       "                   table of contents and the cover); default: 格式 in section\n"
       "                   下载 of the settings file, txt unless set\n"
       "  --fresh          fetch every chapter anew, even those an earlier run kept\n"
       "  --merge          merge the chapters into the book file (the default)\n"
       "  --no-merge       keep the chapter files instead\n"
       "\n"
       "examples:\n"
       "  tovi-cli download 1 https://books.example.org/book/1001/ --name 星河长歌 \\\n"
       "      --author 南山客 --threads 30 --dir ~/小说\n"
       "  tovi-cli download 1 https://books.example.org/book/1001/ --name 星河长歌 \\\n"
       "      --author 南山客 --format epub\n"
       "  tovi-cli download 1 https://books.example.org/book/1001/ --name 星河长歌 \\\n"
       "      --author 南山客 --fresh\n"},
      {"hotlist",
       "usage: tovi-cli hotlist\n"
       "\n"
       "Prints the hot list's ranking as the window lists it: number, name, type and\n"
       "link per line. The ranking service's host is the setting 热门榜 of section\n"
       "主机, or --host hot=HOST[:PORT].\n"
       "\n"
       "example:\n"
       "  tovi-cli --json hotlist\n"},
      {"hosts",
       "usage: tovi-cli hosts\n"
       "       tovi-cli hosts set KEY HOST[:PORT]\n"
       "\n"
       "hosts lists the host of every book source and of the ranking service, one\n"
       "line each: the key of section 主机 in data.ini (书源一 to 书源十, 热门榜), the\n"
       "host, and \"set\", \"default\" or \"invalid\". A default source host is a\n"
       "reserved name that never answers: search that source once its host is set.\n"
       "An invalid one is no host name or address (a link, say): set it again.\n"
       "--host counts for this run. With --json:\n"
       "{\"hosts\": [{\"key\", \"host\", \"set\", \"valid\"}, ...]}.\n"
       "\n"
       "hosts set writes one into the settings file (--settings FILE, else the\n"
       "program's data.ini), which keeps its encoding, UTF-8 or GB18030; it prints\n"
       "the key, the host and the file.\n"
       "\n"
       "  KEY    a book source 1 to 10 (or 书源一 to 书源十), or hot (or 热门榜)\n"
       "  HOST   a host name (letters, digits, dots, hyphens) or an IPv4 address,\n"
       "         without http:// or a path; :PORT from 1 to 65535 when not the usual\n"
       "\n"
       "examples:\n"
       "  tovi-cli hosts\n"
       "  tovi-cli hosts set 3 books.example.org\n"
       "  tovi-cli hosts set 书源八 192.168.1.20:8443\n"
       "  tovi-cli --settings ~/data.ini hosts set hot ranking.example.org\n"},
  };
  const auto it = kHelp.find(command);
  return it == kHelp.end() ? std::string() : it->second;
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
    } else if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--host") {
      std::string value;
      if (!needValue(arg, value)) return result;
      size_t eq = value.find('=');
      std::string key = eq == std::string::npos ? value : value.substr(0, eq);
      std::string host = eq == std::string::npos ? std::string() : value.substr(eq + 1);
      if (!IsHostKey(key)) {
        result.error = "--host: unknown key '" + key +
                       "': use a source number 1 to 10, or hot for the ranking service "
                       "(--host 2=books.example.org)";
        return result;
      }
      if (const std::string problem = sources::HostSpecProblem(host); !problem.empty()) {
        result.error = "--host: " + problem + " (--host hot=www.example.org:8443)";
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
  if (options.command.empty() && !options.help) {
    result.error = "no command given: name one of the commands below";
    return result;
  }
  result.options = std::move(options);
  return result;
}

}  // namespace cli
