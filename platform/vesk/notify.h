// Change notification (inotify) on the folders and files of open stores, so
// that a repeated open learns whether anything on the way to its store
// changed from this process's own memory, instead of walking the path: a
// walk takes every folder's shared dentry reference, which readers in many
// processes fight over.
//
// Asking the inotify descriptor what is pending is a system call, the
// dearest part of an open that has heard nothing. So the kernel is also
// asked to ring a bell in memory shared with this process whenever the
// descriptor becomes readable: an io_uring whose one request is a
// multishot poll of the descriptor (notify.cc). A silent bell means nothing
// was queued since the last drain, and the open makes no call at all. Where
// the kernel gives no ring, every open asks the descriptor, as before.
#pragma once

#include <errno.h>
#include <limits.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <string_view>

namespace vesk {

class Notifier {
 public:
  // What a folder on the way must report: its own mode, owner and links,
  // and its renaming or removal. Entries created in it are of no concern
  // until they are renamed over a watched one, which that one reports.
  static constexpr uint32_t kFolderEvents = IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR;
  // The store folder, whose own mode, owner and links its parent's watch
  // reports: a folder watching its attributes is told of its entries' too,
  // so the kernel would visit it on every write to the data file. Added to
  // what the folder's watch already reports, should another store's chain
  // go through it.
  static constexpr uint32_t kStoreFolderEvents =
      IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR | IN_MASK_ADD;
  // A store file: what a folder on the way reports, and writes (data
  // written or cut short).
  static constexpr uint32_t kFileEvents = IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF | IN_MODIFY;

  // Starts this process's instance if need be; false when the kernel gives
  // none (instances are limited per user).
  bool ready();
  bool started() const { return fd_ >= 0; }
  // Watches the folder or file open on fd (through /proc, so the object
  // checked is the object watched), or changes what its watch reports;
  // -1 when it cannot be watched.
  int watch(int fd, uint32_t events);
  void unwatch(int wd);
  // Hands every pending event to fn(wd, mask, name); false when reading
  // failed, after which nothing can be trusted to have been reported.
  // Requires the one lock its caller holds for every call below.
  template <typename Fn>
  bool drain(Fn &&fn);
  // In a forked child: the instance is shared with the parent, whose events
  // the child must not take.
  void forget();
  // Whether the bell is in place (for tests).
  bool bell_armed() const;

 private:
  struct Bell;
  // True only when the bell is armed and has not rung since it was last
  // silenced: then nothing is pending.
  bool quiet() const;
  // Before the descriptor is read: takes what rang, so that whatever is
  // queued from now on rings again.
  void silence();
  // After it was read empty: arms the bell when it is not.
  void arm();
  template <typename Fn>
  bool read_pending(Fn &&fn);

  int fd_ = -1;
  Bell *bell_ = nullptr;
};

template <typename Fn>
bool Notifier::drain(Fn &&fn) {
  if (quiet()) return true;
  silence();
  if (!read_pending(fn)) return false;
  arm();
  return true;
}

template <typename Fn>
bool Notifier::read_pending(Fn &&fn) {
  // Asking what is pending is the cheaper call, and usually the only one.
  int pending = 0;
  if (ioctl(fd_, FIONREAD, &pending) != 0) return false;
  if (pending == 0) return true;
  alignas(inotify_event) char buf[4096];
  for (;;) {
    ssize_t n = read(fd_, buf, sizeof buf);
    if (n < 0) return errno == EAGAIN;
    if (n == 0) return false;
    // A read that left room for the longest event took all there was.
    bool all = static_cast<size_t>(n) <= sizeof buf - sizeof(inotify_event) - NAME_MAX - 1;
    for (ssize_t at = 0; at < n;) {
      const auto *ev = reinterpret_cast<const inotify_event *>(buf + at);
      std::string_view name = ev->len == 0 ? std::string_view() : std::string_view(ev->name);
      fn(ev->wd, ev->mask, name);
      at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
    }
    if (all) return true;
  }
}

}  // namespace vesk
