/*
 * Moves a configuration between the store, a Config in memory and two text forms, JSON and
 * configuration lines. read_config fills a Config from the library and sets aside the lists that a
 * document could not carry back. document_text and config_lines print a Config, and parse_document
 * picks a reader by the first character that is not blank. Both readers go on after a mistake and
 * collect what they find in one problem list; the caller's Config is replaced only when that list
 * stays empty. The rules in Problems serve the readers and read_config alike, so a change there
 * alters both what is accepted and what is exported as applicable.
 */
#include "config.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <tuple>

#include "args.h"

namespace aaaconf {
namespace {

// The longest service and sub-service together that the library takes: a
// key is at most 500 bytes, 12 of them its words.
constexpr size_t kMaxNames = 488;

constexpr const char *kDamaged = "the stored value is damaged";

// Takes 64 bits so that a document's number is compared before it is narrowed: 4294967296 would
// become 0 as an int32 and pass for a real flag.
bool flag_known(int64_t flag) { return flag >= 0 && flag < static_cast<int64_t>(kFlagCount); }

// Callers build strings from the result without a null test, so the library's table must have a
// text for every number below kFlagCount.
const char *flag_text(size_t flag) { return aaa_enable_info_to_str(static_cast<int32_t>(flag)); }

// The words LinesReader::read_list takes for a method. An index or param of 0 is left out because
// the reader starts both at 0: index 2 with param 0 gives "group NAME index 2".
std::string method_word(const Method &m) {
  switch (m.kind) {
    case AAA_METHOD_LOCAL:
      return "local";
    case AAA_METHOD_NONE:
      return "none";
    case AAA_METHOD_GROUP: {
      std::string word = "group " + escape_text(m.name);
      if (m.index != 0) word += " index " + std::to_string(m.index);
      if (m.param != 0) word += " param " + std::to_string(m.param);
      return word;
    }
    default:
      // No reader takes this word back; it only shows the number that was stored.
      return "unknown(" + std::to_string(m.kind) + ")";
  }
}

Json method_document(const Method &m) {
  const char *kind = aaa_method_to_str(m.kind);
  // A kind the library has no text for is written as its number, which JsonReader refuses, since
  // it takes a kind only as text.
  Json json = {{"kind", kind ? Json(kind) : Json(m.kind)}};
  if (m.kind == AAA_METHOD_GROUP) {
    put_bytes(json, "name", m.name);
    json["index"] = m.index;
    json["param"] = m.param;
  }
  return json;
}

// ---- Checks shared by both document forms --------------------------------

class Problems {
 public:
  // The vector is held by reference and must outlive this object. Use one object for a whole
  // document, because check_unique remembers the lists it has seen.
  explicit Problems(std::vector<DocumentProblem> &out) : out_(out) {}
  void add(std::string where, std::string what) {
    out_.push_back({std::move(where), std::move(what)});
  }

  // The rules of set, for a list found at where.
  void check_methods(const std::vector<Method> &methods, const std::string &where) {
    // The checks go on after this problem, so one list can bring several reports.
    if (methods.empty() || methods.size() > AAA_METHODS_MAX) {
      add(where, "a list holds 1 to " + std::to_string(AAA_METHODS_MAX) + " methods");
    }
    int locals = 0, nones = 0;
    for (const Method &m : methods) {
      if (m.kind != AAA_METHOD_LOCAL && m.kind != AAA_METHOD_NONE && m.kind != AAA_METHOD_GROUP) {
        add(where, "unknown method kind " + std::to_string(m.kind));
      }
      locals += m.kind == AAA_METHOD_LOCAL;
      nones += m.kind == AAA_METHOD_NONE;
      // Only a group's name matters; whatever name a local or none entry holds is ignored here and
      // by same_methods.
      if (m.kind == AAA_METHOD_GROUP &&
          (m.name.empty() || m.name.size() > AAA_GROUP_NAME_MAX || has_nul(m.name))) {
        add(where, "group name must be 1 to " + std::to_string(AAA_GROUP_NAME_MAX) +
                       " bytes without a NUL");
      }
    }
    if (locals > 1) add(where, "method local appears twice");
    if (nones > 1) add(where, "method none appears twice");
  }

  void check_names(const MethodList &list, const std::string &where) {
    // service_len is where the service ends inside key_name. For service "login" with an empty
    // sub-service the key is "login", and service_len 5 equals its size, so the list is refused. A
    // list given by key_name has no service_len, so its split is not judged.
    if (list.service_len && (*list.service_len == 0 || *list.service_len == list.key_name.size())) {
      add(where, "service and sub-service must not be empty");
    }
    if (list.key_name.empty()) add(where, "the list needs a name");
    if (has_nul(list.key_name)) add(where, "names cannot hold a NUL byte");
    // Counted in decoded bytes over both names, not in characters of the printed form.
    if (list.key_name.size() > kMaxNames) {
      add(where,
          "service and sub-service hold at most " + std::to_string(kMaxNames) + " bytes together");
    }
  }

