// Drives the built aaaconf binary as a process: output, exit status and
// what reaches the store, for every command and for bad input.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "aaa_conf/aaa_conf.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "aaa_conf/platform/halvo.h"
#include "tests/support/isolation.h"

extern char **environ;

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct Result {
  int status = -1;
  std::string out, err;
};

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs argv[0] with the rest as arguments, stdin closed, stdout and stderr
// captured through files in dir.
Result spawn(const std::vector<std::string> &argv, const std::string &dir,
             const std::string &stdin_path = "/dev/null") {
  const std::string out = dir + "/out", err = dir + "/err";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, stdin_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char *> args;
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  Result r;
  if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ) == 0) {
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  }
  posix_spawn_file_actions_destroy(&fa);
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

std::string hex_of(uint32_t code) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", code);
  return buf;
}

class Aaaconf : public aaa_test::Isolated {
 protected:
  void SetUp() override {
    char root[] = "/tmp/aaaconf_test.XXXXXX";
    char io[] = "/tmp/aaaconf_io.XXXXXX";
    ASSERT_NE(mkdtemp(root), nullptr);
    ASSERT_NE(mkdtemp(io), nullptr);
    root_ = root;
    io_ = io;
    // This process prepares stores through the library on the same root.
    setenv("VESK_ROOT", root_.c_str(), 1);
    unsetenv("MURVO_DEBUG");
    aaa_conf_set_debug_flags(1, 0);
  }
  void TearDown() override {
    std::filesystem::remove_all(root_);
    std::filesystem::remove_all(io_);
  }

