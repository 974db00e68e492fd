// The store contract on the LMDB store, each test under a private root.
#include "platform/vesk/tests/contract.h"

namespace vesk_test {
namespace {

struct LmdbStore {
  TempRoot root;
};

using Stores = ::testing::Types<LmdbStore>;
INSTANTIATE_TYPED_TEST_SUITE_P(Lmdb, VeskContract, Stores);

}  // namespace
}  // namespace vesk_test
