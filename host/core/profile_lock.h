// Keeps two programs off one profile: an exclusive lock on a file in the profile folder, held
// for the life of the process (the system drops it when the process ends, however it ends).
// The session bus already keeps a second start in one session from running; this covers the
// rest (no session bus, two sessions of one user, a second seat).
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace velmora {

class ProfileLock {
 public:
  // Locks `<dir>/velmora.lock`, making the folder when needed. nullopt with `error` in words
  // when another process holds it or the file cannot be made.
  static std::optional<ProfileLock> acquire(const std::string& dir, std::string& error);

  ProfileLock(ProfileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  ProfileLock& operator=(ProfileLock&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ProfileLock(const ProfileLock&) = delete;
  ~ProfileLock();

 private:
  explicit ProfileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace velmora
