// SNMP user cache on the fakes: the stored key and text, the bounds put
// refuses, and pops of any stored text into guarded caller buffers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>

#include "fake_fixture.h"

namespace {

using fake_vesk::Op;
using settings_test::traces;
using settings_test::words;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The key is built by hand here so that a changed layout in the code shows up. After the user come
// five zero bytes, its NUL and four more, so the length is 8 + n + 5.
std::string snmp_key(const std::string &user) {
  return words({4, 0}) + user + std::string(5, '\0');
}

// "r<i>", appended rather than "r" + std::to_string(i), which GCC 12 at -O3
// flags with a false -Wrestrict.
std::string role(int i) {
  std::string name(1, 'r');
  name += std::to_string(i);
  return name;
}

// The defaults make the shortest valid entry, whose text is "u x a b roles:", and a case names
// only what it changes. Designated initializers must follow the order of these members.
struct Entry {
  std::string user = "u";
  std::string third = "a";
  std::string fourth = "b";
  std::vector<std::string> roles = {};
  std::optional<int32_t> roles_len = std::nullopt;  // unset: the number of roles
};

// A role name of 65 characters fills its slot without a NUL.
uint32_t put(const Entry &e, const char *unused = "s") {
  // Zero-filled, so a name shorter than its slot ends in a NUL. The entry may hold at most
  // AAA_SNMP_MAX_ROLES names, since each is copied into a slot.
  aaa_snmp_roles_t r{};
  // A set roles_len overrides the real number of names, which lets a case claim a negative count
  // or one too many without filling those slots.
  r.roles_len = e.roles_len.value_or(static_cast<int32_t>(e.roles.size()));
  for (size_t i = 0; i < e.roles.size(); ++i) {
    std::memcpy(r.roles[i], e.roles[i].data(),
                std::min<size_t>(e.roles[i].size(), AAA_SNMP_ROLE_NAME_LEN));
  }
  return put_aaa_snmp_cache_entry(e.user.c_str(), unused, e.third.c_str(), e.fourth.c_str(), &r);
}

// The caller's buffers of a pop, exactly the documented sizes, each followed
// by a guard and filled with a pattern, so that a write past them, or any
// write at all, is seen.
class PopOut {
 public:
  static constexpr size_t kGuard = 64;
  // Not zero, so a buffer that was given no NUL makes strnlen run to the full size and is noticed.
  static constexpr char kFill = 0x5a;

  explicit PopOut(const std::string &user) {
    for (auto &f : fields_) f.assign(AAA_SNMP_FIELD_LEN + kGuard, kFill);
    roles_.assign(sizeof(aaa_snmp_roles_t) + kGuard, kFill);
    // The first buffer is both input and output: it carries the user name in, with its NUL, and
    // the first word of the stored text out.
    std::memcpy(fields_[0].data(), user.c_str(), user.size() + 1);
  }

  uint32_t pop() {
    return pop_aaa_snmp_cache_entry(fields_[0].data(), fields_[1].data(), fields_[2].data(),
                                    fields_[3].data(),
                                    reinterpret_cast<aaa_snmp_roles_t *>(roles_.data()));
  }

  std::string field(int i) const {
    return std::string(fields_[i].data(), strnlen(fields_[i].data(), AAA_SNMP_FIELD_LEN));
  }
  std::vector<std::string> all_fields() const { return {field(0), field(1), field(2), field(3)}; }
  int32_t roles_len() const {
    int32_t n;
    // If the pop wrote nothing, these bytes are still the pattern, and the number read is
    // 0x5a5a5a5a.
    std::memcpy(&n, roles_.data(), sizeof n);
    return n;
  }
  std::vector<std::string> role_names() const {
    std::vector<std::string> out;
    // The count is clamped because an unwritten or wrong one would send the loop past the buffer.
    int32_t n = std::clamp(roles_len(), 0, AAA_SNMP_MAX_ROLES);
    for (int32_t i = 0; i < n; ++i) {
      // Slots follow the four-byte count without padding, as the static_asserts beside the code
      // require. With 65-byte slots, slot 2 starts at 4 + 2 * 65 = 134.
      const char *slot = roles_.data() + 4 + i * AAA_SNMP_ROLE_NAME_LEN;
      out.emplace_back(slot, strnlen(slot, AAA_SNMP_ROLE_NAME_LEN));
    }
    return out;
  }

