#include "platform/process_limits.h"

#include <sys/resource.h>
#include <sys/socket.h>

#include <fstream>

int MaximumListenBacklog() {
  int backlog = 0;
  std::ifstream("/proc/sys/net/core/somaxconn") >> backlog;
  // listen() caps the value at somaxconn itself; SOMAXCONN is the floor of
  // what every kernel has granted.
  return backlog > SOMAXCONN ? backlog : SOMAXCONN;
}

long RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
  if (limit.rlim_cur != limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? -1 : static_cast<long>(limit.rlim_cur);
}
