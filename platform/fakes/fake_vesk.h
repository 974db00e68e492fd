// Recording, fault-injecting in-memory store behind platform/vesk.h, for the
// library's unit tests. It keeps the real store's contract (memcmp key
// order, limits, descriptors valid until the next call on the handle, bad
// handles refused) so the shared contract suite runs against both.
//
// Every descriptor it returns lives in a heap block of its own that the next
// call on the same handle frees, so a caller that keeps one too long is
// caught by AddressSanitizer. Single-threaded, like the library's tests.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "aaa_conf/platform/vesk.h"

namespace fake_vesk {

enum class Op {
  kOpen,
  kCreate,
  kClose,
  kMaxKey,
  kMaxValue,
  kVersionSet,
  kFetch,
  kStore,
  kDelete,
  kMove2Key,
  kMove2Location,
  kGetValue,
};

const char *op_name(Op op);

struct Call {
  Op op;
  vesk_handle_t handle;  // the handle passed (for open/create: the one returned)
  std::string location;  // open/create: the location text
  std::string key;       // fetch/store/delete/move2key: key bytes;
                         // move2location: the key reached, if any
  std::string value;     // store: value bytes
  int64_t arg;           // store: flag; max_key/max_value: limit; move2location: where;
                         // version_set: major * 1000 + minor
  uint32_t result;       // the code returned (or written to *err)
};

// Forgets every store, handle, recorded call and fault. Handle numbers are
// never reused, not even after a reset.
void reset();

const std::vector<Call> &calls();
void clear_calls();
// Ops of the recorded calls in order, for compact assertions.
std::vector<Op> ops();

// Store contents. Keys and values are raw bytes held in std::string.
bool exists(const std::string &location);
// An empty store, as after create; a store already there is left as it is.
void make_store(const std::string &location);
void remove_store(const std::string &location);
std::map<std::string, std::string> contents(const std::string &location);
std::optional<std::string> get(const std::string &location, const std::string &key);
// Writes past every limit and fault, making the store if it is missing.
void put(const std::string &location, const std::string &key, const std::string &value);
uint32_t max_key_of(const std::string &location);    // 0 = not set
uint32_t max_value_of(const std::string &location);  // 0 = not set
// major * 1000 + minor; 0 = not set
uint32_t version_of(const std::string &location);

// Handles currently open (opened or created, not yet closed).
size_t open_handles();

// Faults. A fault makes the call return `code` (open/create: handle 0 and
// *err = code; fetch and the moves: NULL and *err = code) without touching
// the store. A faulted vesk_close still releases the handle, as a real
// close does, so open_handles() shows leaks on every path.
// Fail the nth call (1-based) of op from now on; persistent: that call and
// every later call of op.
void fail(Op op, uint32_t code, unsigned nth = 1, bool persistent = false);
// Fail the nth call of any op (counting every vesk_* call from now on).
void fail_nth_call(unsigned nth, uint32_t code, bool persistent = false);
// Runs action (another writer, say) just before the nth call of any op,
// which then goes ahead as usual.
void before_nth_call(unsigned nth, std::function<void()> action);
void clear_faults();
// True once a fault has fired since the last reset()/clear_faults().
bool fault_fired();

}  // namespace fake_vesk
