// Loaded with LD_PRELOAD: a socket receive buffer is granted as on a host with Linux's stock
// net.core.rmem_max, where this one may allow more. The limit is not per network namespace, so
// the suite cannot lower it for one test without changing it for the whole machine.
#include <dlfcn.h>
#include <sys/socket.h>

namespace {

constexpr unsigned kStockReceiveBufferMax = 212992;

using SetSocketOption = int (*)(int, int, int, const void*, socklen_t);

}  // namespace

extern "C" int setsockopt(int fd, int level, int name, const void* value, socklen_t length) {
  static const auto next = reinterpret_cast<SetSocketOption>(dlsym(RTLD_NEXT, "setsockopt"));
  // The forced form is capped too: on the host emulated here no program gets more.
  if (level == SOL_SOCKET && (name == SO_RCVBUF || name == SO_RCVBUFFORCE) && value != nullptr &&
      length >= sizeof(int)) {
    // The kernel compares the ask as unsigned, so a negative one is capped as well.
    unsigned asked = *static_cast<const unsigned*>(value);
    int granted = static_cast<int>(asked < kStockReceiveBufferMax ? asked : kStockReceiveBufferMax);
    return next(fd, level, SO_RCVBUF, &granted, sizeof granted);
  }
  return next(fd, level, name, value, length);
}
