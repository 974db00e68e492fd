// Drives the built aaaconf binary as a process: output, exit status and
// what reaches the store, for every command and for bad input.

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "aaa_conf/aaa_conf.h"
#include "aaa_conf/platform/halvo.h"
#include "tool_fixture.h"

namespace {

using namespace aaaconf_test;

// One command of a session: its arguments ("@" stands for the store root),
// exit status, standard output (nullptr: not looked at) and standard error
// ("" must be empty, nullptr not looked at, else a part it holds).
struct Step {
  // One argv entry each. The runner swaps in the store root only for an "@" that begins the
  // argument: "@/nowhere" becomes the root followed by "/nowhere", while an "@" further in is
  // passed on as it stands.
  std::vector<std::string> args;
  // Compared exactly with the process's exit status, so a row tells a refused command line (2)
  // from a failed store or library call (1) and from something not stored (3).
  int status;
  // Compared whole: a row that gives text must give every line with its newline, and "" demands
  // that nothing was printed.
  const char *out;
  // Matched as a substring, so even a row that spells out a full line does not rule out further
  // text before or after it. Only "" pins standard error down completely.
  const char *err;
  // VESK_ROOT for this step ("@" as above); nullptr: the session's root.
  const char *vesk_root = nullptr;
};

// A run of steps over one store that starts empty. Later steps build on what earlier ones wrote,
// so moving or dropping a step can change what the steps after it should see.
struct Session {
  // Appears in the failure trace, so it should say which promise of the tool broke.
  const char *name;
  std::vector<Step> steps;
};

// Stores a method list through the library instead of the tool, so that names and types the tool's
// own checks would refuse still reach the store. A failed ASSERT leaves this helper only; the
// calling test runs on with the failure recorded.
void store_list(int32_t type, const char *service, const char *sub, int32_t vcid,
                const std::vector<std::string> &groups, bool local) {
  // Zeroed first, because the code below relies on it: the length starts at 0, and a group name
  // copied without its terminator is followed by zeros already there.
  aaa_methods_t m{};
  m.vcid = vcid;
  for (const std::string &g : groups) {
    // The length doubles as the index of the next free entry. Nothing here checks bounds, so a
    // caller keeps the groups, plus one for local, within the methods array, and each name within
    // group_name.
    aaa_method_t &e = m.methods[m.methods_len];
    e.method_type = AAA_METHOD_GROUP;
    std::memcpy(e.group_name, g.data(), g.size());
    m.methods_len = m.methods_len + 1;
  }
  // Local comes after the groups, as the fallback: {"radius"} with true is stored as "group radius
  // local", and an empty group list with true as "local" alone.
  if (local) {
    m.methods[m.methods_len].method_type = AAA_METHOD_LOCAL;
    m.methods_len = m.methods_len + 1;
  }
  // The library answers 0 for success; any other value is an error code that syserr2str can put
  // into words.
  ASSERT_EQ(aaa_method_config(SET_REQ, type, service, sub, &m), 0u);
}

// Operators' sessions, a row per thing that hurt: what the tool answers,
// how it exits, what it warns of.
TEST_F(Aaaconf, Sessions) {
  // Some rows rest on how values are stored or printed. "log" with "inconsole" and "login" with
  // "console" both join to "loginconsole", so setting one replaces the other. The JSON code
  // 1083899910 is 0x409b0006 in decimal, the same code that text errors print in hex. "--vcid 010"
  // is read as decimal 10, never as octal 8, which is why the next step finds the list under 10
  // and its line ends in "vcid 10".
  const std::vector<Session> sessions = {
      {"an empty or missing root is refused, never the live store",
       {{{"--root", "", "show"}, 2, "", "aaaconf: show: --root must name a directory\n"},
        {{"--root", "@/nowhere", "show"}, 2, "", "/nowhere: not an existing directory"},
        {{"--root", "@", "set", "1", "login", "console", "local"}, 0, "", ""},
        {{"show"},
         2,
         "",
         "aaaconf: show: VESK_ROOT is empty: it must name a directory (unset it for the default "
         "root /)\n",
         ""},
        {{"--json", "show"}, 2, "", "\"concerns\":\"VESK_ROOT\"", "@/nowhere"},
        {{"show"},
         2,
         "",
         "/no\\x1bfile: not an existing directory",
         "@/no\x1b"
         "file"},
        {{"show"}, 2, "", "VESK_ROOT /dev/null: not an existing directory\n", "/dev/null"},
        {{"get", "1", "login", "console"}, 0, "aaa authentication login console local\n", "", "@"},
        {{"--root", "@", "get", "1", "login", "console"}, 0, nullptr, "", ""}}},
      {"a key held under another split is named; unknown names are warned of",
       {{{"set", "authentication", "login", "console", "group", "tacacs-grp", "local"}, 0, "", ""},
        {{"set", "authentication", "log", "inconsole", "none"},
         0,
         "",
         "warning: authentication log inconsole is stored under the same key as authentication "
         "login console, which this set replaces\n"},
        {{"get", "1", "login", "console"}, 0, "aaa authentication login console none\n", ""},
        {{"set", "1", "logn", "console", "local"},
         0,
         "",
         "aaaconf: warning: logn console is not a list the system reads (login console, login "
         "default, iscsi default, default default, and dhchap)\n"},
        {{"clear", "1", "log", "inconsole"}, 0, "", "which this clear removes\n"},
        {{"set", "2", "dhchap", "default", "local"}, 0, "", ""}}},
      {"every printed name replays through the escapes",
       {{{"set", "1", "login", "default", "group", "my\\x20group", "group", "b\\x5c\\xc3\\xa9"},
         0,
         "",
         nullptr},
        {{"get", "1", "login", "default"},
         0,
         "aaa authentication login default group my\\x20group group b\\x5c\\xc3\\xa9\n",
         ""},
        {{"where-used", "my\\x20group"},
         0,
         "aaa authentication login default group my\\x20group group b\\x5c\\xc3\\xa9\n",
         ""},
        {{"set", "1", "lo\\x67in", "def\\x61ult", "group", "a\\b"},
         2,
         "",
         "group \"a\\b\": a '\\' starts an escape \\xHH (\\x5c is the backslash itself)\n"},
        {{"set", "1", "login", "default", "group", "a\\x00"}, 2, "", "cannot hold the byte \\x00"},
        {{"get", "1", "login", "default", "--json"},
         0,
         "{\"type\":\"authentication\",\"type_code\":1,\"vcid\":0,\"service\":\"login\","
         "\"sub_service\":\"default\",\"methods\":[{\"kind\":\"group\",\"name\":\"my group\","
         "\"index\":0,\"param\":0},{\"kind\":\"group\",\"name\":\"b\\\\\xc3\xa9\",\"index\":0,"
         "\"param\":0}]}\n",
         ""}}},
      {"flags speak on and off, not set apart",
       {{{"flag", "get", "debug"}, 0, "not set\n", ""},
        {{"flag", "get", "debug", "--json"},
         0,
         "{\"number\":0,\"name\":\"aaa debug\",\"short_name\":\"debug\",\"value\":null}\n",
         ""},
        {{"flag", "set", "debug", "on"}, 0, "", ""},
        {{"flag", "set", "mschap", "7"},
         0,
         "",
         "aaaconf: warning: flag mschap is set to 7, neither on (1) nor off (0): show and flag "
         "get print it as that number\n"},
        {{"flag", "set", "login-error-message", "off"}, 0, "", ""},
        {{"flag", "get", "1"}, 0, "off\n", ""},
        {{"flag", "set", "radius-directed-request", "on"}, 0, "", ""},
        {{"flag", "clear", "radius-directed-request", "-v"},
         0,
         "flag radius-directed-request: on -> not set\n",
         ""},
        {{"flag", "clear", "4", "--json"},
         0,
         "{\"changed\":false,\"concerns\":{\"number\":4,\"name\":\"radius server directed "
         "request\",\"short_name\":\"radius-directed-request\"},\"value\":null}\n",
         ""},
        {{"flag", "clear", "mschap", "-v"}, 0, "flag mschap: 7 -> not set\n", ""},
        {{"flag", "clear", "mschap", "-v"}, 0, "flag mschap: not set; nothing changed\n", ""},
        {{"flag", "set", "mschap", "7", "-v"}, 0, "flag mschap: not set -> 7\n", nullptr},
        {{"show"},
         0,
         "aaa debug on\n"
         "aaa login error message off\n"
         "mschap authentication for login 7\n"
         "tacacs+ server directed request off (not set)\n"
         "radius server directed request off (not set)\n"
         "aaa accounting logsize 15000\n",
         ""}}},
      {"absent has its own status; --json errors are JSON; changes are told on request",
       {{{"get", "1", "login", "console"}, 3, "", nullptr},
        {{"--json", "get", "1", "login", "console"},
         3,
         "",
         "{\"error\":{\"command\":\"get\",\"status\":3,\"code\":1083899910,\"code_text\":\"aaa: "
         "not configured\",\"text\":\"authentication login console vcid 0 is not configured; "
         "'aaaconf show' lists what is\",\"concerns\":\"authentication login console vcid "
         "0\"}}\n"},
        {{"--json", "set", "1", "login", "console", "bogus"},
         2,
         "",
         "{\"error\":{\"command\":\"set\",\"status\":2,\"code\":null,\"text\":\"unknown method "
         "\\\"bogus\\\": expected local, none or group NAME\",\"concerns\":\"METHOD\"}}\n"},
        {{"--json", "frobnicate"}, 2, "", "{\"error\":{\"command\":null,\"status\":2,"},
        {{"where-used", "g1"}, 3, "group g1 is not used\n", ""},
        {{"snmp", "pop", "u1"}, 3, "", "no entry for snmp user u1"},
        {{"logsize", "get"}, 0, "15000\n", ""},
        {{"-v", "set", "1", "login", "console", "local"},
         0,
         "authentication login console vcid 0: not configured -> local\n",
         ""},
        {{"set", "1", "login", "console", "none", "-v"},
         0,
         "authentication login console vcid 0: local -> none\n",
         ""},
        {{"clear", "1", "login", "console", "--json"},
         0,
         "{\"changed\":\"authentication login console vcid 0\",\"old\":{\"type\":"
         "\"authentication\",\"type_code\":1,\"vcid\":0,\"service\":\"login\",\"sub_service\":"
         "\"console\",\"methods\":[{\"kind\":\"none\"}]},\"new\":null}\n",
         ""},
        {{"clear", "1", "login", "console", "-v"},
         0,
         "authentication login console vcid 0: not configured; nothing changed\n",
         ""},
        {{"--json", "clear", "1", "login", "console"},
         0,
         "{\"changed\":false,\"concerns\":\"authentication login console vcid 0\",\"value\":"
         "null}\n",
         ""},
        {{"flag", "set", "debug", "on", "-v"}, 0, "flag debug: not set -> on\n", ""},
        {{"flag", "set", "debug", "on", "-v"}, 0, "flag debug: on; nothing changed\n", ""},
        {{"--json", "flag", "set", "debug", "off"},
         0,
         "{\"changed\":{\"number\":0,\"name\":\"aaa debug\",\"short_name\":\"debug\"},\"old\":1,"
         "\"new\":0}\n",
         ""}}},
      {"errors name what they concern and the next step",
       {{{"get", "authentication", "login", "nosuch"},
         3,
         "",
         "aaaconf: get: authentication login nosuch vcid 0 is not configured; 'aaaconf show' "
         "lists what is\n"},
        {{"flag", "get", "verbose"},
         2,
         "",
         "aaaconf: flag get: unknown flag \"verbose\": expected debug, login-error-message, "
         "mschap, tacacs-directed-request, radius-directed-request, a flag's text or its "
         "number\n"},
        {{"get", "1", "login"},
         2,
         "",
         "aaaconf: get: SUBSERVICE is required ('aaaconf get --help' shows the usage)\n"}}},
      {"risky lists are warned of, a negative log size refused",
       {{{"set", "1", "login", "console", "none", "group", "g1"},
         0,
         "",
         "aaaconf: warning: none always lets the user in, so what follows it is never tried: "
         "group g1\n"},
        {{"set", "1", "login", "default", "group", "g1", "local", "group", "g1"},
         0,
         "",
         "aaaconf: warning: group g1 is named twice: the second asks the same servers again\n"},
        {{"get", "1", "login", "default"},
         0,
         "aaa authentication login default group g1 local group g1\n",
         ""},
        {{"logsize", "set", "-5"},
         2,
         "",
         "aaaconf: logsize set: log size -5: must not be negative\n"},
        {{"logsize", "get"}, 0, "15000\n", ""}}},
      {"legacy set prints the lines it changed",
       {{{"legacy", "set", "none", "--telnet", "on"},
         0,
         "aaa authentication login console local\n"
         "aaa authentication login default none\n"
         "aaa authentication iscsi default local\n",
         ""},
        {{"legacy", "set", "none", "--telnet", "on"}, 0, "", ""},
        {{"--json", "legacy", "set", "none", "--telnet", "on"}, 0, "{\"changes\":[]}\n", ""},
        {{"legacy", "set", "radius", "--telnet", "on", "--json"},
         0,
         "{\"changes\":[{\"action\":\"change\",\"old\":{\"type\":\"authentication\","
         "\"type_code\":1,\"vcid\":0,\"service\":\"login\",\"sub_service\":\"default\","
         "\"methods\":[{\"kind\":\"none\"}]},\"new\":{\"type\":\"authentication\","
         "\"type_code\":1,\"vcid\":0,\"service\":\"login\",\"sub_service\":\"default\","
         "\"methods\":[{\"kind\":\"group\",\"name\":\"radius\",\"index\":1,\"param\":2},"
         "{\"kind\":\"none\"}]}}]}\n",
         ""}}},
      {"the conventions of a command-line tool",
       {{{"--version"}, 0, "aaaconf " AAACONF_VERSION "\n", ""},
        {{"show", "--bogus"},
         2,
         "",
         "aaaconf: show: The following argument was not expected: --bogus ('aaaconf show --help' "
         "shows the usage)\n"},
        {{"--trace", "logsize", "get"},
         0,
         "15000\n",
         "accounting_logsize_config()\nopening aaa configuration\n"}}},
      {"numbers are decimal and never empty",
       {{{"set", "1", "login", "console", "local", "--vcid", "010"}, 0, "", ""},
        {{"get", "1", "login", "console", "--vcid", "10"},
         0,
         "aaa authentication login console local vcid 10\n",
         ""},
        {{"get", "1", "login", "console", "--vcid", "0x10"},
         2,
         "",
         "aaaconf: get: --vcid \"0x10\": expected a decimal number\n"},
        {{"show", "--vcid", ""}, 2, "", "--vcid \"\": expected a decimal number"},
        {{"flag", "set", "debug", "0x1"}, 2, "", nullptr},
        {{"legacy", "set", "local", "--iscsi", "0x1"}, 2, "", nullptr}}},
      {"a number out of range gives the range",
       {{{"logsize", "set", "2147483648"},
         2,
         "",
         "aaaconf: logsize set: log size \"2147483648\": out of range (0..2147483647)\n"},
        {{"logsize", "set", "-2147483649"}, 2, "", "out of range (0..2147483647)\n"},
        {{"show", "--vcid", "2147483648"},
         2,
         "",
         "--vcid \"2147483648\": out of range (-2147483648..2147483647)\n"},
        {{"flag", "set", "debug", "4294967296"},
         2,
         "",
         "flag value \"4294967296\": out of range (-2147483648..2147483647)\n"},
        {{"legacy", "set", "local", "--iscsi", "-2147483649"},
         2,
         "",
         "--iscsi \"-2147483649\": out of range (-2147483648..2147483647)\n"},
        {{"legacy", "set", "local", "--telnet", "x"},
         2,
         "",
         "--telnet \"x\": expected on, off or a decimal number\n"},
        {{"logsize", "get"}, 0, "15000\n", ""}}},
      {"messages escape the operator's bytes; an unknown option is called one",
       {{{"x\x1b[31m"},
         2,
         "",
         "aaaconf: unknown command \"x\\x1b[31m\" ('aaaconf --help' lists the commands)\n"},
        {{"--bogus"},
         2,
         "",
         "aaaconf: unknown option \"--bogus\" ('aaaconf --help' lists the options)\n"},
        {{"flag", "get", "a\x1b"}, 2, "", "unknown flag \"a\\x1b\": expected"},
        {{"logsize", "set", "1\x1b"}, 2, "", "log size \"1\\x1b\": expected a decimal number\n"},
        {{"get", "x\x07", "login", "console"}, 2, "", "unknown AAA type \"x\\x07\""},
        {{"legacy", "get",
          "\x1b"
          "c"},
         2,
         "",
         "unknown method \"\\x1b"
         "c\""},
        {{"set", "1", "login", "console", "lo\ncal"}, 2, "", "unknown method \"lo\\x0acal\""},
        {{"apply",
          "@/no\x1b"
          "file"},
         1,
         "",
         "/no\\x1b"
         "file: No such file"}}},
      {"export, apply and rename-group speak the same conventions",
       {{{"set", "1", "login", "default", "group", "my\\x20group", "local"}, 0, "", ""},
        {{"flag", "set", "mschap", "on"}, 0, "", ""},
        {{"rename-group", "my\\x20group", "their\\x20group", "--vcid", "0x0"},
         2,
         "",
         "aaaconf: rename-group: --vcid \"0x0\": expected a decimal number\n"},
        {{"--json", "rename-group", "nobody", "x"},
         3,
         "{\"changes\":[],\"result\":\"no_changes\"}\n",
         ""},
        {{"rename-group", "my\\x20group", "their\\x20group", "--vcid", "0"},
         0,
         "change  aaa authentication login default group my\\x20group local\n"
         "     -> aaa authentication login default group their\\x20group local\n"
         "applied 1 changes\n",
         ""},
        {{"--json", "export"}, 0, nullptr, ""},
        {{"export", "--lines"},
         0,
         "aaa authentication login default group their\\x20group local\n"
         "aaa debug off (not set)\n"
         "aaa login error message off (not set)\n"
         "mschap authentication for login on\n"
         "tacacs+ server directed request off (not set)\n"
         "radius server directed request off (not set)\n"
         "aaa accounting logsize 15000\n",
         ""}}},
      {"show and where-used filter while walking and print in numeric order",
       {{{"set", "1", "login", "console", "group", "g", "--vcid", "256"}, 0, "", nullptr},
        {{"set", "1", "login", "default", "group", "g", "--vcid", "1"}, 0, "", nullptr},
        {{"set", "3", "default", "default", "group", "h", "--vcid", "1"}, 0, "", nullptr},
        {{"where-used", "g"},
         0,
         "aaa authentication login default group g vcid 1\n"
         "aaa authentication login console group g vcid 256\n",
         ""},
        {{"where-used", "h", "--vcid", "256"}, 3, "group h is not used\n", ""},
        {{"show", "--vcid", "1"},
         0,
         "aaa authentication login default group g vcid 1\n"
         "aaa accounting default default group h vcid 1\n"
         "aaa debug off (not set)\n"
         "aaa login error message off (not set)\n"
         "mschap authentication for login off (not set)\n"
         "tacacs+ server directed request off (not set)\n"
         "radius server directed request off (not set)\n"
         "aaa accounting logsize 15000\n",
         ""}}},
  };
  // The session's trace stays in force for all its steps, and each step adds its own below, so a
  // failure names both.
  for (const Session &session : sessions) {
    SCOPED_TRACE(session.name);
    // The folder is emptied and made again under the same path, so no session sees another's lists
    // or flags, and a VESK_ROOT that names the path stays right.
    std::filesystem::remove_all(root_);
    std::filesystem::create_directory(root_);
    for (const Step &step : session.steps) {
      // No --root is added here. A step that gives none reaches the store through VESK_ROOT, which
      // is what lets the rows try an empty, missing or unusable value of it.
      std::vector<std::string> argv = {AAACONF_BIN};
      std::string shown;
      for (const std::string &a : step.args) {
        // The process gets the expanded path, while the trace keeps the "@" form, so a failure
        // reads like its row in the table.
        argv.push_back(a.starts_with("@") ? root_ + a.substr(1) : a);
        shown += " " + a;
      }
      // The pointer is tested, not the text: "" is a value to try, the variable set but empty,
      // whereas nullptr leaves the session's root in place.
      if (step.vesk_root) {
        const std::string root = step.vesk_root;
        shown = " VESK_ROOT=" + root + shown;
        // Set in this process, since a child inherits its parent's environment. The 1 makes setenv
        // overwrite the value already there; with 0 the step would quietly run on the session's
        // root.
        setenv("VESK_ROOT", (root.starts_with("@") ? root_ + root.substr(1) : root).c_str(), 1);
      }
      SCOPED_TRACE("aaaconf" + shown);
      const Result r = spawn(argv, io_);
      // Put back after each step, whether or not it was changed, so an override lasts for one
      // process and the next step starts from the session's root again.
      setenv("VESK_ROOT", root_.c_str(), 1);
      // A wrong status prints standard error with it, which usually holds the tool's reason.
      EXPECT_EQ(r.status, step.status) << r.err;
      if (step.out) {
        EXPECT_EQ(r.out, step.out);
      }
      // The empty string needs a test of its own: every string contains "", so the substring match
      // below would pass whatever the tool printed.
      if (step.err && *step.err == '\0') {
        EXPECT_EQ(r.err, "");
      } else if (step.err) {
        EXPECT_THAT(r.err, HasSubstr(step.err));
      }
    }
  }
}

// Follows lists from the command line into the store and out again three ways: get, show and the
// library's own reader. The type is given once as a word and once as 1, which name the same type.
TEST_F(Aaaconf, SetGetShowRoundTrip) {
  EXPECT_EQ(
      ok({"set", "authentication", "login", "console", "group", "radius", "group", "tac", "local"}),
      "");
  EXPECT_EQ(ok({"set", "1", "login", "default", "none"}), "");
  EXPECT_EQ(ok({"get", "authentication", "login", "console"}),
            "aaa authentication login console group radius group tac local\n");
  // Flags and the log size have lines even though nothing set them: an unset flag reads "off (not
  // set)", an unset log size 15000. A new flag would therefore change this text and that of other
  // tests.
  EXPECT_EQ(ok({"show"}),
            "aaa authentication login console group radius group tac local\n"
            "aaa authentication login default none\n"
            "aaa debug off (not set)\n"
            "aaa login error message off (not set)\n"
            "mschap authentication for login off (not set)\n"
            "tacacs+ server directed request off (not set)\n"
            "radius server directed request off (not set)\n"
            "aaa accounting logsize 15000\n");
  // What the tool wrote is what the library reads.
  aaa_methods_t m{};
  ASSERT_EQ(aaa_method_config(GET_REQ, 1, "login", "console", &m), 0u);
  // Three, not five: "group radius", "group tac" and "local" are one entry each, the group's name
  // being part of its entry. A different length ends the test before the entries are looked at.
  ASSERT_EQ(m.methods_len, 3);
  EXPECT_EQ(m.methods[0].method_type, AAA_METHOD_GROUP);
  EXPECT_STREQ(m.methods[1].group_name, "tac");
  EXPECT_EQ(m.methods[2].method_type, AAA_METHOD_LOCAL);
}

// The expected values below are in Python's notation, as json_eval gives them back: a JSON null
// reads None, strings have single quotes, and an expression with commas gives a tuple.
TEST_F(Aaaconf, ShowJson) {
  ok({"set", "accounting", "default", "default", "group", "radius", "none"});
  ok({"flag", "set", "debug", "on"});
  const std::string doc = ok({"show", "--json"});
  EXPECT_EQ(json_eval(doc, "doc['method_lists']"),
            "[{'type': 'accounting', 'type_code': 3, 'vcid': 0, 'service': 'default', "
            "'sub_service': 'default', 'methods': [{'kind': 'group', 'name': 'radius', 'index': 0, "
            "'param': 0}, {'kind': 'none'}]}]");
  // Flag 0 was set and carries 1. Flag 1 was not, and its value is null and not 0, so a script can
  // tell unset from off although the text output calls both off.
  EXPECT_EQ(json_eval(doc, "doc['flags'][0], doc['flags'][1]['value']"),
            "({'number': 0, 'name': 'aaa debug', 'short_name': 'debug', 'value': 1}, None)");
  EXPECT_EQ(json_eval(doc, "len(doc['flags']), doc['accounting_logsize']"), "(5, 15000)");
}

// Names reach the store from any caller, so they may hold any bytes.
TEST_F(Aaaconf, NamesWithAnyBytesAreEscaped) {
  // Picked to strain both outputs: a quote and a backslash that JSON must escape, a control byte,
  // and 0xff, which can occur in no valid UTF-8 text.
  const std::string service = "lo\"g\\in\x01\xff";
  // Valid UTF-8 this time (c3 a9 is one letter), with a newline that could break a line of show in
  // two and a blank that could pass for the end of the name.
  const std::string group = "g\n\xc3\xa9 x";
  store_list(1, service.c_str(), "console", 0, {group}, false);
  // In text, the backslash, the blank, the newline and the bytes from 0x80 up become \xHH, while
  // the quote stays as it is. One list thus remains one line, and its names can be typed back into
  // set.
  EXPECT_THAT(ok({"show"}), HasSubstr("aaa authentication lo\"g\\x5cin\\x01\\xff console group "
                                      "g\\x0a\\xc3\\xa9\\x20x\n"));
  const std::string doc = ok({"show", "--json"});
  // The 0xff cannot be carried by a JSON string, so the exact bytes are read from service_hex. The
  // backslashes are doubled once for C++ and once for Python: what is compared is a single
  // backslash before "in".
  EXPECT_EQ(json_eval(doc, "bytes.fromhex(doc['method_lists'][0]['service_hex']) == " +
                               std::string("b'lo\"g\\\\in\\x01\\xff'")),
            "True");
  // Python's ascii() keeps the answer free of raw non-ASCII bytes: c3 a9 decodes to the one
  // character \xe9.
  EXPECT_EQ(json_eval(doc, "ascii(doc['method_lists'][0]['methods'][0]['name'])"), "'g\\n\\xe9 x'");
  // The hex twin is there only when the string could not hold the name; this group's bytes are
  // valid UTF-8, so its name alone is exact.
  EXPECT_EQ(json_eval(doc, "'name_hex' in doc['method_lists'][0]['methods'][0]"), "False");
}

TEST_F(Aaaconf, KeysThatDoNotSplitAreMarked) {
  // A key holds service and sub-service joined with nothing between, so show has to find the seam
  // itself. "foobar" ends in no sub-service it splits at, and is printed whole and marked.
  store_list(1, "foo", "bar", 0, {}, true);
  store_list(2, "", "console", 4, {}, true);  // nothing left for the service
  const std::string text = ok({"show"});
  EXPECT_THAT(text, HasSubstr("! unsplit aaa authentication foobar local\n"));
  EXPECT_THAT(text, HasSubstr("! unsplit aaa authorization console local vcid 4\n"));
  // In JSON an unsplit key has a null service, with the joined text under key_name, so that a
  // script does not take a guess for a real pair of names.
  EXPECT_EQ(json_eval(ok({"show", "--json"}),
                      "[(l['service'], l['key_name']) for l in doc['method_lists']]"),
            "[(None, 'foobar'), (None, 'console')]");

  // get is given the names: it shows the list as asked for, not as show
  // would split its key.
  EXPECT_EQ(ok({"get", "1", "foo", "bar"}), "aaa authentication foo bar local\n");
  // "login" with "xconsole" and "loginx" with "console" both give the 13 bytes "loginxconsole".
  // From the key alone show settles on the ending "console", while get repeats the names it was
  // asked for.
  store_list(1, "login", "xconsole", 0, {}, true);
  EXPECT_THAT(ok({"show"}), HasSubstr("aaa authentication loginx console local\n"));
  EXPECT_EQ(ok({"get", "1", "login", "xconsole"}), "aaa authentication login xconsole local\n");
  EXPECT_EQ(json_eval(ok({"get", "1", "login", "xconsole", "--json"}),
                      "doc['service'], doc['sub_service'], 'key_name' in doc"),
            "('login', 'xconsole', False)");
}

TEST_F(Aaaconf, BadStoredValuesAreMarkedNotFatal) {
  // Opens the store itself, because these entries have to be malformed in ways that a method list
  // written by aaa_method_config is not.
  vesk_handle_t h = 0;
  ASSERT_EQ(aaa_conf_open(&h), 0u);
  // Three 32-bit words make 12 bytes, and the 12 letters of the joined names fill the rest, 24 in
  // all, with no terminator stored.
  char key[24] = {};  // {0, 1, 0} "loginconsole"
  // Byte 4 is the lowest byte of the second word, the list's type, so the word reads 1:
  // authentication.
  key[4] = 1;         // host order on this little-endian test host
  std::memcpy(key + 12, "loginconsole", 12);
  // The key is well formed and only its value is wrong. The length 5 matters, since show prints it
  // beside the mark.
  char value[5] = {};
  vesk_data_t k{key, sizeof key}, v{value, sizeof value};
  ASSERT_EQ(vesk_store(h, VESK_STORE_REPLACE, &k, &v), 0u);
  // Six bytes cover the first word and half of the second, so no type, vcid or names can be read,
  // and the key can only be shown as raw bytes.
  char short_key[6] = {};  // type 0, too short for its words
  vesk_data_t sk{short_key, sizeof short_key};
  ASSERT_EQ(vesk_store(h, VESK_STORE_REPLACE, &sk, &v), 0u);
  aaa_conf_close(h);

  const std::string text = ok({"show"});
  EXPECT_THAT(text, HasSubstr("! bad stored value (5 bytes) aaa authentication login console\n"));
  EXPECT_THAT(text, HasSubstr("! bad method list key \\x00\\x00\\x00\\x00\\x00\\x00\n"));
  // The default 'x' separates a missing field from a null one: the bad key has no methods field at
  // all, while the bad value has one that is null, next to its length of 5.
  EXPECT_EQ(json_eval(ok({"show", "--json"}),
                      "[(l.get('methods', 'x'), l.get('value_len'), l.get('bad_key')) for l in "
                      "doc['method_lists']]"),
            "[('x', None, '\\x00\\x00\\x00\\x00\\x00\\x00'), (None, 5, None)]");
  // Unreadable, it may name the group: where-used never calls that unused.
  const Result unsure = run({"where-used", "radius"});
  // Status 1 and not 3. A script that deletes a group once where-used answers 3 would otherwise
  // delete one that an unreadable list may still name.
  EXPECT_EQ(unsure.status, 1);
  EXPECT_EQ(unsure.out,
            "! bad method list key \\x00\\x00\\x00\\x00\\x00\\x00\n"
            "! bad stored value (5 bytes) aaa authentication login console\n");
  EXPECT_THAT(unsure.err, HasSubstr("2 stored list(s) cannot be read"));
  // One readable list that names the group settles the question: the answer turns to 0, with the
  // two unreadable lists still reported beside it.
  store_list(1, "login", "default", 0, {"radius"}, false);
  const Result used = run({"where-used", "radius", "--json"});
  EXPECT_EQ(used.status, 0);
  EXPECT_EQ(json_eval(used.out, "len(doc['lists']), len(doc['unreadable'])"), "(1, 2)");
}

// A type or method kind without a text is shown by its number; a group
// given by its index alone by that index.
TEST_F(Aaaconf, EntriesWithoutTextAreShownByNumber) {
  // Zeroing leaves the second entry's group_name empty, so only its index 4 identifies the group.
  // Kind 9 and, below, type 7 are numbers the tool has no word for.
  aaa_methods_t m{};
  m.methods_len = 2;
  m.methods[0].method_type = 9;
  m.methods[1].method_type = AAA_METHOD_GROUP;
  m.methods[1].group_index = 4;
  ASSERT_EQ(aaa_method_config(SET_REQ, 7, "login", "console", &m), 0u);
  EXPECT_THAT(ok({"show"}), HasSubstr("aaa unknown(7) login console unknown(9) group #4\n"));
  // The word is null and the number sits beside it, so a script can still act on a type or kind
  // that it cannot name.
  EXPECT_EQ(json_eval(ok({"show", "--json"}),
                      "[(l['type'], l['type_code'], l['methods']) for l in doc['method_lists']]"),
            "[(None, 7, [{'kind': None, 'kind_code': 9}, "
            "{'kind': 'group', 'name': '', 'index': 4, 'param': 0}])]");
}

// Covers the tool's own checks on a list, all of which answer with the usage status 2 before
// anything is written.
TEST_F(Aaaconf, SetRefusesBadListsAndWritesNothing) {
  struct Case {
    const char *name;
    std::vector<std::string> args;
    const char *message;
  };
  // Four leading words, then 11 pairs "group g0" to "group g10": 26 arguments and eleven methods,
  // one more than a list may have.
  std::vector<std::string> eleven = {"set", "authentication", "login", "console"};
  for (int i = 0; i < 11; ++i) eleven.insert(eleven.end(), {"group", "g" + std::to_string(i)});
  // One letter beyond the limit, built from the library's constant; the expected message states
  // the range as 1 to 64.
  const std::string long_name(AAA_GROUP_NAME_MAX + 1, 'n');
  const std::vector<Case> cases = {
      {"eleven methods", eleven, "at most 10"},
      {"local twice",
       {"set", "1", "login", "console", "local", "none", "local"},
       "local appears twice"},
      {"none twice", {"set", "1", "login", "console", "none", "none"}, "none appears twice"},
      {"group without name",
       {"set", "1", "login", "console", "local", "group"},
       "group needs a name"},
      {"group name too long", {"set", "1", "login", "console", "group", long_name}, "1 to 64"},
      {"group name empty", {"set", "1", "login", "console", "group", ""}, "1 to 64"},
      {"unknown method", {"set", "1", "login", "console", "radius"}, "unknown method \"radius\""},
      {"empty service", {"set", "1", "", "console", "local"}, "service must not be empty"},
      {"empty sub-service", {"set", "1", "login", "", "local"}, "sub-service must not be empty"},
      {"unknown type", {"set", "authn", "login", "console", "local"}, "unknown AAA type"},
      {"type 0", {"set", "0", "login", "console", "local"}, "unknown AAA type"},
      {"no methods", {"set", "1", "login", "console"}, "METHOD"},
  };
  // EXPECT lets the remaining cases run after a failure, and the case's name tells which one it
  // was.
  for (const Case &c : cases) {
    const Result r = run(c.args);
    EXPECT_EQ(r.status, 2) << c.name;
    EXPECT_THAT(r.err, HasSubstr(c.message)) << c.name;
  }
  aaa_methods_t m{};
  // Most of the cases aim at login console, so one read afterwards shows whether a refused command
  // left anything there.
  EXPECT_EQ(aaa_method_config(GET_REQ, 1, "login", "console", &m), AAA_CONF_ERR_NOT_CONFIGURED);
  // Ten methods is the limit, not beyond it.
  eleven.resize(eleven.size() - 2);
  // Dropping the last two arguments, "group" and "g10", leaves 24: the same four words and ten
  // methods. Accepting these shows that the refusal above came from the count and not from the
  // names.
  EXPECT_EQ(run(eleven).status, 0);
}

TEST_F(Aaaconf, SetWarnsButStillWrites) {
  // Login default with server groups alone has nothing to fall back on when no server answers. The
  // tool says so, yet stores what it was told to, and the status stays 0.
  const Result r = run({"set", "authentication", "login", "default", "group", "tac"});
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.err, HasSubstr("warning"));
  EXPECT_EQ(ok({"get", "1", "login", "default"}), "aaa authentication login default group tac\n");
  // Each differs from the list above in a way that silences the warning: it ends in none, it is an
  // authorization list, or its service is iscsi.
  for (const auto &args : std::vector<std::vector<std::string>>{
           {"set", "1", "login", "console", "group", "tac", "none"},
           {"set", "authorization", "login", "console", "group", "tac"},
           {"set", "1", "iscsi", "default", "group", "tac"}}) {
    EXPECT_EQ(run(args).err, "") << args[2];
  }
  // A name show cannot split back as given is written, with a warning.
  for (const char *sub : {"bar", "xconsole"}) {
    // Stored as "loginbar", which show cannot split, and "loginxconsole", which it would split as
    // loginx and console. Either way the list would not be shown under the names given here.
    const Result odd = run({"set", "1", "login", sub, "local"});
    EXPECT_EQ(odd.status, 0) << sub;
    EXPECT_THAT(odd.err, HasSubstr("will not show this list as given")) << sub;
  }
}

