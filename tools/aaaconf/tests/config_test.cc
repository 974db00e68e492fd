// The configuration as a whole through the installed-style tool: export and
// its schema, apply (plans, dry runs, merge and replace, invalid documents,
// the login lock-out, backup and undo), the upgrade preview and
// rename-group, each against real stores on private roots.
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "aaa_conf/aaa_conf.h"
#include "aaa_conf/platform/prev_conf.h"
#include "tool_fixture.h"

namespace {

using namespace aaaconf_test;
using ::testing::HasSubstr;

// Builds a group method from a fully zeroed record. The copied name gets no terminator of its own:
// the zeroes behind it end it, and they let whole records be compared byte by byte. There is no
// length check, so the name must fit group_name. An index and param of 0 are left out when the
// list is printed.
aaa_method_t group(const std::string &name, int32_t index = 0, int32_t param = 0) {
  aaa_method_t m{};
  m.method_type = AAA_METHOD_GROUP;
  m.group_index = index;
  m.group_param = param;
  std::memcpy(m.group_name, name.data(), name.size());
  return m;
}
// A method without a name, by its raw type number. In the expected output below, kind(1) prints as
// local and kind(2) as none.
aaa_method_t kind(int32_t type) {
  aaa_method_t m{};
  m.method_type = type;
  return m;
}

// One list as the tests write it: the names and vcid that identify it, then its methods in order.
// The type is the library's raw number; 1 prints as authentication and 3 as accounting.
struct StoredList {
  int32_t type;
  std::string service, sub_service;
  int32_t vcid;
  std::vector<aaa_method_t> methods;

