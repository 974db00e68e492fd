#include "report.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "aaa_conf/platform/halvo.h"
#include "aaa_conf/platform/vesk.h"
#include "json.h"

namespace aaaconf {
namespace {

struct Context {
  std::string command;
  std::string root = "/";
  bool json = false;
};

Context &context() {
  static Context c;
  return c;
}

// Why one path of a store refuses this user, or "".
std::string refusal(const std::string &path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    return errno == EACCES ? path + " cannot be reached by this user (" + std::strerror(errno) +
                                 "): run aaaconf as the store's owner"
                           : "";
  }
  if (S_ISLNK(st.st_mode)) return path + " is a symbolic link, which the store refuses";
  if (st.st_uid != geteuid()) {
    return path + " belongs to uid " + std::to_string(st.st_uid) +
           ": run aaaconf as the store's owner";
  }
  if (access(path.c_str(), R_OK | W_OK) != 0) {
    return path + " cannot be opened by this user (" + std::strerror(errno) +
           "): run aaaconf as the store's owner";
  }
  return "";
}

// The store an open refused for want of rights, and why: the first folder
// or file of the tool's stores that is not this user's, or that this user
// may not open.
std::string access_hint() {
  const std::string &root = context().root;
  const std::string base = root == "/" ? "" : root;
  for (const char *where : {"/dev/shm/aaa", "/dev/shm/aaa_debug", "/dev/shm/aaa_prev"}) {
    for (const char *file : {"", "/data.mdb", "/lock.mdb"}) {
      if (std::string why = refusal(base + where + file); !why.empty()) return why;
    }
  }
  return "the store under " + root +
         " cannot be opened by this user: run aaaconf as the store's owner";
}

}  // namespace

void set_report_command(std::string command) { context().command = std::move(command); }
void set_report_json(bool json) { context().json = json; }
void set_report_root(std::string root) { context().root = std::move(root); }

int report(const Problem &p) {
  const Context &c = context();
  if (c.json) {
    Json error = {{"command", c.command.empty() ? Json(nullptr) : Json(c.command)},
                  {"status", p.status},
                  {"code", p.code ? Json(*p.code) : Json(nullptr)}};
    if (p.code) error["code_text"] = syserr2str(*p.code);
    error["text"] = text_value(p.text);
    error["concerns"] = p.concerns.empty() ? Json(nullptr) : text_value(p.concerns);
    std::fprintf(stderr, "%s\n", dump({{"error", std::move(error)}}).c_str());
  } else if (c.command.empty()) {
    std::fprintf(stderr, "aaaconf: %s\n", p.text.c_str());
  } else {
    std::fprintf(stderr, "aaaconf: %s: %s\n", c.command.c_str(), p.text.c_str());
  }
  return p.status;
}

int usage(std::string text, std::string concerns) {
  return report({kUsage, std::move(text), std::move(concerns), std::nullopt});
}

int failed(const std::string &concerns, uint32_t code, std::string next) {
  std::string text = concerns.empty() ? "" : concerns + ": ";
  text += error_text(code);
  if (code == VESK_ERR_ACCESS && next.empty()) next = access_hint();
  if (!next.empty()) text += "; " + next;
  return report({kFailed, std::move(text), concerns, code});
}

std::string error_text(uint32_t code) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08x", code);
  return std::string("error ") + hex + ": " + syserr2str(code);
}

void warn(std::string_view text) {
  std::fprintf(stderr, "aaaconf: warning: %.*s\n", static_cast<int>(text.size()), text.data());
}

}  // namespace aaaconf