TEST_F(Aaaconf, ErrorsCarryCodeAndText) {
  // A list stored as three bytes: GET refuses it.
  vesk_handle_t h = 0;
  ASSERT_EQ(aaa_conf_open(&h), 0u);
  // Built as in the earlier test for damaged values: three words and the joined names, so get
  // finds the entry and trips over its value, not its key.
  char key[24] = {};  // {0, 1, 0} "loginconsole"
  key[4] = 1;
  std::memcpy(key + 12, "loginconsole", 12);
  char value[3] = {};
  vesk_data_t k{key, sizeof key}, v{value, sizeof value};
  ASSERT_EQ(vesk_store(h, VESK_STORE_REPLACE, &k, &v), 0u);
  aaa_conf_close(h);
  const Result r = run({"get", "authentication", "login", "console"});
  // Damaged is not absent: status 3 would tell a script that no list is there.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // Pieced together by three functions: error_text gives "error", the hex code and its text;
  // failed puts what it concerned before that and "; " with the next step after it; report adds
  // "aaaconf: get: " in front.
  EXPECT_EQ(r.err, "aaaconf: get: authentication login console vcid 0: error " +
                       hex_of(AAA_CONF_ERR_BAD_STORED_VALUE) + ": " +
                       syserr2str(AAA_CONF_ERR_BAD_STORED_VALUE) +
                       "; 'aaaconf show' marks it with !, 'aaaconf set' or 'aaaconf clear' "
                       "replaces it\n");
}