  // Each list once: two entries for one list would leave which one wins to
  // the order of writing.
  void check_unique(const MethodList &list, const std::string &where) {
    // Identity is the joined name, as in the store's key: service "ab" with sub-service "c" and
    // service "a" with "bc" both give "abc", so the second is reported as the same list.
    if (!seen_.insert({list.type, list.vcid, list.key_name}).second) {
      add(where, "the same list appears twice");
    }
  }

 private:
  static bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

  std::vector<DocumentProblem> &out_;
  std::set<std::tuple<int32_t, int32_t, std::string>> seen_;
};

// ---- JSON documents -------------------------------------------------------

class JsonReader {
 public:
  explicit JsonReader(std::vector<DocumentProblem> &problems) : problems_(problems) {}

  // Fills out as it goes, even after a problem, so out may hold half a document when this returns;
  // parse_document then throws it away.
  void read(const Json &doc, Config &out) {
    if (!doc.is_object()) return bad("$", "a document is a JSON object");
    // not_applied is accepted because document_frame writes it; its contents are not read, so
    // items set aside in an export are not applied.
    only(doc, "$", {"format", "method_lists", "flags", "accounting_logsize", "not_applied"});
    const auto format = doc.find("format");
    // The order matters: end() must be ruled out before the iterator is used. A format written as
    // 1.0 is a float and is refused.
    if (format == doc.end() || !format->is_number_integer() || *format != kDocumentFormat) {
      bad("$.format", "must be " + std::to_string(kDocumentFormat));
    }
    if (const auto lists = doc.find("method_lists"); lists != doc.end()) {
      if (!lists->is_array()) {
        bad("$.method_lists", "must be an array");
      } else {
        for (size_t i = 0; i < lists->size(); ++i) {
          read_list((*lists)[i], "$.method_lists[" + std::to_string(i) + "]", out);
        }
      }
    }
    if (const auto flags = doc.find("flags"); flags != doc.end()) {
      if (!flags->is_array()) {
        bad("$.flags", "must be an array");
      } else {
        for (size_t i = 0; i < flags->size(); ++i) {
          read_flag((*flags)[i], "$.flags[" + std::to_string(i) + "]", out);
        }
      }
    }
    // null is what the export writes for a log size that is not set, and it leaves out.logsize
    // empty just as a missing member does.
    if (const auto logsize = doc.find("accounting_logsize");
        logsize != doc.end() && !logsize->is_null()) {
      out.logsize = int32_at(*logsize, "$.accounting_logsize");
      if (out.logsize && *out.logsize < 0) {
        bad("$.accounting_logsize", "must not be negative");
      }
    }
    if (const auto aside = doc.find("not_applied"); aside != doc.end() && !aside->is_array()) {
      bad("$.not_applied", "must be an array");
    }
  }

 private:
  void bad(const std::string &where, const std::string &what) { problems_.add(where, what); }

  // An unknown member is a problem rather than ignored, so a misspelt "vcdi" is reported instead
  // of the list going silently to the default vcid.
  void only(const Json &obj, const std::string &where, std::initializer_list<const char *> keys) {
    for (const auto &[key, value] : obj.items()) {
      bool known = false;
      for (const char *k : keys) known = known || key == k;
      if (!known) bad(where + "." + key, "unknown field");
    }
  }

  std::optional<int32_t> int32_at(const Json &value, const std::string &where) {
    if (value.is_number_integer()) {
      // A number above INT64_MAX would wrap when read as signed: 18446744073709551615 would turn
      // into -1 and pass the range test. Holding it at INT64_MAX makes it fail.
      const int64_t v = value.is_number_unsigned() && value.get<uint64_t>() > INT64_MAX
                            ? INT64_MAX
                            : value.get<int64_t>();
      if (v >= INT32_MIN && v <= INT32_MAX) return static_cast<int32_t>(v);
    }
    bad(where, "must be a 32-bit integer");
    return std::nullopt;
  }

  // The bytes of obj[name]: from name_hex when it is there (it carries
  // what the text could not), else the text's own UTF-8 bytes.
  std::optional<std::string> bytes_at(const Json &obj, const std::string &name,
                                      const std::string &where) {
    // A bad hex member is a refusal even when the plain text stands beside it, because that text
    // may not hold the true bytes.
    if (const auto h = obj.find(name + "_hex"); h != obj.end()) {
      if (h->is_string()) {
        if (auto bytes = unhex(h->get_ref<const std::string &>())) return bytes;
      }
      bad(where + "." + name + "_hex", "must be an even number of hex digits");
      return std::nullopt;
    }
    if (const auto t = obj.find(name); t != obj.end() && t->is_string()) {
      return t->get<std::string>();
    }
    bad(where + "." + name, "must be a string");
    return std::nullopt;
  }

