// Recording diagnostics behind platform/halvo.h for the library's unit
// tests: the history ring, the debug prints and the system log calls. The
// fake defines vsyslog and syslog, so the library's system log calls land
// here when a test links it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "aaa_conf/platform/halvo.h"

namespace fake_halvo {

struct MurvoCall {
  int ctx;
  int level;
  void *modname;
  int flags;
  std::string message;  // formatted
};

struct SyslogCall {
  int priority;
  std::string message;  // formatted
};

struct HistEvent {
  uint32_t type;
  uint32_t len;
  std::string bytes;  // the len bytes recorded
};

// Back to defaults: context query succeeds with 0, subtype check 0, largest
// store value 1024, nothing recorded.
void reset();

const std::vector<MurvoCall> &murvo_calls();
const std::vector<SyslogCall> &syslog_calls();
const std::vector<HistEvent> &hist_events();
unsigned context_queries();
unsigned subtype_checks();

}  // namespace fake_halvo
