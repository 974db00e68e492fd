#include "platform/vesk/damage.h"

#include <pthread.h>
#include <signal.h>

#include <mutex>

namespace vesk {

constinit thread_local bool t_writing [[gnu::tls_model("initial-exec")]] = false;
constinit thread_local bool t_reading [[gnu::tls_model("initial-exec")]] = false;

void on_lmdb_assert(MDB_env *, const char *) {
  if (t_writing) return;
  t_reading = false;  // the throw leaves reading_map before it clears the mark
  throw PageDamaged{};
}

namespace {

struct sigaction g_prior_segv, g_prior_bus;

const struct sigaction &prior_of(int sig) { return sig == SIGBUS ? g_prior_bus : g_prior_segv; }

// What the process had for sig: its handler, else the default put back, for
// the faulting instruction to meet again (a signal another process sent is
// raised again; blocked in here, it arrives as the handler returns).
void pass_on(int sig, siginfo_t *info, void *context) {
  const struct sigaction &prior = prior_of(sig);
  if ((prior.sa_flags & SA_SIGINFO) != 0) return prior.sa_sigaction(sig, info, context);
  if (prior.sa_handler != SIG_DFL && prior.sa_handler != SIG_IGN) return prior.sa_handler(sig);
  const bool sent = info->si_code <= 0;
  if (prior.sa_handler == SIG_IGN && sent) return;
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(sig, &fallback, nullptr);
  if (sent) raise(sig);
}

// The throw allocates its exception, which a handler of a signal that may
// arrive anywhere must not: this one acts only on a fault raised by the
// thread itself inside reading_map, where a fault comes only from a read of
// the map, never from inside a lock or the allocator, so neither is ever
// interrupted halfway.
void on_fault(int sig, siginfo_t *info, void *context) {
  if (t_reading && !t_writing && info->si_code > 0) {
    t_reading = false;
    // Left by a throw, not a return, the handler must unblock what the
    // kernel blocked for it.
    sigset_t delivered;
    sigemptyset(&delivered);
    sigaddset(&delivered, sig);
    pthread_sigmask(SIG_UNBLOCK, &delivered, nullptr);
    throw PageDamaged{};
  }
  pass_on(sig, info, context);
}

void install(int sig, struct sigaction *prior) {
  sigaction(sig, nullptr, prior);
  struct sigaction guard = {};
  guard.sa_sigaction = on_fault;
  // On the thread's alternate stack where it has one: a handler of the
  // process's own, reached through this one, may rely on it (a stack
  // overflow leaves no stack to run on).
  guard.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
  sigemptyset(&guard.sa_mask);
  sigaction(sig, &guard, nullptr);
}

}  // namespace

void guard_reads() {
  static std::once_flag once;
  std::call_once(once, [] {
    install(SIGSEGV, &g_prior_segv);
    install(SIGBUS, &g_prior_bus);
  });
}

}  // namespace vesk