  void read_list(const Json &obj, const std::string &where, Config &out) {
    if (!obj.is_object()) return bad(where, "must be an object");
    only(obj, where,
         {"type", "vcid", "service", "service_hex", "sub_service", "sub_service_hex", "key_name",
          "key_name_hex", "methods"});
    MethodList list;
    // Turns false at the first broken field while the reading goes on, so that one pass reports
    // the mistakes in all the fields.
    bool ok = true;
    // A numeric type is turned to text and given to parse_type, which keeps the range rule in one
    // place: 2 and "2" are both accepted, 4 is not.
    if (const auto type = obj.find("type"); type == obj.end()) {
      bad(where + ".type", "missing");
      ok = false;
    } else if (const auto t = type->is_string() ? parse_type(type->get<std::string>())
                              : type->is_number_integer()
                                  ? parse_type(std::to_string(type->get<int64_t>()))
                                  : std::nullopt) {
      list.type = *t;
    } else {
      bad(where + ".type", "must be authentication, authorization, accounting or 1..3");
      ok = false;
    }
    if (const auto vcid = obj.find("vcid"); vcid != obj.end()) {
      const auto v = int32_at(*vcid, where + ".vcid");
      ok = ok && v;
      list.vcid = v.value_or(0);
    }
    // The whole-name form is what list_document writes for a list whose name does not split. It
    // leaves service_len unset, since the boundary between the two names is unknown.
    if (obj.contains("key_name") || obj.contains("key_name_hex")) {
      if (obj.contains("service") || obj.contains("sub_service")) {
        bad(where, "give either key_name or service and sub_service");
        ok = false;
      }
      const auto name = bytes_at(obj, "key_name", where);
      ok = ok && name;
      list.key_name = name.value_or("");
    } else {
      const auto service = bytes_at(obj, "service", where);
      const auto sub_service = bytes_at(obj, "sub_service", where);
      ok = ok && service && sub_service;
      if (service && sub_service) {
        // The store's key holds the names joined; service_len keeps the boundary, which the joined
        // bytes alone do not show.
        list.key_name = *service + *sub_service;
        list.service_len = service->size();
      }
    }
    const auto methods = obj.find("methods");
    if (methods == obj.end() || !methods->is_array()) {
      bad(where + ".methods", "must be an array");
      ok = false;
    } else {
      for (size_t i = 0; i < methods->size(); ++i) {
        const auto m = read_method((*methods)[i], where + ".methods[" + std::to_string(i) + "]");
        ok = ok && m;
        if (m) list.methods.push_back(*m);
      }
    }
    // A list with a broken field skips the shared checks: its missing parts hold placeholders,
    // which would bring further, misleading problems.
    if (!ok) return;
    problems_.check_names(list, where);
    problems_.check_methods(list.methods, where + ".methods");
    problems_.check_unique(list, where);
    out.lists.push_back(std::move(list));
  }

  std::optional<Method> read_method(const Json &obj, const std::string &where) {
    if (!obj.is_object()) {
      bad(where, "must be an object");
      return std::nullopt;
    }
    const auto kind = obj.find("kind");
    // A missing kind and one that is not a string both become "", which the test for group below
    // then refuses.
    const std::string text = kind != obj.end() && kind->is_string() ? kind->get<std::string>() : "";
    Method m;
    if (text == "local" || text == "none") {
      // local and none carry no data, so a name or index beside them is reported as unknown.
      only(obj, where, {"kind"});
      m.kind = text == "local" ? AAA_METHOD_LOCAL : AAA_METHOD_NONE;
      return m;
    }
    if (text != "group") {
      bad(where + ".kind", "must be local, none or group");
      return std::nullopt;
    }
    only(obj, where, {"kind", "name", "name_hex", "index", "param"});
    m.kind = AAA_METHOD_GROUP;
    const auto name = bytes_at(obj, "name", where);
    // Absent fields count as 0, while int32_at gives nullopt for a bad one. The test comes after
    // both reads, so a bad index and a bad param are both reported.
    std::optional<int32_t> index = 0, param = 0;
    if (const auto i = obj.find("index"); i != obj.end()) index = int32_at(*i, where + ".index");
    if (const auto p = obj.find("param"); p != obj.end()) param = int32_at(*p, where + ".param");
    if (!name || !index || !param) return std::nullopt;
    m.name = *name;
    m.index = *index;
    m.param = *param;
    return m;
  }

