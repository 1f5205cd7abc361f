// POSIX implementation of the file and thread calls.
#include "platform/files.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace pellory::platform {

bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to, std::string& error) {
  if (std::rename(from.c_str(), to.c_str()) == 0) return true;
  error = std::strerror(errno);
  return false;
}

MoveResult move_no_replace(const std::filesystem::path& from, const std::filesystem::path& to, std::string& error) {
#ifdef RENAME_NOREPLACE
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return MoveResult::Moved;
  if (errno == EEXIST) return MoveResult::Taken;
  // Other errors but a file system without the flag are final; that one falls back to a link.
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
    error = std::strerror(errno);
    return MoveResult::Failed;
  }
#endif
  // A hard link refuses an existing name; the old name is dropped once the new one holds the file.
  if (::link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) return MoveResult::Taken;
    error = std::strerror(errno);
    return MoveResult::Failed;
  }
  if (::unlink(from.c_str()) != 0) {
    error = std::strerror(errno);
    ::unlink(to.c_str());
    return MoveResult::Failed;
  }
  return MoveResult::Moved;
}

namespace {

bool flush_path(const std::filesystem::path& p, int flags) {
  int fd = ::open(p.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

bool flush_file(const std::filesystem::path& file) { return flush_path(file, O_RDONLY); }
bool flush_folder(const std::filesystem::path& folder) { return flush_path(folder, O_RDONLY | O_DIRECTORY); }

void name_this_thread(const std::string& name) { pthread_setname_np(pthread_self(), name.substr(0, 15).c_str()); }

std::filesystem::path create_unique_file(const std::filesystem::path& folder, const std::string& prefix) {
  std::string pattern = (folder / (prefix + "XXXXXX")).string();
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) throw std::runtime_error("cannot create a file in " + folder.string() + ": " + std::strerror(errno));
  ::close(fd);
  return pattern;
}

}  // namespace pellory::platform
