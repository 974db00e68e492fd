#include "report.h"

#include <cstdio>
#include <cstring>

#include "aaa_conf/aaa_conf.h"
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

// Which folder or file made an open refuse for want of rights, in the
// store's own words, for the first of the tool's stores it refuses.
std::string access_hint() {
  for (const char *location :
       {AAA_CONF_LOCATION, AAA_DEBUG_CONF_LOCATION, "volatile:/dev/shm/aaa_prev"}) {
    char why[512] = {};
    if (vesk_check(location, why, sizeof why) == VESK_ERR_ACCESS && why[0] != '\0') {
      return std::string(why) +
             "; the store opens only for its owner (run aaaconf as that user), on a path no one "
             "else may change";
    }
  }
  return "the store under " + context().root +
         " cannot be opened by this user: run aaaconf as the store's owner";
}

// Control bytes as \xHH, the line ends a message is made of apart: words
// are quoted escaped where a message takes them in, and this keeps any
// other path to the terminal (a file name, a document's text) just as safe.
std::string terminal_safe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\n') || byte == 0x7f) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", byte);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

void set_report_command(std::string command) { context().command = std::move(command); }
void set_report_json(bool json) { context().json = json; }
void set_report_root(std::string root) { context().root = std::move(root); }

int report(const Problem &p, const std::vector<ProblemItem> &items) {
  const Context &c = context();
  if (c.json) {
    Json error = {{"command", c.command.empty() ? Json(nullptr) : Json(c.command)},
                  {"status", p.status},
                  {"code", p.code ? Json(*p.code) : Json(nullptr)}};
    if (p.code) error["code_text"] = syserr2str(*p.code);
    error["text"] = text_value(p.text);
    error["concerns"] = p.concerns.empty() ? Json(nullptr) : text_value(p.concerns);
    if (!items.empty()) {
      Json list = Json::array();
      for (const ProblemItem &item : items) {
        list.push_back({{"where", text_value(item.where)}, {"text", text_value(item.text)}});
      }
      error["problems"] = std::move(list);
    }
    std::fprintf(stderr, "%s\n", dump({{"error", std::move(error)}}).c_str());
  } else if (c.command.empty()) {
    std::fprintf(stderr, "aaaconf: %s\n", terminal_safe(p.text).c_str());
  } else {
    std::fprintf(stderr, "aaaconf: %s: %s\n", c.command.c_str(), terminal_safe(p.text).c_str());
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
  std::fprintf(stderr, "aaaconf: warning: %s\n", terminal_safe(text).c_str());
}

}  // namespace aaaconf