  // Every field and role slot holds its NUL, and nothing behind a buffer
  // was touched.
  void expect_bounded() const {
    for (int i = 0; i < 4; ++i) {
      // A length below the buffer size means that a NUL was found inside it.
      EXPECT_LT(strnlen(fields_[i].data(), AAA_SNMP_FIELD_LEN), size_t{AAA_SNMP_FIELD_LEN}) << i;
      EXPECT_TRUE(filled_from(fields_[i], AAA_SNMP_FIELD_LEN)) << "field " << i;
    }
    EXPECT_GE(roles_len(), 0);
    EXPECT_LE(roles_len(), AAA_SNMP_MAX_ROLES);
    // The range was only checked with EXPECT, which lets the test go on, so the loop clamps the
    // count again.
    for (int32_t i = 0; i < std::clamp(roles_len(), 0, AAA_SNMP_MAX_ROLES); ++i) {
      const char *slot = roles_.data() + 4 + i * AAA_SNMP_ROLE_NAME_LEN;
      EXPECT_LT(strnlen(slot, AAA_SNMP_ROLE_NAME_LEN), size_t{AAA_SNMP_ROLE_NAME_LEN}) << i;
    }
    EXPECT_TRUE(filled_from(roles_, sizeof(aaa_snmp_roles_t))) << "roles";
  }
  // Nothing at all was written, the user name apart.
  void expect_untouched(const std::string &user) const {
    // This buffer was filled by the constructor, so it is compared as text; the others must hold
    // the pattern from their first byte.
    EXPECT_EQ(field(0), user);
    for (int i = 1; i < 4; ++i) EXPECT_TRUE(filled_from(fields_[i], 0)) << i;
    EXPECT_TRUE(filled_from(roles_, 0));
  }

 private:
  static bool filled_from(const std::vector<char> &v, size_t from) {
    return std::all_of(v.begin() + from, v.end(), [](char c) { return c == kFill; });
  }

