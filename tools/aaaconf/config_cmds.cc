#include "config_cmds.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "aaa_conf/aaa_conf.h"
#include "aaa_conf/platform/halvo.h"
#include "apply.h"
#include "args.h"
#include "config.h"
#include "report.h"

namespace aaaconf {
namespace {

struct Options {
  bool lines = false;
  bool json = false;
  bool dry_run = false;
  bool replace = false;
  bool merge = false;
  bool force = false;
  std::string file;
  std::optional<std::string> backup;
  std::string old_group, new_group;
  std::optional<std::string> vcid_text;
};

int error(const std::string &text) { return report({kFailed, text, "", std::nullopt}); }

// The whole document, or why it cannot be had: a read that fails part-way
// (a folder, an I/O error) must not pass for a shorter document.
bool read_input(const std::string &file, std::string &out, std::string &why) {
  const bool is_stdin = file == "-";
  const std::string name = is_stdin ? "standard input" : escape_text(file);
  const int fd = is_stdin ? STDIN_FILENO : open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    why = "cannot open " + name + ": " + std::strerror(errno) + "; nothing written";
    return false;
  }
  std::string text;
  char buf[65536];
  int err = 0;
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  if (!is_stdin) close(fd);
  if (err != 0) {
    why = "cannot read " + name + ": " + std::strerror(err) + "; nothing written";
    return false;
  }
  out = std::move(text);
  return true;
}

// Writes text to path whole or not at all: a backup that stopped half-way
// must not take the place of a good one.
bool write_file(const std::string &path, const std::string &text, std::string &why) {
  // A file of our own, never one found there: in a folder others write
  // into, a planted link would otherwise have us write through it.
  const std::string tmp = path + ".tmp";
  unlink(tmp.c_str());
  // The configuration is the store's, which only its owner reads.
  const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    why = "cannot create " + tmp + ": " + std::strerror(errno);
    return false;
  }
  size_t done = 0;
  int err = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (err == 0 && fsync(fd) != 0) err = errno;
  const bool ok = err == 0;
  const int saved = err;
  if (close(fd) != 0 || !ok || rename(tmp.c_str(), path.c_str()) != 0) {
    why = "cannot write " + path + ": " + std::strerror(ok ? errno : saved);
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

// --backup PATH, refused (status kUsage) before anything is read or written.
// The temp file is renamed over PATH: that is sound only for a regular
// file, never for a device, a FIFO or a link, which it would replace.
int check_backup(const std::optional<std::string> &path) {
  if (!path) return kOk;
  if (path->empty()) return usage("--backup must name a file; nothing written", "--backup");
  struct stat st {};
  if (lstat(path->c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    return usage("--backup " + *path + ": exists and is not a regular file; nothing written",
                 "--backup");
  }
  return kOk;
}

// The configuration in the store; an error names the item it could not read.
int read_current(Config &config) {
  std::string item;
  if (const uint32_t rc = read_config(config, &item)) {
    return failed("reading the configuration: " + item, rc);
  }
  return kOk;
}

void print_lines(const std::string &text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// ---- export -----------------------------------------------------------------

int cmd_export(const Options &o) {
  set_report_json(o.json);
  Config config;
  if (const int rc = read_current(config)) return rc;
  for (const Config::Aside &a : config.aside) {
    warn("exported for the record only, apply cannot take it (" + a.reason +
         "): " + config_line(a.list));
  }
  for (size_t f = 0; f < kFlagCount; ++f) {
    if (config.flag_damaged[f]) {
      warn(std::string("exported for the record only, its stored value is damaged: flag ") +
           aaa_enable_info_to_str(static_cast<int32_t>(f)));
    }
  }
  if (config.logsize_damaged) {
    warn("exported for the record only, its stored value is damaged: accounting logsize");
  }
  if (o.lines) {
    // The lines are written all the same, for the record; but they are not
    // the whole configuration, and a saved copy that is not must not pass
    // for one.
    std::string lost;
    for (const MethodList &list : config.lists) {
      if (!split_names(list)) lost += "\n  " + list_line(list);
    }
    print_lines(config_lines(config));
    if (!lost.empty()) {
      return error(
          "configuration lines cannot carry a list whose name does not split at a "
          "known sub-service; 'aaaconf export' (JSON) keeps it:" +
          lost);
    }
  } else {
    std::printf("%s\n", document_text(config).c_str());
  }
  return kOk;
}

// ---- apply and rename-group: plan, then carry it out ------------------------

// Prints the plan, stops for --dry-run, writes the backup and carries the
// plan out; what every changing command shares.
int run_plan(const Options &o, const Config &current, const Plan &plan) {
  Json summary;
  if (o.json) {
    summary = plan_json(plan);
  } else {
    print_lines(plan_text(plan));
  }
  const auto finish = [&](const char *result, int status) {
    if (o.json) {
      summary["result"] = result;
      std::printf("%s\n", dump(summary).c_str());
    }
    return status;
  };
  if (plan.items.empty()) {
    if (!o.json) std::printf("no changes: the store already matches\n");
    return finish("no_changes", kOk);
  }
  if (o.dry_run) {
    if (!o.json) std::printf("dry run: %zu changes, nothing written\n", plan.items.size());
    return finish("dry_run", kOk);
  }
  if (o.backup) {
    if (std::string why; !write_file(*o.backup, document_text(current) + "\n", why)) {
      finish("not_started", kFailed);
      return error(why + "; nothing written");
    }
  }
  const Outcome outcome = execute(plan);
  switch (outcome.state) {
    case Outcome::kDone:
      if (!o.json) std::printf("applied %zu changes\n", outcome.written);
      return finish("done", kOk);
    case Outcome::kRestored:
      finish("restored", kFailed);
      return error(outcome.failure + "; every change was put back");
    case Outcome::kNotRestored:
      finish("not_restored", kNotRestored);
      std::string text = outcome.failure + "; could not put back:";
      for (const std::string &item : outcome.not_restored) text += " [" + item + "]";
      return report({kNotRestored, text, "", std::nullopt});
  }
  return kFailed;
}

int cmd_apply(const Options &o) {
  set_report_json(o.json);
  if (o.merge && o.replace) return usage("give --merge or --replace, not both");
  if (const int rc = check_backup(o.backup)) return rc;
  std::string text, why;
  if (!read_input(o.file, text, why)) return error(why);
  Config target;
  const std::vector<DocumentProblem> problems = parse_document(text, target);
  if (!problems.empty()) {
    // One report holding every problem, so that a script reading the
    // JSON error gets them all too.
    Problem report_of{
        kFailed,
        std::to_string(problems.size()) + " problems in the document, nothing written:", "",
        std::nullopt};
    std::vector<ProblemItem> items;
    for (const DocumentProblem &p : problems) {
      report_of.text += "\n  " + p.where + ": " + p.what;
      items.push_back({p.where, p.what});
    }
    return report(report_of, items);
  }
  for (size_t f = 0; f < kFlagCount; ++f) {
    if (!target.flags[f]) continue;
    const std::string subject = std::string("flag ") + flag_short_name(static_cast<int32_t>(f));
    if (const std::string w = flag_value_warning(subject, *target.flags[f]); !w.empty()) warn(w);
  }
  Config current;
  if (const int rc = read_current(current)) return rc;
  const Plan plan = make_plan(current, target, o.replace ? Mode::kReplace : Mode::kMerge);
  if (const std::vector<std::string> locked = lock_outs(plan); !locked.empty() && !o.force) {
    Problem refusal{kFailed,
                    "a login list naming server groups but neither local nor none locks every "
                    "user out when no server answers; --force applies it anyway; nothing written:",
                    "", std::nullopt};
    std::vector<ProblemItem> items;
    for (const std::string &line : locked) {
      refusal.text += "\n  login list without local or none: " + line;
      items.push_back({line, "login list without local or none"});
    }
    return report(refusal, items);
  }
  return run_plan(o, current, plan);
}

int cmd_rename_group(const Options &o) {
  set_report_json(o.json);
  if (const int rc = check_backup(o.backup)) return rc;
  std::string old_group, new_group;
  for (const auto &[word, name] :
       {std::pair<const std::string &, std::string &>{o.old_group, old_group},
        {o.new_group, new_group}}) {
    if (const std::string why = parse_name(word, name); !why.empty()) {
      return usage("group " + why, word);
    }
    if (name.empty() || name.size() > AAA_GROUP_NAME_MAX) {
      return usage("group names are 1 to " + std::to_string(AAA_GROUP_NAME_MAX) + " bytes", word);
    }
  }
  std::optional<int32_t> vcid;
  if (o.vcid_text) {
    vcid = parse_int32(*o.vcid_text);
    if (!vcid) return usage(bad_number("--vcid", *o.vcid_text), "--vcid");
  }
  Config current;
  if (const int rc = read_current(current)) return rc;
  Config target;
  for (const MethodList &list : current.lists) {
    if (vcid && list.vcid != *vcid) continue;
    MethodList renamed = list;
    bool changed = false;
    int named_new = 0;
    for (Method &m : renamed.methods) {
      if (m.kind != AAA_METHOD_GROUP) continue;
      if (m.name == old_group) {
        m.name = new_group;
        changed = true;
      }
      named_new += m.name == new_group;
    }
    if (!changed) continue;
    if (named_new > 1) warn(list_line(renamed) + ": " + group_twice_warning(new_group));
    target.lists.push_back(std::move(renamed));
  }
  // Like where-used: a group named nowhere is absent.
  if (target.lists.empty()) {
    if (o.json) {
      std::printf("%s\n", dump({{"changes", Json::array()}, {"result", "no_changes"}}).c_str());
    } else {
      std::printf("no list names group %s\n", escape_text(old_group).c_str());
    }
    return kAbsent;
  }
  return run_plan(o, current, make_plan(current, target, Mode::kMerge));
}

// ---- upgrade and its preview --------------------------------------------------

struct UpgradeList {
  int32_t type;
  const char *service;
  const char *sub_service;
};
// The lists the upgrade writes.
constexpr UpgradeList kUpgradeLists[] = {{AAA_TYPE_AUTHENTICATION, "login", "console"},
                                         {AAA_TYPE_AUTHENTICATION, "login", "default"},
                                         {AAA_TYPE_AUTHENTICATION, "iscsi", "default"},
                                         {AAA_TYPE_ACCOUNTING, "default", "default"}};

Item upgrade_item(const UpgradeList &l) {
  Item item;
  item.list.type = l.type;
  item.list.key_name = std::string(l.service) + l.sub_service;
  item.list.service_len = std::strlen(l.service);
  return item;
}

// A store of its own for the preview: the upgrade runs against it in
// caller-supplied mode, exactly as it would against the real one, while
// the previous version's settings are read from where they are.
class ScratchStore {
 public:
  ~ScratchStore() {
    if (handle_ != 0) vesk_close(handle_);
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
  }

  uint32_t open() {
    const char *tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/aaaconf-upgrade.XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) return VESK_ERR_IO;
    dir_ = templ;
    // The store reads its root at every open: point it at the scratch
    // folder for this one create, then back.
    const char *root = std::getenv("VESK_ROOT");
    const std::optional<std::string> saved = root ? std::optional<std::string>(root) : std::nullopt;
    setenv("VESK_ROOT", dir_.c_str(), 1);
    uint32_t err = 0;
    handle_ = vesk_create("volatile:/store", &err);
    if (saved) {
      setenv("VESK_ROOT", saved->c_str(), 1);
    } else {
      unsetenv("VESK_ROOT");
    }
    if (handle_ == 0) return err != 0 ? err : VESK_ERR_IO;
    return 0;
  }

  vesk_handle_t handle() const { return handle_; }

 private:
  std::string dir_;
  vesk_handle_t handle_ = 0;
};

// Reads every list the upgrade writes into before (runtime store) and, after
// running the upgrade, into after: from the scratch store for a preview, in
// which a list the upgrade did not write keeps its old state.
int32_t run_upgrade(bool preview, std::vector<Item> &items, uint32_t *read_rc) {
  *read_rc = 0;
  items.clear();
  for (const UpgradeList &l : kUpgradeLists) {
    Item item = upgrade_item(l);
    if (const uint32_t rc = read_item(item, item.before)) {
      *read_rc = rc;
      return 0;
    }
    item.after = item.before;
    items.push_back(std::move(item));
  }
  int32_t result = 0;
  if (preview) {
    ScratchStore scratch;
    if (const uint32_t rc = scratch.open()) {
      *read_rc = rc;
      return 0;
    }
    aaa_conf_use_vesk(scratch.handle());
    result = aaa_conf_upgrade();
    for (Item &item : items) {
      Value v;
      if (read_item(item, v) == 0 && v.present) item.after = v;
    }
    aaa_conf_use_runtime_vesk();
  } else {
    result = aaa_conf_upgrade();
    // Read back even after a failure: the lists written before it stay.
    for (Item &item : items) {
      if (const uint32_t rc = read_item(item, item.after); rc != 0 && *read_rc == 0) *read_rc = rc;
    }
  }
  return result;
}

int cmd_upgrade(const Options &o) {
  set_report_json(o.json);
  std::vector<Item> items;
  uint32_t read_rc = 0;
  const int32_t rc = run_upgrade(o.dry_run, items, &read_rc);
  Plan plan;
  for (Item &item : items) {
    if (!(item.before == item.after)) plan.items.push_back(std::move(item));
  }
  if (o.json) {
    Json summary = plan_json(plan);
    summary["dry_run"] = o.dry_run;
    summary["result"] = rc == 0 && read_rc == 0 ? "done" : "failed";
    std::printf("%s\n", dump(summary).c_str());
  } else {
    print_lines(plan_text(plan));
    if (plan.items.empty()) std::printf("no changes\n");
    if (o.dry_run) std::printf("dry run: nothing written\n");
  }
  if (read_rc != 0) return failed("reading the lists the upgrade writes", read_rc);
  if (rc != 0) return failed("the upgrade", static_cast<uint32_t>(rc));
  return kOk;
}

}  // namespace

void add_config_commands(CLI::App &app, std::function<int()> *run, const bool *json) {
  auto o = std::make_shared<Options>();
  const auto command = [&](const char *name, const char *help, const char *example,
                           int (*fn)(const Options &)) {
    CLI::App *sub = app.add_subcommand(name, help);
    sub->footer(std::string("Example:\n  ") + example);
    // --json before the command counts as well as after it.
    sub->callback([run, o, fn, json] {
      *run = [o, fn, json] {
        Options given = *o;
        given.json = given.json || *json;
        return fn(given);
      };
    });
    return sub;
  };
  const auto changing = [&](CLI::App *sub) {
    sub->add_flag("--dry-run", o->dry_run, "Print the plan, write nothing");
    sub->add_option_function<std::string>(
        "--backup", [o](const std::string &v) { o->backup = v; },
        "Save the configuration as it was before the change, as an export document");
    sub->add_flag("--json", o->json, "The plan and the result as JSON");
  };

  CLI::App *exp = command("export", "The whole configuration as a document",
                          "aaaconf export > aaa.json", cmd_export);
  exp->add_flag("--lines", o->lines, "Configuration lines instead of JSON");

  CLI::App *apply = command("apply", "Make the store what a document says",
                            "aaaconf apply --replace --backup before.json aaa.json", cmd_apply);
  apply->add_option("FILE", o->file, "The document, JSON or configuration lines; - for stdin")
      ->required();
  apply->add_flag("--merge", o->merge, "Touch only what the document names (default)");
  apply->add_flag("--replace", o->replace,
                  "The document is the whole configuration: remove lists it does not name, "
                  "clear flags it does not set");
  apply->add_flag("--force", o->force, "Apply a login list without local or none");
  changing(apply);

  CLI::App *rename =
      command("rename-group", "Rename a server group in every list",
              "aaaconf rename-group tacacs-old tacacs-grp --dry-run", cmd_rename_group);
  rename->add_option("OLD", o->old_group, "The group's name now (\\xHH escapes)")->required();
  rename->add_option("NEW", o->new_group, "Its new name (\\xHH escapes)")->required();
  rename->add_option_function<std::string>(
      "--vcid", [o](const std::string &v) { o->vcid_text = v; },
      "Only this context, decimal (default: every context)");
  changing(rename);

  CLI::App *upgrade =
      command("upgrade", "Carry the previous version's settings over into method lists",
              "aaaconf upgrade --dry-run", cmd_upgrade);
  upgrade->add_flag("--dry-run", o->dry_run, "Print what the upgrade would change, write nothing");
  upgrade->add_flag("--json", o->json, "The changes as JSON");
}

}  // namespace aaaconf
