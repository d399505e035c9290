#include "base/host_root.h"
#include "base/diagnostics.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "base/os.h"

namespace varnix {
namespace {

// What a refused root becomes: below a character device no file can be
// opened, made, listed or removed (ENOTDIR), so every device path fails as
// a missing directory would, and the machine's own paths stay untouched.
const char KUnusableRoot[] = "/dev/null";
static_assert(KMaxHostRootLength == 200, "the refusal below names the limit");

// The root's state, changed with the GCC atomic builtins: the first call of
// HostRoot may come from several threads at once, and the library takes no
// lock and needs no thread library.
enum TRootState { ERootUnknown, ERootStoring, ERootKnown };

// Zero-initialised, so nothing runs before main; filled on first use.
int gRootState;
char gRoot[KMaxHostRootLength + 1];

// Takes root (null or "" for none) into gRoot; returns why it was refused,
// or null.
const char* Store(const char* root) {
  gRoot[0] = 0;
  if (root == nullptr) return nullptr;
  size_t n = strlen(root);
  while (n > 0 && root[n - 1] == '/') --n;  // "/tmp/x/" and "/tmp/x" are one root
  if (n == 0) return nullptr;
  // A relative root would lie below each process's own working directory.
  const char* refused = root[0] != '/'                                ? "not an absolute path"
                        : n > static_cast<size_t>(KMaxHostRootLength) ? "longer than 200 characters"
                                                                      : nullptr;
  if (refused != nullptr) {
    memcpy(gRoot, KUnusableRoot, sizeof KUnusableRoot);
  } else {
    memcpy(gRoot, root, n);
    gRoot[n] = 0;
  }
  return refused;
}

void SayRefused(const char* why) {
  if (why == nullptr) return;
  Diagnostic("VARNIX_ROOT: %s; every device path is unusable", why);
}

// The first caller reads the environment; one that comes meanwhile waits
// for it without spinning (the store itself takes a few microseconds).
void KnowRoot() {
  int expected = ERootUnknown;
  if (__atomic_compare_exchange_n(&gRootState, &expected, ERootStoring, false, __ATOMIC_ACQ_REL,
                                  __ATOMIC_ACQUIRE)) {
    const char* refused = Store(secure_getenv("VARNIX_ROOT"));
    __atomic_store_n(&gRootState, ERootKnown, __ATOMIC_RELEASE);
    SayRefused(refused);
    return;
  }
  while (__atomic_load_n(&gRootState, __ATOMIC_ACQUIRE) != ERootKnown) os::Usleep(100);
}

const char* const KDevicePaths[ELocationCount] = {
    "/var/run/",        "/mnt/",           "/mnt/flash/",
    "/mnt/sdcard/",     "/bin/",           "/proc/morvantis/",
    "/proc/meminfo",    "/etc/version",    "/mnt/flash/sysfile/bootver",
    "/var/run/gpsfeed", "/var/run/launchsock", "/var/run/uipidshm",
};

}  // namespace

const char* DevicePath(TDeviceLocation location) {
  if (location < 0 || location >= ELocationCount) return "/";
  return KDevicePaths[location];
}

char* LocationPath(CDynString& out, TDeviceLocation location) { return RootedPath(out, DevicePath(location)); }

const char* HostRoot() {
  if (__atomic_load_n(&gRootState, __ATOMIC_ACQUIRE) != ERootKnown) KnowRoot();
  return gRoot;
}

void SetHostRoot(const char* root) {
  const char* refused = Store(root);
  __atomic_store_n(&gRootState, ERootKnown, __ATOMIC_RELEASE);
  SayRefused(refused);
}

char* RootedPath(CDynString& out, const char* devicePath) {
  out.AssignText(HostRoot());
  out.AppendString(CDynString::WrapText(devicePath));
  return out.Text();
}

}  // namespace varnix
