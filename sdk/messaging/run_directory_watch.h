#ifndef VARNIX_MESSAGING_RUN_DIRECTORY_WATCH_H
#define VARNIX_MESSAGING_RUN_DIRECTORY_WATCH_H

/// @file
/// A descriptor that becomes readable when files appear in the run-time
/// directory ("/var/run/" below the host root), and the names of those
/// files. The exchange waits on it instead of testing for a marker every
/// 100 ms; an application puts it into its own poll, epoll or select loop.
///
/// It is the directory watch of base/directory_watch.h on the run-time
/// directory: the kernel's directory watch, following a replaced run-time
/// directory under the same descriptor, and the 100 ms fallback timer where
/// the kernel cannot watch (the owner then looks at the directory itself, as
/// the exchange always did).

#include <stdint.h>

#include "base/directory_watch.h"

namespace varnix {

class CRunDirectoryWatch : public CDirectoryWatch {
 public:
  VARNIX_HEAP_OPERATORS
  /// Starts watching the run-time directory (closing an earlier watch). 1:
  /// the kernel watches; 0: the 100 ms fallback timer; -1: neither could be
  /// had (Descriptor is -1, and Wait sleeps instead).
  int32_t Open(int32_t kinds = EAppeared) { return OpenDirectory(ELocationRun, kinds); }
};

}  // namespace varnix

#endif
