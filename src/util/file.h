// Whole-file reads and writes with the operating system's error texts.
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace qv::util {

// Whole file as bytes; throws Error with the operating system's text
// ("open <path>: no such file or directory").
std::string readFile(const std::string& path);
// Creates or truncates path with the requested permissions (umask applies) and writes data.
void writeFile(const std::string& path, std::string_view data, unsigned mode);
// Text of errno as Go prints an *os.PathError: "<op> <path>: <reason>".
std::string pathError(const std::string& op, const std::string& path, int err);

}  // namespace qv::util