  // Starts from zeroes and fills slots from the front, with methods_len serving as both count and
  // next index. Slots past the last method stay zero, which the memcmp in the round-trip test
  // relies on. Nothing bounds the loop, so a list must not have more methods than the record has
  // slots.
  aaa_methods_t record() const {
    aaa_methods_t m{};
    m.vcid = vcid;
    for (const aaa_method_t &e : methods) m.methods[m.methods_len++] = e;
    return m;
  }
};

// Lists of every type, several contexts, names with a space and bytes that
// are not UTF-8, groups with index and param.
const std::vector<StoredList> kLists = {
    {1, "login", "console", 0, {group("radius", 1, 2), group("tac acs", 3, -7), kind(1)}},
    {1, "login", "default", 0, {kind(2)}},
    {1, "iscsi", "default", 5, {group("g\xff\xfe", 10, 0), kind(1), kind(2)}},
    {2, "exec\xc3", "default", 0, {group("h"), kind(1)}},
    {3, "default", "default", 0, {group("tacacs-grp", 4, 4)}},
    {3, "default", "default", -1, {kind(2)}},
};

// Every list an export shows beyond the one stored before is named in err.
void expect_left_changed_named(const std::string &exported, const std::string &err) {
  // Finds service names by plain text search in the JSON: from each "svc" up to the next quote, so
  // "svc12" yields svc12. This works only while no other text in the export contains "svc". The
  // expected text goes on to " default: ", so a message about svc12 cannot pass for one about
  // svc1.
  size_t named = 0;
  for (size_t at = exported.find("svc"); at != std::string::npos;
       at = exported.find("svc", at + 1)) {
    const std::string svc = exported.substr(at, exported.find('"', at) - at);
    EXPECT_THAT(err, HasSubstr("[aaa authorization " + svc + " default: "));
    ++named;
  }
  // Without this an export holding none of the new lists would pass with nothing checked.
  EXPECT_GT(named, 0u);
}

// Adds what whole-configuration tests need: extra roots, input files, a schema check and seeding.
// Lists are seeded through the library inside the test process, while the tool runs through spawn,
// so a test compares two separate views of the same store.
class Config : public Aaaconf {
 protected:
  // A root of its own for a case, removed with the test's.
  std::string new_root() {
    // The counter keeps roots made within one test apart, so a loop can take a fresh, empty store
    // for each case.
    std::string dir = io_ + "/root" + std::to_string(roots_++);
    std::filesystem::create_directory(dir);
    // create_directory leaves the mode to the umask; this sets it to exactly rwx for the owner and
    // nothing for anyone else.
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
    return dir;
  }
  // Runs the tool on a root of the caller's choice. args is taken by value, so putting the program
  // and --root in front leaves the caller's list alone and it can be used again. Standard input is
  // /dev/null unless given, so a command that reads it gets end of file instead of waiting.
  Result run_at(const std::string &root, std::vector<std::string> args,
                const std::string &stdin_path = "/dev/null") {
    args.insert(args.begin(), {AAACONF_BIN, "--root", root});
    return spawn(args, io_, stdin_path);
  }
  std::string file(const std::string &name, const std::string &text) {
    const std::string path = io_ + "/" + name;
    // Binary mode keeps the bytes as given. The unnamed stream is closed at the end of this
    // statement, so the text is written out before the path is handed to another process. An
    // existing file of that name is overwritten, which the loops that reuse "doc" depend on.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // The document validates against the shipped schema (Debian's jsonschema).
  void expect_valid(const std::string &doc) {
    // The document comes in on standard input as raw bytes and the schema's path as the first
    // argument. validate raises on a mismatch, which ends Python with a non-zero status and leaves
    // the reason on standard error.
    const std::string program =
        "import json,sys,jsonschema\n"
        "jsonschema.validate(json.loads(sys.stdin.buffer.read()), json.load(open(sys.argv[1])))";
    const Result r =
        spawn({"/usr/bin/python3", "-c", program, SCHEMA}, io_, file("validated", doc));
    EXPECT_EQ(r.status, 0) << doc << "\n" << r.err;
  }

  // Writes each list through the library, into the root that VESK_ROOT names at the time. A failed
  // ASSERT here returns from this helper only; the calling test is marked failed but runs on.
  static void store(const std::vector<StoredList> &lists) {
    for (const StoredList &l : lists) {
      aaa_methods_t m = l.record();
      ASSERT_EQ(aaa_method_config(SET_REQ, l.type, l.service.c_str(), l.sub_service.c_str(), &m),
                0u);
    }
  }

  int roots_ = 0;
};

// export -> apply --replace into an empty root -> export: the same document,
// and every list the same record through the library, for JSON and for
// configuration lines, with the flags set and not set.
TEST_F(Config, ExportApplyExportRoundTrips) {
  // flags_set picks between storing all five flags and storing none, because a flag that is not
  // set must survive the trip as not set and not turn into off.
  struct Case {
    const char *name;
    std::vector<std::string> export_args;
    bool flags_set;
  };
  const Case cases[] = {
      {"json, flags set", {"export"}, true},
      {"json, flags not set", {"export"}, false},
      {"lines, flags set", {"export", "--lines"}, true},
      {"lines, flags not set", {"export", "--lines"}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string from = new_root(), to = new_root();
    // The library in this process finds its store through VESK_ROOT, while the tool is told with
    // --root; both must name the same directory for the seeding to reach the export.
    setenv("VESK_ROOT", from.c_str(), 1);
    store(kLists);
    for (int32_t flag = 0; c.flags_set && flag < 5; ++flag) {
      // Flags 0 to 4 get 1, 2, 0, 4 and 5. All differ, so two flags swapped on the way would show,
      // and flag 2 proves that a stored 0 is not taken for a missing value.
      int32_t value = flag == 2 ? 0 : flag + 1;  // 0 is a value too
      ASSERT_EQ(aaa_enable_info_config(SET_REQ, flag, &value), 0u);
    }
    int32_t logsize = 4242;
    ASSERT_EQ(accounting_logsize_config(SET_REQ, &logsize), 0u);

    const Result first = run_at(from, c.export_args);
    ASSERT_EQ(first.status, 0) << first.err;
    // A single argument means plain "export", the JSON form; configuration lines have no schema to
    // check.
    if (c.export_args.size() == 1) expect_valid(first.out);
    // "-" makes apply read the document from standard input, which is the file holding the first
    // export.
    const Result applied = run_at(to, {"apply", "--replace", "-"}, file("first", first.out));
    ASSERT_EQ(applied.status, 0) << applied.err;
    const Result second = run_at(to, c.export_args);
    EXPECT_EQ(second.out, first.out);
    // Applying the same document again must plan nothing, so the comparison of stored and wanted
    // values has to agree for every list, flag and size that was just written.
    EXPECT_EQ(run_at(to, {"apply", "--replace", "-"}, file("again", first.out)).out,
              "no changes: the store already matches\n");

    // From here the library reads the second root, checking the copy without going through the
    // tool that wrote it.
    setenv("VESK_ROOT", to.c_str(), 1);
    for (const StoredList &l : kLists) {
      aaa_methods_t want = l.record(), got{};
      // The vcid is part of what is asked for, not only of the answer: kLists holds accounting
      // default default under both 0 and -1, and with vcid left at 0 the second lookup would not
      // ask for its own list.
      got.vcid = l.vcid;
      ASSERT_EQ(aaa_method_config(GET_REQ, l.type, l.service.c_str(), l.sub_service.c_str(), &got),
                0u);
      // Compares every byte, including unused method slots and the tails of names, so a leftover
      // from a longer name or list would be caught too.
      EXPECT_EQ(std::memcmp(&want, &got, sizeof want), 0) << l.service << l.sub_service;
    }
    for (int32_t flag = 0; flag < 5; ++flag) {
      // No flag is stored as -5, so a read that reports success without filling in the value fails
      // the check below.
      int32_t value = -5;
      const uint32_t rc = aaa_enable_info_config(GET_REQ, flag, &value);
      // A flag never set must come back as not found; success with a value of 0 would mean the
      // trip had turned "not set" into "off".
      EXPECT_EQ(rc, c.flags_set ? 0u : AAA_ERR_ENABLE_INFO_NOT_FOUND) << flag;
      if (c.flags_set) {
        EXPECT_EQ(value, flag == 2 ? 0 : flag + 1);
      }
    }
    ASSERT_EQ(accounting_logsize_config(GET_REQ, &logsize), 0u);
    EXPECT_EQ(logsize, 4242);
  }
}

TEST_F(Config, ExportShowsNamesExactlyAndSetsAsideWhatApplyCannotTake) {
  store(kLists);
  // A list whose names do not split, one with a second local (another
  // writer), and a stored value that is not a list.
  store({{1, "loginx", "y", 0, {kind(1)}}, {2, "a", "default", 0, {kind(1), kind(1)}}});
  // The raw key is three int32 words followed by service and sub-service run together with nothing
  // between them. That is why "loginx" and "y" stored above come back as loginxy: the key does not
  // tell where one name ends and the other begins.
  const int32_t words[3] = {AAA_VESK_KEY_METHOD_INFO, AAA_TYPE_ACCOUNTING, 0};
  store_raw(std::string(reinterpret_cast<const char *>(words), sizeof words) + "abcd",
            std::string(3, '\0'));

  const Result r = run({"export"});
  ASSERT_EQ(r.status, 0);
  expect_valid(r.out);
  // name_hex appears only for a name that is not valid UTF-8. Among the first methods of all lists
  // that is g\xff\xfe alone; the name with a space is ordinary JSON text.
  EXPECT_EQ(json_eval(r.out,
                      "[bytes.fromhex(l['methods'][0]['name_hex']) for l in "
                      "doc['method_lists'] if 'name_hex' in l['methods'][0]]"),
            "[b'g\\xff\\xfe']");
  // A key that does not split into known names is exported whole as key_name, without a guess at
  // service and sub-service.
  EXPECT_EQ(json_eval(r.out, "[l['key_name'] for l in doc['method_lists'] if 'key_name' in l]"),
            "['loginxy']");
  // Both entries are set aside with a reason, yet the export still ends with status 0 and warns on
  // standard error.
  EXPECT_EQ(json_eval(r.out, "[a['reason'] for a in doc['not_applied']]"),
            "['method local appears twice', 'the stored value is not a well-formed list']");
  EXPECT_THAT(r.err, HasSubstr("warning: exported for the record only"));

  // Lines cannot carry the unsplit list: they are written, but they are
  // not the saved copy, and applying them says what they lost.
  const Result exported = run({"export", "--lines"});
  // Status 1 although the lines were written: a script that saves them must not take them for a
  // complete copy.
  EXPECT_EQ(exported.status, 1);
  EXPECT_THAT(exported.err, HasSubstr("cannot carry a list whose name does not split"));
  EXPECT_THAT(exported.err, HasSubstr("\n  ! unsplit aaa authentication loginxy local"));
  const std::string lines = exported.out;
  // An ordinary line starting with ! is a comment, but "! unsplit" must not be skipped as one.
  // With --replace the list it stands for would otherwise be lost without a word.
  const Result applied = run({"apply", "--replace", "--dry-run", file("lines", lines)});
  EXPECT_EQ(applied.status, 1);
  EXPECT_THAT(applied.err, HasSubstr(": a list that configuration lines cannot carry"));
  // Bytes that are not printable are written as \xNN. The index of 10 is shown, the param of 0 is
  // left out, and the vcid follows the last method.
  EXPECT_THAT(lines, HasSubstr("aaa authentication iscsi default group g\\xff\\xfe index 10 "
                               "local none vcid 5\n"));
  // A space separates words on a line, so the one inside "tac acs" is written as \x20; unescaped,
  // the name would be read as two words.
  EXPECT_THAT(lines, HasSubstr("aaa authentication login console group radius index 1 param 2 "
                               "group tac\\x20acs index 3 param -7 local\n"));
  EXPECT_THAT(lines, HasSubstr("! unsplit aaa authentication loginxy local\n"));
}

// A stored value that is not a list is set aside by export, left alone by
// a replace that does not name it, and replaced by a document that does.
TEST_F(Config, ADocumentReplacesAStoredValueThatIsNotAList) {
  // The same key that the list login console would have, holding five zero bytes, which is no
  // list. A document naming that list therefore lands on this very entry.
  const int32_t words[3] = {AAA_VESK_KEY_METHOD_INFO, AAA_TYPE_AUTHENTICATION, 0};
  store_raw(std::string(reinterpret_cast<const char *>(words), sizeof words) + "loginconsole",
            std::string(5, '\0'));
  const std::string other = file("other", "aaa authentication login default local\n");
  // --replace normally removes what the document does not name. A value that cannot be read as a
  // list is the exception: it is kept, and the plan says so in a note while the run still
  // succeeds.
  const Result kept = run({"apply", "--replace", other});
  EXPECT_EQ(kept.status, 0) << kept.err;
  EXPECT_THAT(kept.out, HasSubstr("note    left alone (the stored value is not a well-formed "
                                  "list)"));
  const std::string doc = file("doc", "aaa authentication login console local\n");
  // Here the document names the entry, so even a plain merge overwrites it. It is planned as a
  // change and not an add, since something was stored there, and the old side can only say that it
  // was no list.
  EXPECT_EQ(ok({"apply", doc}),
            "change  ! not a well-formed list: aaa authentication login console\n"
            "     -> aaa authentication login console local\n"
            "applied 1 changes\n");
  // The two lists are login default from the first document and login console from this one; with
  // the damaged value overwritten, not_applied disappears from the export.
  EXPECT_EQ(json_eval(ok({"export"}), "len(doc['method_lists']), 'not_applied' in doc"),
            "(2, False)");
}

// Every kind of invalid document: each problem reported with where it is,
// and nothing written.
// A flag or log size stored damaged is set aside like a damaged list: the
// rest exports, and a document replaces it.
TEST_F(Config, DamagedFlagAndLogSizeDoNotBlockTheWholeConfiguration) {
  store({{1, "login", "console", 0, {group("old"), kind(1)}}});
  // A flag's key has three words and the log size's key two. Both values stored under them are
  // shorter than the int32 that the library calls use for a flag and for the log size.
  const int32_t flag_key[3] = {AAA_VESK_KEY_ENABLE_INFO, 1, 0};
  const int32_t logsize_key[2] = {AAA_VESK_KEY_ACCOUNTING_LOGSIZE, 0};
  store_raw(std::string(reinterpret_cast<const char *>(flag_key), sizeof flag_key), "\x01\x00");
  store_raw(std::string(reinterpret_cast<const char *>(logsize_key), sizeof logsize_key), "\x01");

  const Result exported = run({"export"});
  ASSERT_EQ(exported.status, 0) << exported.err;
  expect_valid(exported.out);
  EXPECT_THAT(exported.err, HasSubstr("damaged: flag aaa login error message"));
  // Flag 1 is missing from flags and listed in not_applied instead, and the log size is null for
  // the same reason. A reader can so tell a damaged value from one that is merely not set.
  EXPECT_EQ(json_eval(exported.out,
                      "len(doc['method_lists']), [f['flag'] for f in doc['flags']], "
                      "doc['accounting_logsize'], "
                      "[(a.get('flag'), a.get('accounting_logsize')) for a in doc['not_applied']]"),
            "(1, [0, 2, 3, 4], None, [(1, None), (None, True)])");
  // Unlike an unsplit list, a damaged flag does not fail the export as lines: it is noted in a
  // line and the status stays 0.
  const Result lines = run({"export", "--lines"});
  EXPECT_EQ(lines.status, 0) << lines.err;
  EXPECT_THAT(lines.out, HasSubstr("! not applied (the stored value is damaged): "
                                   "aaa login error message\n"));

  // A rename reads the whole configuration first, so this also shows that damage elsewhere does
  // not stop an unrelated change.
  EXPECT_THAT(ok({"rename-group", "old", "new"}), HasSubstr("applied 1 changes"));
  const std::string doc = file("good", R"({"format":1,"accounting_logsize":10})");
  const Result replaced = run({"apply", "--replace", doc});
  EXPECT_EQ(replaced.status, 0) << replaced.err;
  // The document does not mention this flag, yet --replace clears the damaged value. Only lists
  // that are not well formed are left alone when unnamed.
  EXPECT_THAT(replaced.out, HasSubstr("flag    aaa login error message: damaged -> not set\n"));
  EXPECT_THAT(replaced.out, HasSubstr("logsize damaged -> 10\n"));
  EXPECT_EQ(json_eval(ok({"export"}), "doc['accounting_logsize'], 'not_applied' in doc"),
            "(10, False)");
}

TEST_F(Config, InvalidDocumentsWriteNothing) {
  store(kLists);
  const std::string before = ok({"export"});
  // Opens a document up to the value of "methods"; each case adds an array and closes what is
  // open. The "same list twice" case cuts this text at {"type" to get a second list without a
  // second document head. Its methods differ from the first one's, so the names alone make the
  // duplicate.
  const std::string list_head =
      R"({"format":1,"method_lists":[{"type":"authentication","service":"login",)"
      R"("sub_service":"console","methods":)";
  struct Case {
    const char *name;
    std::string doc;
    std::vector<std::string> where;
  };
  // Many cases sit just past a limit: nine groups, local and none make 11 methods where 10 are
  // allowed, a name has 65 bytes where 64 fit, flag 5 follows the last flag 4, and 2147483648 is
  // one more than an int32 holds. The index 4294967296 is 2^32, which would become 0 if cut to 32
  // bits. Each where text must appear in the message, so a refusal for the wrong reason fails too.
  const Case cases[] = {
      {"not json", "{\"format\":1,", {"byte "}},
      {"no format", R"({"method_lists":[]})", {"$.format"}},
      {"format 2", R"({"format":2})", {"$.format"}},
      {"unknown field", R"({"format":1,"colour":1})", {"$.colour"}},
      {"eleven methods",
       list_head + R"([{"kind":"group","name":"a"},{"kind":"group","name":"b"},)"
                   R"({"kind":"group","name":"c"},{"kind":"group","name":"d"},)"
                   R"({"kind":"group","name":"e"},{"kind":"group","name":"f"},)"
                   R"({"kind":"group","name":"g"},{"kind":"group","name":"h"},)"
                   R"({"kind":"group","name":"i"},{"kind":"local"},{"kind":"none"}]}]})",
       {"$.method_lists[0].methods: a list holds 1 to 10 methods"}},
      {"no methods", list_head + "[]}]}", {"$.method_lists[0].methods"}},
      {"two locals",
       list_head + R"([{"kind":"local"},{"kind":"local"}]}]})",
       {"$.method_lists[0].methods: method local appears twice"}},
      {"long group name",
       list_head + R"([{"kind":"group","name":")" + std::string(65, 'x') + R"("}]}]})",
       {"$.method_lists[0].methods: group name must be 1 to 64"}},
      {"unknown kind",
       list_head + R"([{"kind":"ldap"}]}]})",
       {"$.method_lists[0].methods[0].kind"}},
      {"bad index",
       list_head + R"([{"kind":"group","name":"g","index":4294967296}]}]})",
       {"$.method_lists[0].methods[0].index"}},
      {"unknown type",
       R"({"format":1,"method_lists":[{"type":"authz","service":"a","sub_service":"b",)"
       R"("methods":[{"kind":"local"}]}]})",
       {"$.method_lists[0].type"}},
      {"bad hex",
       R"({"format":1,"method_lists":[{"type":1,"service":"a","service_hex":"6","sub_service":"b",)"
       R"("methods":[{"kind":"local"}]}]})",
       {"$.method_lists[0].service_hex"}},
      {"empty sub-service",
       R"({"format":1,"method_lists":[{"type":1,"service":"a","sub_service":"",)"
       R"("methods":[{"kind":"local"}]}]})",
       {"$.method_lists[0]: service and sub-service must not be empty"}},
      {"same list twice",
       list_head + R"([{"kind":"local"}]},)" + list_head.substr(list_head.find("{\"type\"")) +
           R"([{"kind":"none"}]}]})",
       {"$.method_lists[1]: the same list appears twice"}},
      {"flag out of range", R"({"format":1,"flags":[{"flag":5,"value":1}]})", {"$.flags[0].flag"}},
      {"flag name wrong",
       R"({"format":1,"flags":[{"flag":1,"name":"aaa debug","value":1}]})",
       {"$.flags[0].name"}},
      {"flag value", R"({"format":1,"flags":[{"flag":1,"value":"on"}]})", {"$.flags[0].value"}},
      {"log size", R"({"format":1,"accounting_logsize":2147483648})", {"$.accounting_logsize"}},
      {"a member twice",
       R"({"format":1,"method_lists":[{"type":1,"service":"login","sub_service":"console",)"
       R"("methods":[{"kind":"local"}]}],"method_lists":[]})",
       {"$.method_lists: the same member name appears twice"}},
      {"a nested member twice",
       R"({"format":1,"flags":[{"flag":0,"value":1},{"flag":1,"value":null,"value":1}]})",
       {"$.flags[1].value: the same member name appears twice"}},
      {"negative log size",
       R"({"format":1,"accounting_logsize":-1})",
       {"$.accounting_logsize: must not be negative"}},
      {"lines: negative log size",
       "aaa accounting logsize -1\n",
       {"line 1: log size must not be negative"}},
      {"number beyond any type",
       R"({"format":1,"accounting_logsize":4e294967296})",
       {"$: a number too large to read"}},
      {"every problem at once",
       R"({"format":1,"accounting_logsize":"x","flags":[{"flag":9,"value":1}]})",
       {"$.accounting_logsize", "$.flags[0].flag"}},
      {"lines: second line bad",
       "aaa authentication login console local\naaa authentication login default bogus\n",
       {"line 2: unknown method \"bogus\""}},
      {"lines: two nones", "aaa accounting default default none none\n", {"line 1: method none"}},
      {"lines: bad escape", "aaa authentication lo\\gin console local\n", {"line 1:"}},
      {"lines: bad log size", "aaa accounting logsize big\n", {"line 1: log size"}},
      {"lines: not a line", "hello\n", {"line 1: expected"}},
      {"empty", "", {"document: empty"}},
      {"only blanks and comments", "\n  \r\n# saved\n!\n", {"document: empty"}},
      {"lines: login lock-out",
       "aaa authentication login console group tac\n",
       {"login list without local or none: aaa authentication login console group tac"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Checked in both modes, since a faulty document must be refused before the mode matters.
    for (const char *mode : {"--merge", "--replace"}) {
      const Result r = run({"apply", mode, file("doc", c.doc)});
      EXPECT_EQ(r.status, 1);
      for (const std::string &where : c.where) EXPECT_THAT(r.err, HasSubstr(where));
      EXPECT_THAT(r.err, HasSubstr("nothing written"));
      // Not even a plan is printed: the whole document is checked before anything is compared with
      // the store.
      EXPECT_EQ(r.out, "");
    }
    // The problems as one JSON object on standard error, each with where
    // it is (a lock-out is named by its list's line).
    const Result j = run({"apply", "--json", file("doc", c.doc)});
    EXPECT_EQ(j.status, 1);
    const std::string items =
        json_eval(j.err,
                  "'|'.join(p['where'] + ': ' + p['text'] + '|' + p['text'] + ': ' + p['where'] "
                  "for p in doc['error']['problems'])");
    for (const std::string &where : c.where) EXPECT_THAT(items, HasSubstr(where));
  }
  // A document that cannot be read whole is no document, whatever part of
  // it came in.
  for (const std::string &path : {io_, std::string("/proc/self/mem"), io_ + "/missing"}) {
    // A directory and /proc/self/mem can be opened but fail when read, and the last path does not
    // exist. With --replace, taking whatever arrived before the failure for the whole document
    // would remove every list missing from it.
    SCOPED_TRACE(path);
    const Result r = run({"apply", "--replace", path});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr(path + ": "));
    EXPECT_THAT(r.err, HasSubstr("; nothing written"));
    EXPECT_EQ(r.out, "");
  }
  EXPECT_THAT(run({"apply", "--replace", io_}).err,
              HasSubstr("cannot read " + io_ + ": Is a directory"));
  // One comparison at the end covers every case above, since no case was expected to write.
  EXPECT_EQ(ok({"export"}), before);
}

TEST_F(Config, ApplyPlansMergesReplacesAndIsIdempotent) {
  store(kLists);
  // Flag 3 is the one printed as "tacacs+ server directed request". The document below does not
  // name it, so it shows the difference between merge and replace.
  int32_t on = 1;
  ASSERT_EQ(aaa_enable_info_config(SET_REQ, 3, &on), 0u);
  const std::string before = ok({"export"});
  const std::string doc = file("doc",
                               "aaa authentication login default group tac local\n"
                               "aaa authorization commands default local vcid 2\n"
                               "no aaa debug\n"
                               "aaa accounting logsize 100\n");
  // One line for each kind of action. "no aaa debug" stores an explicit off, hence "not set ->
  // off" and not a removal. 15000 is the size shown although this test has stored none.
  const std::string plan =
      "change  aaa authentication login default none\n"
      "     -> aaa authentication login default group tac local\n"
      "add     aaa authorization commands default local vcid 2\n"
      "flag    aaa debug: not set -> off\n"
      "logsize 15000 -> 100\n";
  EXPECT_EQ(ok({"apply", "--dry-run", doc}), plan + "dry run: 4 changes, nothing written\n");
  EXPECT_EQ(ok({"export"}), before);

  const std::string json = ok({"apply", "--dry-run", "--json", doc});
  EXPECT_EQ(json_eval(json, "[c['action'] for c in doc['changes']], doc['result']"),
            "(['change', 'add', 'flag', 'logsize'], 'dry_run')");
  // A flag that was not set has a null old value in JSON, which keeps it apart from a stored 0.
  EXPECT_EQ(json_eval(json, "doc['changes'][0]['old']['methods'], doc['changes'][2]['old']"),
            "([{'kind': 'none'}], None)");

  // A flag value that is neither on nor off is warned of, as flag set does.
  const Result odd = run({"apply", "--dry-run", file("odd", "aaa debug 7\n")});
  // An odd flag value is accepted with a warning, not refused, because the store can hold such
  // values and an export of them must remain applicable.
  EXPECT_EQ(odd.status, 0) << odd.err;
  EXPECT_THAT(odd.err, HasSubstr("warning: flag debug is set to 7, neither on (1) nor off (0)"));
  EXPECT_EQ(run({"apply", "--dry-run", doc}).err, "");

  // The real run prints exactly the plan the dry run promised; only the last line differs.
  // Repeating it finds nothing left to do.
  EXPECT_EQ(ok({"apply", doc}), plan + "applied 4 changes\n");
  EXPECT_EQ(ok({"apply", doc}), "no changes: the store already matches\n");
  // Merge left every other list and flag as it was.
  const std::string merged = ok({"export", "--lines"});
  EXPECT_THAT(merged, HasSubstr("aaa authentication login console group radius"));
  EXPECT_THAT(merged, HasSubstr("tacacs+ server directed request on\n"));

  // Replace: the document is the whole configuration.
  const Result r = run({"apply", "--replace", doc});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("remove  aaa authentication login console group radius"));
  EXPECT_THAT(r.out, HasSubstr("flag    tacacs+ server directed request: on -> not set\n"));
  // Flags that are not set are still written, marked "(not set)", while debug is plain off because
  // the document set it. The two states print differently so that applying these lines can restore
  // either one.
  EXPECT_EQ(ok({"export", "--lines"}),
            "aaa authentication login default group tac local\n"
            "aaa authorization commands default local vcid 2\n"
            "aaa debug off\n"
            "aaa login error message off (not set)\n"
            "mschap authentication for login off (not set)\n"
            "tacacs+ server directed request off (not set)\n"
            "radius server directed request off (not set)\n"
            "aaa accounting logsize 100\n");
}

// The backup is the configuration as it was; apply --replace of it undoes
// the change.
TEST_F(Config, BackupAndReplaceUndo) {
  store(kLists);
  // 7 is neither on nor off, so the undo has to bring back the exact number and not a tidied 1.
  int32_t value = 7;
  ASSERT_EQ(aaa_enable_info_config(SET_REQ, 0, &value), 0u);
  const std::string before = ok({"export"});
  const std::string backup = io_ + "/backup.json";
  // An empty method_lists and a null flag value ask for removal, so this document wipes what was
  // stored and leaves the undo everything to restore.
  const std::string doc =
      file("doc", R"({"format":1,"method_lists":[],"flags":[{"flag":0,"value":null}],)"
                  R"("accounting_logsize":1})");
  const Result r = run({"apply", "--replace", "--backup", backup, doc});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(json_eval(ok({"export"}), "doc['method_lists'], doc['flags'][0]['value']"),
            "([], None)");
  // The backup is byte for byte what export printed before the change, which is why it can go
  // straight back into apply.
  EXPECT_EQ(slurp(backup), before);
  // Exactly 0600: the backup holds the authentication setup and is readable by its owner alone.
  EXPECT_EQ(std::filesystem::status(backup).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  expect_valid(slurp(backup));
  EXPECT_EQ(run({"apply", "--replace", backup}).status, 0);
  EXPECT_EQ(ok({"export"}), before);

  // A backup path that is there but no regular file is never replaced, and
  // an empty one is no "no backup": both refused before anything is done.
  const std::string fifo = io_ + "/fifo", link = io_ + "/link", target = io_ + "/target";
  // The link points at a target that does not exist. If the tool wrote through it, the target
  // would appear, which is checked after the loop.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_symlink(target, link);
  // (No system device here: a fault would replace it for the whole host.)
  for (const std::string &path : {fifo, link, io_, std::string()}) {
    SCOPED_TRACE(path);
    // Both commands that take --backup must refuse alike. Status 2 marks a bad argument, found
    // before any work, as opposed to status 1 for an operation that failed.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"apply", "--replace", "--backup", path, doc},
          {"rename-group", "radius", "r2", "--backup", path}}) {
      const Result r = run(args);
      EXPECT_EQ(r.status, 2) << r.out;
      EXPECT_THAT(r.err, HasSubstr("--backup"));
      EXPECT_THAT(r.err, HasSubstr("nothing written"));
    }
  }
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_EQ(ok({"export"}), before);

  // A backup that cannot be written stops the apply before any write.
  const Result bad = run({"apply", "--replace", "--backup", io_ + "/no/such/dir/b.json", doc});
  // The path is acceptable in form and fails only when the backup is written, hence status 1 and
  // not 2. The store is unchanged because the backup must succeed before the first store write.
  EXPECT_EQ(bad.status, 1) << bad.out;
  EXPECT_THAT(bad.err, HasSubstr("nothing written"));
  EXPECT_EQ(ok({"export"}), before);
}

// A store that fills up half-way through an apply: the run stops, and either
// every change is put back (status 1) or, when the full store refuses even
// the removals that would put it back, each list left changed is named
// (status 4); never a silent half.
TEST_F(Config, AStoreThatFillsUpNamesWhatCouldNotBePutBack) {
  store({{1, "login", "console", 0, {kind(1)}}});
  const std::string before = ok({"export"});
  std::string doc;
  // Each list has nine groups and local, the full ten methods. The group names alone come to 3000
  // x 9 x 52 = 1,404,000 bytes, more than the 1,000,000 byte map set below, so the apply cannot
  // finish whatever else a record takes.
  for (int i = 0; i < 3000; ++i) {
    doc += "aaa authorization svc" + std::to_string(i) + " default";
    for (int j = 0; j < 9; ++j) doc += " group g" + std::to_string(j) + std::string(50, 'x');
    doc += " local\n";
  }
  const std::string path = file("big", doc);
  setenv("VESK_MAP_SIZE", "1000000", 1);
  const Result r = run({"apply", path});
  // Exported while the same map size is still in force. The variable is cleared before the first
  // ASSERT, so a failure there cannot leave it set for whatever runs next in this process.
  const std::string after = ok({"export"});
  unsetenv("VESK_MAP_SIZE");
  // Both endings are allowed, because whether a full store still accepts the removals depends on
  // how its space was used. Each ending is then held to its own promise.
  ASSERT_TRUE(r.status == 1 || r.status == 4) << r.status << r.err;
  EXPECT_THAT(r.err, HasSubstr("error 0x40480008"));  // the store is full
  if (r.status == 1) {
    EXPECT_THAT(r.err, HasSubstr("every change was put back"));
    EXPECT_EQ(after, before);
    return;
  }
  EXPECT_THAT(r.err, HasSubstr("could not put back"));
  expect_left_changed_named(after, r.err);
}

// One failed disk write at each point of a real apply: the store ends as
// it was, or as the document says; a store that stays readable after the
// fault always gets every change back, since the put-back works on the
// store opened afresh.
TEST_F(Config, OneFailedDiskWriteIsPutBackWhereverItFalls) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "no strace";
  const std::string doc = file("doc",
                               "aaa authentication login console group tac local\n"
                               "aaa authorization commands default local\n"
                               "mschap authentication for login on\n");
  // Filled in by the first run that yields them and used as the reference for the later ones. This
  // holds because each pass starts from a new root prepared in the same way.
  std::string before, after;
  for (int n = 1; n <= 8; ++n) {
    SCOPED_TRACE("pwrite " + std::to_string(n));
    const std::string root = new_root();
    ASSERT_EQ(run_at(root, {"set", "1", "login", "console", "group", "radius", "local"}).status, 0);
    // Both stores made beforehand: the faults fall on apply's own writes.
    ASSERT_EQ(run_at(root, {"flag", "clear", "debug"}).status, 0);
    if (before.empty()) before = run_at(root, {"export"}).out;
    // (LeakSanitizer, in a sanitized build, cannot run under ptrace.)
    const Result r =
        spawn({"/usr/bin/strace", "-f", "-o", "/dev/null", "-E", "ASAN_OPTIONS=detect_leaks=0",
               "-e", "trace=pwrite64", "-e", "inject=pwrite64:error=EIO:when=" + std::to_string(n),
               AAACONF_BIN, "--root", root, "apply", doc},
              io_);
    const Result now = run_at(root, {"export"});
    // Also reached when n is greater than the number of writes apply makes: no fault fires and the
    // run simply succeeds, which supplies the reference for after.
    if (r.status == 0) {
      if (after.empty()) after = now.out;
      EXPECT_EQ(now.out, after);
    } else if (r.status == 1) {
      EXPECT_THAT(r.err, HasSubstr("every change was put back")) << now.err;
      EXPECT_EQ(now.out, before);
    } else {
      EXPECT_EQ(r.status, 4) << r.err;
      EXPECT_THAT(r.err, HasSubstr("could not put back"));
      // Status 4 is accepted only if the store can no longer be exported. As long as it can be
      // read, apply has to have put everything back.
      EXPECT_NE(now.status, 0) << "a readable store was left half-applied: " << r.err;
    }
  }
  // Makes sure at least one run succeeded, so the comparison with the finished state was really
  // set up.
  EXPECT_NE(after, "");
}

// A login list made only of groups could shut everyone out when no server answers, so apply
// refuses it and names the option that overrides this. The refused run must leave no list behind;
// the forced one stores the list as written.
TEST_F(Config, LoginListWithoutLocalOrNoneNeedsForce) {
  const std::string doc = file("doc", "aaa authentication login default group tac\n");
  const Result refused = run({"apply", doc});
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.err, HasSubstr("--force"));
  EXPECT_EQ(json_eval(ok({"export"}), "doc['method_lists']"), "[]");
  const Result forced = run({"apply", "--force", doc});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_THAT(ok({"show"}), HasSubstr("aaa authentication login default group tac\n"));
}

