/*
 * Takes the profile lock by opening a lock file, creating it if needed, and placing a nonblocking
 * exclusive flock on it. The object keeps the descriptor, and closing it in the destructor
 * releases the lock.
 */
#include "profile_lock.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velmora {

std::optional<ProfileLock> ProfileLock::acquire(const std::string& dir, std::string& error) {
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) {
    error = "cannot make the profile folder " + dir + ": " + std::strerror(errno);
    return std::nullopt;
  }
  const std::string path = dir + "/velmora.lock";
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // errno is saved before close can change it.
    const int e = errno;
    close(fd);
    error = e == EWOULDBLOCK ? "書庫 " + dir + " 正由另一個開著的硯舟閣使用（另一個工作階段？）"
                             : "cannot lock " + path + ": " + std::strerror(e);
    return std::nullopt;
  }
  return ProfileLock(fd);
}

ProfileLock::~ProfileLock() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace velmora