// Two lists that differ only in sub-service, so a clear that matched on type and service alone
// would take both and be caught here.
TEST_F(Aaaconf, ClearRemovesOneList) {
  ok({"set", "1", "login", "console", "local"});
  ok({"set", "1", "login", "default", "local"});
  EXPECT_EQ(ok({"clear", "authentication", "login", "console"}), "");
  EXPECT_EQ(run({"get", "1", "login", "console"}).status, 3);
  EXPECT_EQ(ok({"get", "1", "login", "default"}), "aaa authentication login default local\n");
  EXPECT_EQ(ok({"clear", "1", "login", "console"}), "");  // already gone: no error
}

// The same type and names are stored three times with only the vcid apart. It is part of the key,
// so none of the sets replaces another.
TEST_F(Aaaconf, ContextsAreKeptApart) {
  ok({"set", "1", "login", "console", "local"});
  ok({"set", "1", "login", "console", "none", "--vcid", "3"});
  ok({"set", "1", "login", "console", "group", "g", "--vcid", "-2"});
  EXPECT_EQ(ok({"get", "1", "login", "console", "--vcid", "3"}),
            "aaa authentication login console none vcid 3\n");
  EXPECT_EQ(ok({"get", "1", "login", "console"}), "aaa authentication login console local\n");
  const std::string all = ok({"show"});
  // Ordered as signed numbers, -2 before 0 before 3. Vcid 0 is the default and is printed without
  // its suffix, which keeps the line in the form set accepts.
  EXPECT_THAT(all, HasSubstr("aaa authentication login console group g vcid -2\n"
                             "aaa authentication login console local\n"
                             "aaa authentication login console none vcid 3\n"));
  const std::string three = ok({"show", "--vcid", "3"});
  EXPECT_THAT(three, HasSubstr("none vcid 3"));
  // Only the list of vcid 0 has local as its method, so the absence of that word shows that the
  // filter left it out.
  EXPECT_THAT(three, Not(HasSubstr("local")));
  EXPECT_EQ(run({"get", "1", "login", "console", "--vcid", "x"}).status, 2);
}

