// tovi-cli sources [check FILE [QUERY]]: every book source, and a rule
// file tried on its site, step by step, as its author needs it.

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/output.h"
#include "sources/book_source.h"
#include "sources/rule_pages.h"
#include "storage/file_io.h"
#include "text/text_ops.h"
#include "web/page_fetcher.h"

namespace cli {
namespace {

// Each step keeps at most this many items for display, however many it found.
constexpr std::size_t kShownItems = 3;  // first items a check step shows

int ListSources(const GlobalOptions& options) {
  // Built-in sources come first, in AllSources order, then rule sources in the order env.rules
  // lists them.
  const Environment env = MakeEnvironment(options);
  struct Entry {
    sources::SourceId id;
    std::string name, host;
    bool set;
    std::string file;
  };
  std::vector<Entry> entries;
  for (const sources::SourceRow& row : sources::AllSources()) {
    // "set" means the settings file gives a host for this source. A built-in source has an empty
    // file, which becomes null in JSON and "-" in plain output.
    entries.push_back({row.number, row.name, env.hosts.Host(row), env.hosts.IsSet(row), {}});
  }
  for (const sources::RuleSource& rule : env.rules.sources) {
    entries.push_back({sources::SourceId::Rule(rule.key), rule.name,
                       sources::RuleHost(env.hosts, rule), env.hosts.rules.contains(rule.key),
                       rule.file});
  }
  if (options.json) {
    Json list = Json::Array();
    for (const Entry& e : entries) {
      list.Push(Json::Object()
                    .Add("source", SourceJson(e.id))
                    .Add("name", e.name)
                    .Add("host", e.host)
                    .Add("set", e.set)
                    .Add("file", e.file.empty() ? Json() : Json(e.file)));
    }
    PrintJson(Json::Object().Add("sources", list));
    return kExitOk;
  }
  for (const Entry& e : entries) {
    PrintFields(
        {e.id.Text(), e.name, e.host, e.set ? "set" : "default", e.file.empty() ? "-" : e.file});
  }
  return kExitOk;
}

// One step of a check: what it found, as lines for people or an object.
struct Step {
  // Always one of the literals "search", "chapters" or "text"; it is used both as the printed
  // label and as the JSON key.
  const char* name;
  // The total number of items the step found, not just the kShownItems kept in `first`.
  std::size_t count = 0;
  std::vector<std::vector<std::string>> first;  // the first items, field by field
  // False when its pages ended before their last (one failed, a bound),
  // with why.
  bool complete = true;
  std::string why;
};

// Prints a header such as "search: 12" or "search: 12 (incomplete)", then each shown item as a TAB
// record with two spaces before its first field. Each item is taken by value, so the indent never
// reaches the Step. front() needs at least one field, and every item built in TryRuleSource has
// one.
void PrintStep(const Step& step) {
  PrintLine(std::string(step.name) + ": " + std::to_string(step.count) +
            (step.complete ? "" : " (incomplete)"));
  for (std::vector<std::string> item : step.first) {
    item.front().insert(0, "  ");
    PrintFields(item);
  }
}

// Each item is joined with TABs into one string: {"3", "Name", "Author", "link"} becomes
// "3\tName\tAuthor\tlink". The "why" text is not part of the object.
Json StepJson(const Step& step) {
  Json first = Json::Array();
  for (const std::vector<std::string>& item : step.first) {
    std::string joined;
    for (const std::string& field : item) joined += (joined.empty() ? "" : "\t") + field;
    first.Push(joined);
  }
  return Json::Object()
      .Add("count", static_cast<long long>(step.count))
      .Add("first", first)
      .Add("complete", step.complete);
}

// The message of an outcome that says why it is incomplete.
std::string FirstMessage(const common::Messages& messages) {
  // An outcome with no messages gives an empty reason.
  return messages.empty() ? std::string() : messages.front().text;
}

// Tries `rule` on its site with `query`: the search, the first book's
// chapter list and its first chapter, each a step, up to the first that
// finds nothing or is incomplete.
std::vector<Step> TryRuleSource(const Environment& env, const sources::RuleSource& rule,
                                const std::string& host, const std::string& query) {
  // The same fetcher and context serve all three steps in turn.
  web::PageFetcher fetcher(env.network);
  const sources::RuleContext context{fetcher, rule, host};
  std::vector<Step> steps;

  const sources::SearchOutcome found = sources::RunRuleSearch(context, query);
  Step& search = steps.emplace_back(Step{"search"});
  search.count = found.rows.size();
  search.complete = found.complete;
  if (!found.complete) search.why = FirstMessage(found.messages);
  for (std::size_t i = 0; i < found.rows.size() && i < kShownItems; ++i) {
    const sources::SearchResultRow& row = found.rows[i];
    search.first.push_back({row.number, row.name, row.author, row.link});
  }
  // The chapter step needs a book link from a whole search, so an empty or incomplete search ends
  // the check after one step.
  if (found.rows.empty() || !found.complete) return steps;

  // Only the first search row's book is tried.
  const sources::ChapterListOutcome list =
      sources::RunRuleChapterList(context, found.rows.front().link);
  Step& chapters = steps.emplace_back(Step{"chapters"});
  chapters.count = list.rows.size();
  chapters.complete = list.complete;
  if (!list.complete) chapters.why = FirstMessage(list.messages);
  for (std::size_t i = 0; i < list.rows.size() && i < kShownItems; ++i) {
    const sources::ChapterRow& row = list.rows[i];
    chapters.first.push_back({row.number, row.name, row.link});
  }
  if (list.rows.empty() || !list.complete) return steps;

  const sources::ChapterText chapter = sources::RunRuleChapterText(context, list.rows.front().link);
  // Counted in lines: a chapter's text is its lines.
  const std::vector<std::string> lines =
      chapter.text.empty() ? std::vector<std::string>() : text::Split(chapter.text, "\r\n");
  Step& textStep = steps.emplace_back(Step{"text"});
  textStep.count = lines.size();
  // Whether the text step is complete depends only on `answered`; its reason carries the HTTP
  // status.
  textStep.complete = chapter.answered;
  if (!chapter.answered) {
    textStep.why = "the chapter's pages could not all be read (HTTP status " +
                   std::to_string(chapter.httpStatus) + ")";
  }
  for (std::size_t i = 0; i < lines.size() && i < kShownItems; ++i) {
    textStep.first.push_back({lines[i]});
  }
  return steps;
}

// The steps tried, as the report's "steps" (JSON) or a block each, and the
// exit status: kExitOk when every step found something whole.
int ReportSteps(const GlobalOptions& options, const std::vector<Step>& steps, Json& report) {
  Json stepsJson = Json::Object();
  for (const Step& step : steps) {
    if (!options.json) PrintStep(step);
    // Keys are added in step order, so "search", then "chapters", then "text", as far as the check
    // got.
    stepsJson.Add(step.name, StepJson(step));
  }
  const auto incomplete =
      std::find_if(steps.begin(), steps.end(), [](const Step& step) { return !step.complete; });
  // The check only passes when all three steps ran, none was incomplete, and the text step found
  // lines. If search found 5 and chapters found 0, only two steps ran, so the check fails with
  // "chapters found nothing".
  const bool ok = steps.size() == 3 && steps.back().count > 0 && incomplete == steps.end();
  if (options.json) {
    PrintJson(report.Add("steps", stepsJson).Add("ok", ok));
  } else if (incomplete != steps.end()) {
    std::cerr << "tovi-cli: sources: " << incomplete->name
              << " was incomplete: " << Visible(incomplete->why) << "\n";
  } else if (!ok) {
    std::cerr << "tovi-cli: sources: " << steps.back().name << " found nothing\n";
  }
  std::fflush(stdout);
  return ok ? kExitOk : kExitFailed;
}

int CheckRuleFile(const GlobalOptions& options, const std::vector<std::string>& args) {
  // args[0] is "check", args[1] is FILE and args[2] is an optional QUERY.
  if (args.size() < 2 || args.size() > 3) {
    return UsageError("sources: check needs FILE and, to try it on its site, QUERY");
  }
  const std::string& path = args[1];
  const std::optional<std::string> json = storage::ReadFileBytes(path);
  if (!json) {
    // Failing to read the file always goes to stderr, even in JSON mode.
    std::cerr << "tovi-cli: sources: cannot read " << Visible(path) << "\n";
    return kExitFailed;
  }
  std::string error;
  const std::optional<sources::RuleSource> rule = sources::ReadRuleSource(*json, error);
  if (!rule) {
    // In JSON mode a parse error becomes {"file", "error"}, without key, name or host.
    if (options.json) {
      PrintJson(Json::Object().Add("file", path).Add("error", error));
    } else {
      std::cerr << "tovi-cli: sources: " << Visible(path) << ": " << Visible(error) << "\n";
    }
    return kExitFailed;
  }
  const Environment env = MakeEnvironment(options);
  const std::string host = sources::RuleHost(env.hosts, *rule);
  // "error" starts as null, so a report on a parsed file has the same leading keys as one on a
  // file that failed to parse.
  Json report = Json::Object()
                    .Add("file", path)
                    .Add("error", Json())
                    .Add("key", rule->key)
                    .Add("name", rule->name)
                    .Add("host", host);
  if (!options.json) {
    PrintLine("file: " + path);
    PrintFields({"key: " + rule->key, "name: " + rule->name, "host: " + host});
  }
  // Without a QUERY, only the file's key, name and host are shown, and the check succeeds.
  if (args.size() < 3) {
    if (options.json) PrintJson(report);
    return kExitOk;
  }

  const std::vector<Step> steps = TryRuleSource(env, *rule, host, args[2]);
  return ReportSteps(options, steps, report);
}

}  // namespace

int RunSources(const GlobalOptions& options, const CommandArgs& args) {
  const std::vector<std::string>& positional = args.positional;
  // With no subcommand the sources are listed; anything other than "check" is a usage error.
  if (positional.empty()) return ListSources(options);
  if (positional[0] == "check") return CheckRuleFile(options, positional);
  return UsageError("sources: unknown subcommand '" + positional[0] +
                    "': sources lists the sources, sources check FILE [QUERY] checks a rule file");
}

}  // namespace cli
