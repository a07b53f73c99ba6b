// The qv command line: option lookup and the commands the dispatcher selects.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"

namespace qv::cli {

using Args = std::vector<std::string>;

// Value of "--name" among args (the argument after it), or def. The last
// argument is never taken as an option; the first occurrence wins.
std::string flagVal(const Args& args, const std::string& name, const std::string& def);
// Whether the switch "--name" (which takes no value) is among args.
bool hasFlag(const Args& args, const std::string& name);

// ---- how a failure ends a command ----
// A command that stops on a failure.
constexpr int kStatusFailure = 1;
// A failure of the store, the files or this program in the middle of a command.
constexpr int kStatusMidCommand = 2;
// The exit status of a failure, from what failed: the user's input ends the
// command with kStatusFailure, the store, the file system and faults of ours
// (any exception that is no util::Error) with kStatusMidCommand.
int exitStatus(const std::exception& e);
// Writes the failure's own text as one line on standard error, after what
// standard output holds, and returns exitStatus(e).
int failed(const std::exception& e);
// A step a command names in its failure ("open db", "report", "store
// import"): writes "step: text" likewise and returns kStatusFailure whatever
// failed, as each such command's failure table has it. The one exception to
// exitStatus; a command keeps it for the steps its reference names.
int failedStep(const std::string& step, const std::exception& e);

// Runs the command line (argv[0] is the program name); returns the exit status.
int run(const Args& argv);

// Prints the list of commands, or the usage and options of the command named
// first in rest.
int cmdHelp(const Args& rest);
// Runs before a command: answers --help or -h with the command's help (0), and
// refuses an unknown option or an option value outside its list (2). Nothing
// is opened either way. nullopt lets the command run.
std::optional<int> screen(const std::string& word, const Args& rest);

// Commands. Each receives the arguments after the command word unless noted.
int cmdVersion(const Args& rest);
// Corpus commands receive the whole argument list (positional arguments 2 and 3).
int cmdGen(const Args& all);
int cmdAudit(const Args& all);
int cmdEval(const Args& all);
int cmdAll(const Args& all);
// [corpus commands]
// Opens the company store; on failure prints "open db: <error>" to standard
// error and ends the process with status 1.
db::Store openDB(const std::string& path);
int cmdCompanies(const Args& rest);
int cmdRecon(const Args& rest);
int cmdCashapp(const Args& rest);
// Serves the web workbench until the process is stopped.
int cmdServe(const Args& rest);
int cmdImport(const Args& rest);
int cmdProfiles(const Args& rest);
// Lists a company's import batches.
int cmdImports(const Args& rest);
int cmdAuditDB(const Args& rest);
// Writes a findings, reconciliation or cash-application report as PDF or XLSX.
int cmdReport(const Args& rest);
// Writes the evidence pack of a company's audit run.
int cmdPack(const Args& rest);
// Checks an evidence pack (positional argument: the file).
int cmdVerifyPack(const Args& rest);
// Creates and audits the demonstration company.
int cmdDemo(const Args& rest);
// [database commands]
}  // namespace qv::cli