// A flag can be named by number, by short name or by its full text; the steps mix the three, so
// they also show that all lead to the same stored entry.
TEST_F(Aaaconf, Flags) {
  EXPECT_EQ(ok({"flag", "set", "debug", "on"}), "");
  EXPECT_EQ(ok({"flag", "get", "0"}), "on\n");
  EXPECT_EQ(ok({"flag", "set", "aaa login error message", "off"}), "");
  // A number other than 0 and 1 is kept, not rounded to on, and is printed as itself by both flag
  // get and show.
  EXPECT_EQ(ok({"flag", "set", "2", "7"}), "");
  EXPECT_EQ(ok({"flag", "get", "mschap"}), "7\n");
  EXPECT_EQ(json_eval(ok({"flag", "get", "login-error-message", "--json"}), "doc"),
            "{'number': 1, 'name': 'aaa login error message', 'short_name': "
            "'login-error-message', 'value': 0}");
  EXPECT_THAT(ok({"show"}), HasSubstr("aaa debug on\naaa login error message off\n"
                                      "mschap authentication for login 7\n"
                                      "tacacs+ server directed request off (not set)\n"));
  int32_t value = 0;
  // Reads flag 0 through the library, which shows that "on" was stored as the number 1 where the
  // library looks for it.
  ASSERT_EQ(aaa_enable_info_config(GET_REQ, 0, &value), 0u);
  EXPECT_EQ(value, 1);

  EXPECT_EQ(ok({"flag", "get", "tacacs-directed-request"}), "not set\n");
  // An unknown number, an unknown name, a value that is neither on, off nor a number, a missing
  // value, and no subcommand at all: each is the command line's fault, hence 2.
  for (const auto &args : std::vector<std::vector<std::string>>{{"flag", "get", "9"},
                                                                {"flag", "get", "bogus"},
                                                                {"flag", "set", "debug", "maybe"},
                                                                {"flag", "set", "debug"},
                                                                {"flag"}}) {
    EXPECT_EQ(run(args).status, 2) << args.back();
  }
}

