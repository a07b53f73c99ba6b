// Whole-file reads and writes with the operating system's error texts.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace qv::util {

// Whole file as bytes. Every function here throws a File-kind Error with the
// operating system's text ("open <path>: no such file or directory").
std::string readFile(const std::string& path);
// readFile of a file holding at most maxBytes; nullopt, before reading, for a
// larger one (a stream is cut off once it passes the bound).
std::optional<std::string> readFileUpTo(const std::string& path, size_t maxBytes);
// Creates or truncates path with the requested permissions (umask applies) and writes data.
void writeFile(const std::string& path, std::string_view data, unsigned mode);
// Writes a file in parts, so that a large one need not be held whole.
// Creates or truncates path with the requested permissions (umask applies);
// errors are those of writeFile.
class FileWriter {
 public:
  FileWriter(const std::string& path, unsigned mode);
  ~FileWriter();  // closes without reporting: call close() to know
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;
  void write(std::string_view data);
  void close();

 private:
  std::string path_;
  int fd_ = -1;
};

// A file's bytes for reading: a regular file is mapped read-only, anything
// else is read whole. The pages of a mapping already read can be given back;
// touched again, they come back from the system's cache of the file.
// Changing or truncating a file while it is mapped is not supported.
class FileBytes {
 public:
  // Throws Error with the texts of readFile.
  static FileBytes read(const std::string& path);
  FileBytes() = default;
  FileBytes(FileBytes&& o) noexcept;
  FileBytes& operator=(FileBytes&& o) noexcept;
  ~FileBytes();

  std::string_view view() const {
    return map_ != nullptr ? std::string_view(map_, mapSize_) : owned_;
  }
  bool holds(const char* p) const {
    const std::string_view v = view();
    return p >= v.data() && p < v.data() + v.size();
  }
  // Gives back the pages of a mapping from the one holding from up to the
  // one holding to: what comes before to, on those pages, is done with. A
  // file read whole keeps its memory.
  void release(const char* from, const char* to) const;

 private:
  void reset();
  char* map_ = nullptr;  // the mapping, if any
  size_t mapSize_ = 0;
  std::string owned_;  // else the bytes read
};

// Text of errno as Go prints an *os.PathError: "<op> <path>: <reason>".
std::string pathError(const std::string& op, const std::string& path, int err);

}  // namespace qv::util