  void read_flag(const Json &obj, const std::string &where, Config &out) {
    if (!obj.is_object()) return bad(where, "must be an object");
    only(obj, where, {"flag", "name", "short_name", "value"});
    const auto flag = obj.find("flag");
    if (flag == obj.end() || !flag->is_number_integer() || !flag_known(flag->get<int64_t>())) {
      // Returns at once because the number is used as an array index from here on.
      return bad(where + ".flag", "must be a flag number 0 to " + std::to_string(kFlagCount - 1));
    }
    const auto f = flag->get<size_t>();
    // The names are optional and serve as a cross-check on the number: flag 0 with short_name
    // "mschap" is refused, since 0 is debug. This catches an entry whose number was edited without
    // its name.
    if (const auto name = obj.find("name");
        name != obj.end() && (!name->is_string() || *name != flag_text(f))) {
      bad(where + ".name",
          std::string("flag ") + std::to_string(f) + " is \"" + flag_text(f) + "\"");
    }
    if (const auto name = obj.find("short_name");
        name != obj.end() &&
        (!name->is_string() || *name != flag_short_name(static_cast<int32_t>(f)))) {
      bad(where + ".short_name", std::string("flag ") + std::to_string(f) + " is \"" +
                                     flag_short_name(static_cast<int32_t>(f)) + "\"");
    }
    if (out.flag_named[f]) bad(where, "the same flag appears twice");
    // Marks the flag as mentioned even when its value is null. With flags[f] empty, this mark is
    // what tells "given as not set" from "left out", and it is what finds duplicates.
    out.flag_named[f] = true;
    const auto value = obj.find("value");
    if (value == obj.end()) return bad(where + ".value", "missing (null: not set)");
    if (!value->is_null()) out.flags[f] = int32_at(*value, where + ".value");
  }

  Problems problems_;
};

// Member names given twice in one object, each with its path, found in a
// pass of their own: the parsed value keeps only the last, so that a
// hand-merged document's first method_lists, say, would vanish unseen. A
// SAX pass rather than the parser's callback, whose every object end looks
// through its parent's elements: quadratic in a long method_lists.
class DuplicateNames : public nlohmann::json_sax<Json> {
 public:
  // Follows the parser's events with a stack of open objects and arrays, so that a repeated name
  // can be reported with its path. Nothing of the document's values is kept.
  explicit DuplicateNames(std::vector<DocumentProblem> &problems) : problems_(problems) {}

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t &) override { return value(); }
  bool string(string_t &) override { return value(); }
  bool binary(binary_t &) override { return value(); }
  bool start_object(std::size_t) override { return start(false); }
  bool start_array(std::size_t) override { return start(true); }
  bool end_object() override { return end(); }
  bool end_array() override { return end(); }
  bool key(string_t &name) override {
    if (beyond_ == 0 && !frames_.empty()) {
      Frame &top = frames_.back();
      // Set before the search because path() ends in the innermost object's current name: a second
      // vcid in the second list gives $.method_lists[1].vcid.
      top.key = name;
      if (std::find(top.keys.begin(), top.keys.end(), top.key) != top.keys.end()) {
        problems_.push_back({path(), "the same member name appears twice"});
      } else {
        top.keys.push_back(top.key);
      }
    }
    return true;
  }
  // The parse proper reports what is wrong with the text.
  bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override {
    return false;
  }

 private:
  // Far deeper than any document goes, where nothing is valid anyway: not
  // followed, so that a hostile nesting costs no memory here.
  static constexpr size_t kMaxDepth = 64;
  // index is used for arrays, keys and key for objects. key is the member being read now, keys are
  // the names met so far in this object.
  struct Frame {
    bool array;
    size_t index;
    std::vector<std::string> keys;
    std::string key;
  };

  bool value() {
    if (beyond_ == 0) next_element();
    return true;
  }
  bool start(bool array) {
    if (beyond_ > 0 || frames_.size() >= kMaxDepth) {
      // Levels past the limit are only counted, so that end() can match each closing bracket to
      // its opening one without a frame.
      ++beyond_;
    } else {
      frames_.push_back({array, 0, {}, {}});
    }
    return true;
  }
  bool end() {
    if (beyond_ > 0) {
      --beyond_;
    } else if (!frames_.empty()) {
      frames_.pop_back();
      // A closed container is itself an element of its parent, so the parent's index moves on only
      // after the pop. In [{},{}] the first } takes the index from 0 to 1, where the second object
      // is then found.
      next_element();
    }
    return true;
  }
  void next_element() {
    // Values inside an object do not count, as a member's path is its name.
    if (!frames_.empty() && frames_.back().array) ++frames_.back().index;
  }
  std::string path() const {
    std::string out = "$";
    for (const Frame &f : frames_) {
      out += f.array ? "[" + std::to_string(f.index) + "]" : "." + f.key;
    }
    return out;
  }