TEST_F(Aaaconf, LogSize) {
  // Nothing is stored yet; 15000 is what an unset log size reads as.
  EXPECT_EQ(ok({"logsize", "get"}), "15000\n");
  EXPECT_EQ(ok({"logsize", "set", "300"}), "");
  EXPECT_EQ(json_eval(ok({"logsize", "get", "--json"}), "doc"), "{'accounting_logsize': 300}");
  // Zero is a real setting. Were it taken for "not set", the next line would read 15000 again.
  EXPECT_EQ(ok({"logsize", "set", "0"}), "");
  EXPECT_EQ(ok({"logsize", "get"}), "0\n");
  // 2147483648 is one above the largest int32_t, 2147483647. The empty string, trailing letters
  // and the 0x form are refused instead of being read in part, so "12x" does not turn into 12.
  for (const char *bad : {"abc", "12x", "2147483648", "", "-5", "0x10"}) {
    EXPECT_EQ(run({"logsize", "set", bad}).status, 2) << bad;
  }
  // The 0 from before the loop is still there, so no refused value was stored.
  EXPECT_EQ(ok({"logsize", "get"}), "0\n");
}

// Radius and tac appear alone, together, and in two contexts, so the group and the vcid filter can
// each be seen to pick some lists and leave others.
TEST_F(Aaaconf, WhereUsed) {
  store_list(1, "login", "console", 0, {"radius"}, true);
  store_list(2, "login", "default", 1, {"tac", "radius"}, false);
  store_list(3, "default", "default", 0, {"tac"}, false);
  EXPECT_EQ(ok({"where-used", "radius"}),
            "aaa authentication login console group radius local\n"
            "aaa authorization login default group tac group radius vcid 1\n");
  EXPECT_EQ(ok({"where-used", "radius", "--vcid", "1"}),
            "aaa authorization login default group tac group radius vcid 1\n");
  // Group names match by exact case, so RADIUS is not radius. The second row asks for a vcid that
  // holds no list, though other contexts do use tac.
  for (const auto &args : std::vector<std::vector<std::string>>{
           {"where-used", "RADIUS"}, {"where-used", "tac", "--vcid", "2"}}) {
    const Result unused = run(args);
    EXPECT_EQ(unused.status, 3) << args[1];
    EXPECT_EQ(unused.out, "group " + args[1] + " is not used\n");
  }
  // Tac is named by the accounting list in vcid 0 and the authorization list in vcid 1; the filter
  // leaves the first.
  const std::string doc = ok({"where-used", "tac", "--vcid", "0", "--json"});
  EXPECT_EQ(json_eval(doc, "doc['group'], doc['used'], [l['type'] for l in doc['lists']]"),
            "('tac', True, ['accounting'])");
  // One byte over the longest group name. Such a name could be in no list set by the tool, so it
  // is refused as a usage error and not answered with "not used".
  EXPECT_EQ(run({"where-used", std::string(65, 'g')}).status, 2);

  // A method-list key too short for its vcid may be any context's: where
  // no list names the group, no context can be said to leave it unused.
  store_raw(std::string(5, '\0'), "x");
  // Five bytes end inside the key's second word. The list's context cannot be known, so the answer
  // is "not known" without a filter and for any vcid asked, 7 included, where no list was ever
  // stored.
  for (const auto &args :
       std::vector<std::vector<std::string>>{{"where-used", "zz"},
                                             {"where-used", "zz", "--vcid", "0"},
                                             {"where-used", "zz", "--vcid", "7"}}) {
    SCOPED_TRACE(args.back());
    const Result r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("whether the group is used is not known"));
  }
  // A list that does name the group is still answered for, whatever the unreadable key may hold.
  EXPECT_THAT(ok({"where-used", "radius", "--vcid", "0"}), HasSubstr("group radius local\n"));
}

