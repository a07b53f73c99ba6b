// The qv command line: option lookup and the commands the dispatcher selects.
#pragma once

#include <string>
#include <vector>

namespace qv::cli {

using Args = std::vector<std::string>;

// Value of "--name" among args (the argument after it), or def. The last
// argument is never taken as an option; the first occurrence wins.
std::string flagVal(const Args& args, const std::string& name, const std::string& def);

// Runs the command line (argv[0] is the program name); returns the exit status.
int run(const Args& argv);

// Commands. Each receives the arguments after the command word unless noted.
int cmdVersion(const Args& rest);
// Corpus commands receive the whole argument list (positional arguments 2 and 3).
// [corpus commands]
// [database commands]
}  // namespace qv::cli
