// The method list record: text lookups, text form, byte-order conversions,
// the method test and the canonical order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "aaa_conf/aaa_conf.h"
#include "methods_util.h"
#include "tests/support/isolation.h"

namespace {

using namespace methods_test;

// These fixtures add nothing to Isolated. They only sort the cases by the part of the record's
// code they exercise.
class ByteOrder : public aaa_test::Isolated {};
class Lookup : public aaa_test::Isolated {};
class MethodSet : public aaa_test::Isolated {};
class Reorder : public aaa_test::Isolated {};
class Text : public aaa_test::Isolated {};

// The type table has a row for 0 and the method table has none, so type 0 gives a text while
// method 0 gives a null pointer. Callers need to handle null for any number without a row.
TEST_F(Lookup, TextsAndMissingRows) {
  EXPECT_STREQ(aaa_type_to_str(1), "authentication");
  EXPECT_STREQ(aaa_type_to_str(2), "authorization");
  EXPECT_STREQ(aaa_type_to_str(3), "accounting");
  EXPECT_STREQ(aaa_type_to_str(0), "unknown");
  EXPECT_EQ(aaa_type_to_str(4), nullptr);
  EXPECT_EQ(aaa_type_to_str(-1), nullptr);
  EXPECT_STREQ(aaa_method_to_str(1), "local");
  EXPECT_STREQ(aaa_method_to_str(2), "none");
  EXPECT_STREQ(aaa_method_to_str(3), "group");
  EXPECT_EQ(aaa_method_to_str(0), nullptr);
  EXPECT_EQ(aaa_method_to_str(4), nullptr);
  EXPECT_EQ(aaa_type_str_table_size, 4);
  EXPECT_EQ(aaa_method_str_table_size, 3);
}

TEST_F(Lookup, ReadsTheRowCountWord) {
  // Type 2 is still found with two rows while type 3 is not, so the lookup compares the number
  // held in each row. Taking the type as an index would have ruled out 2 as well.
  aaa_type_str_table_size = 2;
  EXPECT_STREQ(aaa_type_to_str(2), "authorization");
  EXPECT_EQ(aaa_type_to_str(3), nullptr);
  aaa_type_str_table_size = 0;
  EXPECT_EQ(aaa_type_to_str(1), nullptr);
  // A negative count must behave like an empty table, which needs a signed comparison.
  aaa_method_str_table_size = -5;
  EXPECT_EQ(aaa_method_to_str(1), nullptr);
  // A count beyond the table is read as the table's length, never past it.
  aaa_type_str_table_size = 1000;
  // Looking up 77, which has no row, forces the search through the entire table and would run past
  // its end if the count of 1000 were believed.
  aaa_method_str_table_size = 1000;
  EXPECT_STREQ(aaa_type_to_str(0), "unknown");
  EXPECT_EQ(aaa_type_to_str(77), nullptr);
  EXPECT_EQ(aaa_method_to_str(77), nullptr);
}

// The text, after checking that nothing past its NUL was written: a caller
// may keep more in its buffer.
std::string render(const aaa_methods_t &l) {
  char buf[AAA_METHODS_STR_LEN];
  // The filler marks bytes that were never written, so the part behind the NUL can be compared as
  // a whole.
  std::memset(buf, 'x', sizeof buf);
  aaa_methods_to_str(&l, buf);
  // The bounded length keeps the search inside the buffer even if no NUL was written; the check
  // below reports that case.
  const size_t len = strnlen(buf, sizeof buf);
  EXPECT_LT(len, sizeof buf);
  EXPECT_EQ(std::string(buf + len + 1, buf + sizeof buf), std::string(sizeof buf - len - 1, 'x'));
  return buf;
}

// Every item ends in a space, the last one too. The word "group" is written once for a run of
// groups at the start, and a group that follows local gets only its name. An empty name still adds
// its space, which explains the two spaces before "none".
TEST_F(Text, Renderings) {
  aaa_methods_t negative = list({local()});
  negative.methods_len = -3;
  struct Case {
    const char *name;
    aaa_methods_t list;
    const char *text;
  } cases[] = {
      {"empty", list({}), ""},
      {"negative count", negative, ""},
      {"groups then local", list({group("g1"), group("g2"), local()}), "group g1 g2 local "},
      {"group after local", list({local(), group("g1")}), "local g1 "},
      {"none", list({none()}), "none "},
      {"unknown kinds add nothing", list({kind(7), local(), kind(0)}), "local "},
      {"empty group name", list({group(""), none()}), "group  none "},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(render(c.list), c.text) << c.name;
  }
}

TEST_F(Text, LongestListFitsItsBufferAndUnterminatedNamesAreBounded) {
  aaa_methods_t l{};
  l.methods_len = 10;
  for (auto &m : l.methods) {
    m = group(repeat('n', 64));
  }
  // The 64 extra bytes lie behind the size callers are told to provide, so a write past that size
  // lands in them and is noticed.
  std::vector<char> buf(AAA_METHODS_STR_LEN + 64, '#');
  aaa_methods_to_str(&l, buf.data());
  std::string expected = "group ";
  for (int i = 0; i < 10; ++i) {
    expected += repeat('n', 64) + " ";
  }
  // The sum is 6 for the leading word plus ten times 64 + 1.
  EXPECT_EQ(expected.size(), 656u);
  EXPECT_EQ(std::string(buf.data()), expected);

  // Names filling all 65 bytes with no NUL, and a count far above ten.
  for (auto &m : l.methods) {
    std::memset(m.group_name, 'u', sizeof m.group_name);
  }
  // The huge count must be cut to the ten entries of the record, and each name to 64 characters,
  // so the text is again 656 long.
  l.methods_len = 0x7fffffff;
  std::fill(buf.begin(), buf.end(), '#');
  aaa_methods_to_str(&l, buf.data());
  EXPECT_EQ(std::strlen(buf.data()), 656u);
  for (size_t i = AAA_METHODS_STR_LEN; i < buf.size(); ++i) {
    ASSERT_EQ(buf[i], '#') << "byte " << i << " written past the buffer";
  }
  l.methods_len = 1;
  EXPECT_EQ(render(l), "group " + repeat('u', 64) + " ");
}

// A name of every length up to the field's, each followed in its field by
// bytes that are not NUL and others that are, renders as itself.
TEST_F(Text, NamesOfEveryLengthRenderWhole) {
  for (size_t n = 0; n <= AAA_GROUP_NAME_MAX; ++n) {
    std::string name;
    // Letters alternate with bytes from 0x80 up, so a copy that stops at or alters non-ASCII bytes
    // fails as well.
    for (size_t i = 0; i < n; ++i) name += static_cast<char>(i % 2 == 0 ? 'a' + i % 26 : 0x80 + i);
    aaa_methods_t l = list({group(name.c_str()), group(name.c_str())});
    // Starting at n + 1 keeps the NUL that ends the name. The bytes behind it are a mix of zero
    // and nonzero, and text that ran on past the first NUL would pick them up.
    for (size_t i = n + 1; i < sizeof l.methods[0].group_name; ++i) {
      l.methods[0].group_name[i] = static_cast<char>(i % 3 == 0 ? 0 : 0x01 + i);
    }
    EXPECT_EQ(render(l), "group " + name + " " + name + " ") << n;
  }
}

// A null list still gives an empty string, replacing the old text in the buffer. The other calls
// have nothing to write to and must simply return.
TEST_F(Text, NullArgumentsAreHarmless) {
  char buf[AAA_METHODS_STR_LEN] = "old";
  aaa_methods_to_str(nullptr, buf);
  EXPECT_STREQ(buf, "");
  aaa_methods_t l = list({local()});
  aaa_methods_to_str(&l, nullptr);
  aaa_methods_byteorder_convert_hton(nullptr);
  aaa_methods_byteorder_convert_ntoh(nullptr);
  EXPECT_EQ(is_aaa_method_set(nullptr, 1), 0);
  aaa_reorder_methods(nullptr);
}

// Every word of every entry distinct, so a word converted twice, skipped or
// swapped shows.
aaa_methods_t full_list(int32_t count) {
  aaa_methods_t l{};
  l.vcid = 0x01020304;
  l.methods_len = count;
  // All ten entries are filled whatever the count, so that changes to entries beyond it can be
  // detected.
  for (int i = 0; i < 10; ++i) {
    l.methods[i] = group("g" + std::to_string(i), 0x100 + i, 0x200 + i);
    // Replaces the kind set by group() with a distinct number. These are not valid kinds, which is
    // fine for conversions that treat the word as a plain integer.
    l.methods[i].method_type = 0x300 + i;
  }
  return l;
}

TEST_F(ByteOrder, RoundTripForEveryCount) {
  for (int32_t count = 0; count <= 10; ++count) {
    const aaa_methods_t before = full_list(count);
    aaa_methods_t l = before;
    aaa_methods_byteorder_convert_hton(&l);
    // Where host order already is network order the conversion changes nothing, so a difference
    // can only be demanded on other machines.
    if (htonl(1) != 1 && count != 0) {  // a count of 0 reads the same either way
      EXPECT_FALSE(same(l, before)) << count;
    }
    aaa_methods_byteorder_convert_ntoh(&l);
    EXPECT_TRUE(same(l, before)) << count;
  }
}

TEST_F(ByteOrder, NetworkFormConvertsOnlyCountAndUsedEntryWords) {
  const aaa_methods_t before = full_list(2);
  aaa_methods_t l = before;
  aaa_methods_byteorder_convert_hton(&l);
  const std::string bytes = raw(&l, sizeof l);
  // The vcid stays in host order in both forms; converting it would change what is stored and what
  // a GET brings back.
  EXPECT_EQ(bytes.substr(0, 4), host32(0x01020304));
  // The explicit length is needed because the literal starts with NUL bytes and would otherwise
  // give an empty string.
  EXPECT_EQ(bytes.substr(4, 4), std::string("\0\0\0\2", 4));
  // The used entries in their stored form, then the untouched remainder.
  const std::string stored = list_value(before);
  EXPECT_EQ(bytes.substr(0, stored.size()), stored);
  // For two entries the stored form takes 162 of the 778 bytes, and the 616 after it must be the
  // same as before.
  EXPECT_EQ(bytes.substr(stored.size()), raw(&before, sizeof before).substr(stored.size()));
}

TEST_F(ByteOrder, CountAboveTenNeverLeavesTheRecord) {
  // An exactly sized heap record, so a step past its end is caught.
  auto l = std::make_unique<aaa_methods_t>(full_list(10));
  const aaa_methods_t ten = *l;
  // The count itself is converted as given, but the work on entries stops at the tenth.
  l->methods_len = 11;
  aaa_methods_byteorder_convert_hton(l.get());
  EXPECT_EQ(l->methods_len, static_cast<int32_t>(htonl(11)));
  aaa_methods_t as_ten = ten;
  aaa_methods_byteorder_convert_hton(&as_ten);
  EXPECT_EQ(std::memcmp(l->methods, as_ten.methods, sizeof l->methods), 0);

  *l = ten;
  // The count arrives in network order here, so it has to be converted before it can bound the
  // loop over the entries.
  l->methods_len = static_cast<int32_t>(htonl(0x7fffffff));
  aaa_methods_byteorder_convert_ntoh(l.get());
  EXPECT_EQ(l->methods_len, 0x7fffffff);
  // The entries were in host order before this call. Swapping the bytes of a word is the same
  // operation in both directions, so the result equals the network form computed above.
  EXPECT_EQ(std::memcmp(l->methods, as_ten.methods, sizeof l->methods), 0);
}

// A count of -1 has all bits set and reads the same in either order, so what matters is that no
// entry is touched.
TEST_F(ByteOrder, NegativeCountConvertsOnlyTheCount) {
  aaa_methods_t l = full_list(-1);
  const aaa_methods_t before = l;
  aaa_methods_byteorder_convert_hton(&l);
  EXPECT_EQ(l.methods_len, static_cast<int32_t>(htonl(static_cast<uint32_t>(-1))));
  EXPECT_EQ(std::memcmp(l.methods, before.methods, sizeof l.methods), 0);
}

TEST_F(MethodSet, LooksOnlyAtUsedEntries) {
  aaa_methods_t l = list({group("g1"), local()});
  EXPECT_EQ(is_aaa_method_set(&l, AAA_METHOD_LOCAL), 1);
  EXPECT_EQ(is_aaa_method_set(&l, AAA_METHOD_GROUP), 1);
  EXPECT_EQ(is_aaa_method_set(&l, AAA_METHOD_NONE), 0);
  // The entry is there but not counted, so it must not be found.
  l.methods[2] = none();  // beyond the count
  EXPECT_EQ(is_aaa_method_set(&l, AAA_METHOD_NONE), 0);
  l.methods_len = 0;
  for (int32_t k = 0; k <= 3; ++k) {
    EXPECT_EQ(is_aaa_method_set(&l, k), 0) << k;
  }
  l.methods_len = -4;
  EXPECT_EQ(is_aaa_method_set(&l, AAA_METHOD_GROUP), 0);
  auto big = std::make_unique<aaa_methods_t>();
  // Searching for kind 0 succeeds at the first entry. Searching for local finds nothing and has to
  // go to the end, which must be the tenth entry and not the thousandth.
  big->methods_len = 1000;  // every entry is of kind 0
  EXPECT_EQ(is_aaa_method_set(big.get(), 0), 1);
  EXPECT_EQ(is_aaa_method_set(big.get(), AAA_METHOD_LOCAL), 0);
}

// ---- Canonical order -------------------------------------------------------

TEST_F(Reorder, CanonicalOrder) {
  struct Case {
    const char *name;
    aaa_methods_t in;
    aaa_methods_t out;
  } cases[] = {
      {"mixed", list({local(), group("g1", 3, 30), none(), group("g2", 5, 50)}, 4),
       list({group("g1", 3, 30), group("g2", 5, 50), local(), none()}, 4)},
      {"none local", list({none(), local()}), list({local(), none()})},
      {"groups keep their order", list({group("g2", 2), group("g1", 1)}),
       list({group("g2", 2), group("g1", 1)})},
      {"none alone", list({none()}), list({none()})},
      {"empty", list({}, 9), list({}, 9)},
      {"canonical", list({group("a"), local(), none()}), list({group("a"), local(), none()})},
  };
  // Groups come first in the order they were given, then local, then none. Thus local, g1, none,
  // g2 becomes g1, g2, local, none, with each group keeping its own index and param.
  for (Case &c : cases) {
    aaa_methods_t l = c.in;
    aaa_reorder_methods(&l);
    EXPECT_EQ(l.vcid, c.out.vcid) << c.name;
    ASSERT_EQ(l.methods_len, c.out.methods_len) << c.name;
    for (int32_t i = 0; i < l.methods_len; ++i) {
      const aaa_method_t &got = l.methods[i];
      const aaa_method_t &want = c.out.methods[i];
      EXPECT_EQ(got.method_type, want.method_type) << c.name << " entry " << i;
      // Only groups have a name and numbers that mean something. For local and none these fields
      // are left out of the comparison, so the reordering is free to change them.
      if (want.method_type == AAA_METHOD_GROUP) {
        EXPECT_STREQ(got.group_name, want.group_name) << c.name << " entry " << i;
        EXPECT_EQ(got.group_index, want.group_index) << c.name << " entry " << i;
        EXPECT_EQ(got.group_param, want.group_param) << c.name << " entry " << i;
      }
    }
  }
}

// A list is reordered only if it has a count from 0 to 10, known kinds, and at most one local and
// one none. Otherwise nothing may move, not even the entries that could be placed.
TEST_F(Reorder, ListBreakingTheRulesIsLeftAsItWas) {
  aaa_methods_t eleven = full_list(10);
  eleven.methods_len = 11;
  aaa_methods_t negative = list({none(), local()});
  negative.methods_len = -1;
  struct Case {
    const char *name;
    aaa_methods_t in;
  } cases[] = {
      {"two locals", list({local(), group("g"), local()})},
      {"two nones", list({none(), group("g"), none()})},
      {"unknown kind", list({none(), kind(7), group("g")})},
      {"count above ten", eleven},
      {"negative count", negative},
  };
  for (Case &c : cases) {
    aaa_methods_t l = c.in;
    aaa_reorder_methods(&l);
    EXPECT_TRUE(same(l, c.in)) << c.name;
  }
}

}  // namespace