  std::vector<DocumentProblem> &problems_;
  std::vector<Frame> frames_;
  size_t beyond_ = 0;
};

// ---- Configuration lines -----------------------------------------------------

std::vector<std::string> split_words(std::string_view line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    // Blanks in a row act as one separator, and blanks at either end give no empty word, so
    // callers can rely on words being non-empty.
    if (i > start) words.emplace_back(line.substr(start, i - start));
  }
  return words;
}

// The bytes of a word written by escape_text: \xHH for a byte, every other
// character as it stands. Nothing for a '\' that starts no \xHH.
class LinesReader {
 public:
  explicit LinesReader(std::vector<DocumentProblem> &problems) : problems_(problems) {}

  void read(std::string_view text, Config &out) {
    size_t number = 0;
    while (!text.empty()) {
      const size_t end = text.find('\n');
      std::string_view line = text.substr(0, end);
      // The last line may lack its newline; setting text empty then ends the loop.
      text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
      // Blank and comment lines are counted too, so the number matches what an editor shows.
      ++number;
      // Files with CRLF line ends would otherwise carry the \r into the last word, and "local\r"
      // is no method.
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      read_line(line, "line " + std::to_string(number), out);
    }
  }

 private:
  void read_line(std::string_view line, const std::string &where, Config &out) {
    const std::vector<std::string> words = split_words(line);
    // Must come before the comment test, as both start with "!". Skipped as a comment, the list
    // would be missing from the target, and a replace would remove it from the store.
    if (!words.empty() && words[0] == "!" && words.size() > 1 && words[1] == "unsplit") {
      return problems_.add(where,
                           "a list that configuration lines cannot carry (its name does not "
                           "split); apply a JSON export to keep it");
    }
    // Lines that config_lines writes as "! not applied" are skipped here, so an export holding
    // them can still be read back.
    if (words.empty() || words[0].starts_with("!") || words[0].starts_with("#")) return;
    // Flags are tried before lists because a flag's text such as "aaa debug" starts with the same
    // word as a list line.
    if (read_flag(words, where, out)) return;
    if (words.size() == 5 && words[0] == "aaa" && words[1] == "accounting" &&
        words[2] == "logsize" && words[3] == "(not" && words[4] == "set)") {
      return;  // as show prints a log size never set; nothing to apply
    }
    if (words.size() == 4 && words[0] == "aaa" && words[1] == "accounting" &&
        words[2] == "logsize") {
      out.logsize = parse_int32(words[3]);
      if (!out.logsize) {
        problems_.add(where, "log size \"" + words[3] + "\": not a 32-bit number");
      } else if (*out.logsize < 0) {
        problems_.add(where, "log size must not be negative");
      }
      return;
    }
    // Five words are the least a list can have: aaa, the type, the two names and one method.
    if (words.size() < 5 || words[0] != "aaa") {
      return problems_.add(where,
                           "expected aaa TYPE SERVICE SUBSERVICE METHOD..., a flag or "
                           "aaa accounting logsize N");
    }
    read_list(words, where, out);
  }

  // "TEXT on", "TEXT off", "TEXT N" and "TEXT off (not set)" for a flag's
  // text, as show and export print them; "TEXT" and "no TEXT" as well. False
  // when the line is no flag line.
  bool read_flag(std::vector<std::string> words, const std::string &where, Config &out) {
    // "aaa debug off (not set)" splits into five words, the last three being off, (not and set).
    // Cutting them leaves "aaa debug" to match. words is a copy, so read_line still has the full
    // line if this is no flag.
    const bool not_set = words.size() >= 3 && words.back() == "set)" &&
                         words[words.size() - 2] == "(not" && words[words.size() - 3] == "off";
    if (not_set) words.resize(words.size() - 3);
    if (words.empty()) return false;
    const bool no = words[0] == "no";
    for (size_t f = 0; f < kFlagCount; ++f) {
      const std::vector<std::string> text = split_words(flag_text(f));
      const size_t start = no ? 1 : 0;
      // The size test comes first: it keeps std::equal from reading past the end of a short line.
      if (words.size() < start + text.size() ||
          !std::equal(text.begin(), text.end(), words.begin() + static_cast<long>(start))) {
        continue;
      }
      const size_t rest = words.size() - start - text.size();
      // At most one word, the value, may follow the text, and none after "no" or with "(not set)".
      // "no aaa debug" has three words, one for no and two of text, so rest is 0; "no aaa debug
      // off" has rest 1 and is no flag line.
      if (rest > 1 || ((no || not_set) && rest != 0)) continue;
      if (out.flag_named[f]) problems_.add(where, "the same flag appears twice");
      out.flag_named[f] = true;
      if (not_set) {
        // The flag counts as named but has no value, the same state a null gives in JSON.
        out.flags[f] = std::nullopt;
      } else if (rest == 0) {
        out.flags[f] = no ? 0 : 1;
      } else if (const auto v = parse_value(words.back())) {
        out.flags[f] = *v;
      } else {
        problems_.add(where, "flag value \"" + words.back() + "\": expected on, off or a number");
      }
      // True even after a bad value: the line was a flag's, and going on would have read_line
      // report it a second time as something else.
      return true;
    }
    return false;
  }