// Reading an entry also removes it, so the order of these steps counts: a second pop of the same
// user has to find nothing.
TEST_F(Aaaconf, SnmpEntryIsTakenOnce) {
  EXPECT_EQ(ok({"snmp", "put", "u1", "a", "b", "r1", "r2"}), "");
  EXPECT_EQ(ok({"snmp", "put", "u2", "c", "d"}), "");
  // The x is not among the arguments of put: the tool fills in that second field itself, and a and
  // b become the third and fourth.
  EXPECT_EQ(ok({"snmp", "pop", "u1"}), "u1 x a b roles: r1 r2\n");
  const Result again = run({"snmp", "pop", "u1"});
  EXPECT_EQ(again.status, 3);
  EXPECT_EQ(again.err,
            "aaaconf: snmp pop: no entry for snmp user u1 (an entry is taken once; 'aaaconf snmp "
            "put' stores one)\n");
  // Without roles the field is an empty array, not null or missing, so a script can loop over it
  // without a test.
  EXPECT_EQ(json_eval(ok({"snmp", "pop", "u2", "--json"}), "doc"),
            "{'user': 'u2', 'second': 'x', 'third': 'c', 'fourth': 'd', 'roles': []}");
  std::vector<std::string> many = {"snmp", "put", "u3", "a", "b"};
  // The <= is deliberate: it makes AAA_SNMP_MAX_ROLES + 1 names, one more than an entry may have.
  for (int i = 0; i <= AAA_SNMP_MAX_ROLES; ++i) many.push_back("r" + std::to_string(i));
  // Blanks within a field or role, a role or user one byte too long, an empty user and one role
  // too many. Fields are printed with blanks between them, so one that held a blank could not be
  // told from two.
  for (const auto &args : std::vector<std::vector<std::string>>{
           {"snmp", "put", "u3", "a b", "c"},
           {"snmp", "put", "u3", "a", "c", "r 1"},
           {"snmp", "put", "u3", "a", "c", std::string(AAA_SNMP_ROLE_NAME_MAX + 1, 'r')},
           {"snmp", "put", "", "a", "c"},
           {"snmp", "put", std::string(AAA_SNMP_USER_MAX + 1, 'u'), "a", "c"},
           many}) {
    EXPECT_EQ(run(args).status, 2) << args[3];
  }
  EXPECT_EQ(run({"snmp", "pop", "u3"}).status, 3);  // nothing was stored
}

