#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/file.h"

namespace qv::util {

std::string pathError(const std::string& op, const std::string& path, int err) {
  std::string reason = std::strerror(err);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z' &&
      !(reason.size() > 1 && reason[1] >= 'A' && reason[1] <= 'Z'))
    reason[0] = char(reason[0] - 'A' + 'a');
  return op + " " + path + ": " + reason;
}

std::string readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Error(pathError("open", path, errno));
  // Read straight into a string of the file's size: a big export is then
  // neither copied through a buffer nor moved as the string grows.
  struct stat st {};
  const size_t want = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? size_t(st.st_size) : 0;
  std::string data(want, '\0');
  size_t have = 0;
  const auto readSome = [&](char* to, size_t room) {
    while (true) {
      const ssize_t n = ::read(fd, to, room);
      if (n >= 0) return size_t(n);
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      throw Error(pathError("read", path, e));
    }
  };
  while (true) {
    if (have < data.size()) {
      const size_t n = readSome(data.data() + have, data.size() - have);
      if (n == 0) break;
      have += n;
      continue;
    }
    // Full (or of unknown size): whatever else comes is appended.
    char more[1 << 16];
    const size_t n = readSome(more, sizeof more);
    if (n == 0) break;
    data.append(more, n);
    have += n;
  }
  ::close(fd);
  data.resize(have);
  return data;
}

void writeFile(const std::string& path, std::string_view data, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) throw Error(pathError("open", path, errno));
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      throw Error(pathError("write", path, e));
    }
    off += size_t(n);
  }
  if (::close(fd) != 0) throw Error(pathError("close", path, errno));
}

}  // namespace qv::util
