/*
 * Builds the usage text and each command's help from the command table. Synopsis turns a form into
 * words, Wrap lays them out in lines of at most 79 columns, and Indented carries the table's
 * multi-line strings to the right column. Widths are counted in UTF-8 code points, one column
 * each. The usage aligns summaries at a fixed column, while a command's help aligns option help
 * just past its longest option.
 */
#include "cli/cli_help.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "cli/cli_commands.h"

namespace cli {
namespace {

constexpr std::size_t kLineWidth = 79;

// Characters in a UTF-8 text (its bytes that start one).
std::size_t Columns(std::string_view text) {
  // A byte counts unless it is a UTF-8 continuation byte (10xxxxxx), so "星河" (six bytes) counts 2
  // and "--name" counts 6.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// `words` (separated by single spaces) as lines of at most kLineWidth,
// the first after `first`, the others after `indent` spaces.
std::string Wrap(const std::string& first, const std::vector<std::string>& words,
                 std::size_t indent) {
  std::string out = first;
  // The head is measured in bytes; the heads built here are ASCII, so bytes and columns agree.
  std::size_t column = first.size();
  bool lineEmpty = true;
  for (const std::string& word : words) {
    const std::size_t width = Columns(word);
    // A line holding no word yet never breaks, so an overlong word stands alone rather than being
    // split. Example: at column 75 a 6-column word needs 75+1+6=82 > 79, so it starts a new line
    // at the indent.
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
  // Splits on single spaces. The empty arguments of forms like hotlist's yield no words, and two
  // spaces in a row would yield an empty word.
  for (std::string_view rest = command.forms[form].arguments; !rest.empty();) {
    const std::size_t space = rest.find(' ');
    words.emplace_back(rest.substr(0, space));
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
  }
  // Only the first form carries the options, as CommandSpec's field comment says.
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
      // Without a newline, rfind gives npos and npos+1 wraps to 0, so the whole line is measured.
      const std::size_t lastLine = line.rfind('\n') + 1;  // 0 when one line
      const std::size_t column = Columns(std::string_view(line).substr(lastLine));
      // Example: hotlist's form has no words, so the line is "  hotlist " (10 columns) padded with
      // 17 spaces to 27. A synopsis reaching column 27 or beyond gets its summary on a new line
      // indented by 27 spaces.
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
    // Later forms start with seven spaces, the width of "usage: ", so all the synopses line up.
    const std::string head =
        std::string(f == 0 ? "usage: " : "       ") + "tovi-cli " + command->name + " ";
    out += Wrap(head, Synopsis(*command, f), head.size()) + "\n";
  }
  out += "\n" + std::string(command->description) + "\n";
  if (!command->options.empty()) {
    std::size_t width = 0;
    // width is the longest "name value". Adding 5 leaves two spaces before the name and at least
    // three after it. For download the longest is "--convert s2t|t2s" (17), so its help starts at
    // column 22.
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
  // The heading is singular for exactly one example; with none, "examples:" still prints with
  // nothing under it.
  out += command->examples.size() == 1 ? "\nexample:\n" : "\nexamples:\n";
  for (const char* example : command->examples) out += "  " + Indented(example, 2) + "\n";
  return out;
}

}  // namespace cli
