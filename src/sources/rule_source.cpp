/*
 * Turns one rule file's JSON text into a RuleSource, and loads a folder of such files.
 * ReadRuleSource parses the text, then walks the top object and each section object with its own
 * Reader. All Readers write into the one error string the caller owns, so the first fault anywhere
 * in the file is the one reported, while later fields are still read. A source is returned only
 * when that string is still empty at the end. LoadRuleSources lists the folder's *.json files and
 * sorts them, then size-checks and reads each one, passes its text to ReadRuleSource and keeps
 * only the first file that claims a given key.
 */
#include "sources/rule_source.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QStringList>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "text/text_ops.h"
#include "web/pattern_matcher.h"
#include "web/url.h"

namespace sources {
namespace {

// Reads one object of the rule file, recording the first fault with the
// place it was found.
class Reader {
 public:
  // `error` is held by reference and must outlive the Reader. Readers for the nested sections
  // share the top Reader's string, so a single message covers the whole file.
  Reader(const QJsonObject& object, std::string place, std::string& error)
      : object_(object), place_(std::move(place)), error_(error) {}

  bool Failed() const { return !error_.empty(); }

  // Keys other than these are refused: a misspelt field must not be
  // silently ignored.
  void Only(const QStringList& keys) {
    for (const QString& key : object_.keys()) {
      if (!keys.contains(key)) Fail(key.toStdString(), "is not a field of this object");
    }
  }

  // When the key is absent and optional, this gives nullopt with no fault. A value of another JSON
  // type is a fault whether the key is required or not. An empty string is returned as it is;
  // callers that refuse it check for that themselves.
  std::optional<std::string> Text(const char* key, bool required) {
    const QJsonValue value = object_.value(key);
    if (value.isUndefined()) {
      if (required) Fail(key, "is missing");
      return std::nullopt;
    }
    if (!value.isString()) {
      Fail(key, "must be a string");
      return std::nullopt;
    }
    return value.toString().toStdString();
  }

  std::optional<web::Selector> SelectorAt(const char* key, bool required) {
    const std::optional<std::string> text = Text(key, required);
    if (!text) return std::nullopt;
    std::string why;
    std::optional<web::Selector> selector = web::Selector::Compile(*text, why);
    if (!selector) Fail(key, why);
    return selector;
  }

  // A field of a row: its selector reads within the row it is given, never
  // the whole page from its root (which, for every row of a long list,
  // would cost the square of the page).
  std::optional<web::Selector> RowSelectorAt(const char* key) {
    std::optional<web::Selector> selector = SelectorAt(key, true);
    if (selector && selector->startsAtRoot()) {
      Fail(key, "starts at the page's root: within a row, start with . (xpath:.//a)");
      return std::nullopt;
    }
    return selector;
  }

  std::optional<QJsonObject> Object(const char* key, bool required) {
    const QJsonValue value = object_.value(key);
    if (value.isUndefined()) {
      if (required) Fail(key, "is missing");
      return std::nullopt;
    }
    if (!value.isObject()) {
      Fail(key, "must be an object");
      return std::nullopt;
    }
    return value.toObject();
  }

  std::optional<QJsonArray> Array(const char* key) {
    const QJsonValue value = object_.value(key);
    if (value.isUndefined()) return std::nullopt;
    if (!value.isArray()) {
      Fail(key, "must be a list");
      return std::nullopt;
    }
    return value.toArray();
  }

  // Keeps only the first message. For example, place "search." and key "rows" give "search.rows:
  // why", and any later Fail on any Reader sharing error_ does nothing.
  void Fail(const std::string& key, const std::string& why) {
    if (error_.empty()) error_ = place_ + key + ": " + why;
  }
  const std::string& place() const { return place_; }

 private:
  QJsonObject object_;
  std::string place_;  // "search." and so on; empty at the top
  std::string& error_;
};

// Accepts a bare name or name:port, splitting at the last colon. The port must be 1 to 65535, so
// "h:8080" passes while "h:", "h:0" and "h:70000" fail. The name may hold only letters, digits,
// dots and hyphens, so "a:b:80" fails because its name part is "a:b".
bool IsHost(std::string_view host) {
  if (host.empty() || host.size() > 255) return false;
  const std::size_t colon = host.rfind(':');
  std::string_view name = host;
  if (colon != std::string_view::npos) {
    const std::string_view port = host.substr(colon + 1);
    // The length and digit tests run before std::stoi, so stoi only ever sees one to five digits.
    if (port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) ||
        std::stoi(std::string(port)) < 1 || std::stoi(std::string(port)) > 65535) {
      return false;
    }
    name = host.substr(0, colon);
  }
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-';
  });
}

}  // namespace