  void read_list(const std::vector<std::string> &words, const std::string &where, Config &out) {
    MethodList list;
    bool ok = true;
    if (const auto type = parse_type(words[1])) {
      list.type = *type;
    } else {
      problems_.add(where, "unknown AAA type \"" + words[1] + "\"");
      ok = false;
    }
    std::string service, sub_service;
    const std::string service_why = parse_name(words[2], service);
    const std::string sub_service_why = parse_name(words[3], sub_service);
    // One report for the line: when both names are bad, the service's reason is the one given.
    if (!service_why.empty() || !sub_service_why.empty()) {
      problems_.add(
          where, service_why.empty() ? "sub-service " + sub_service_why : "service " + service_why);
      ok = false;
    } else {
      list.key_name = service + sub_service;
      list.service_len = service.size();
    }
    for (size_t i = 4; i < words.size(); ++i) {
      const std::string &w = words[i];
      if (w == "local" || w == "none") {
        // The braces fill kind, index, param and name in that order, so a change to the order of
        // Method's fields must be followed here.
        list.methods.push_back({w == "local" ? AAA_METHOD_LOCAL : AAA_METHOD_NONE, 0, 0, {}});
      } else if (w == "group" && i + 1 < words.size()) {
        std::string name;
        if (const std::string why = parse_name(words[++i], name); !why.empty()) {
          problems_.add(where, "group " + why);
          ok = false;
        }
        Method m{AAA_METHOD_GROUP, 0, 0, name};
        // Takes index and param pairs in any order after the name. In "aaa authentication login
        // console group g index 2", i stands at 5 on g, words 6 and 7 are the pair, and i ends at
        // 7. A pair without its number is left for the loop to refuse.
        while (i + 2 < words.size() && (words[i + 1] == "index" || words[i + 1] == "param")) {
          const auto v = parse_int32(words[i + 2]);
          if (!v) {
            problems_.add(where, words[i + 1] + " \"" + words[i + 2] + "\": not a 32-bit number");
            ok = false;
          }
          (words[i + 1] == "index" ? m.index : m.param) = v.value_or(0);
          i += 2;
        }
        list.methods.push_back(std::move(m));
      } else if (w == "vcid" && i + 2 == words.size()) {
        const auto v = parse_int32(words[i + 1]);
        if (!v) {
          problems_.add(where, "vcid \"" + words[i + 1] + "\": not a 32-bit number");
          ok = false;
        }
        list.vcid = v.value_or(0);
        ++i;
      } else {
        problems_.add(where, "unknown method \"" + w + "\": expected local, none or group NAME");
        ok = false;
      }
    }
    // As in the JSON reader, a list with a broken word is not checked further, because its fields
    // are incomplete.
    if (!ok) return;
    problems_.check_names(list, where);
    problems_.check_methods(list.methods, where);
    problems_.check_unique(list, where);
    out.lists.push_back(std::move(list));
  }

  Problems problems_;
};

// Why apply could not take a stored list back as it is, or "".
std::string why_aside(const MethodList &list) {
  // The order matters: without a sound key the type and names mean nothing, and without a sound
  // value neither do the methods.
  if (!list.key_ok) return "a method-list key too short for its words";
  if (!list.value_ok) return "the stored value is not a well-formed list";
  if (list.type < AAA_TYPE_AUTHENTICATION || list.type > AAA_TYPE_ACCOUNTING) {
    return "unknown AAA type " + std::to_string(list.type);
  }
  // The document rules are run on a throwaway list of problems, so a stored list is exported as
  // applicable only if it passes the name and method checks both readers use. The places are empty
  // because only the first reason is returned.
  std::vector<DocumentProblem> problems;
  Problems check(problems);
  check.check_names(list, "");
  check.check_methods(list.methods, "");
  return problems.empty() ? "" : problems.front().what;
}

}  // namespace

