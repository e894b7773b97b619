/*
 * Holds tovi-cli's command table. Each entry gives a command's name, its argument forms with their
 * usage summaries, the help text, its options, examples and the function that runs it. The help
 * code builds the usage and each command's help from these entries, and the option parser checks a
 * command's arguments against its entry's options, so an option exists for a command only if it is
 * listed here. Lookup by name is a linear scan in the declared order, which is also the order the
 * usage lists the commands.
 */
#include "cli/cli_commands.h"

#include "cli/commands.h"

namespace cli {

// The table is a function-local static, built on the first call (thread-safe under C++ rules) and
// kept until exit, so the pointers FindCommand returns stay valid for the whole run.
const std::vector<CommandSpec>& Commands() {
  // Entries follow CommandSpec's field order: name, forms, description, options, examples, run. A
  // form whose summary is nullptr, like "all QUERY", stays out of the usage but still appears in
  // the command's help synopsis. A form with empty arguments gives a usage line of the bare
  // command name. An option whose fourth field is true, like download's --name and --author, loses
  // its brackets in the synopsis; ParseCommandArgs does not check that it was given. Each "\n" in
  // a summary or option help starts a new line, which the help code indents to that text's column.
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
  // Examples spanning lines end with a shell backslash and a newline; CommandHelp indents each
  // following line by two spaces on top of the four already written, so continuation lines start
  // at column six.
  return kCommands;
}

// Names are compared whole and case-sensitively, so a prefix such as "down" matches nothing; the
// first entry with the name wins.
const CommandSpec* FindCommand(std::string_view name) {
  for (const CommandSpec& command : Commands()) {
    if (name == command.name) return &command;
  }
  // nullptr for an unknown name; CommandHelp turns that into an empty help text.
  return nullptr;
}

}  // namespace cli
