#include "platform/vesk/notify.h"

#include <errno.h>
#include <liburing.h>
#include <poll.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vesk {

// The bell: an io_uring of its own, whose one request is a multishot poll
// of the inotify descriptor.
//
// Set up with IORING_SETUP_DEFER_TASKRUN and IORING_SETUP_TASKRUN_FLAG, the
// kernel handles a wake-up of the poll by queueing work on this ring and, if
// none was queued, setting IORING_SQ_TASKRUN in the ring's flags, which this
// process reads from shared memory. That happens inside the system call that
// queued the inotify event, whichever process made it, so an open that
// follows the change sees the flag: no change is heard late. The queued work
// runs only when the thread that set the ring up asks for it
// (IORING_SETUP_SINGLE_ISSUER), which clears the flag and posts a
// completion; until then the bell keeps ringing and every open reads the
// descriptor. A thread that cannot silence the bell, after kForeignDrains
// tries, sets up a ring of its own in its place.
//
// Setting a ring up costs some 30 microseconds, and ten times that the first
// time in a process: more than a short-lived process gains from it. So the
// bell is set up only at the kDrainsBeforeBell-th drain, when the process
// has shown it opens stores again and again.
//
// The descriptor is always drained after the bell is silenced and the poll
// armed after the descriptor was read empty, and arming a poll on a readable
// descriptor completes at once: so the bell is silent only while nothing is
// queued that this process has not read.
struct Notifier::Bell {
  io_uring ring{};
  bool up = false;        // the ring exists
  bool armed = false;     // the poll is in place
  bool given_up = false;  // the kernel gives no ring, or refused the poll
  bool asked = false;     // a test wants the descriptor asked at every open
  bool eager = false;     // a test wants the ring from the first drain
  pthread_t owner{};      // the thread that set the ring up
  unsigned foreign = 0;   // drains by other threads since
  unsigned drains = 0;    // before the ring was set up

  static constexpr unsigned kForeignDrains = 8;
  static constexpr unsigned kDrainsBeforeBell = 256;
  static constexpr unsigned kRung = IORING_SQ_TASKRUN | IORING_SQ_CQ_OVERFLOW;

  bool quiet() const {
    return armed && (__atomic_load_n(ring.sq.kflags, __ATOMIC_ACQUIRE) & kRung) == 0 &&
           __atomic_load_n(ring.cq.ktail, __ATOMIC_ACQUIRE) == *ring.cq.khead;
  }

  void set_up() {
    unsigned flags =
        IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN | IORING_SETUP_TASKRUN_FLAG;
    if (int rc = io_uring_queue_init(2, &ring, flags); rc != 0) {
      // Out of descriptors or memory for now: tried again some drains
      // later. Anything else is an older kernel, or rings disabled or
      // filtered, for good.
      if (rc == -EMFILE || rc == -ENFILE || rc == -ENOMEM || rc == -EAGAIN) {
        drains = 0;
      } else {
        given_up = true;
      }
      return;
    }
    up = true;
    armed = false;
    owner = pthread_self();
    foreign = 0;
  }

  void take_down() {
    if (up) io_uring_queue_exit(&ring);
    up = armed = false;
  }

  // Takes the completions that rang; false when this thread cannot.
  bool silence() {
    if (!pthread_equal(owner, pthread_self())) return false;
    if (io_uring_get_events(&ring) < 0) return false;  // a thread since gone, its id reused
    io_uring_cqe *cqe;
    unsigned head, seen = 0;
    io_uring_for_each_cqe(&ring, head, cqe) {
      ++seen;
      if ((cqe->flags & IORING_CQE_F_MORE) == 0) armed = false;
      if (cqe->res < 0 && cqe->res != -ECANCELED) given_up = true;  // no multishot poll here
    }
    io_uring_cq_advance(&ring, seen);
    return true;
  }
};

bool Notifier::ready() {
  // Tests turn notification off to show the walk that replaces it where the
  // kernel gives none ("0"), or the bell alone ("ask": the descriptor is
  // asked at every open, as where the kernel gives no ring), or ask for the
  // ring at once ("ring").
  const char *mode = getenv("VESK_NOTIFY");
  auto is = [mode](const char *m) { return mode != nullptr && std::strcmp(mode, m) == 0; };
  if (is("0")) return false;
  if (fd_ < 0) fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ >= 0 && bell_ == nullptr) bell_ = new (std::nothrow) Bell;
  if (bell_ != nullptr) {
    bell_->asked = is("ask");
    bell_->eager = is("ring");
    if (bell_->asked) bell_->take_down();
  }
  return fd_ >= 0;
}

bool Notifier::quiet() const { return bell_ != nullptr && bell_->quiet(); }

bool Notifier::bell_armed() const { return bell_ != nullptr && bell_->armed; }

void Notifier::silence() {
  Bell *b = bell_;
  if (b == nullptr || b->given_up || !b->up) return;
  if (b->silence()) {
    b->foreign = 0;
  } else if (++b->foreign >= Bell::kForeignDrains) {
    b->take_down();  // set up again, for this thread, once the descriptor is read
  }
  if (b->given_up) b->take_down();
}

void Notifier::arm() {
  Bell *b = bell_;
  if (b == nullptr || b->given_up || b->asked || b->armed) return;
  if (!b->up) {
    if (!b->eager && b->drains < Bell::kDrainsBeforeBell) {
      ++b->drains;
      return;
    }
    b->set_up();
    if (!b->up) return;
  }
  if (!pthread_equal(b->owner, pthread_self())) return;
  io_uring_sqe *sqe = io_uring_get_sqe(&b->ring);
  if (sqe == nullptr) return;
  io_uring_prep_poll_multishot(sqe, fd_, POLLIN);
  b->armed = io_uring_submit(&b->ring) == 1;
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
  // The parent's ring: its memory and descriptor are let go of here, which
  // leaves the parent's ring as it was.
  if (bell_ != nullptr) {
    bell_->take_down();
    bell_->given_up = false;
    bell_->drains = 0;
  }
}

}  // namespace vesk
