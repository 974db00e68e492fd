// Diagnostics stand-in: an in-memory history ring, a debug print that writes
// to standard error when MURVO_DEBUG is "1", and texts for every result code
// of this system.
//
// MURVO_DEBUG is read once, at the first debug print of the process: every
// trace of the library reaches the debug print, and a getenv scan of the
// whole environment on each would cost more than the rest of the trace.

#include "aaa_conf/platform/halvo.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "aaa_conf/platform/gorr.h"
#include "aaa_conf/platform/norb.h"
#include "aaa_conf/platform/prev_conf.h"
#include "aaa_conf/platform/vesk.h"

char halvo_dbg_modname[20] = "aaa";

namespace {

// The ring keeps the newest records; the oldest is dropped when it is full.
// A record longer than a slot keeps its first kSlotBytes bytes.
constexpr size_t kRingSlots = 256;
constexpr size_t kSlotBytes = 1024;

// A slot spans an odd number of cache lines (17), so that the first line of
// each, the only one a short record touches, falls in a cache set of its
// own in turn; at 1,028 bytes the slots' first lines crowd into a few sets
// and every record written misses.
struct alignas(64) Slot {
  uint32_t len;
  unsigned char bytes[kSlotBytes];
};
static_assert(sizeof(Slot) / 64 % 2 == 1);

struct Ring {
  Slot slots[kRingSlots];
  size_t first = 0;  // index of the oldest record kept
  size_t count = 0;
};

Ring ring;

struct Answers {
  int context_result = 0;
  int16_t context_id = 0;
  int subtype_check = 0;
  int max_veskvalue = 1024;
};

Answers answers;

// -1 until MURVO_DEBUG has been read or halvo_set_debug_print has spoken.
std::atomic<int> debug_print{-1};

bool debug_print_on() {
  int on = debug_print.load(std::memory_order_relaxed);
  if (on < 0) {
    const char *value = std::getenv("MURVO_DEBUG");
    on = value != nullptr && std::strcmp(value, "1") == 0 ? 1 : 0;
    debug_print.store(on, std::memory_order_relaxed);
  }
  return on != 0;
}

struct Sink {
  murvo_sink_t fn = nullptr;
  void *user = nullptr;
};

Sink sink;

[[gnu::noinline]] int print_debug(const char *fmt, va_list ap) {
  if (sink.fn == nullptr) {
    return std::vfprintf(stderr, fmt, ap);
  }
  va_list again;
  va_copy(again, ap);
  const int n = std::vsnprintf(nullptr, 0, fmt, again);
  va_end(again);
  if (n >= 0) {
    std::string text(static_cast<size_t>(n), '\0');
    std::vsnprintf(text.data(), text.size() + 1, fmt, ap);
    sink.fn(text.c_str(), sink.user);
  }
  return n;
}

// Every code of the library and the platform components. The stand-in does
// not include the library's header, so a test reads the headers and checks
// that this table names every code they define.
constexpr struct {
  uint32_t code;
  const char *text;
} kCodes[] = {
    {0, "success"},
    {0xffffffffu, "failure"},
    {VESK_ERR_BAD_HANDLE, "store: handle unknown or closed"},
    {VESK_ERR_INVALID_ARG, "store: invalid argument"},
    {VESK_ERR_KEY_NOT_FOUND, "store: key not found"},
    {VESK_ERR_NO_STORE, "store: no store at the location"},
    {VESK_ERR_EXISTS, "store: key exists"},
    {VESK_ERR_KEY_TOO_LONG, "store: key too long"},
    {VESK_ERR_VALUE_TOO_LONG, "store: value too long"},
    {VESK_ERR_FULL, "store: full"},
    {VESK_ERR_IO, "store: i/o error"},
    {VESK_ERR_ACCESS, "store: access denied"},
    {VESK_ERR_BAD_LOCATION, "store: bad location"},
    {VESK_ERR_NO_MEMORY, "store: out of memory"},
    {VESK_ERR_DAMAGED, "store: damaged"},
    {VESK_ERR_BUSY, "store: in use with a lock file since removed or replaced"},
    {AAA_NORB_ERR_UNREACHABLE, "aaa daemon unreachable"},
    {AAA_NORB_ERR_INVALID_ARG, "aaa daemon client: invalid argument"},
    {GORR_ERR_INVALID_ARG, "feature manager: invalid argument"},
    {PREV_CONF_ERR_INVALID_ARG, "previous version: invalid argument"},
    {PREV_CONF_ERR_BAD_VALUE, "previous version: bad stored setting"},
    {0x409b0006u, "aaa: not configured"},
    {0x409b000au, "aaa: invalid argument"},
    {0x409b000du, "aaa: invalid server group"},
    {0x409b0015u, "aaa: feature disabled"},
    {0x409b0020u, "aaa: bad stored value"},
    {0x409b0021u, "aaa: method list full"},
    {0x409b0022u, "aaa: bad reply from the aaa daemon"},
    {0x409b0023u, "aaa: walk stopped by its caller"},
    {0x409b0024u, "aaa: bad stored key"},
    {0x404a0007u, "aaa: enable info not found"},
};

}  // namespace

