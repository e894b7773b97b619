// tovi-cli update [ID ... | all] [--check]: the shelf's books checked for
// new chapters and, without --check, brought up to date: the new chapters
// fetched, the chapters the book holds taken from it as they stand, and the
// book merged again in its format.

#include <QFileInfo>
#include <algorithm>
#include <charconv>
#include <iostream>

#include "cli/book_download.h"
#include "cli/commands.h"
#include "cli/output.h"
#include "library/shelf_update.h"

namespace cli {
namespace {

Json UnlistedJson(const std::vector<download::UnlistedChapter>& unlisted) {
  Json list = Json::Array();
  for (const download::UnlistedChapter& c : unlisted) {
    list.Push(Json::Object().Add("number", c.held).Add("name", c.name));
  }
  return list;
}

// The books ARGS name: every one for none or "all"; nothing with `error`
// (a usage error) for an argument that is no ID.
std::optional<std::vector<std::int64_t>> ReadIds(const std::vector<std::string>& args,
                                                 std::string& error) {
  std::vector<std::int64_t> ids;
  if (args.empty() || (args.size() == 1 && args[0] == "all")) return ids;
  for (const std::string& arg : args) {
    std::int64_t id = 0;
    const auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), id);
    if (ec != std::errc() || end != arg.data() + arg.size() || id < 1) {
      error = "update: takes the IDs of books on the shelf, or all, not '" + arg + "'";
      return std::nullopt;
    }
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
  return ids;
}

// Each book's update, as JSON or a line each (its problems on stderr);
// true when every book could be checked.
bool PrintUpdates(const GlobalOptions& options, const std::vector<library::BookUpdate>& done) {
  bool allChecked = true;
  Json list = Json::Array();
  for (const library::BookUpdate& u : done) {
    allChecked = allChecked && u.error.empty();
    if (options.json) {
      Json failed = Json::Array();
      for (int k : u.failed) failed.Push(k);
      list.Push(Json::Object()
                    .Add("id", static_cast<long long>(u.id))
                    .Add("name", u.name)
                    .Add("new", u.fresh)
                    .Add("fetched", u.fetched)
                    .Add("failed", failed)
                    .Add("suspect", SuspectsJson(u.download))
                    .Add("unlisted", UnlistedJson(u.unlisted))
                    .Add("book", u.book.empty() ? Json() : Json(u.book))
                    .Add("error", u.error.empty() ? Json() : Json(u.error)));
    } else if (u.error.empty()) {
      const std::string prefix = "update: book " + std::to_string(u.id) + " " + u.name + ": ";
      PrintSuspects(u.download, prefix);
      for (const download::UnlistedChapter& c : u.unlisted) {
        std::cerr << "tovi-cli: " << Visible(prefix) << "chapter " << c.held << " "
                  << Visible(c.name) << ": no longer in the site's list, kept in the book\n";
      }
      PrintFields({std::to_string(u.id), u.name, "new " + std::to_string(u.fresh),
                   "fetched " + std::to_string(u.fetched),
                   "failed " + std::to_string(u.failed.size()), u.book});
    } else {
      std::cerr << "tovi-cli: update: book " << u.id
                << (u.name.empty() ? "" : " " + Visible(u.name)) << ": " << Visible(u.error)
                << "\n";
    }
  }
  if (options.json) PrintJson(Json::Object().Add("books", list));
  std::fflush(stdout);
  return allChecked;
}

}  // namespace

int RunUpdate(const GlobalOptions& options, const CommandArgs& args) {
  std::string error;
  const std::optional<std::vector<std::int64_t>> ids = ReadIds(args.positional, error);
  if (!ids) return UsageError(error);
  const bool checkOnly = args.Has("--check");
  const Environment env = MakeEnvironment(options);
  const std::string& path = env.shelfPath;

  std::optional<std::vector<shelf::ShelfBook>> read =
      ReadShelf(path, "update: cannot read the shelf");
  if (!read) return kExitFailed;
  std::vector<shelf::ShelfBook> books = std::move(*read);
  if (!ids->empty()) {
    std::vector<shelf::ShelfBook> named;
    for (std::int64_t id : *ids) {
      const auto it = std::find_if(books.begin(), books.end(),
                                   [id](const shelf::ShelfBook& b) { return b.id == id; });
      if (it != books.end()) named.push_back(*it);
    }
    books = std::move(named);
  }

  std::vector<library::BookUpdate> done = library::UpdateShelfBooks(env, books, checkOnly);
  // IDs not on the shelf come after, in the order named.
  for (std::int64_t id : *ids) {
    if (std::none_of(books.begin(), books.end(),
                     [id](const shelf::ShelfBook& b) { return b.id == id; })) {
      done.push_back({.id = id, .error = "no book " + std::to_string(id) + " on the shelf"});
    }
  }
  return PrintUpdates(options, done) ? kExitOk : kExitFailed;
}

}  // namespace cli
