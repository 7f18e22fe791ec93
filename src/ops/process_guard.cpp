#include "process_guard.hpp"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace ops {

// A core pattern that pipes crashes to a handler ignores the size limit; a process that is
// not dumpable is not dumped at all.
void disable_core_dumps() {
  const rlimit none{0, 0};
  (void)setrlimit(RLIMIT_CORE, &none);
  (void)prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

}  // namespace ops
