#include "process_guard.hpp"

#include <sys/resource.h>

namespace ops {

void disable_core_dumps() {
  const rlimit none{0, 0};
  (void)setrlimit(RLIMIT_CORE, &none);
}

}  // namespace ops