// The preview runs the very upgrade against a scratch store: it prints what
// the upgrade then does, and writes nothing.
TEST_F(Config, UpgradePreviewShowsWhatTheUpgradeChanges) {
  store({{3, "default", "default", 0, {group("tacacs-grp")}}});
  auth_method_access_t radius{};
  radius.console = 1;
  ASSERT_EQ(auth_method_config(SET_REQ, AUTH_METHOD_RADIUS, &radius), 0);
  // The expected text is shared by the preview and the real upgrade below. Any difference between
  // what is promised and what is done fails one of the two comparisons.
  const std::string changes =
      "add     aaa authentication login console group radius index 1 param 2\n"
      "change  aaa accounting default default group tacacs-grp\n"
      "     -> aaa accounting default default none\n";
  const std::string before = ok({"export"});
  EXPECT_EQ(ok({"upgrade", "--dry-run"}), changes + "dry run: nothing written\n");
  EXPECT_EQ(ok({"export"}), before);
  EXPECT_EQ(json_eval(ok({"upgrade", "--dry-run", "--json"}),
                      "[c['action'] for c in doc['changes']], doc['dry_run']"),
            "(['add', 'change'], True)");
  EXPECT_EQ(ok({"upgrade"}), changes);
  // show leaves out index and param, so the list added with index 1 and param 2 appears here as
  // plain "group radius".
  EXPECT_THAT(ok({"show"}), HasSubstr("aaa authentication login console group radius\n"
                                      "aaa accounting default default none\n"));
  // A second upgrade must find nothing to do; otherwise each run would alter the configuration
  // again.
  EXPECT_EQ(ok({"upgrade"}), "no changes\n");
}