// Everything is read into a local Config, so on a failure out keeps its old contents. failed_item
// may be null, and is written only when the call fails.
uint32_t read_config(Config &out, std::string *failed_item) {
  const auto fail = [failed_item](std::string item, uint32_t rc) {
    if (failed_item) *failed_item = std::move(item);
    return rc;
  };
  Config config;
  std::vector<MethodList> lists;
  if (const uint32_t rc = read_method_lists(lists)) return fail("reading method lists", rc);
  for (MethodList &list : lists) {
    // A list that cannot be applied is kept with its reason instead of failing the whole read, so
    // one odd entry does not block an export.
    if (std::string why = why_aside(list); !why.empty()) {
      config.aside.push_back({std::move(why), std::move(list)});
    } else {
      config.lists.push_back(std::move(list));
    }
  }
  for (size_t f = 0; f < kFlagCount; ++f) {
    int32_t value = 0;
    const uint32_t rc = aaa_enable_info_config(GET_REQ, static_cast<int32_t>(f), &value);
    // Damage is recorded and the loop goes on. Not found is no failure either: the flag stays
    // empty, which means not set. Other codes end the read.
    if (rc == AAA_CONF_ERR_BAD_STORED_VALUE) {
      config.flag_damaged[f] = true;
    } else if (rc != 0 && rc != AAA_ERR_ENABLE_INFO_NOT_FOUND) {
      return fail(std::string("flag ") + flag_text(f), rc);
    } else if (rc == 0) {
      config.flags[f] = value;
    }
  }
  int32_t logsize = 0;
  const uint32_t rc = accounting_logsize_config(GET_REQ, &logsize);
  if (rc == AAA_CONF_ERR_BAD_STORED_VALUE) {
    // Treated like a flag, but with its own code for a missing key.
    config.logsize_damaged = true;
  } else if (rc != 0 && rc != VESK_ERR_KEY_NOT_FOUND) {
    return fail("accounting logsize", rc);
  } else if (rc == 0) {
    config.logsize = logsize;
  }
  out = std::move(config);
  return 0;
}

std::string_view service_of(const MethodList &list) {
  if (const auto split = split_names(list)) return split->service;
  // Without a split the whole name stands in for the service. The view points into list, which
  // must outlive it.
  return list.key_name;
}

// Order counts, since the methods are compared pair by pair, and lists of different length are
// unequal. For local and none only the kind is compared, so leftover fields cannot make equal
// lists look changed.
bool same_methods(const std::vector<Method> &a, const std::vector<Method> &b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Method &x, const Method &y) {
    return x.kind == y.kind && (x.kind != AAA_METHOD_GROUP ||
                                (x.name == y.name && x.index == y.index && x.param == y.param));
  });
}

Json list_document(const MethodList &list) {
  const char *type = aaa_type_to_str(list.type);
  // A type without a text is written as its number, so the entry still shows what was stored.
  Json json = {{"type", type ? Json(type) : Json(list.type)}, {"vcid", list.vcid}};
  if (const auto split = split_names(list)) {
    put_bytes(json, "service", split->service);
    put_bytes(json, "sub_service", split->sub_service);
  } else {
    // The joined name is given as it is, because a guessed split could name the wrong service;
    // JsonReader::read_list takes this form back.
    put_bytes(json, "key_name", list.key_name);
  }
  Json methods = Json::array();
  for (const Method &m : list.methods) methods.push_back(method_document(m));
  json["methods"] = std::move(methods);
  return json;
}

namespace {

// The document with every part but its lists, which it holds as [].
Json document_frame(const Config &config) {
  // The empty array must stay: document_text searches for it and writes the lists into it.
  Json doc = {{"format", kDocumentFormat}, {"method_lists", Json::array()}};
  Json flags = Json::array();
  for (size_t f = 0; f < kFlagCount; ++f) {
    // A damaged flag has no value to print, and null would claim it is not set, so it is named
    // under not_applied below instead.
    if (config.flag_damaged[f]) continue;
    flags.push_back({{"flag", f},
                     {"name", flag_text(f)},
                     {"short_name", flag_short_name(static_cast<int32_t>(f))},
                     {"value", config.flags[f] ? Json(*config.flags[f]) : Json(nullptr)}});
  }
  doc["flags"] = std::move(flags);
  doc["accounting_logsize"] = config.logsize ? Json(*config.logsize) : Json(nullptr);
  Json aside = Json::array();
  for (const Config::Aside &a : config.aside) {
    aside.push_back({{"reason", a.reason}, {"list", list_json(a.list)}});
  }
  for (size_t f = 0; f < kFlagCount; ++f) {
    if (config.flag_damaged[f]) aside.push_back({{"reason", kDamaged}, {"flag", f}});
  }
  if (config.logsize_damaged) {
    aside.push_back({{"reason", kDamaged}, {"accounting_logsize", true}});
  }
  // The member is written only when something was set aside, so its presence alone tells that the
  // export is not complete.
  if (!aside.empty()) doc["not_applied"] = std::move(aside);
  return doc;
}

}  // namespace

// Builds the whole tree in memory. Its text must stay equal to that of document_text, so a change
// to how lists are placed belongs in both.
Json document(const Config &config) {
  Json doc = document_frame(config);
  for (const MethodList &list : config.lists) doc["method_lists"].push_back(list_document(list));
  return doc;
}