extern "C" {

int halvo_getContextId(int16_t *ctx) {
  if (ctx == nullptr) {
    return -1;
  }
  if (answers.context_result != -1) {
    *ctx = answers.context_id;
  }
  return answers.context_result;
}

int halvo_hist_event_subtype_check(uint32_t, uint32_t) { return answers.subtype_check; }

int halvo_hist_event(uint32_t, uint32_t len, const void *record) {
  if (record == nullptr && len != 0) {
    return -1;
  }
  size_t keep = len < kSlotBytes ? len : kSlotBytes;
  Slot *slot;
  if (ring.count < kRingSlots) {
    slot = &ring.slots[(ring.first + ring.count) % kRingSlots];
    ++ring.count;
  } else {
    slot = &ring.slots[ring.first];
    ring.first = (ring.first + 1) % kRingSlots;
  }
  slot->len = static_cast<uint32_t>(keep);
  if (keep != 0) {
    // memmove, which GCC leaves to the C library: a memcpy of a size it
    // knows to be at most a slot it expands into rep movsq, whose start-up
    // cost several times the copy of a short record.
    std::memmove(slot->bytes, record, keep);
  }
  return 0;
}

int halvo_get_max_veskvalue(void) { return answers.max_veskvalue; }

int murvo_vcid(int, int, void *, int, const char *fmt, ...) {
  if (fmt == nullptr) {
    return -1;
  }
  // Every trace of the library ends here, and most print nowhere: that
  // answer comes before any of the printing's frame is set up.
  if (sink.fn == nullptr && !debug_print_on()) {
    return 0;
  }
  va_list ap;
  va_start(ap, fmt);
  const int n = print_debug(fmt, ap);
  va_end(ap);
  return n;
}

void murvo_set_sink(murvo_sink_t fn, void *user) {
  sink.fn = fn;
  sink.user = fn != nullptr ? user : nullptr;
}

const char *syserr2str(uint32_t code) {
  for (const auto &row : kCodes) {
    if (row.code == code) {
      return row.text;
    }
  }
  // Per thread, so that two threads rendering unknown codes do not share it.
  static thread_local char unknown[32];
  std::snprintf(unknown, sizeof unknown, "unknown error 0x%08x", code);
  return unknown;
}

size_t halvo_hist_count(void) { return ring.count; }

const void *halvo_hist_get(size_t i, uint32_t *len) {
  if (i >= ring.count) {
    if (len != nullptr) {
      *len = 0;
    }
    return nullptr;
  }
  const Slot &slot = ring.slots[(ring.first + i) % kRingSlots];
  if (len != nullptr) {
    *len = slot.len;
  }
  return slot.bytes;
}

void halvo_hist_clear(void) {
  ring.first = 0;
  ring.count = 0;
}

void halvo_set_context_id(int result, int16_t ctx) {
  answers.context_result = result;
  answers.context_id = ctx;
}

void halvo_set_subtype_check(int result) { answers.subtype_check = result; }

void halvo_set_max_veskvalue(int value) { answers.max_veskvalue = value; }

void halvo_set_debug_print(int on) {
  debug_print.store(on != 0 ? 1 : 0, std::memory_order_relaxed);
}

void halvo_reset(void) {
  halvo_hist_clear();
  answers = Answers{};
  sink = Sink{};
  std::strncpy(halvo_dbg_modname, "aaa", sizeof halvo_dbg_modname);  // zeros the rest too
  debug_print.store(-1, std::memory_order_relaxed);
  sink = Sink{};
}

}  // extern "C"
