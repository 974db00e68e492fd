// The export's text, encoded a list at a time, against the whole document
// encoded at once: the same bytes for every part a document can hold,
// including names whose bytes spell the members it is put together from.
#include <gtest/gtest.h>

#include <string>

#include "aaa_conf/aaa_conf.h"
#include "config.h"

namespace {

using namespace aaaconf;

MethodList list_of(int32_t type, std::string key_name, std::vector<Method> methods,
                   int32_t vcid = 0) {
  MethodList l;
  l.type = type;
  l.vcid = vcid;
  l.key_name = std::move(key_name);
  l.methods = std::move(methods);
  return l;
}

TEST(DocumentText, IsTheWholeDocumentsTextForEveryPart) {
  const Method local{AAA_METHOD_LOCAL, 0, 0, {}};
  const Method tricky{AAA_METHOD_GROUP, 2, 3, "\"method_lists\":[]"};
  Config empty;
  Config full;
  full.lists = {list_of(AAA_TYPE_AUTHENTICATION, "logindefault", {tricky, local}),
                list_of(AAA_TYPE_ACCOUNTING, "\"method_lists\":[]default", {local}, 3),
                list_of(AAA_TYPE_AUTHORIZATION, "no-split-\x01\xff", {})};
  full.flags[0] = 1;
  full.flags[3] = 0;
  full.flag_damaged[2] = true;
  full.logsize = 15000;
  full.aside.push_back({"reason \"method_lists\":[", full.lists[0]});
  Config damaged_only;
  damaged_only.logsize_damaged = true;
  for (const Config *c : {&empty, &full, &damaged_only}) {
    EXPECT_EQ(document_text(*c), dump(document(*c)));
  }
  EXPECT_NE(document_text(full).find("\\\"method_lists\\\":[]"), std::string::npos)
      << "the tricky name is in the text, escaped";
}

}  // namespace
