// How the tool answers a script: exit statuses, errors as text or as one
// JSON object on standard error, and warnings that never change the status.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace aaaconf {

enum Status : int {
  kOk = 0,
  kFailed = 1,  // the library or the store refused
  kUsage = 2,   // the command line was refused
  kAbsent = 3,  // nothing stored there: a list, a log size, an SNMP entry; a group used nowhere
  // apply, rename-group: failed, and could not put back all it had changed
  // (standard error names each item left changed)
  kNotRestored = 4,
};

struct Problem {
  Status status = kFailed;
  // What went wrong and, where there is one, the next step.
  std::string text;
  // What it concerned, e.g. "authentication login console vcid 0"; "" for
  // the command line as a whole.
  std::string concerns;
  // The library's or the store's code, when one was given.
  std::optional<uint32_t> code;
};

// One of several problems a report gathers, and where it is ("line 3", a
// JSON path, a list's line).
struct ProblemItem {
  std::string where, text;
};

// Set once the command line is known: errors then name the command, and
// --json turns them into JSON.
void set_report_command(std::string command);
void set_report_json(bool json);
// The store root the command works on, so that a refused open can name the
// store it could not open.
void set_report_root(std::string root);

// Prints the problem on standard error and returns its status. The text
// lists the items already, one a line; JSON also gives them as
// "problems": [{"where", "text"}], for a script to read one by one.
int report(const Problem &problem, const std::vector<ProblemItem> &items = {});
int usage(std::string text, std::string concerns = "");
// The code's hex and text after what it concerned, then the next step if any.
int failed(const std::string &concerns, uint32_t code, std::string next = "");

// "error 0x409b0006: aaa: not configured".
std::string error_text(uint32_t code);

// "aaaconf: warning: ..." on standard error, in either mode.
void warn(std::string_view text);

}  // namespace aaaconf