// Each list encoded on its own, into the frame's [] of lists: the text of
// dump(document(config)), without holding the whole document's tree, whose
// allocations for 100,000 lists (a dozen nodes each) made most of an
// export's time at that size. The frame's "method_lists" member is the
// only place its text can hold `"method_lists":[]`: inside a string every
// quote is escaped.
std::string document_text(const Config &config) {
  std::string frame = dump(document_frame(config));
  constexpr std::string_view kSlot = "\"method_lists\":[";
  const size_t at = frame.find(kSlot);
  // Should dump ever space its output differently, the slot is not found and the slower way still
  // gives a full document.
  if (at == std::string::npos) return dump(document(config));
  // kSlot ends with the opening bracket, so lists_at is the position of the closing one. The text
  // up to there, the lists with commas between them, and the frame from the bracket on make the
  // result.
  const size_t lists_at = at + kSlot.size();
  std::string text = frame.substr(0, lists_at);
  for (size_t i = 0; i < config.lists.size(); ++i) {
    if (i != 0) text += ',';
    text += dump(list_document(config.lists[i]));
  }
  text.append(frame, lists_at);
  return text;
}

std::string flag_line(const char *text, const std::optional<int32_t> &value) {
  // LinesReader::read_flag takes both forms back: "TEXT on" as 1, and "TEXT off (not set)" as
  // named without a value, which is not the same as "TEXT off".
  return std::string(text) + " " + (value ? value_text(*value) : "off (not set)");
}

std::string list_line(const MethodList &list) {
  const auto split = split_names(list);
  // The "! unsplit " mark makes LinesReader report the line instead of reading it, as the single
  // name after the type would shift the words that follow.
  std::string line = split ? "" : "! unsplit ";
  line += "aaa " + type_text(list.type) + " ";
  line += split ? escape_text(split->service) + " " + escape_text(split->sub_service)
                : escape_text(list.key_name);
  for (const Method &m : list.methods) line += " " + method_word(m);
  // Must stay last, where the reader looks for it, and is left out for 0, which many lists can do
  // without.
  if (list.vcid != 0) line += " vcid " + std::to_string(list.vcid);
  return line;
}

std::string config_lines(const Config &config) {
  std::string out;
  for (const MethodList &list : config.lists) out += list_line(list) + "\n";
  for (const Config::Aside &a : config.aside) {
    // Written as a comment, so the item is visible to a person but skipped when the text is read
    // back.
    out += "! not applied (" + a.reason + "): " + config_line(a.list) + "\n";
  }
  for (size_t f = 0; f < kFlagCount; ++f) {
    out += config.flag_damaged[f]
               ? std::string("! not applied (") + kDamaged + "): " + flag_text(f) + "\n"
               : flag_line(flag_text(f), config.flags[f]) + "\n";
  }
  // No newline in these three texts; the return adds the one that ends the output.
  out += config.logsize_damaged
             ? std::string("! not applied (") + kDamaged + "): aaa accounting logsize"
         : config.logsize ? "aaa accounting logsize " + std::to_string(*config.logsize)
                          : std::string("aaa accounting logsize (not set)");
  return out + "\n";
}

// An empty result means success and is the only case in which out is written. Otherwise out keeps
// its old contents and the vector says where and why.
std::vector<DocumentProblem> parse_document(std::string_view text, Config &out) {
  std::vector<DocumentProblem> problems;
  Config config;
  const size_t first = text.find_first_not_of(" \t\r\n");
  // Leading blanks are passed over, and only an opening brace selects JSON. A text starting with
  // "[" is read as configuration lines and refused there.
  if (first != std::string_view::npos && text[first] == '{') {
    Json doc;
    try {
      // Runs before the real parse and adds to the same problems. If the text turns out not to be
      // valid JSON, duplicates found before that point are still reported along with the error.
      DuplicateNames duplicates(problems);
      Json::sax_parse(text, &duplicates);
      doc = Json::parse(text);
    } catch (const Json::parse_error &e) {
      problems.push_back({"byte " + std::to_string(e.byte), "not valid JSON"});
      return problems;
    } catch (const Json::exception &) {
      // The parser's other refusal: a number too large for any of its types.
      problems.push_back({"$", "a number too large to read"});
      return problems;
    }
    JsonReader(problems).read(doc, config);
  } else {
    LinesReader(problems).read(text, config);
    // An empty file is what a failed export or an empty pipe leaves; under
    // --replace it would remove everything. {"format":1} says that on purpose.
    if (problems.empty() && config.lists.empty() && !config.logsize &&
        std::find(config.flag_named.begin(), config.flag_named.end(), true) ==
            config.flag_named.end()) {
      problems.push_back({"document",
                          "empty: no JSON object and no configuration line "
                          "(the empty configuration is {\"format\":1})"});
    }
  }
  // Problems from either reader, or a duplicate name alone, keep the half-read Config from
  // reaching the caller.
  if (problems.empty()) out = std::move(config);
  return problems;
}

}  // namespace aaaconf
