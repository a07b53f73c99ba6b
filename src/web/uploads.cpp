// The server's own folder for uploads being read, and the sweep of folders
// that servers killed mid-upload left behind.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <optional>
#include <system_error>

#include "util/file.h"
#include "web/web.h"

namespace qv::web {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "qv-uploads-";

// The process id in an upload folder's name; nullopt for any other name.
std::optional<pid_t> folderPid(const std::string& name) {
  if (name.compare(0, kPrefix.size(), kPrefix) != 0) return std::nullopt;
  const char* first = name.data() + kPrefix.size();
  const char* last = name.data() + name.size();
  if (first == last || *first == '0') return std::nullopt;
  long pid = 0;
  const auto [end, ec] = std::from_chars(first, last, pid);
  if (ec != std::errc() || end != last || pid <= 0 || pid > INT_MAX) return std::nullopt;
  return pid_t(pid);
}

bool running(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// A real directory (not a link to one) that belongs to this process's user.
bool ownDirectory(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

}  // namespace

void sweepUploadDirs(const fs::path& root) {
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const auto pid = folderPid(it->path().filename().string());
    if (!pid || *pid == ::getpid() || running(*pid) || !ownDirectory(it->path())) continue;
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}

UploadDir::UploadDir(const fs::path& root) {
  sweepUploadDirs(root);
  path_ = root / (std::string(kPrefix) + std::to_string(::getpid()));
  if (::mkdir(path_.c_str(), 0700) != 0) {
    const int err = errno;
    // Our own pid on an existing folder: a dead server's that had it before us.
    if (err != EEXIST || !ownDirectory(path_))
      throw util::Error(util::pathError("mkdir", path_.string(), err));
    std::error_code ec;
    for (fs::directory_iterator it(path_, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code ignored;
      fs::remove_all(it->path(), ignored);
    }
  }
  // The umask may have taken bits away; the mode is exactly owner-only.
  if (::chmod(path_.c_str(), 0700) != 0) {
    const int err = errno;
    ::rmdir(path_.c_str());
    throw util::Error(util::pathError("chmod", path_.string(), err));
  }
}

UploadDir::~UploadDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

}  // namespace qv::web
