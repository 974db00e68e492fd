// apply's reader of configuration documents, on any bytes (JSON when the
// first non-blank byte is '{', else configuration lines). Whatever they hold:
//   - a document it takes has lists of 1..10 methods with at most one local
//     and one none, group names of 1..64 bytes without a NUL, names the
//     library can key, and each list once;
//   - the document export would write for what it read (encoded a list at a
//     time, the same bytes as the whole document's) reads back to the same
//     configuration, so that document again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

#include "config.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

void check_config(const aaaconf::Config &c) {
  std::set<std::tuple<int32_t, int32_t, std::string>> seen;
  for (const aaaconf::MethodList &list : c.lists) {
    require(list.methods.size() >= 1 && list.methods.size() <= AAA_METHODS_MAX);
    require(!list.key_name.empty() && list.key_name.size() <= 488);
    require(list.key_name.find('\0') == std::string::npos);
    int locals = 0, nones = 0;
    for (const aaaconf::Method &m : list.methods) {
      locals += m.kind == AAA_METHOD_LOCAL;
      nones += m.kind == AAA_METHOD_NONE;
      if (m.kind == AAA_METHOD_GROUP) {
        require(!m.name.empty() && m.name.size() <= AAA_GROUP_NAME_MAX);
        require(m.name.find('\0') == std::string::npos);
      }
    }
    require(locals <= 1 && nones <= 1);
    require(seen.insert({list.type, list.vcid, list.key_name}).second);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  aaaconf::Config first;
  if (!aaaconf::parse_document(text, first).empty()) return 0;
  check_config(first);
  const std::string written = aaaconf::document_text(first);
  require(written == aaaconf::dump(aaaconf::document(first)));
  aaaconf::Config second;
  require(aaaconf::parse_document(written, second).empty());
  require(aaaconf::dump(aaaconf::document(second)) == written);
  return 0;
}
