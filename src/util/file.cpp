/*
 * Reads and writes whole files through POSIX descriptors, turning a failed open, read, write or
 * close into an Error whose text comes from pathError. The two string readers open the path and
 * pass the descriptor to readOpen, which closes it before returning or reporting a read error;
 * FileBytes::read falls back on it when it has no mapping. FileWriter holds its descriptor until
 * close() or a failed write, and -1 then means there is none left to close. FileBytes holds a
 * mapping or a string, and map_ tells which.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "util/file.h"

namespace qv::util {

std::string pathError(const std::string& op, const std::string& path, int err) {
  std::string reason = std::strerror(err);
  // Lowers a leading capital, "No such file" to "no such file", unless a second capital follows,
  // as in an acronym.
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z' &&
      !(reason.size() > 1 && reason[1] >= 'A' && reason[1] <= 'Z'))
    reason[0] = char(reason[0] - 'A' + 'a');
  return op + " " + path + ": " + reason;
}

namespace {

// The rest of the open file fd, which is closed; errors as readFile.
// Nullopt once it holds more than limit bytes.
std::optional<std::string> readOpen(int fd, const std::string& path, size_t limit = SIZE_MAX) {
  // Read straight into a string of the file's size: a big export is then
  // neither copied through a buffer nor moved as the string grows.
  struct stat st {};
  // Only a regular file's size is used. With 0, for a pipe or a failed fstat, all data goes
  // through the append path below.
  const size_t want = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? size_t(st.st_size) : 0;
  if (want > limit) {
    ::close(fd);
    return std::nullopt;
  }
  std::string data(want, '\0');
  size_t have = 0;
  const auto readSome = [&](char* to, size_t room) {
    while (true) {
      const ssize_t n = ::read(fd, to, room);
      if (n >= 0) return size_t(n);
      if (errno == EINTR) continue;
      // Saved first, because close() may overwrite errno.
      const int e = errno;
      ::close(fd);
      throw Error(pathError("read", path, e), ErrorKind::File);
    }
  };
  while (true) {
    if (have < data.size()) {
      const size_t n = readSome(data.data() + have, data.size() - have);
      // The file ended before the size fstat gave; the resize below cuts the unused tail.
      if (n == 0) break;
      have += n;
      continue;
    }
    // Full (or of unknown size): whatever else comes is appended.
    char more[1 << 16];
    // Even a file of exactly the expected size needs this read, as only a result of 0 shows the
    // end.
    const size_t n = readSome(more, sizeof more);
    if (n == 0) break;
    // have stays at or below limit, so the subtraction cannot wrap. With limit 10 and have 8, 2
    // more bytes fit and 3 give nullopt.
    if (n > limit - have) {
      ::close(fd);
      return std::nullopt;
    }
    data.append(more, n);
    have += n;
  }
  ::close(fd);
  data.resize(have);
  return data;
}

}  // namespace

std::string readFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Error(pathError("open", path, errno), ErrorKind::File);
  return *readOpen(fd, path);
}

std::optional<std::string> readFileUpTo(const std::string& path, size_t maxBytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Error(pathError("open", path, errno), ErrorKind::File);
  return readOpen(fd, path, maxBytes);
}

FileWriter::FileWriter(const std::string& path, unsigned mode) : path_(path) {
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd_ < 0) throw Error(pathError("open", path, errno), ErrorKind::File);
}

FileWriter::~FileWriter() {
  if (fd_ >= 0) ::close(fd_);
}

void FileWriter::write(std::string_view data) {
  size_t off = 0;
  while (off < data.size()) {
    const ssize_t n = ::write(fd_, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd_);
      // Keeps the destructor from closing a descriptor number that may by then belong to another
      // file.
      fd_ = -1;
      throw Error(pathError("write", path_, e), ErrorKind::File);
    }
    off += size_t(n);
  }
}

void FileWriter::close() {
  // Cleared before closing, so the destructor does not close again even if this throws. A second
  // close() would throw, as -1 is no valid descriptor.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) throw Error(pathError("close", path_, errno), ErrorKind::File);
}

void writeFile(const std::string& path, std::string_view data, unsigned mode) {
  FileWriter w(path, mode);
  w.write(data);
  w.close();
}

FileBytes FileBytes::read(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Error(pathError("open", path, errno), ErrorKind::File);
  FileBytes f;
  struct stat st {};
  // mmap refuses a length of 0, so an empty file takes the path below and yields an empty string.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    void* at = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    // A mapping outlives its descriptor, which can be closed at once.
    if (at != MAP_FAILED) {
      ::close(fd);
      f.map_ = static_cast<char*>(at);
      f.mapSize_ = size_t(st.st_size);
      return f;
    }
  }
  // Not a plain file, or one that cannot be mapped: read it whole.
  f.owned_ = *readOpen(fd, path);
  return f;
}

FileBytes::FileBytes(FileBytes&& o) noexcept { *this = std::move(o); }

FileBytes& FileBytes::operator=(FileBytes&& o) noexcept {
  if (this != &o) {
    reset();
    map_ = std::exchange(o.map_, nullptr);
    mapSize_ = std::exchange(o.mapSize_, 0);
    owned_ = std::move(o.owned_);
    // A moved-from string has unspecified contents; clearing it makes the view of o empty.
    o.owned_.clear();
  }
  return *this;
}

FileBytes::~FileBytes() { reset(); }

void FileBytes::reset() {
  if (map_ != nullptr) ::munmap(map_, mapSize_);
  map_ = nullptr;
  mapSize_ = 0;
  // Swapping with a temporary frees the buffer, which clear() would keep.
  std::string().swap(owned_);
}

void FileBytes::release(const char* from, const char* to) const {
  if (map_ == nullptr || !holds(from) || to < from) return;
  static const size_t page = size_t(::sysconf(_SC_PAGESIZE));
  // Both ends round down. With 4096-byte pages, offsets 5000 to 13000 give 4096 to 12288, so the
  // page holding to stays.
  const size_t first = size_t(from - map_) / page * page;
  const size_t end = std::min(size_t(to - map_), mapSize_) / page * page;
  if (end > first) ::madvise(map_ + first, end - first, MADV_DONTNEED);
}

}  // namespace qv::util