TEST_F(Config, RenameGroupEverywhereKeepsPositionIndexAndParam) {
  // The group sits between other methods in one list and under a vcid other than 0 in another.
  // "olde" begins with the old name and must stay untouched, since only a whole name counts as a
  // match.
  store({{1, "login", "console", 0, {kind(1), group("old", 3, 9), group("x")}},
         {3, "default", "default", 4, {group("old", 1, 2)}},
         {2, "exec", "default", 0, {group("olde"), kind(2)}}});
  EXPECT_EQ(ok({"rename-group", "old", "new", "--dry-run"}),
            "change  aaa authentication login console local group old index 3 param 9 group x\n"
            "     -> aaa authentication login console local group new index 3 param 9 group x\n"
            "change  aaa accounting default default group old index 1 param 2 vcid 4\n"
            "     -> aaa accounting default default group new index 1 param 2 vcid 4\n"
            "dry run: 2 changes, nothing written\n");
  // A list that names the new group already names it twice afterwards.
  const Result twice = run({"rename-group", "x", "old", "--dry-run"});
  // A group named twice is only warned of, while local twice makes a document invalid, so the
  // rename goes ahead with status 0.
  EXPECT_EQ(twice.status, 0) << twice.err;
  EXPECT_THAT(twice.err, HasSubstr("warning: aaa authentication login console local group old "
                                   "index 3 param 9 group old: group old is named twice"));
  EXPECT_EQ(run({"rename-group", "old", "new", "--dry-run"}).err, "");
  // --vcid 4 limits the rename to the accounting list. The login list has vcid 0 and keeps the old
  // name, which leaves exactly one change for the next run.
  EXPECT_THAT(ok({"rename-group", "old", "new", "--vcid", "4"}), HasSubstr("applied 1 changes"));
  EXPECT_THAT(ok({"show"}), HasSubstr("group new vcid 4"));
  EXPECT_THAT(ok({"show"}), HasSubstr("local group old group x"));
  const std::string backup = io_ + "/b.json";
  EXPECT_THAT(ok({"rename-group", "old", "new", "--backup", backup}),
              HasSubstr("applied 1 changes"));
  EXPECT_THAT(ok({"show"}), HasSubstr("local group new group x"));
  EXPECT_THAT(ok({"show"}), HasSubstr("group olde none"));
  const Result nowhere = run({"rename-group", "old", "new"});
  // Status 3 means that nothing matched, which a script can tell from a failure (1) and from a bad
  // argument (2).
  EXPECT_EQ(nowhere.status, 3);
  EXPECT_EQ(nowhere.out, "no list names group old\n");
  // 65 bytes is one over the limit. No list names "old" any more at this point, so getting 2 and
  // not 3 shows that the new name is checked before any list is searched.
  EXPECT_EQ(run({"rename-group", "old", std::string(65, 'n')}).status, 2);
  // The backup was taken after the first rename, so replacing with it undoes only the second: the
  // login list names "old" again.
  EXPECT_EQ(run({"apply", "--replace", backup}).status, 0);
  EXPECT_THAT(ok({"show"}), HasSubstr("local group old group x"));
}

}  // namespace
