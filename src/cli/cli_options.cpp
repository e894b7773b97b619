#include "cli/cli_options.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "cli/commands.h"
#include "sources/rule_source.h"
#include "sources/source_table.h"

namespace cli {
namespace {

bool IsHostKey(const std::string& key) {
  if (key == "hot") return true;
  if (sources::IsRuleKey(key)) return true;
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

const std::vector<CommandSpec>& Commands() {
  static const std::vector<CommandSpec> kCommands = {
      {"fetch",
       {{"URL", "write the body of URL to stdout, exactly as received"}},
       "Writes the body of URL to stdout exactly as it arrived, with the headers and\n"
       "agent the program sends. Exit status 1, the reason on stderr, when the answer\n"
       "did not arrive whole (what came is still written).",
       {{"--winhttp", nullptr,
         "fetch the second way the program knows: its own default\nheaders, no cookie store"}},
       {"tovi-cli fetch https://www.example.org/ > page.html",
        "tovi-cli fetch --winhttp https://www.example.org/s?q=1"},
       RunFetch},
      {"search",
       {{"SOURCE QUERY",
         "search book source SOURCE (1 to 10, a rule source's\nkey, or all at once) for QUERY"},
        {"all QUERY", nullptr}},
       "Searches book source SOURCE (1 to 10: the window's 书源一 to 书源十; or the\n"
       "key of a rule source, see tovi-cli sources) for a book name or author,\n"
       "exactly as the window does. One line per result: number,\n"
       "name, author and link, TABs between; messages on stderr as \"title: text\".\n"
       "With --json: {\"rows\": [[number, name, author, link], ...], \"messages\": [...]}.\n"
       "\n"
       "all searches the ten sources and every rule source at once (as long as the\n"
       "slowest one takes) and puts the source first: source, number, name, author\n"
       "and link per line, sources in order 1 to 10, then the rule sources in the\n"
       "order of their files; the source is its number, or a rule source's key (a\n"
       "string in JSON); messages on stderr as \"source<TAB>title: text\".\n"
       "With --json: {\"rows\": [[source, number, name, author, link], ...],\n"
       "\"messages\": [{\"source\": ..., \"text\": ..., \"title\": ..., \"icon\": ...}, ...]}.\n"
       "A source that fails or does not answer loses only its own rows.",
       {},
       {"tovi-cli search 2 星河", "tovi-cli --json search 7 \"南山客\"",
        "tovi-cli search all 星河"},
       RunSearch},
      {"chapters",
       {{"SOURCE BOOKLINK", "the chapters of a book: number, name, link"}},
       "Lists the chapters of the book at BOOKLINK (a link from search) on source\n"
       "SOURCE (1 to 10, or a rule source's key): number, name and link per line. With --json also "
       "\"closed\": true when\n"
       "the chapter window would have closed itself.",
       {},
       {"tovi-cli chapters 1 https://books.example.org/book/1001/"},
       RunChapters},
      {"chapter",
       {{"SOURCE LINK",
         "the text of one chapter, as the download (or, with\n--opening, the reader's first "
         "view) gets it"}},
       "Writes the text of one chapter as the download gets it.",
       {{"--opening", nullptr, "the reader's first view instead (every \"&nbsp;\" a space)"}},
       {"tovi-cli chapter 1 https://books.example.org/book/1001/1.html > 1.txt"},
       RunChapter},
      {"details",
       {{"SOURCE BOOKLINK",
         "a book's details; NAME and AUTHOR stand for the\nsearch result's columns"}},
       "Shows a book's details: cover, author, title, updated, status, latest and\n"
       "description, one \"field: value\" line each.",
       {{"--name", "NAME", "the book name of the search result (some sources use it)"},
        {"--author", "AUTHOR", "its author, likewise"}},
       {"tovi-cli details 5 http://books.example.org/book/5001/ --name 星河长歌 --author 南山客"},
       RunDetails},
      {"download",
       {{"SOURCE BOOKLINK",
         "download every chapter and merge them into the book\nfile (--no-merge keeps the "
         "chapter files)"}},
       "Lists the book's chapters and downloads them all, N at a time, one file per\n"
       "chapter, then merges them into \"NAME  AUTHOR.txt\" (or .epub). Chapters an\n"
       "earlier run of the same book left in the folder, unchanged, are kept and not\n"
       "fetched again. Progress goes to stderr: a bar on a terminal, \"当前进度：\"\n"
       "lines otherwise; the book's path to stdout.",
       {{"--name", "NAME", "the book's name (required: it names the files)", true},
        {"--author", "AUTHOR", "its author (required, likewise)", true},
        {"--threads", "N", "chapters fetched at once, 1 to 1000 (default 15)"},
        {"--dir", "FOLDER", "where the files go (default: the program's download folder)"},
        {"--format", "txt|epub",
         "the book file: txt (text) or epub (an EPUB 3 e-book with a\ntable of contents and "
         "the cover); default: 格式 in section\n下载 of the settings file, txt unless set"},
        {"--convert", "s2t|t2s",
         "write the book in Traditional (s2t) or Simplified (t2s)\nChinese; the chapter files "
         "keep the site's text;\ndefault: 转换 in section 下载 of the settings file"},
        {"--fresh", nullptr, "fetch every chapter anew, even those an earlier run kept"},
        {"--merge", nullptr, "merge the chapters into the book file (the default)"},
        {"--no-merge", nullptr, "keep the chapter files instead"}},
       {"tovi-cli download 1 https://books.example.org/book/1001/ --name 星河长歌 \\\n"
        "    --author 南山客 --threads 30 --dir ~/小说",
        "tovi-cli download 1 https://books.example.org/book/1001/ --name 星河长歌 \\\n"
        "    --author 南山客 --format epub",
        "tovi-cli download 1 https://books.example.org/book/1001/ --name 星河长歌 \\\n"
        "    --author 南山客 --fresh",
        "tovi-cli download 1 https://books.example.org/book/1001/ --name 星河长歌 \\\n"
        "    --author 南山客 --convert s2t"},
       RunDownload},
      {"hotlist",
       {{"", "the ranking of the hot list: number, name, type, link"}},
       "Prints the hot list's ranking as the window lists it: number, name, type and\n"
       "link per line. The ranking service's host is the setting 热门榜 of section\n"
       "主机, or --host hot=HOST[:PORT].",
       {},
       {"tovi-cli --json hotlist"},
       RunHotList},
      {"hosts",
       {{"", "every source's host and whether it is set"},
        {"set KEY HOST[:PORT]",
         "set the host of book source KEY (1 to 10, or a rule\nsource's key) or of the ranking "
         "service (KEY hot)\nin the settings file"}},
       "hosts lists the host of every book source and of the ranking service, one\n"
       "line each: the key of section 主机 in data.ini (书源一 to 书源十, 热门榜, then\n"
       "each rule source's key), the host, and \"set\", \"default\" or \"invalid\".\n"
       "A default built-in source host is a reserved name that never answers: search\n"
       "that source once its host is set. A rule source's default host is the one\n"
       "its rule file names.\n"
       "An invalid one is no host name or address (a link, say): set it again.\n"
       "--host counts for this run. With --json:\n"
       "{\"hosts\": [{\"key\", \"host\", \"set\", \"valid\"}, ...]}.\n"
       "\n"
       "hosts set writes one into the settings file (--settings FILE, else the\n"
       "program's data.ini), which keeps its encoding, UTF-8 or GB18030; it prints\n"
       "the key, the host and the file.\n"
       "\n"
       "  KEY    a book source 1 to 10 (or 书源一 to 书源十), a rule source's key,\n"
       "         or hot (or 热门榜)\n"
       "  HOST   a host name (letters, digits, dots, hyphens) or an IPv4 address,\n"
       "         without http:// or a path; :PORT from 1 to 65535 when not the usual",
       {},
       {"tovi-cli hosts", "tovi-cli hosts set 3 books.example.org",
        "tovi-cli hosts set 书源八 192.168.1.20:8443",
        "tovi-cli --settings ~/data.ini hosts set hot ranking.example.org"},
       RunHosts},
      {"sources",
       {{"", "every book source: number or key, name, host, file"},
        {"check FILE [QUERY]",
         "check a rule file; with QUERY, try it on its site:\nsearch, chapter list, first "
         "chapter"}},
       "sources lists every book source, one line each: its number (1 to 10) or a\n"
       "rule source's key, its name, its host, \"set\" or \"default\" (whether\n"
       "section 主机 of data.ini or --host names its host) and the rule file (\"-\" for\n"
       "a built-in source). Rule sources are the *.json files in the folder sources\n"
       "beside the settings file; the ones that cannot be used are named on stderr.\n"
       "With --json: {\"sources\": [{\"source\", \"name\", \"host\", \"set\", \"file\"}, ...]}\n"
       "(\"file\" null for a built-in source).\n"
       "\n"
       "sources check reads FILE as a rule file and says what is wrong with it (exit\n"
       "1), else its key, name and host. Given QUERY it then searches the site for\n"
       "it, lists the first book's chapters and reads the first chapter, printing\n"
       "what each step found: a count and the first items. Exit 1 when a step finds\n"
       "nothing. The host is the file's, unless section 主机 or --host names another\n"
       "for its key. See docs/SOURCES.md for the format.",
       {},
       {"tovi-cli sources", "tovi-cli sources check ~/my-site.json",
        "tovi-cli --host my-site=127.0.0.1:8080 sources check ~/my-site.json 星河"},
       RunSources},
      {"shelf",
       {{"", "the books on the shelf"},
        {"remove ID", "take book ID off the shelf (its files stay)"},
        {"scan FOLDER", "put on the shelf the books whose index lies in\nFOLDER"}},
       "Every download puts its book on the shelf (library.db beside the settings\n"
       "file) or brings its row up to date. shelf lists the books, one line each: ID,\n"
       "name, author, source, chapters downloaded/in the list, new chapters found at\n"
       "the last check, and the book file (or its folder). With --json:\n"
       "{\"books\": [{\"id\", \"source\", \"link\", \"name\", \"author\", \"folder\",\n"
       "\"format\", \"book\", \"chapters\", \"downloaded\", \"failed\": [...], \"new\",\n"
       "\"checked\", \"read\": {\"chapter\", \"position\"} or null}]}.\n"
       "\n"
       "shelf remove ID takes a row off (the files stay). shelf scan FOLDER puts on\n"
       "the shelf every book whose chapter index (\"NAME  AUTHOR.ini\") lies in\n"
       "FOLDER: books downloaded before the shelf, or with --no-merge.",
       {},
       {"tovi-cli shelf", "tovi-cli --json shelf", "tovi-cli shelf remove 3",
        "tovi-cli shelf scan ~/小说"},
       RunShelf},
      {"update",
       {{"[ID ... | all]", "check the shelf's books for new chapters and\ndownload them"}},
       "Reads the chapter list of each book named (every book on the shelf with all\n"
       "or no ID) and counts the chapters its book does not hold. With --check that\n"
       "is all; otherwise the new chapters are downloaded and the book merged again in\n"
       "its format, the chapters it holds taken from it as they stand. A book whose\n"
       "file changed since it was merged has the changed chapters fetched again.\n"
       "Books on different hosts are updated at once, the books of one host one after\n"
       "another. One line per book on stdout: ID, name, new N, fetched N, failed N and\n"
       "the book; a book that could not be checked is named on stderr. With --json:\n"
       "{\"books\": [{\"id\", \"name\", \"new\", \"fetched\", \"failed\": [...], \"book\",\n"
       "\"error\"}]} (\"error\" null, or why the book could not be checked). Exit 0 when\n"
       "every book was checked, 1 when one could not be.",
       {{"--check", nullptr, "count the new chapters only"}},
       {"tovi-cli update", "tovi-cli update --check", "tovi-cli --json update 3 7"},
       RunUpdate},
  };
  return kCommands;
}

const CommandSpec* FindCommand(std::string_view name) {
  for (const CommandSpec& command : Commands()) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

std::string CommandArgs::Value(std::string_view option) const {
  const auto it = values.find(option);
  return it == values.end() ? std::string() : it->second;
}

std::string CommandArgs::LastOf(std::initializer_list<std::string_view> options) const {
  for (auto it = seen.rbegin(); it != seen.rend(); ++it) {
    if (std::find(options.begin(), options.end(), *it) != options.end()) return *it;
  }
  return {};
}

std::optional<CommandArgs> ParseCommandArgs(const CommandSpec& command,
                                            const std::vector<std::string>& args,
                                            std::string& error) {
  CommandArgs parsed;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || !arg.starts_with("--")) {
      parsed.positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    const auto option = std::find_if(command.options.begin(), command.options.end(),
                                     [&](const OptionSpec& o) { return arg == o.name; });
    if (option == command.options.end()) {
      error = std::string(command.name) + ": unknown option " + arg;
      return std::nullopt;
    }
    parsed.seen.push_back(arg);
    if (!option->value) {
      parsed.flags.insert(arg);
    } else if (i + 1 < args.size()) {
      parsed.values[arg] = args[++i];
    } else {
      error = std::string(command.name) + ": " + arg + " needs a value (" + option->value + ")";
      return std::nullopt;
    }
  }
  return parsed;
}

namespace {

constexpr std::size_t kLineWidth = 79;

// Characters in a UTF-8 text (its bytes that start one).
std::size_t Columns(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// `words` (separated by single spaces) as lines of at most kLineWidth,
// the first after `first`, the others after `indent` spaces.
std::string Wrap(const std::string& first, const std::vector<std::string>& words,
                 std::size_t indent) {
  std::string out = first;
  std::size_t column = first.size();
  bool lineEmpty = true;
  for (const std::string& word : words) {
    const std::size_t width = Columns(word);
    if (!lineEmpty && column + 1 + width > kLineWidth) {
      out += "\n" + std::string(indent, ' ');
      column = indent;
      lineEmpty = true;
    }
    if (!lineEmpty) {
      out += ' ';
      ++column;
    }
    out += word;
    column += width;
    lineEmpty = false;
  }
  return out;
}

// The words of a form's synopsis: its arguments, then (for the first form)
// each option, in brackets unless required.
std::vector<std::string> Synopsis(const CommandSpec& command, std::size_t form) {
  std::vector<std::string> words;
  for (std::string_view rest = command.forms[form].arguments; !rest.empty();) {
    const std::size_t space = rest.find(' ');
    words.emplace_back(rest.substr(0, space));
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
  }
  if (form > 0) return words;
  for (const OptionSpec& o : command.options) {
    const std::string word = std::string(o.name) + (o.value ? std::string(" ") + o.value : "");
    words.push_back(o.required ? word : "[" + word + "]");
  }
  return words;
}

// `text`'s lines, each after `indent` spaces but the first, which follows
// whatever stands before it.
std::string Indented(std::string_view text, std::size_t indent) {
  std::string out;
  for (const char c : text) {
    out += c;
    if (c == '\n') out += std::string(indent, ' ');
  }
  return out;
}

}  // namespace

std::string UsageText() {
  constexpr std::size_t kSummaryColumn = 27;
  std::string out =
      "usage: tovi-cli [--settings FILE] [--host KEY=HOST[:PORT]]... [--cacert FILE] [--json]\n"
      "                COMMAND ARGS...\n"
      "\n"
      "options:\n"
      "  --settings FILE          settings file to use (default: the program's data.ini)\n"
      "  --host KEY=HOST[:PORT]   host of book source KEY (1 to 10, or a rule source's\n"
      "                           key) or of the ranking service (KEY hot) for this run\n"
      "  --cacert FILE            extra PEM bundle of trusted certificate authorities\n"
      "  --json                   write results as JSON\n"
      "\n"
      "commands:\n";
  for (const CommandSpec& command : Commands()) {
    for (std::size_t f = 0; f < command.forms.size(); ++f) {
      if (!command.forms[f].summary) continue;
      const std::string head = std::string("  ") + command.name + " ";
      std::string line = Wrap(head, Synopsis(command, f), head.size());
      const std::size_t lastLine = line.rfind('\n') + 1;  // 0 when one line
      const std::size_t column = Columns(std::string_view(line).substr(lastLine));
      line += column < kSummaryColumn ? std::string(kSummaryColumn - column, ' ')
                                      : "\n" + std::string(kSummaryColumn, ' ');
      out += line + Indented(command.forms[f].summary, kSummaryColumn) + "\n";
    }
  }
  out +=
      "\n"
      "tovi-cli COMMAND --help describes a command with examples.\n"
      "exit status: 0 done (the messages the program would show are part of the\n"
      "result), 1 could not run (no answer, unreadable files), 2 wrong usage.\n";
  return out;
}

std::string CommandHelp(const std::string& name) {
  const CommandSpec* command = FindCommand(name);
  if (!command) return {};
  std::string out;
  for (std::size_t f = 0; f < command->forms.size(); ++f) {
    const std::string head =
        std::string(f == 0 ? "usage: " : "       ") + "tovi-cli " + command->name + " ";
    out += Wrap(head, Synopsis(*command, f), head.size()) + "\n";
  }
  out += "\n" + std::string(command->description) + "\n";
  if (!command->options.empty()) {
    std::size_t width = 0;
    for (const OptionSpec& o : command->options) {
      width = std::max(width, std::string_view(o.name).size() +
                                  (o.value ? 1 + std::string_view(o.value).size() : 0));
    }
    out += "\n";
    for (const OptionSpec& o : command->options) {
      std::string left = std::string("  ") + o.name + (o.value ? std::string(" ") + o.value : "");
      left.resize(width + 5, ' ');
      out += left + Indented(o.help, width + 5) + "\n";
    }
  }
  out += command->examples.size() == 1 ? "\nexample:\n" : "\nexamples:\n";
  for (const char* example : command->examples) out += "  " + Indented(example, 2) + "\n";
  return out;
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
                       "': use a source number 1 to 10, a rule source's key, or hot for the "
                       "ranking service "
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
