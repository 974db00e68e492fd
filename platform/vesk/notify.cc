#include "platform/vesk/notify.h"

#include <errno.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vesk {

bool Notifier::ready() {
  // Tests turn notification off to show the walk that replaces it where the
  // kernel gives none.
  if (const char *off = getenv("VESK_NOTIFY"); off != nullptr && std::strcmp(off, "0") == 0) {
    return false;
  }
  if (fd_ < 0) fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  return fd_ >= 0;
}

int Notifier::watch(int fd, uint32_t events) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  return inotify_add_watch(fd_, path, events);
}

void Notifier::unwatch(int wd) { inotify_rm_watch(fd_, wd); }

void Notifier::forget() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

}  // namespace vesk