bool IsRuleKey(std::string_view key) {
  if (key.empty() || key.size() > 32 || key == "all" || key == "hot") return false;
  if (key[0] < 'a' || key[0] > 'z') return false;
  return std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

std::optional<RuleSource> ReadRuleSource(std::string_view json, std::string& error) {
  // Cleared first because every Reader treats a non-empty string as "already failed". A message
  // left over from the caller would otherwise make a good file fail.
  error.clear();
  QJsonParseError parse;
  const QJsonDocument document =
      QJsonDocument::fromJson(QByteArray(json.data(), static_cast<qsizetype>(json.size())), &parse);
  if (parse.error != QJsonParseError::NoError) {
    error = "not JSON: " + parse.errorString().toStdString() + " at byte " +
            std::to_string(parse.offset);
    return std::nullopt;
  }
  if (!document.isObject()) {
    error = "not a JSON object";
    return std::nullopt;
  }
  RuleSource source;
  Reader top(document.object(), "", error);
  // Unknown top-level fields are checked before any value is read, so a misspelt key is the fault
  // reported ahead of any later one.
  top.Only({"key", "name", "host", "scheme", "charset", "search", "chapters", "text", "details"});
  // Each value is stored even when its check fails. No such value can escape, because any fault
  // makes the function return nullopt at the end.
  if (const auto key = top.Text("key", true)) {
    if (!IsRuleKey(*key))
      top.Fail("key", "must be a-z, 0-9 and -, start with a letter, at most 32, not all or hot");
    source.key = *key;
  }
  if (const auto name = top.Text("name", true)) {
    if (name->empty()) top.Fail("name", "is empty");
    source.name = *name;
  }
  if (const auto host = top.Text("host", true)) {
    if (!IsHost(*host)) top.Fail("host", "must be a host or host:port");
    source.host = *host;
  }
  // Scheme is read before the search section because the search path is tried against the scheme
  // and host. When scheme is absent, the default https stays.
  if (const auto scheme = top.Text("scheme", false)) {
    if (*scheme != "http" && *scheme != "https") top.Fail("scheme", "must be http or https");
    source.scheme = *scheme;
  }
  // Compared case-insensitively, so "GBK" is accepted. When charset is absent, kDeclared stays.
  if (const auto charset = top.Text("charset", false)) {
    const std::string lower = [&] {
      std::string l = *charset;
      for (char& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return l;
    }();
    if (lower == "utf-8")
      source.charset = RuleCharset::kUtf8;
    else if (lower == "gbk")
      source.charset = RuleCharset::kGbk;
    else if (lower == "gb18030")
      source.charset = RuleCharset::kGb18030;
    else if (lower == "big5")
      source.charset = RuleCharset::kBig5;
    else
      top.Fail("charset", "must be utf-8, gbk, gb18030 or big5");
  }

  if (const auto object = top.Object("search", true)) {
    Reader r(*object, "search.", error);
    r.Only({"path", "post", "rows", "name", "author", "link", "next"});
    if (const auto path = r.Text("path", true)) {
      if (path->find("{query}") == std::string::npos && !object->contains("post")) {
        r.Fail("path", "has no {query} (and there is no post body)");
      } else if (!web::ResolveLink(source.scheme + "://" + source.host + "/",
                                   text::ReplaceAll(*path, "{query}", "q"))) {
        r.Fail("path", "does not lead to an http or https address");
      }
      source.search.path = *path;
    }
    if (const auto post = r.Text("post", false)) {
      if (post->find("{query}") == std::string::npos) r.Fail("post", "has no {query}");
      source.search.post = *post;
    }
    // rows is read from the page's root, while the three fields below are read within each row.
    if (auto s = r.SelectorAt("rows", true)) source.search.rows = *s;
    if (auto s = r.RowSelectorAt("name")) source.search.name = *s;
    if (auto s = r.RowSelectorAt("author")) source.search.author = *s;
    if (auto s = r.RowSelectorAt("link")) source.search.link = *s;
    source.search.next = r.SelectorAt("next", false);
  }
  if (const auto object = top.Object("chapters", true)) {
    Reader r(*object, "chapters.", error);
    r.Only({"path", "rows", "name", "link", "next"});
    if (const auto path = r.Text("path", false)) {
      if (path->find("{link}") == std::string::npos) r.Fail("path", "has no {link}");
      source.chapters.path = *path;
    }
    if (auto s = r.SelectorAt("rows", true)) source.chapters.rows = *s;
    if (auto s = r.RowSelectorAt("name")) source.chapters.name = *s;
    if (auto s = r.RowSelectorAt("link")) source.chapters.link = *s;
    source.chapters.next = r.SelectorAt("next", false);
  }
  if (const auto object = top.Object("text", true)) {
    Reader r(*object, "text.", error);
    r.Only({"content", "next", "remove"});
    if (auto s = r.SelectorAt("content", true)) source.text.content = *s;
    source.text.next = r.SelectorAt("next", false);
    if (const auto remove = r.Array("remove")) {
      for (const QJsonValue& each : *remove) {
        // A fresh matcher is used for each entry, and matching it against an empty subject serves
        // only to compile the pattern. A bad entry stops nothing, so every later entry is still
        // checked, but only the first fault is kept.
        web::PatternMatcher matcher;
        if (!each.isString()) {
          r.Fail("remove", "must be a list of patterns");
        } else if (!matcher.Match(each.toString().toStdString(), "")) {
          r.Fail("remove", "the pattern " + each.toString().toStdString() + " does not compile");
        } else {
          source.text.remove.push_back(each.toString().toStdString());
        }
      }
    }
  }
  if (const auto object = top.Object("details", false)) {
    Reader r(*object, "details.", error);
    r.Only({"cover", "author", "status", "intro"});
    // details is set whenever the object is present, even when none of its four selectors is
    // given.
    RuleSource::Details details;
    details.cover = r.SelectorAt("cover", false);
    details.author = r.SelectorAt("author", false);
    details.status = r.SelectorAt("status", false);
    details.intro = r.SelectorAt("intro", false);
    source.details = details;
  }
  if (!error.empty()) return std::nullopt;
  return source;
}

RuleSourceSet LoadRuleSources(const std::string& folder) {
  namespace fs = std::filesystem;
  // 1 << 20 is 1,048,576 bytes, the 1 MiB named in the message below.
  constexpr std::uintmax_t kMaxRuleFile = 1 << 20;
  RuleSourceSet set;
  std::error_code failed;
  std::vector<fs::path> files;
  // A folder that cannot be opened sets `failed` and ends the loop with no files. The result is
  // then an empty set with no problems listed.
  for (fs::directory_iterator it(fs::path(folder), failed), end; !failed && it != end;
       it.increment(failed)) {
    const fs::path& path = it->path();
    if (path.extension() == ".json" && it->is_regular_file(failed)) files.push_back(path);
  }
  // Sorting fixes which file keeps a key that two files claim: the one whose path sorts first
  // keeps it, and the other is refused.
  std::sort(files.begin(), files.end());
  for (const fs::path& path : files) {
    const std::string name = path.filename().string();
    const std::uintmax_t size = fs::file_size(path, failed);
    if (failed || size > kMaxRuleFile) {
      set.problems.push_back(name + ": " + (failed ? "cannot be read" : "larger than 1 MiB"));
      continue;
    }
    std::ifstream in(path, std::ios::binary);
    const std::string json{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Reading to the end sets eofbit along with failbit, which is normal here. A stream that
    // failed without reaching its end, such as a file that would not open, counts as unreadable.
    if (!in && !in.eof()) {
      set.problems.push_back(name + ": cannot be read");
      continue;
    }
    std::string error;
    std::optional<RuleSource> source = ReadRuleSource(json, error);
    if (!source) {
      set.problems.push_back(name + ": " + error);
      continue;
    }
    const bool taken = std::any_of(set.sources.begin(), set.sources.end(),
                                   [&](const RuleSource& s) { return s.key == source->key; });
    if (taken) {
      set.problems.push_back(name + ": key: " + source->key + " is another file's already");
      continue;
    }
    source->file = path.string();
    set.sources.push_back(std::move(*source));
  }
  return set;
}

}  // namespace sources