  // aaaconf --root ROOT args...
  Result run(std::vector<std::string> args) {
    args.insert(args.begin(), {AAACONF_BIN, "--root", root_});
    return spawn(args, io_);
  }
  // Output of a command that must succeed.
  std::string ok(std::vector<std::string> args) {
    const Result r = run(std::move(args));
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
  // Evaluates a Python expression over the JSON document `doc`; fails the
  // test when text is not valid JSON.
  std::string json_eval(const std::string &text, const std::string &expr) {
    const std::string in = io_ + "/json";
    std::ofstream(in, std::ios::binary) << text;
    // Parenthesised, so that "a, b" prints as one tuple.
    const std::string program =
        "import json,sys\n"
        "doc=json.loads(sys.stdin.buffer.read().decode('utf-8','strict'))\n"
        "print((" +
        expr + "))";
    const Result r = spawn({PYTHON3, "-c", program}, io_, in);
    EXPECT_EQ(r.status, 0) << "not valid JSON: " << text << "\n" << r.err;
    return r.out.empty() ? r.out : r.out.substr(0, r.out.size() - 1);
  }

  std::string root_, io_;
};

void store_list(int32_t type, const char *service, const char *sub, int32_t vcid,
                const std::vector<std::string> &groups, bool local) {
  aaa_methods_t m{};
  m.vcid = vcid;
  for (const std::string &g : groups) {
    aaa_method_t &e = m.methods[m.methods_len];
    e.method_type = AAA_METHOD_GROUP;
    std::memcpy(e.group_name, g.data(), g.size());
    m.methods_len = m.methods_len + 1;
  }
  if (local) {
    m.methods[m.methods_len].method_type = AAA_METHOD_LOCAL;
    m.methods_len = m.methods_len + 1;
  }
  ASSERT_EQ(aaa_method_config(SET_REQ, type, service, sub, &m), 0u);
}

TEST_F(Aaaconf, SetGetShowRoundTrip) {
  EXPECT_EQ(
      ok({"set", "authentication", "login", "console", "group", "radius", "group", "tac", "local"}),
      "");
  EXPECT_EQ(ok({"set", "1", "login", "default", "none"}), "");
  EXPECT_EQ(ok({"get", "authentication", "login", "console"}),
            "aaa authentication login console group radius group tac local\n");
  EXPECT_EQ(ok({"show"}),
            "aaa authentication login console group radius group tac local\n"
            "aaa authentication login default none\n"
            "! aaa debug: not set\n"
            "! aaa login error message: not set\n"
            "! mschap authentication for login: not set\n"
            "! tacacs+ server directed request: not set\n"
            "! radius server directed request: not set\n"
            "aaa accounting logsize 15000\n");
  // What the tool wrote is what the library reads.
  aaa_methods_t m{};
  ASSERT_EQ(aaa_method_config(GET_REQ, 1, "login", "console", &m), 0u);
  ASSERT_EQ(m.methods_len, 3);
  EXPECT_EQ(m.methods[0].method_type, AAA_METHOD_GROUP);
  EXPECT_STREQ(m.methods[1].group_name, "tac");
  EXPECT_EQ(m.methods[2].method_type, AAA_METHOD_LOCAL);
}

TEST_F(Aaaconf, ShowJson) {
  ok({"set", "accounting", "default", "default", "group", "radius", "none"});
  ok({"flag", "set", "debug", "on"});
  const std::string doc = ok({"show", "--json"});
  EXPECT_EQ(json_eval(doc, "doc['method_lists']"),
            "[{'type': 'accounting', 'type_code': 3, 'vcid': 0, 'service': 'default', "
            "'sub_service': 'default', 'methods': [{'kind': 'group', 'name': 'radius', 'index': 0, "
            "'param': 0}, {'kind': 'none'}]}]");
  EXPECT_EQ(json_eval(doc, "doc['flags'][0], doc['flags'][1]['value']"),
            "({'number': 0, 'name': 'aaa debug', 'value': 1}, None)");
  EXPECT_EQ(json_eval(doc, "len(doc['flags']), doc['accounting_logsize']"), "(5, 15000)");
}

// Names reach the store from any caller, so they may hold any bytes.
TEST_F(Aaaconf, NamesWithAnyBytesAreEscaped) {
  const std::string service = "lo\"g\\in\x01\xff";
  const std::string group = "g\n\xc3\xa9 x";
  store_list(1, service.c_str(), "console", 0, {group}, false);
  EXPECT_THAT(ok({"show"}), HasSubstr("aaa authentication lo\"g\\x5cin\\x01\\xff console group "
                                      "g\\x0a\\xc3\\xa9\\x20x\n"));
  const std::string doc = ok({"show", "--json"});
  EXPECT_EQ(json_eval(doc, "bytes.fromhex(doc['method_lists'][0]['service_hex']) == " +
                               std::string("b'lo\"g\\\\in\\x01\\xff'")),
            "True");
  EXPECT_EQ(json_eval(doc, "ascii(doc['method_lists'][0]['methods'][0]['name'])"), "'g\\n\\xe9 x'");
  EXPECT_EQ(json_eval(doc, "'name_hex' in doc['method_lists'][0]['methods'][0]"), "False");
}

TEST_F(Aaaconf, KeysThatDoNotSplitAreMarked) {
  store_list(1, "foo", "bar", 0, {}, true);
  store_list(2, "", "console", 4, {}, true);  // nothing left for the service
  const std::string text = ok({"show"});
  EXPECT_THAT(text, HasSubstr("! unsplit aaa authentication foobar local\n"));
  EXPECT_THAT(text, HasSubstr("! unsplit aaa authorization console local vcid 4\n"));
  EXPECT_EQ(json_eval(ok({"show", "--json"}),
                      "[(l['service'], l['key_name']) for l in doc['method_lists']]"),
            "[(None, 'foobar'), (None, 'console')]");

  // get is given the names: it shows the list as asked for, not as show
  // would split its key.
  EXPECT_EQ(ok({"get", "1", "foo", "bar"}), "aaa authentication foo bar local\n");
  store_list(1, "login", "xconsole", 0, {}, true);
  EXPECT_THAT(ok({"show"}), HasSubstr("aaa authentication loginx console local\n"));
  EXPECT_EQ(ok({"get", "1", "login", "xconsole"}), "aaa authentication login xconsole local\n");
  EXPECT_EQ(json_eval(ok({"get", "1", "login", "xconsole", "--json"}),
                      "doc['service'], doc['sub_service'], 'key_name' in doc"),
            "('login', 'xconsole', False)");
}

TEST_F(Aaaconf, BadStoredValuesAreMarkedNotFatal) {
  vesk_handle_t h = 0;
  ASSERT_EQ(aaa_conf_open(&h), 0u);
  char key[24] = {};  // {0, 1, 0} "loginconsole"
  key[4] = 1;         // host order on this little-endian test host
  std::memcpy(key + 12, "loginconsole", 12);
  char value[5] = {};
  vesk_data_t k{key, sizeof key}, v{value, sizeof value};
  ASSERT_EQ(vesk_store(h, VESK_STORE_REPLACE, &k, &v), 0u);
  char short_key[6] = {};  // type 0, too short for its words
  vesk_data_t sk{short_key, sizeof short_key};
  ASSERT_EQ(vesk_store(h, VESK_STORE_REPLACE, &sk, &v), 0u);
  aaa_conf_close(h);

  const std::string text = ok({"show"});
  EXPECT_THAT(text, HasSubstr("! bad stored value (5 bytes) aaa authentication login console\n"));
  EXPECT_THAT(text, HasSubstr("! bad method list key \\x00\\x00\\x00\\x00\\x00\\x00\n"));
  EXPECT_EQ(json_eval(ok({"show", "--json"}),
                      "[(l.get('methods', 'x'), l.get('value_len'), l.get('bad_key')) for l in "
                      "doc['method_lists']]"),
            "[('x', None, '\\x00\\x00\\x00\\x00\\x00\\x00'), (None, 5, None)]");
}

// A type or method kind without a text is shown by its number; a group
// given by its index alone by that index.
TEST_F(Aaaconf, EntriesWithoutTextAreShownByNumber) {
  aaa_methods_t m{};
  m.methods_len = 2;
  m.methods[0].method_type = 9;
  m.methods[1].method_type = AAA_METHOD_GROUP;
  m.methods[1].group_index = 4;
  ASSERT_EQ(aaa_method_config(SET_REQ, 7, "login", "console", &m), 0u);
  EXPECT_THAT(ok({"show"}), HasSubstr("aaa unknown(7) login console unknown(9) group #4\n"));
  EXPECT_EQ(json_eval(ok({"show", "--json"}),
                      "[(l['type'], l['type_code'], l['methods']) for l in doc['method_lists']]"),
            "[(None, 7, [{'kind': None, 'kind_code': 9}, "
            "{'kind': 'group', 'name': '', 'index': 4, 'param': 0}])]");
}

TEST_F(Aaaconf, SetRefusesBadListsAndWritesNothing) {
  struct Case {
    const char *name;
    std::vector<std::string> args;
    const char *message;
  };
  std::vector<std::string> eleven = {"set", "authentication", "login", "console"};
  for (int i = 0; i < 11; ++i) eleven.insert(eleven.end(), {"group", "g" + std::to_string(i)});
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
  for (const Case &c : cases) {
    const Result r = run(c.args);
    EXPECT_EQ(r.status, 2) << c.name;
    EXPECT_THAT(r.err, HasSubstr(c.message)) << c.name;
  }
  aaa_methods_t m{};
  EXPECT_EQ(aaa_method_config(GET_REQ, 1, "login", "console", &m), AAA_CONF_ERR_NOT_CONFIGURED);
  // Ten methods is the limit, not beyond it.
  eleven.resize(eleven.size() - 2);
  EXPECT_EQ(run(eleven).status, 0);
}

TEST_F(Aaaconf, SetWarnsButStillWrites) {
  const Result r = run({"set", "authentication", "login", "default", "group", "tac"});
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.err, HasSubstr("warning"));
  EXPECT_EQ(ok({"get", "1", "login", "default"}), "aaa authentication login default group tac\n");
  for (const auto &args : std::vector<std::vector<std::string>>{
           {"set", "1", "login", "console", "group", "tac", "none"},
           {"set", "authorization", "login", "console", "group", "tac"},
           {"set", "1", "iscsi", "default", "group", "tac"}}) {
    EXPECT_EQ(run(args).err, "") << args[2];
  }
  // A name show cannot split back as given is written, with a warning.
  for (const char *sub : {"bar", "xconsole"}) {
    const Result odd = run({"set", "1", "login", sub, "local"});
    EXPECT_EQ(odd.status, 0) << sub;
    EXPECT_THAT(odd.err, HasSubstr("will not show this list as given")) << sub;
  }
}