TEST_F(Aaaconf, UpgradeCarriesPreviousSettingsOver) {
  // The older form of the setting, written through the library: the radius method switched on for
  // the console alone.
  auth_method_access_t radius{};
  radius.console = 1;
  ASSERT_EQ(auth_method_config(SET_REQ, AUTH_METHOD_RADIUS, &radius), 0);
  // Turns the per-method switch into a method list: radius on for the console comes out as group
  // radius on login console, and the accounting default is filled in as none.
  ok({"upgrade"});
  EXPECT_THAT(ok({"show"}), HasSubstr("aaa authentication login console group radius\n"
                                      "aaa accounting default default none\n"));
}

TEST_F(Aaaconf, LegacyCallReadsAndWritesCurrentLists) {
  // On an empty store the first legacy set writes three lists, not one: the console list it was
  // asked for, and login default and iscsi default, which both get local. Later calls print only
  // the lists they change.
  const Result radius = run({"legacy", "set", "radius", "--console", "on"});
  EXPECT_EQ(radius.status, 0);
  EXPECT_EQ(radius.out,
            "aaa authentication login console group radius\n"
            "aaa authentication login default local\n"
            "aaa authentication iscsi default local\n");
  // Radius alone on login console locks users out when it is unreachable.
  EXPECT_THAT(radius.err, HasSubstr("warning: the login console list names server groups"));
  // Login default got local, so it still lets users in without a server and earns no warning.
  EXPECT_THAT(radius.err, Not(HasSubstr("login default")));
  // The answer is worked out from the lists just written: group radius is in the console list and
  // in neither of the others, hence on for the console and off for telnet and iscsi.
  EXPECT_EQ(ok({"legacy", "get", "radius"}), "radius telnet off console on iscsi off\n");
  EXPECT_THAT(ok({"get", "1", "login", "console"}), HasSubstr("group radius"));
  EXPECT_EQ(json_eval(ok({"legacy", "get", "2", "--json"}), "doc"),
            "{'method': 'radius', 'telnet': 0, 'console': 1, 'iscsi': 0}");
  const Result local = run({"legacy", "set", "local", "--console", "on"});
  EXPECT_EQ(local.status, 0);
  // Local goes after the group that was there and does not replace it. With that fallback in place
  // the lockout warning is gone, and the other two lists, unchanged, are not printed.
  EXPECT_EQ(local.out, "aaa authentication login console group radius local\n");
  EXPECT_EQ(local.err, "");
  EXPECT_EQ(ok({"legacy", "set", "local", "--console", "on"}), "");  // nothing changed
  EXPECT_EQ(run({"legacy", "get", "tacacs"}).status, 2);
  EXPECT_EQ(run({"legacy", "set", "local", "--iscsi", "sometimes"}).status, 2);
}

TEST_F(Aaaconf, HelpAndUsage) {
  // Command groups such as flag and snmp are listed beside their subcommands, since each has a
  // help page of its own. A new command belongs in this list, or its help goes untested.
  for (const auto &args : std::vector<std::vector<std::string>>{{"--help"},
                                                                {"show", "--help"},
                                                                {"get", "--help"},
                                                                {"set", "--help"},
                                                                {"clear", "--help"},
                                                                {"flag", "--help"},
                                                                {"logsize", "--help"},
                                                                {"snmp", "--help"},
                                                                {"legacy", "--help"},
                                                                {"flag", "get", "--help"},
                                                                {"flag", "clear", "--help"},
                                                                {"flag", "set", "--help"},
                                                                {"logsize", "get", "--help"},
                                                                {"logsize", "set", "--help"},
                                                                {"where-used", "--help"},
                                                                {"snmp", "put", "--help"},
                                                                {"snmp", "pop", "--help"},
                                                                {"upgrade", "--help"},
                                                                {"export", "--help"},
                                                                {"apply", "--help"},
                                                                {"rename-group", "--help"},
                                                                {"legacy", "get", "--help"},
                                                                {"legacy", "set", "--help"}}) {
    const Result r = run(args);
    EXPECT_EQ(r.status, 0) << args[0];
    EXPECT_THAT(r.out, HasSubstr("Usage")) << args[0];
    // The line break and two blanks are part of the match, so each page must have an example that
    // begins with the tool's own name.
    EXPECT_THAT(r.out, HasSubstr("Example:\n  aaaconf ")) << args[0];
  }
  EXPECT_EQ(run({}).status, 2);
  // The unknown word is tried as a command, as a subcommand and after a global option; each time
  // the message has to name that word and not a neighbour such as "x".
  for (const auto &args : std::vector<std::vector<std::string>>{
           {"frobnicate"}, {"flag", "frobnicate"}, {"--trace", "frobnicate", "x"}}) {
    const Result r = run(args);
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_THAT(r.err, HasSubstr("unknown command \"frobnicate\"")) << args[0];
  }
  // A known group without a subcommand is told what it lacks, not that the command is unknown.
  EXPECT_THAT(run({"flag"}).err, HasSubstr("A subcommand is required"));
  EXPECT_EQ(run({"show", "extra"}).status, 2);
}

TEST_F(Aaaconf, RootSelectsTheStore) {
  // Without --root the tool takes VESK_ROOT, which this process set.
  EXPECT_EQ(spawn({AAACONF_BIN, "set", "1", "login", "console", "local"}, io_).status, 0);
  // Finds the list in this test's store, so the command above, run without --root, wrote where
  // VESK_ROOT points.
  EXPECT_EQ(ok({"get", "1", "login", "console"}), "aaa authentication login console local\n");
  // An array and not a pointer to a literal, because mkdtemp writes the chosen letters over the
  // X's.
  char other[] = "/tmp/aaaconf_other.XXXXXX";
  ASSERT_NE(mkdtemp(other), nullptr);
  const Result elsewhere =
      spawn({AAACONF_BIN, "--root", other, "get", "1", "login", "console"}, io_);
  std::filesystem::remove_all(other);
  // The list exists under VESK_ROOT but not in the new folder, so 3 shows that --root wins over
  // the variable.
  EXPECT_EQ(elsewhere.status, 3);
  const Result missing = spawn({AAACONF_BIN, "--root", root_ + "/nowhere", "show"}, io_);
  EXPECT_EQ(missing.status, 2);
  EXPECT_THAT(missing.err, HasSubstr("/nowhere: not an existing directory"));
}

