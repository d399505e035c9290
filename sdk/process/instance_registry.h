#ifndef VARNIX_PROCESS_INSTANCE_REGISTRY_H
#define VARNIX_PROCESS_INSTANCE_REGISTRY_H

#include <stdint.h>

namespace varnix {

/// @file
/// The processes of the runtime share one value, the UI process id, kept in
/// the 4-byte file "/var/run/uipidshm" (under the host root). The first
/// process to open the registry creates the file (mode 0664 less the umask:
/// never writable by others) and becomes the master: it alone keeps a table
/// of the additional processes it has started through the launcher. Every
/// later process is a slave and only shares the UI process id; so is every
/// process as long as anything stands at the name, also after the master has
/// ended.
///
/// The file is never followed through a link, never waited on, and a
/// neighbour that shrinks it cannot end a process: when something other than
/// a regular file stands at the name (a link, dangling or not, a FIFO, a
/// directory, a socket, a device), the process says so on standard output
/// and goes on without a shared value; GetUiPid then gives 0 and SetUiPid
/// writes nothing. Bytes missing at the end of a file that is too short, or
/// was shrunk while open, read as zeros; the next SetUiPid makes it whole.

/// One additional process of the master: the command text it was launched
/// with, and its id; pid 0 and an empty name mark a free entry.
struct TProcessEntry {
  char name[128];
  int32_t pid;
};

const int KMaxAdditionalProcesses = 10;

/// Decides master or slave, creates the file when master and opens it.
/// forceMaster makes this process the master even when the file exists (its
/// value is reset to 0). Prints "Opening in MASTER mode" or "Opening in SLAVE
/// mode"; ends the process with status 1 when the file can be neither created
/// nor opened ("Error: cannot open uipid file."). Does nothing when the
/// registry is open already. When the name holds no regular file the
/// registry is open without the shared value (see above).
void OpenUiPidFile(int forceMaster);

/// The shared UI process id, 0 when none; opens the registry first.
int32_t GetUiPid();

/// Writes the shared UI process id when the registry is open; returns pid.
int32_t SetUiPid(int32_t pid);

/// Clears the shared UI process id when it is this process's own; returns 0.
int32_t ReleaseUiPid();

/// Closes the file and drops the table; the registry then counts as
/// not open, and the next GetUiPid joins again (as a slave while the file
/// exists).
void CloseUiPidFile();

/// Master only: asks the launcher about each recorded process and frees the
/// entries of those that have ended (clearing the UI process id when it was
/// one of them).
void ReapZombieProcesses();

/// Master only: the pid of the recorded process started with exactly this
/// command text, or starts it through the launcher and records it. Returns the
/// pid; 0 in a slave or when all entries are taken; -1 when the launch failed
/// or the command text has 128 characters or more (it would not fit an entry).
int32_t LaunchAdditionalProcess(const char* command);

}  // namespace varnix

#endif
