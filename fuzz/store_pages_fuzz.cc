// Arbitrary bytes as the store's data file, judged as the operator's check
// judges it: its meta pages first, then, where they pass, every page of the
// trees they name. Whatever the bytes, the judges read only what the file
// holds, end (trees that loop or share pages included), and answer 0,
// VESK_ERR_DAMAGED or VESK_ERR_IO with a NUL-terminated line.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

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
  return 0;
}