TEST_F(Aaaconf, ErrorsCarryCodeAndText) {
  const Result r = run({"get", "authentication", "login", "console"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "aaaconf: get: error " + hex_of(AAA_CONF_ERR_NOT_CONFIGURED) + ": " +
                       syserr2str(AAA_CONF_ERR_NOT_CONFIGURED) + "\n");
}

TEST_F(Aaaconf, ClearRemovesOneList) {
  ok({"set", "1", "login", "console", "local"});
  ok({"set", "1", "login", "default", "local"});
  EXPECT_EQ(ok({"clear", "authentication", "login", "console"}), "");
  EXPECT_EQ(run({"get", "1", "login", "console"}).status, 1);
  EXPECT_EQ(ok({"get", "1", "login", "default"}), "aaa authentication login default local\n");
  EXPECT_EQ(ok({"clear", "1", "login", "console"}), "");  // already gone: no error
}

TEST_F(Aaaconf, ContextsAreKeptApart) {
  ok({"set", "1", "login", "console", "local"});
  ok({"set", "1", "login", "console", "none", "--vcid", "3"});
  ok({"set", "1", "login", "console", "group", "g", "--vcid", "-2"});
  EXPECT_EQ(ok({"get", "1", "login", "console", "--vcid", "3"}),
            "aaa authentication login console none vcid 3\n");
  EXPECT_EQ(ok({"get", "1", "login", "console"}), "aaa authentication login console local\n");
  const std::string all = ok({"show"});
  EXPECT_THAT(all, HasSubstr("aaa authentication login console group g vcid -2\n"
                             "aaa authentication login console local\n"
                             "aaa authentication login console none vcid 3\n"));
  const std::string three = ok({"show", "--vcid", "3"});
  EXPECT_THAT(three, HasSubstr("none vcid 3"));
  EXPECT_THAT(three, Not(HasSubstr("local")));
  EXPECT_EQ(run({"get", "1", "login", "console", "--vcid", "x"}).status, 2);
}

TEST_F(Aaaconf, Flags) {
  EXPECT_EQ(ok({"flag", "set", "debug", "on"}), "");
  EXPECT_EQ(ok({"flag", "get", "0"}), "1\n");
  EXPECT_EQ(ok({"flag", "set", "aaa login error message", "off"}), "");
  EXPECT_EQ(ok({"flag", "set", "2", "7"}), "");
  EXPECT_EQ(ok({"flag", "get", "mschap"}), "7\n");
  EXPECT_EQ(json_eval(ok({"flag", "get", "login-error-message", "--json"}), "doc"),
            "{'number': 1, 'name': 'aaa login error message', 'value': 0}");
  EXPECT_THAT(ok({"show"}), HasSubstr("aaa debug\nno aaa login error message\n"
                                      "mschap authentication for login 7\n"
                                      "! tacacs+ server directed request: not set\n"));
  int32_t value = 0;
  ASSERT_EQ(aaa_enable_info_config(GET_REQ, 0, &value), 0u);
  EXPECT_EQ(value, 1);

  const Result unset = run({"flag", "get", "tacacs-directed-request"});
  EXPECT_EQ(unset.status, 1);
  EXPECT_THAT(unset.err, HasSubstr(hex_of(AAA_ERR_ENABLE_INFO_NOT_FOUND)));
  for (const auto &args : std::vector<std::vector<std::string>>{{"flag", "get", "9"},
                                                                {"flag", "get", "bogus"},
                                                                {"flag", "set", "debug", "maybe"},
                                                                {"flag", "set", "debug"},
                                                                {"flag"}}) {
    EXPECT_EQ(run(args).status, 2) << args.back();
  }
}

TEST_F(Aaaconf, LogSize) {
  EXPECT_EQ(ok({"logsize", "get"}), "15000\n");
  EXPECT_EQ(ok({"logsize", "set", "300"}), "");
  EXPECT_EQ(json_eval(ok({"logsize", "get", "--json"}), "doc"), "{'accounting_logsize': 300}");
  EXPECT_EQ(ok({"logsize", "set", "-5"}), "");
  EXPECT_EQ(ok({"logsize", "get"}), "-5\n");
  for (const char *bad : {"abc", "12x", "2147483648", ""}) {
    EXPECT_EQ(run({"logsize", "set", bad}).status, 2) << bad;
  }
  EXPECT_EQ(ok({"logsize", "get"}), "-5\n");
}

TEST_F(Aaaconf, WhereUsed) {
  store_list(1, "login", "console", 0, {"radius"}, true);
  store_list(2, "login", "default", 1, {"tac", "radius"}, false);
  store_list(3, "default", "default", 0, {"tac"}, false);
  EXPECT_EQ(ok({"where-used", "radius"}),
            "aaa authentication login console group radius local\n"
            "aaa authorization login default group tac group radius vcid 1\n");
  EXPECT_EQ(ok({"where-used", "radius", "--vcid", "1"}),
            "aaa authorization login default group tac group radius vcid 1\n");
  EXPECT_EQ(ok({"where-used", "RADIUS"}), "group RADIUS is not used\n");
  EXPECT_EQ(ok({"where-used", "tac", "--vcid", "2"}), "group tac is not used\n");
  const std::string doc = ok({"where-used", "tac", "--vcid", "0", "--json"});
  EXPECT_EQ(json_eval(doc, "doc['group'], doc['used'], [l['type'] for l in doc['lists']]"),
            "('tac', True, ['accounting'])");
  EXPECT_EQ(run({"where-used", std::string(65, 'g')}).status, 2);
}

TEST_F(Aaaconf, SnmpEntryIsTakenOnce) {
  EXPECT_EQ(ok({"snmp", "put", "u1", "a", "b", "r1", "r2"}), "");
  EXPECT_EQ(ok({"snmp", "put", "u2", "c", "d"}), "");
  EXPECT_EQ(ok({"snmp", "pop", "u1"}), "u1 x a b roles: r1 r2\n");
  const Result again = run({"snmp", "pop", "u1"});
  EXPECT_EQ(again.status, 1);
  EXPECT_THAT(again.err, HasSubstr(hex_of(VESK_ERR_KEY_NOT_FOUND)));
  EXPECT_EQ(json_eval(ok({"snmp", "pop", "u2", "--json"}), "doc"),
            "{'user': 'u2', 'second': 'x', 'third': 'c', 'fourth': 'd', 'roles': []}");
  std::vector<std::string> many = {"snmp", "put", "u3", "a", "b"};
  for (int i = 0; i <= AAA_SNMP_MAX_ROLES; ++i) many.push_back("r" + std::to_string(i));
  for (const auto &args : std::vector<std::vector<std::string>>{
           {"snmp", "put", "u3", "a b", "c"},
           {"snmp", "put", "u3", "a", "c", "r 1"},
           {"snmp", "put", "u3", "a", "c", std::string(AAA_SNMP_ROLE_NAME_MAX + 1, 'r')},
           {"snmp", "put", "", "a", "c"},
           many}) {
    EXPECT_EQ(run(args).status, 2) << args[3];
  }
  EXPECT_EQ(run({"snmp", "pop", "u3"}).status, 1);  // nothing was stored
}

TEST_F(Aaaconf, UpgradeCarriesPreviousSettingsOver) {
  auth_method_access_t radius{};
  radius.console = 1;
  ASSERT_EQ(auth_method_config(SET_REQ, AUTH_METHOD_RADIUS, &radius), 0);
  EXPECT_EQ(ok({"upgrade"}), "");
  EXPECT_THAT(ok({"show"}), HasSubstr("aaa authentication login console group radius\n"
                                      "aaa accounting default default none\n"));
}

TEST_F(Aaaconf, LegacyCallReadsAndWritesCurrentLists) {
  const Result radius = run({"legacy", "set", "radius", "--console", "on"});
  EXPECT_EQ(radius.status, 0);
  EXPECT_EQ(radius.out, "");
  // Radius alone on login console locks users out when it is unreachable.
  EXPECT_THAT(radius.err, HasSubstr("warning: the login console list names server groups"));
  EXPECT_THAT(radius.err, Not(HasSubstr("login default")));
  EXPECT_EQ(ok({"legacy", "get", "radius"}), "radius telnet 0 console 1 iscsi 0\n");
  EXPECT_THAT(ok({"get", "1", "login", "console"}), HasSubstr("group radius"));
  EXPECT_EQ(json_eval(ok({"legacy", "get", "2", "--json"}), "doc"),
            "{'method': 'radius', 'telnet': 0, 'console': 1, 'iscsi': 0}");
  const Result local = run({"legacy", "set", "local", "--console", "on"});
  EXPECT_EQ(local.status, 0);
  EXPECT_EQ(local.err, "");
  EXPECT_EQ(run({"legacy", "get", "tacacs"}).status, 2);
  EXPECT_EQ(run({"legacy", "set", "local", "--iscsi", "sometimes"}).status, 2);
}

TEST_F(Aaaconf, HelpAndUsage) {
  for (const auto &args : std::vector<std::vector<std::string>>{{"--help"},
                                                                {"show", "--help"},
                                                                {"get", "--help"},
                                                                {"set", "--help"},
                                                                {"clear", "--help"},
                                                                {"flag", "get", "--help"},
                                                                {"flag", "set", "--help"},
                                                                {"logsize", "get", "--help"},
                                                                {"logsize", "set", "--help"},
                                                                {"where-used", "--help"},
                                                                {"snmp", "put", "--help"},
                                                                {"snmp", "pop", "--help"},
                                                                {"upgrade", "--help"},
                                                                {"legacy", "get", "--help"},
                                                                {"legacy", "set", "--help"}}) {
    const Result r = run(args);
    EXPECT_EQ(r.status, 0) << args[0];
    EXPECT_THAT(r.out, HasSubstr("Usage")) << args[0];
  }
  EXPECT_EQ(run({}).status, 2);
  for (const auto &args : std::vector<std::vector<std::string>>{
           {"frobnicate"}, {"flag", "frobnicate"}, {"--trace", "frobnicate", "x"}}) {
    const Result r = run(args);
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_THAT(r.err, HasSubstr("unknown command \"frobnicate\"")) << args[0];
  }
  EXPECT_THAT(run({"flag"}).err, HasSubstr("A subcommand is required"));
  EXPECT_EQ(run({"show", "extra"}).status, 2);
}

TEST_F(Aaaconf, RootSelectsTheStore) {
  // Without --root the tool takes VESK_ROOT, which this process set.
  EXPECT_EQ(spawn({AAACONF_BIN, "set", "1", "login", "console", "local"}, io_).status, 0);
  EXPECT_EQ(ok({"get", "1", "login", "console"}), "aaa authentication login console local\n");
  char other[] = "/tmp/aaaconf_other.XXXXXX";
  ASSERT_NE(mkdtemp(other), nullptr);
  const Result elsewhere =
      spawn({AAACONF_BIN, "--root", other, "get", "1", "login", "console"}, io_);
  std::filesystem::remove_all(other);
  EXPECT_EQ(elsewhere.status, 1);
  const Result missing = spawn({AAACONF_BIN, "--root", root_ + "/nowhere", "show"}, io_);
  EXPECT_EQ(missing.status, 2);
  EXPECT_THAT(missing.err, HasSubstr("not a directory"));
}

TEST_F(Aaaconf, TraceOnlyWhenAsked) {
  ok({"set", "1", "login", "console", "local"});
  const Result quiet = run({"get", "1", "login", "console"});
  EXPECT_EQ(quiet.err, "");
  const Result traced = run({"get", "1", "login", "console", "--trace"});
  EXPECT_EQ(traced.status, 0);
  EXPECT_THAT(traced.err, HasSubstr("GET request for authentication login console"));
  EXPECT_EQ(traced.out, quiet.out);
}

}  // namespace