  std::vector<char> fields_[4];
  std::vector<char> roles_;
};

class SnmpCache : public settings_test::SettingsOnFakes {
 protected:
  // Returns the whole configuration store and not one key, so checks on it also notice entries
  // left under a wrong key.
  static std::map<std::string, std::string> stored() {
    return fake_vesk::contents(AAA_CONF_LOCATION);
  }
};

TEST_F(SnmpCache, PutStoresKeyAndTextWithItsNulAndNeverTheSecondText) {
  aaa_conf_use_vesk(0x4242);  // ignored: the cache opens its own store
  // The second argument must be non-null but is not stored: the text below has "x" in its place,
  // and "secret" appears nowhere.
  ASSERT_EQ(put({.roles = {"r1", "r2"}}, "secret"), 0u);
  EXPECT_THAT(fake_vesk::ops(), ElementsAre(Op::kOpen, Op::kStore, Op::kClose));
  EXPECT_EQ(fake_vesk::calls()[0].location, AAA_CONF_LOCATION);
  EXPECT_EQ(fake_vesk::calls()[1].arg, VESK_STORE_REPLACE);
  // Two words of four bytes, one character and five zero bytes: 8 + 1 + 5 = 14.
  EXPECT_EQ(snmp_key("u").size(), 14u);
  EXPECT_THAT(stored(),
              ElementsAre(std::pair(snmp_key("u"), std::string("u x a b roles: r1 r2\0", 21))));
  // Only the store's own open and close trace.
  EXPECT_THAT(traces(), ElementsAre("opening aaa configuration\n", "closing aaa configuration\n"));
}

TEST_F(SnmpCache, PopTakesTheEntryOutOnce) {
  ASSERT_EQ(put({.roles = {"r1", "r2"}}), 0u);
  fake_vesk::clear_calls();
  PopOut out("u");
  ASSERT_EQ(out.pop(), 0u);
  EXPECT_THAT(out.all_fields(), ElementsAre("u", "x", "a", "b"));
  EXPECT_THAT(out.role_names(), ElementsAre("r1", "r2"));
  out.expect_bounded();
  // The delete comes after the fetch within one open, so a successful pop leaves no entry for the
  // next one.
  EXPECT_THAT(fake_vesk::ops(), ElementsAre(Op::kOpen, Op::kFetch, Op::kDelete, Op::kClose));
  EXPECT_THAT(stored(), IsEmpty());

  PopOut again("u");
  EXPECT_EQ(again.pop(), VESK_ERR_KEY_NOT_FOUND);
  // A pop that finds nothing must not write, not even empty fields or a zero role count.
  again.expect_untouched("u");
  EXPECT_EQ(fake_vesk::open_handles(), 0u);
}

TEST_F(SnmpCache, SecondPutReplacesTheFirst) {
  ASSERT_EQ(put({.third = "old"}), 0u);
  // The key holds only the user name, so an entry with other fields replaces the first and does
  // not stand beside it.
  ASSERT_EQ(put({.third = "new", .roles = {"admin"}}), 0u);
  PopOut out("u");
  ASSERT_EQ(out.pop(), 0u);
  EXPECT_EQ(out.field(2), "new");
  EXPECT_THAT(out.role_names(), ElementsAre("admin"));
}

TEST_F(SnmpCache, NoRolesEndsTheTextInTheTagAndPopsZeroRoles) {
  // Negative counts are taken as zero, and the name sitting in slot 0 is not looked at.
  for (int32_t len : {0, -1, INT32_MIN}) {
    SCOPED_TRACE(len);
    ASSERT_EQ(put({.roles = {"ignored"}, .roles_len = len}), 0u);
    // Fourteen characters and the NUL make 15 bytes; without roles, no blank follows the tag.
    EXPECT_EQ(fake_vesk::get(AAA_CONF_LOCATION, snmp_key("u")),
              std::string("u x a b roles:\0", 15));
    PopOut out("u");
    ASSERT_EQ(out.pop(), 0u);
    EXPECT_EQ(out.roles_len(), 0);
  }
}

// n role names of one letter each.
std::vector<std::string> one_letter_roles(int n) {
  std::vector<std::string> out;
  // Names repeat after 26, which is fine because neither put nor pop looks for duplicates. Each
  // costs two characters of text, its blank and its letter.
  for (int i = 0; i < n; ++i) out.emplace_back(1, static_cast<char>('a' + i % 26));
  return out;
}

// Every entry within the format comes back whole, up to the largest that fit.
TEST_F(SnmpCache, EntriesAtEveryBoundComeBackWhole) {
  std::vector<std::string> thirty_three;
  for (int i = 0; i < 33; ++i) thirty_three.push_back(role(i));
  // 487 + 1 + 1 + 1 + 600 + 1 + 600 + 1 + 6 = 1698; four 64-character roles
  // and one of 40 bring the text to exactly 1999 characters.
  std::vector<std::string> longest_text(4, std::string(AAA_SNMP_ROLE_NAME_MAX, 'q'));
  longest_text.push_back(std::string(40, 'e'));
  // With a 14-character head and two characters per role, the limit of 1999 allows (1999 - 14) / 2
  // = 992 roles. That entry's text is 14 + 1984 = 1998 characters long.
  const Entry cases[] = {
      {.user = std::string(AAA_SNMP_USER_MAX, 'u')},
      {.third = std::string(600, 't'), .fourth = std::string(600, 'f')},
      // "u x " and " b roles:" leave 1986 characters.
      {.third = std::string(AAA_SNMP_TEXT_MAX - 13, 't')},
      {.roles = thirty_three},
      {.roles = one_letter_roles(AAA_SNMP_MAX_ROLES)},
      {.roles = {std::string(AAA_SNMP_ROLE_NAME_MAX, 'r')}},
      {.user = std::string(AAA_SNMP_USER_MAX, 'u'),
       .third = std::string(600, 't'),
       .fourth = std::string(600, 'f'),
       .roles = longest_text},
  };
  for (const Entry &e : cases) {
    SCOPED_TRACE(e.user.size() + e.third.size() + e.roles.size());
    ASSERT_EQ(put(e), 0u);
    // The pop also empties the store for the next case, since several cases use the same user.
    PopOut out(e.user);
    ASSERT_EQ(out.pop(), 0u);
    EXPECT_THAT(out.all_fields(), ElementsAre(e.user, "x", e.third, e.fourth));
    EXPECT_THAT(out.role_names(), ElementsAreArray(e.roles));
    out.expect_bounded();
  }
  EXPECT_EQ(fake_vesk::get(AAA_CONF_LOCATION, snmp_key("u")), std::nullopt);
  EXPECT_THAT(stored(), IsEmpty());
}

// Refused before the store is opened: out of bounds, or a field that a pop
// would not give back as it went in.
TEST_F(SnmpCache, PutRefusesWhatCannotBeStoredOrWouldNotComeBack) {
  std::vector<std::string> too_long_text(4, std::string(AAA_SNMP_ROLE_NAME_MAX, 'q'));
  // One character more than the largest entry that fits: 1698 + 4 * 65 + 42 = 2000.
  too_long_text.push_back(std::string(41, 'e'));
  struct Case {
    const char *name;
    Entry entry;
  };
  // Lengths and the role count are checked before the words, and the total length last. With "uu"
  // and "aa" the head grows to 16, so 992 one-letter roles give 2000. Fields holding the tag are
  // refused because a pop starts the role list at the first "roles:" it finds.
  const Case cases[] = {
      {"user over 487", {.user = std::string(AAA_SNMP_USER_MAX + 1, 'u')}},
      {"third making the text 2000", {.third = std::string(AAA_SNMP_TEXT_MAX - 12, 't')}},
      {"fourth making the text 2000", {.fourth = std::string(AAA_SNMP_TEXT_MAX - 12, 'f')}},
      {"third longer than any text", {.third = std::string(5000, 't')}},
      {"role over 64", {.roles = {"ok", std::string(AAA_SNMP_ROLE_NAME_LEN, 'r')}}},
      {"too many roles", {.roles = {"r"}, .roles_len = AAA_SNMP_MAX_ROLES + 1}},
      {"one-letter roles making the text 2000",
       {.user = "uu", .third = "aa", .roles = one_letter_roles(AAA_SNMP_MAX_ROLES)}},
      {"text over 1999",
       {.user = std::string(AAA_SNMP_USER_MAX, 'u'),
        .third = std::string(600, 't'),
        .fourth = std::string(600, 'f'),
        .roles = too_long_text}},
      {"empty user", {.user = ""}},
      {"empty third", {.third = ""}},
      {"empty fourth", {.fourth = ""}},
      {"empty role", {.roles = {"r1", ""}}},
      {"blank in user", {.user = "a b"}},
      {"tab in third", {.third = "a\tb"}},
      {"line end in fourth", {.fourth = "b\n"}},
      {"blank in role", {.roles = {"r 1"}}},
      {"vertical tab in role", {.roles = {"r\v"}}},
      {"tag in user", {.user = "myroles:"}},
      {"tag in third", {.third = "roles:"}},
      {"tag in fourth", {.fourth = "xroles:y"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(put(c.entry), AAA_CONF_ERR_INVALID_ARG);
  }
  // Checked once for all cases: not one of the refusals got as far as opening the store.
  EXPECT_THAT(fake_vesk::ops(), IsEmpty());
  EXPECT_THAT(stored(), IsEmpty());
}

TEST_F(SnmpCache, NullPointersAreRefusedBeforeTheStoreIsOpened) {
  aaa_snmp_roles_t r{};
  EXPECT_EQ(put_aaa_snmp_cache_entry(nullptr, "s", "a", "b", &r), AAA_CONF_ERR_INVALID_ARG);
  // The second argument is not stored, yet a null there is refused like the others.
  EXPECT_EQ(put_aaa_snmp_cache_entry("u", nullptr, "a", "b", &r), AAA_CONF_ERR_INVALID_ARG);
  EXPECT_EQ(put_aaa_snmp_cache_entry("u", "s", nullptr, "b", &r), AAA_CONF_ERR_INVALID_ARG);
  EXPECT_EQ(put_aaa_snmp_cache_entry("u", "s", "a", nullptr, &r), AAA_CONF_ERR_INVALID_ARG);
  EXPECT_EQ(put_aaa_snmp_cache_entry("u", "s", "a", "b", nullptr), AAA_CONF_ERR_INVALID_ARG);
  EXPECT_THAT(fake_vesk::ops(), IsEmpty());

  // An entry for "u" is stored first, so a pop that went ahead despite a null would have something
  // to take out. The size check at the end would show it.
  ASSERT_EQ(put({}), 0u);
  fake_vesk::clear_calls();
  char f[4][AAA_SNMP_FIELD_LEN] = {"u"};
  // A pop answers a null with all bits set, while put uses AAA_CONF_ERR_INVALID_ARG for the same
  // mistake.
  const uint32_t kFailed = static_cast<uint32_t>(-1);
  // Passes 0 to 3 take away one text buffer each, pass 4 the roles.
  for (int missing = 0; missing < 5; ++missing) {
    SCOPED_TRACE(missing);
    char *p[4] = {f[0], f[1], f[2], f[3]};
    aaa_snmp_roles_t *roles = &r;
    if (missing < 4) {
      p[missing] = nullptr;
    } else {
      roles = nullptr;
    }
    EXPECT_EQ(pop_aaa_snmp_cache_entry(p[0], p[1], p[2], p[3], roles), kFailed);
  }
  EXPECT_THAT(fake_vesk::ops(), IsEmpty());
  EXPECT_EQ(stored().size(), 1u);
}

// The user buffer is read within its documented size only: an exact heap
// allocation lets ASan see any read past it.
TEST_F(SnmpCache, PopReadsTheUserBufferWithinItsSize) {
  auto no_nul = std::make_unique<char[]>(AAA_SNMP_FIELD_LEN);
  // No NUL at all: the length search stops after AAA_SNMP_USER_MAX + 1 bytes, which is enough to
  // know that the name is too long.
  std::memset(no_nul.get(), 'u', AAA_SNMP_FIELD_LEN);
  char other[3][AAA_SNMP_FIELD_LEN] = {};
  aaa_snmp_roles_t roles{};
  EXPECT_EQ(pop_aaa_snmp_cache_entry(no_nul.get(), other[0], other[1], other[2], &roles),
            AAA_CONF_ERR_INVALID_ARG);

  // One character over the limit is refused before the open; the longest name further down gets as
  // far as the fetch.
  const std::string over(AAA_SNMP_USER_MAX + 1, 'u');
  PopOut too_long(over);
  EXPECT_EQ(too_long.pop(), AAA_CONF_ERR_INVALID_ARG);
  too_long.expect_untouched(over);
  EXPECT_THAT(fake_vesk::ops(), IsEmpty());

  const std::string longest(AAA_SNMP_USER_MAX, 'u');
  PopOut fits(longest);
  EXPECT_EQ(fits.pop(), VESK_ERR_KEY_NOT_FOUND);
  // Call 0 is the open. The assertion stops the test before call 1 is read as a fetch when it is
  // something else.
  ASSERT_EQ(fake_vesk::ops()[1], Op::kFetch);
  EXPECT_EQ(fake_vesk::calls()[1].key, snmp_key(longest));
}

// Texts another program may have stored: whatever they hold, the pop stays
// within every buffer, fills what it can and takes the entry out.
TEST_F(SnmpCache, PopOfAnyStoredTextStaysWithinItsBuffers) {
  std::string forty_roles = "u x a b roles:";
  std::vector<std::string> forty;
  for (int i = 0; i < 40; ++i) {
    forty_roles += ' ';
    forty_roles += role(i);
    forty.push_back(role(i));
  }
  // Beyond the format: more one-letter roles than 1999 characters hold.
  std::string too_many_roles = "u x a b roles:";
  // The text has 14 + 2 * 1000 = 2014 characters, which the 2047 bytes read still cover. What
  // drops the last names is the limit on roles, not the text buffer.
  for (const std::string &r : one_letter_roles(1000)) too_many_roles += " " + r;
  // The text is read up to 2047 bytes: "ed" of "edge" is the last that fits.
  const std::string past_buffer = "u x a b roles: " + std::string(2030, ' ') + "edge late";
  struct Case {
    const char *name;
    std::string value;
    std::vector<std::string> fields;
    std::vector<std::string> roles;
  };
  // Fields and roles are found separately: the fields are the first four words, the roles whatever
  // follows the first tag in the whole text. So "broles:" is the fourth field and also starts the
  // role list, and in "roles: r1" the word "r1" comes out as both second field and role. Without a
  // tag there are no roles, however many words are left.
  const Case cases[] = {
      {"well formed", std::string("u x a b roles: r1\0", 18), {"u", "x", "a", "b"}, {"r1"}},
      {"no NUL at the end", "u x a b roles: r1", {"u", "x", "a", "b"}, {"r1"}},
      {"empty", "", {"", "", "", ""}, {}},
      {"fewer than four words", "u x", {"u", "x", "", ""}, {}},
      {"no roles tag", "u x a b r1 r2", {"u", "x", "a", "b"}, {}},
      {"every white space",
       "\tu\nx\ra\f\fb\v roles:\n r1  r2 ",
       {"u", "x", "a", "b"},
       {"r1", "r2"}},
      {"NUL inside ends the text",
       std::string("u x a b roles: r1\0r2 r3", 24),
       {"u", "x", "a", "b"},
       {"r1"}},
      {"tag inside a field", "u x a broles: r1", {"u", "x", "a", "broles:"}, {"r1"}},
      {"tag glued to a role", "u x a b roles:r1 r2", {"u", "x", "a", "b"}, {"r1", "r2"}},
      {"600-character fields",
       std::string(600, 'w') + " x a " + std::string(600, 'b') + " roles:",
       {std::string(600, 'w'), "x", "a", std::string(600, 'b')},
       {}},
      {"longest word of any text",
       std::string(1999, 'w'),
       {std::string(1999, 'w'), "", "", ""},
       {}},
      {"word longer than any text is cut",
       std::string(2040, 'w'),
       {std::string(AAA_SNMP_FIELD_LEN - 1, 'w'), "", "", ""},
       {}},
      {"role too long is cut",
       "u x a b roles: " + std::string(100, 'r') + " s",
       {"u", "x", "a", "b"},
       {std::string(AAA_SNMP_ROLE_NAME_MAX, 'r'), "s"}},
      {"forty roles", forty_roles, {"u", "x", "a", "b"}, forty},
      {"roles beyond the format are dropped",
       too_many_roles,
       {"u", "x", "a", "b"},
       one_letter_roles(AAA_SNMP_MAX_ROLES)},
      {"longer than the text buffer", past_buffer, {"u", "x", "a", "b"}, {"ed"}},
      {"only a tag", "roles: r1", {"roles:", "r1", "", ""}, {"r1"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Written straight into the store, since put would refuse most of these texts.
    fake_vesk::put(AAA_CONF_LOCATION, snmp_key("u"), c.value);
    PopOut out("u");
    ASSERT_EQ(out.pop(), 0u);
    out.expect_bounded();
    // The first field is the stored word and not the name asked for, so the empty text leaves the
    // user buffer empty as well.
    EXPECT_THAT(out.all_fields(), ElementsAreArray(c.fields));
    EXPECT_THAT(out.role_names(), ElementsAreArray(c.roles));
    EXPECT_THAT(stored(), IsEmpty());
  }
}

TEST_F(SnmpCache, FailedOpenOrFetchLeavesTheBuffersAndTheEntry) {
  for (Op op : {Op::kOpen, Op::kFetch}) {
    SCOPED_TRACE(fake_vesk::op_name(op));
    // Stored anew in each pass, which works because the previous pass cleared its faults at the
    // end.
    ASSERT_EQ(put({}), 0u);
    fake_vesk::clear_calls();
    // An open that fails at its first try creates and reopens: fail both.
    fake_vesk::fail(op, VESK_ERR_IO, 1, true);
    // In the fetch pass this fault is not reached, as the open succeeds and nothing has to be
    // created.
    fake_vesk::fail(Op::kCreate, VESK_ERR_IO, 1, true);
    PopOut out("u");
    EXPECT_EQ(out.pop(), VESK_ERR_IO);
    out.expect_untouched("u");
    EXPECT_EQ(stored().size(), 1u);
    // The delete may only follow a successful fetch; otherwise an entry nobody received would be
    // lost.
    EXPECT_THAT(fake_vesk::ops(), ::testing::Not(::testing::Contains(Op::kDelete)));
    EXPECT_EQ(fake_vesk::open_handles(), 0u);
    fake_vesk::clear_faults();
  }
}

// An entry whose delete failed is still stored: it is given out by the pop
// that deletes it, and by no other.
TEST_F(SnmpCache, FailedDeleteGivesNothingOut) {
  ASSERT_EQ(put({.roles = {"r"}}), 0u);
  // The whole store is kept for comparison, so a changed entry would be noticed as well as a
  // missing one.
  const auto entry = stored();
  fake_vesk::clear_calls();
  fake_vesk::fail(Op::kDelete, VESK_ERR_FULL);
  PopOut out("u");
  EXPECT_EQ(out.pop(), VESK_ERR_FULL);
  out.expect_untouched("u");
  // The delete is tried and fails, and the guard still closes the store on that early return.
  EXPECT_THAT(fake_vesk::ops(), ElementsAre(Op::kOpen, Op::kFetch, Op::kDelete, Op::kClose));
  EXPECT_EQ(stored(), entry);
  EXPECT_EQ(fake_vesk::open_handles(), 0u);

  fake_vesk::clear_faults();
  PopOut later("u");
  // The entry comes out complete on the next try, which shows that the failed pop had used up
  // nothing of it.
  ASSERT_EQ(later.pop(), 0u);
  EXPECT_THAT(later.all_fields(), ElementsAre("u", "x", "a", "b"));
  EXPECT_THAT(later.role_names(), ElementsAre("r"));
  // The successful delete ends the entry's life: a third pop gets the store's "not found" code.
  EXPECT_EQ(PopOut("u").pop(), VESK_ERR_KEY_NOT_FOUND);
}

TEST_F(SnmpCache, FailedStoreOrOpenReachesThePutCaller) {
  fake_vesk::fail(Op::kStore, VESK_ERR_FULL);
  // The store's code is returned unchanged, and the guard closes the handle even though nothing
  // was written.
  EXPECT_EQ(put({}), VESK_ERR_FULL);
  EXPECT_EQ(fake_vesk::open_handles(), 0u);

  // With the store gone, the open fails and the create after it too, so put returns before it has
  // a handle to store through or close.
  fake_vesk::remove_store(AAA_CONF_LOCATION);
  fake_vesk::fail(Op::kCreate, VESK_ERR_ACCESS);
  fake_vesk::clear_calls();
  EXPECT_EQ(put({}), VESK_ERR_ACCESS);
  EXPECT_THAT(fake_vesk::ops(), ElementsAre(Op::kOpen, Op::kCreate));
}

}  // namespace
