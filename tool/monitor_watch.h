#ifndef VARNIX_TOOL_MONITOR_WATCH_H
#define VARNIX_TOOL_MONITOR_WATCH_H

// How varnix-monitor watches the run-time directory and reads the message
// files in it, without ever changing one. The kernel reports each file as it
// appears and as its writer closes it (CRunDirectoryWatch); where it cannot,
// or when reports were lost, the monitor looks at the whole directory.
//
// The exchange is fast: a message is opened as soon as it appears, so that
// it can still be read when its reader removes it a few microseconds after
// its marker came. Every read is bounded, whatever the neighbours write:
// - a message is read up to the runtime's own limit (KMaxMessageBytes); one
//   that is larger is not read at all, and its size is printed instead;
// - at most KMostHeld messages are held open while unfinished; a new one
//   lets the oldest go (counted), which is then read by its name when its
//   marker comes, as long as it is still there;
// - what it knows of a file is forgotten once the file is gone.

#include <stdint.h>
#include <stdio.h>

#include <map>
#include <string>

#include "bounded_map.h"
#include "monitor_pairing.h"
#include "monitor_printing.h"

namespace varnix {
namespace monitor {

class CMonitor {
 public:
  static constexpr size_t KMostHeld = 256;

  CMonitor(const TOptions& options, FILE* out);
  // Watches until a stop signal (SIGINT, SIGTERM) comes, then prints the
  // requests still open and the summary; the exit status.
  int Run();

 private:
  struct TSeen {
    std::string identity;  // inode, size and time of change after the last read
    bool whole = false;
  };

  void Take(const std::string& name);
  void Rescan();
  void Hold(const std::string& name);
  void LetGoOldestHeld();
  void CloseHeld(const std::string& name);
  bool ReadMessage(const std::string& name, TMessage* message, bool* complete);
  bool ReadWhole(const std::string& name) const;
  bool Unchanged(const std::string& name) const;
  void Remember(const std::string& name, const std::string& identity, bool whole);
  void Forget();
  void PrintSummary() const;

  CPrinter printer_;
  CExchangePairing pairing_;
  std::string directory_;
  CBoundedMap<int> held_;              // message files opened as they appeared, not yet read whole
  std::map<std::string, TSeen> seen_;  // message files read
  size_t forgetAbove_;
  unsigned long letGo_ = 0;
};

}  // namespace monitor
}  // namespace varnix

#endif
