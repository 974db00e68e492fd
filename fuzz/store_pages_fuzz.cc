// Arbitrary bytes as the store's data file, judged as the operator's check
// judges it: its meta pages first, then, where they pass, every page of the
// trees they name; and as a write judges it in place before a put, a delete
// and a change of the settings, from a copy of exactly the file's length
// (so that a read past it is a sanitizer's report). Whatever the bytes, the
// judges read only what the file holds, end (trees that loop or share pages
// included), and answer 0, VESK_ERR_DAMAGED or VESK_ERR_IO with a
// NUL-terminated line.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "aaa_conf/platform/vesk.h"
#include "platform/vesk/data_file.h"
#include "platform/vesk/pages.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

bool known(uint32_t rc) { return rc == 0 || rc == VESK_ERR_DAMAGED || rc == VESK_ERR_IO; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const int fd = memfd_create("data.mdb", MFD_CLOEXEC);
  require(fd >= 0 && ftruncate(fd, 0) == 0);
  require(pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));
  char why[160];
  std::memset(why, 'x', sizeof why);
  const vesk::DataFileVerdict v = vesk::judge_data_file(fd, why, sizeof why);
  require(known(v.code));
  if (v.code != 0) require(std::memchr(why, '\0', sizeof why) != nullptr);
  if (v.code != 0 || v.empty) return 0;
  std::memset(why, 'x', sizeof why);
  const uint32_t rc = vesk::judge_pages(fd, v.page_size, why, sizeof why);
  require(known(rc));
  if (rc != 0) require(std::memchr(why, '\0', sizeof why) != nullptr);

  // The txn a write begins from the newer meta page (both are readable).
  uint64_t txn[2];
  std::memcpy(&txn[0], data + 144, sizeof txn[0]);
  std::memcpy(&txn[1], data + v.page_size + 144, sizeof txn[1]);
  const std::unique_ptr<unsigned char[]> file(new unsigned char[size]);
  std::memcpy(file.get(), data, size);
  for (const vesk::WriteReach &reach :
       {vesk::WriteReach{"meta", "data", "key25", false},
        vesk::WriteReach{"meta", "data", "key25", true}, vesk::WriteReach{"meta", {}, {}, false}}) {
    uint64_t needed = 0;
    std::memset(why, 'x', sizeof why);
    const uint32_t wrc =
        vesk::judge_write(file.get(), size, v.page_size, std::max(txn[0], txn[1]) + 1, reach,
                          &needed, why, sizeof why);
    require(wrc == 0 || wrc == VESK_ERR_DAMAGED);
    if (wrc != 0) require(std::memchr(why, '\0', sizeof why) != nullptr);
    // What the check calls whole, a write calls damaged only for lack of
    // the databases it writes, which the check does not ask for.
    require(rc != 0 || wrc == 0 || std::strstr(why, "holds no database") != nullptr);
  }
  return 0;
}
