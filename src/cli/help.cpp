// Help texts of every command, and the screening of options that runs before a
// command touches a file, a database or a port.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "imp/imp.h"
#include "util/version.h"

namespace qv::cli {

namespace {

// One option as the usage line, the help page and the screening see it. A non-empty value means
// that the option takes an argument, so screening skips the word after it; an empty one makes it a
// switch.
struct Option {
  std::string name;                   // without the leading "--"
  std::string value;                  // placeholder shown in the usage line; "" for a switch
  std::vector<std::string> accepted;  // empty: any value
  std::string text;
  // Only drops the brackets in the usage line and adds "(required)" on the help page. Screening
  // does not test it, so a command has to check for its own missing options, as cmdPack does.
  bool required = false;
};

// One row per command word. Rows are listed by the overview in table order, with the first
// sentence of the summary; the command's own help page shows the whole summary.
struct Command {
  std::string word;
  std::string positional;  // shown after the word, e.g. "KIND DIR"
  std::string summary;
  std::vector<Option> options;
  // When false, a command such as version still answers --help, but its other arguments go
  // unchecked.
  bool screened = true;  // unknown options are refused
};

// "a, b or c" of the import command's own kinds, so a new kind is named here too.
std::string kindList() {
  const auto& kinds = imp::Kinds();
  std::string s;
  // The first item is tested before the last, so a single kind gets no " or " in front of it.
  for (size_t i = 0; i < kinds.size(); ++i)
    s += (i == 0 ? "" : i + 1 == kinds.size() ? " or " : ", ") + kinds[i];
  return s;
}

const Option kDB{"db", "PATH", {}, "database file (default quarvel.db; created when absent)"};
const Option kCompany{"company", "NAME", {}, "client company (created when new)"};

const std::vector<Command>& commands() {
  // Built once, on the first call, and not changed afterwards, so pointers into it stay valid. The
  // words have to match those of the table in run: a command with no row here is neither listed by
  // help nor screened, and a row without an entry there is advertised but unknown.
  static const std::vector<Command> table = {
      {"demo",
       "",
       "Creates the company \"Demo Co\" with invoices, payments, bank and GL lines, receipts and "
       "AR invoices, "
       "and audits it. Refuses when the company already exists.",
       {kDB}},
      {"companies",
       "",
       "Lists the company names of the database, one per line; or deletes one company with all its "
       "records, "
       "imports, profiles, audit runs, findings and its decision trail.",
       {kDB,
        {"delete", "NAME", {}, "the company to delete"},
        {"confirm", "NAME", {}, "the same name typed again, to confirm the deletion"}}},
      {"import",
       "",
       "Imports one CSV or XLSX export for the company. Its columns are mapped by --map, by "
       "--profile, by a "
       "saved profile with the same header row, or by their header names; the good rows are "
       "stored.",
       {{"company", "NAME", {}, "client company, created when new", true},
        {"kind", "KIND", {}, kindList(), true},
        {"file", "PATH", {}, "the .csv or .xlsx export", true},
        {"preset",
         "PRESET",
         {"generic", "quickbooks", "xero"},
         "header layout to recognise (default generic)"},
        {"amount-unit",
         "UNIT",
         {"dollars", "cents"},
         "how amounts are written (default cents when the amount header says so, else dollars)"},
        {"date-order",
         "ORDER",
         {"dmy", "mdy"},
         "how slash dates read: day or month first (default: found from the file)"},
        {"delimiter",
         "SEP",
         {"comma", "semicolon", "tab", "pipe"},
         "a CSV file's field separator (default: found from the first lines)"},
        {"header-row",
         "N",
         {},
         "the row number of the header (default: found among the first 20 rows)"},
        {"sheet",
         "NAME|N",
         {},
         "a workbook's tab by name or position from 1 (default the first tab)"},
        {"map", "SPEC", {}, "columns by number from 1, e.g. vendor=2,invoice_no=3,date=1,amount=4"},
        {"profile", "NAME", {}, "use a saved mapping profile"},
        {"save-profile", "NAME", {}, "save the mapping used under this name"},
        {"undo",
         "ID",
         {},
         "instead of importing, remove the records still belonging to import ID (see qv imports) "
         "and put back those it replaced; the import stays listed as undone, findings and "
         "decisions are kept"},
        kDB}},
      {"imports", "", "Lists the company's import batches, newest first.", {kCompany, kDB}},
      {"profiles", "", "Lists the company's saved mapping profiles.", {kCompany, kDB}},
      {"auditdb",
       "",
       "Runs the duplicate audits on the company's stored records and prints the counts.",
       {kCompany,
        kDB,
        {"save", "", {}, "store the run and its findings for review, as the web audit does"}}},
      {"recon",
       "",
       "Reconciles the company's AP subledger against its GL control lines and bank statement.",
       {kCompany, kDB}},
      {"cashapp",
       "",
       "Applies the company's customer receipts to its open AR invoices.",
       {kCompany, kDB}},
      {"report",
       "",
       "Writes one report of the company as a PDF or XLSX file.",
       {kCompany,
        {"type", "TYPE", {"findings", "recon", "cashapp"}, "which report (default findings)"},
        {"format", "FORMAT", {"pdf", "xlsx"}, "file format (default pdf)"},
        {"out", "PATH", {}, "file to write (default quarvel-TYPE-report.FORMAT)"},
        kDB}},
      {"pack",
       "",
       "Writes the evidence pack of one audit run as a ZIP file: the manifest (program, rules, "
       "import "
       "batches, record counts and the SHA-256 of every file), the findings, their member records, "
       "the "
       "decision trail, the three reports as PDF and XLSX, and every record the run saw.",
       {{"company", "NAME", {}, "client company", true},
        {"run", "ID", {}, "audit run number (default the latest)"},
        {"out", "FILE.zip", {}, "file to write", true},
        kDB}},
      {"verify-pack",
       "FILE.zip",
       "Checks an evidence pack: every hash and count of its manifest, and the audit of its "
       "records "
       "against its findings with this program's rules. Exit status 0 only when both hold.",
       {}},
      {"serve",
       "",
       "Serves the browser workbench on the address until stopped.",
       {kDB,
        {"addr", "HOST:PORT", {}, "listening address (default 127.0.0.1:8765)"},
        {"log-level",
         "LEVEL",
         {"info", "debug"},
         "debug also writes the time each audit spent loading, auditing and saving to standard "
         "error "
         "(default info)"}}},
      {"gen",
       "KIND DIR",
       "Writes a synthetic corpus to DIR. KIND is big, clean, or any other word for a mixed corpus "
       "with "
       "planted duplicates.",
       {}},
      {"audit", "DIR", "Audits the corpus in DIR and writes its findings files next to it.", {}},
      {"eval",
       "DIR",
       "Audits the corpus in DIR and scores the findings against its truth file.",
       {}},
      {"all",
       "",
       "Generates, audits and evaluates the standard corpora under ./corpus (seed from QV_SEED).",
       {}},
      {"version", "", "Prints the product name and version.", {}, false},
      {"help", "[COMMAND]", "Prints the commands, or one command's usage and options.", {}, false},
  };
  return table;
}

// The result points into the static table, so the caller may keep it and must not free it. An
// unknown word gives nullptr.
const Command* find(const std::string& word) {
  for (const auto& c : commands()) {
    if (c.word == word) return &c;
  }
  return nullptr;
}

std::string join(const std::vector<std::string>& v, const std::string& sep) {
  std::string s;
  for (size_t i = 0; i < v.size(); ++i) s += (i ? sep : "") + v[i];
  return s;
}

// Optional parts go in brackets, in table order. The pack command, for example, gives "usage: qv
// pack --company NAME [--run ID] --out FILE.zip [--db PATH]".
std::string usageLine(const Command& c) {
  std::string s = "usage: qv " + c.word;
  if (!c.positional.empty()) s += " " + c.positional;
  for (const auto& o : c.options) {
    std::string opt = "--" + o.name;
    // A closed set of values is spelled out in place of the placeholder, so --format shows
    // pdf|xlsx and not FORMAT.
    if (!o.value.empty()) opt += " " + (o.accepted.empty() ? o.value : join(o.accepted, "|"));
    s += o.required ? " " + opt : " [" + opt + "]";
  }
  return s + "\n";
}

// Text broken into lines of at most 78 characters at blanks.
std::string wrapped(const std::string& text) {
  std::string out, line;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(at, end - at);
    // The 1 is the blank that would join the word to the line. After 70 characters a word of 7
    // still fits, at 78, and one of 8 starts a new line. A word longer than 78 is not cut; it gets
    // a line of its own.
    if (!line.empty() && line.size() + 1 + word.size() > 78) {
      out += line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    at = end + 1;
  }
  // The last line is still pending when the loop ends, so it is added here; an empty text gives a
  // single newline.
  return out + line + "\n";
}

void print(const std::string& s) { std::fwrite(s.data(), 1, s.size(), stdout); }

// Status 2 marks a command line turned down before the command started. The caller returns the
// result directly, so message and status stay together.
int refuse(const std::string& word, const std::string& text) {
  const std::string line = word + ": " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  return 2;
}

void commandHelp(const Command& c) {
  std::string s = usageLine(c) + "\n" + wrapped(c.summary);
  if (!c.options.empty()) {
    s += "\nOptions:\n";
    size_t width = 0;
    // The 3 covers the two dashes and the blank before the value. For pack, "--out FILE.zip" needs
    // 3 + 8 + 3 = 14, the widest, so each head is padded to 16 and the descriptions line up.
    for (const auto& o : c.options) width = std::max(width, o.name.size() + o.value.size() + 3);
    for (const auto& o : c.options) {
      std::string head = "--" + o.name + (o.value.empty() ? "" : " " + o.value);
      head.resize(width + 2, ' ');
      s += "  " + head + o.text + (o.required ? " (required)" : "") + "\n";
    }
  }
  print(s);
}

void overview() {
  std::string s = std::string("Quarvel ") + util::kVersion +
                  ": a local accounts-payable audit workbench.\n\n"
                  "usage: qv COMMAND [options]\n\nCommands:\n";
  for (const auto& c : commands()) {
    // Short heads are padded to 20 columns. "verify-pack FILE.zip" already fills all 20, so it is
    // widened to 21 to keep its blank.
    std::string head = c.word + (c.positional.empty() ? "" : " " + c.positional);
    // A long command line still keeps a space before its summary.
    head.resize(std::max<size_t>(20, head.size() + 1), ' ');
    // Cuts after the first period that has a blank behind it, keeping the period. The summary of
    // gen becomes "Writes a synthetic corpus to DIR."; a summary of one sentence is shown whole.
    const size_t stop = c.summary.find(". ");
    s += "  " + head + (stop == std::string::npos ? c.summary : c.summary.substr(0, stop + 1)) +
         "\n";
  }
  s += "\nRun \"qv help COMMAND\" or \"qv COMMAND --help\" for a command's options.\n";
  print(s);
}

bool isHelp(const std::string& a) { return a == "--help" || a == "-h"; }

}  // namespace

int cmdHelp(const Args& rest) {
  // An empty list also arrives from run, for "qv --help" and "qv -h". The isHelp test covers "qv
  // help --help", since screen leaves the help command alone.
  if (rest.empty() || isHelp(rest[0])) {
    overview();
    return 0;
  }
  const Command* c = find(rest[0]);
  if (!c) {
    std::printf("unknown command: %s\n", rest[0].c_str());
    return 1;
  }
  commandHelp(*c);
  return 0;
}

// Decides from the arguments alone whether a command may start. An empty result means go ahead; a
// value is the exit status to end with, 0 after printing help and 2 after a refusal. Help is
// looked for first, then unknown options, then values outside a closed set, and the first refusal
// ends the check.
std::optional<int> screen(const std::string& word, const Args& rest) {
  const Command* c = find(word);
  if (!c || word == "help") return std::nullopt;
  // A help request at any position wins, so "qv pack --bogus --help" prints the help page and does
  // not complain about --bogus.
  if (std::any_of(rest.begin(), rest.end(), isHelp)) {
    commandHelp(*c);
    return 0;
  }
  if (!c->screened) return std::nullopt;
  auto option = [&](const std::string& a) -> const Option* {
    for (const auto& o : c->options) {
      if (a == "--" + o.name) return &o;
    }
    return nullptr;
  };
  std::vector<std::string> names;
  for (const auto& o : c->options) names.push_back("--" + o.name);
  // Only words that start with a dash and have more after it can be refused here. Positional words
  // such as KIND and DIR, and a lone "-", pass through for the command to judge.
  for (size_t i = 0; i < rest.size(); ++i) {
    const std::string& a = rest[i];
    if (const Option* o = option(a)) {
      // Without this step, the name in "--company -x" would be refused as an unknown option. If
      // the value is missing at the end of the list, the index merely runs past it and the loop
      // stops.
      if (!o->value.empty()) ++i;  // its value, whatever it looks like
    } else if (a.size() > 1 && a[0] == '-') {
      return refuse(word, "unknown option " + a +
                              (names.empty() ? " (it takes no options)"
                                             : " (accepted: " + join(names, ", ") + ")"));
    }
  }
  for (const auto& o : c->options) {
    if (o.accepted.empty()) continue;
    // An absent option falls back to the first accepted value and so passes the test below. Since
    // flagVal takes the first occurrence, the value tested for a repeated --format is the one
    // cmdReport will use. With "--format doc" the report command is refused and both pdf and xlsx
    // are named.
    const std::string v = flagVal(rest, o.name, o.accepted.front());
    if (std::find(o.accepted.begin(), o.accepted.end(), v) == o.accepted.end()) {
      return refuse(word, "unknown value \"" + v + "\" for --" + o.name +
                              " (accepted: " + join(o.accepted, ", ") + ")");
    }
  }
  return std::nullopt;
}

}  // namespace qv::cli