// A store this user may not open is named, with what to do about it.
TEST_F(Aaaconf, StoreOfAnotherUserIsNamed) {
  // Only a privileged process may give a file away with chown, and the checks below also rely on
  // uid 0 being the store's owner.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the store to another user";
  // Run once beforehand so that the store's folder and data file are there for chown to act on.
  ok({"show"});
  // The folder, then a file within it, given to another user.
  for (const std::string &path : {root_ + "/dev/shm/aaa", root_ + "/dev/shm/aaa/data.mdb"}) {
    // The uid need not belong to an account; it only has to differ from the one that runs the
    // tool, and it comes back in the message below.
    ASSERT_EQ(chown(path.c_str(), 12345, 12345), 0);
    const Result r = run({"show"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The first part comes from failed. As the code is VESK_ERR_ACCESS and no next step was given,
    // access_hint supplies the rest: the path and owner in the store's own words, then the advice
    // to run as that user.
    EXPECT_EQ(r.err, "aaaconf: show: reading method lists: error " + hex_of(VESK_ERR_ACCESS) +
                         ": " + syserr2str(VESK_ERR_ACCESS) + "; " + path +
                         ": belongs to uid 12345; the store opens only for its owner (run "
                         "aaaconf as that user), on a path no one else may change\n");
    // Given back before the next round. If the folder still belonged to the other user, the second
    // refusal could name the folder and not data.mdb.
    ASSERT_EQ(chown(path.c_str(), 0, 0), 0);
  }
  // A folder on the way that others may write into.
  const std::string shm = root_ + "/dev/shm";
  // Chmod sets the mode exactly, unlike creating a folder, where the umask could take the write
  // bits away again.
  ASSERT_EQ(chmod(shm.c_str(), 0777), 0);
  EXPECT_THAT(run({"show"}).err,
              HasSubstr("; " + shm + ": others may write into it (mode 0777); the store opens"));
  ASSERT_EQ(chmod(shm.c_str(), 0700), 0);
}

// A damaged flag or log size is shown on its own line; the rest as usual.
TEST_F(Aaaconf, DamagedSettingsAreMarkedNotFatal) {
  // A sound list beside the two damaged settings, so the test can see that the damage does not
  // keep the rest from being shown.
  store_list(1, "login", "console", 0, {}, true);
  vesk_handle_t h = 0;
  ASSERT_EQ(aaa_conf_open(&h), 0u);
  // The second word is the flag's number, 1, which is "aaa login error message". The log size has
  // no number and so a key of two words.
  const int32_t flag_key[3] = {AAA_VESK_KEY_ENABLE_INFO, 1, 0};
  const int32_t logsize_key[2] = {AAA_VESK_KEY_ACCOUNTING_LOGSIZE, 0};
  // Two bytes where the setting is an int32_t of four. Reading them as a number regardless would
  // take in bytes that are not part of the value.
  char two[2] = {1, 0};
  // The cast is needed because vesk_data_t holds a plain pointer, for reading and writing alike.
  vesk_data_t fk{const_cast<int32_t *>(flag_key), sizeof flag_key};
  vesk_data_t lk{const_cast<int32_t *>(logsize_key), sizeof logsize_key};
  vesk_data_t v{two, sizeof two};
  ASSERT_EQ(vesk_store(h, VESK_STORE_REPLACE, &fk, &v), 0u);
  ASSERT_EQ(vesk_store(h, VESK_STORE_REPLACE, &lk, &v), 0u);
  aaa_conf_close(h);
  const std::string bad = "error " + hex_of(AAA_CONF_ERR_BAD_STORED_VALUE) + ": " +
                          syserr2str(AAA_CONF_ERR_BAD_STORED_VALUE);
  EXPECT_EQ(ok({"show"}),
            "aaa authentication login console local\n"
            "aaa debug off (not set)\n"
            "! aaa login error message: " +
                bad +
                "\n"
                "mschap authentication for login off (not set)\n"
                "tacacs+ server directed request off (not set)\n"
                "radius server directed request off (not set)\n"
                "! aaa accounting logsize: " +
                bad + "\n");
  // The value is null and an error object stands beside it, so a script that looks only at the
  // value cannot mistake a damaged setting for a number.
  EXPECT_EQ(json_eval(ok({"show", "--json"}),
                      "len(doc['method_lists']), doc['flags'][1]['value'], "
                      "doc['flags'][1]['error']['code'], doc['accounting_logsize'], "
                      "doc['accounting_logsize_error']['code']"),
            "(1, None, " + std::to_string(AAA_CONF_ERR_BAD_STORED_VALUE) + ", None, " +
                std::to_string(AAA_CONF_ERR_BAD_STORED_VALUE) + ")");
  const Result get = run({"flag", "get", "login-error-message"});
  // Asked for this flag alone, the tool has nothing else to give, so it fails where show marked
  // the line and went on.
  EXPECT_EQ(get.status, 1);
  EXPECT_THAT(get.err, HasSubstr("flag login-error-message: " + bad +
                                 "; 'aaaconf flag set' or 'aaaconf flag clear' replaces it\n"));
  // A damaged value does not stand in the way of the write that mends it.
  EXPECT_EQ(ok({"-v", "flag", "set", "login-error-message", "on"}),
            "flag login-error-message: damaged -> on\n");
  // The write went through although the old value could not be read for the report of the change,
  // which called it "damaged" instead.
  EXPECT_EQ(ok({"flag", "get", "login-error-message"}), "on\n");
}

// Output that does not reach its reader fails the command, whether the
// first write or only the final flush is refused: a cut saved copy must
// never exit 0.
TEST_F(Aaaconf, OutputThatCannotBeWrittenFails) {
  // Linux's /dev/full takes every open but fails every write with "no space left", which stands in
  // for a full disk.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  // Enough lists that the output fills stdout's buffer many times over.
  for (int i = 0; i < 300; ++i) {
    // One line, such as "aaa authorization svc100 default group g local", is about 47 bytes, so
    // 300 of them come to some 14,000.
    store_list(2, ("svc" + std::to_string(i)).c_str(), "default", 0, {"g"}, true);
  }
  // The mix is meant: show and export write while they are still working, whereas get has a single
  // line that may leave the process only in the final flush.
  const std::vector<std::vector<std::string>> commands = {{"show"},
                                                          {"--json", "show"},
                                                          {"export"},
                                                          {"export", "--lines"},
                                                          {"get", "2", "svc1", "default"},
                                                          {"where-used", "g"},
                                                          {"--help"}};
  // Taken by value, since the binary and the root are put in front below. The trace is built
  // before that, so it names the command and not the path of the binary.
  for (std::vector<std::string> args : commands) {
    SCOPED_TRACE(args.front() + " " + args.back());
    args.insert(args.begin(), {AAACONF_BIN, "--root", root_});
    const Result r = spawn(args, io_, "/dev/null", "/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("cannot write standard output: No space left on device"));
  }
  // A command that prints nothing has nothing to lose.
  const Result quiet = spawn({AAACONF_BIN, "--root", root_, "flag", "set", "debug", "on"}, io_,
                             "/dev/null", "/dev/full");
  // Standard output is just as unwritable here, but nothing was sent to it, so the stored flag
  // counts as the success it is.
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
}

TEST_F(Aaaconf, SnmpRoleNamesKeepTheirBytesInJson) {
  // The tool turns the typed \xff into one raw byte, which makes the first role invalid as UTF-8
  // while the second stays plain.
  ok({"snmp", "put", "u1", "a", "b", "r\\xff", "ok"});
  // The bad byte shows as U+FFFD, which loses it, so roles_hex carries the exact bytes: 72ff for
  // the first role and 6f6b for "ok". Both roles are in it, so the two arrays can be read index by
  // index.
  EXPECT_EQ(json_eval(ok({"snmp", "pop", "u1", "--json"}),
                      "doc['roles'] == ['r\\ufffd', 'ok'], doc['roles_hex']"),
            "(True, ['72ff', '6f6b'])");
}

TEST_F(Aaaconf, TraceOnlyWhenAsked) {
  ok({"set", "1", "login", "console", "local"});
  const Result quiet = run({"get", "1", "login", "console"});
  EXPECT_EQ(quiet.err, "");
  // The option is accepted after the subcommand as well as before it.
  const Result traced = run({"get", "1", "login", "console", "--trace"});
  EXPECT_EQ(traced.status, 0);
  EXPECT_THAT(traced.err, HasSubstr("GET request for authentication login console"));
  // Tracing goes to standard error alone, so a script that reads standard output gets the same
  // bytes with it on.
  EXPECT_EQ(traced.out, quiet.out);
}

}  // namespace
