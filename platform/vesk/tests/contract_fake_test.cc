// The store contract on the fake.
#include "platform/fakes/fake_vesk.h"
#include "platform/vesk/tests/contract.h"

namespace vesk_test {
namespace {

struct FakeStore {
  FakeStore() { fake_vesk::reset(); }
};

using Stores = ::testing::Types<FakeStore>;
INSTANTIATE_TYPED_TEST_SUITE_P(Fake, VeskContract, Stores);

}  // namespace
}  // namespace vesk_test
