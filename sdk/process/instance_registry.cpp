#include "process/instance_registry.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "base/diagnostics.h"
#include "base/dyn_string.h"
#include "base/host_root.h"
#include "base/os.h"
#include "process/launcher_client.h"

namespace varnix {
namespace {

// The registry of this process. Zero-initialised, so it starts not open;
// fd is meaningful only while open.
struct TRegistry {
  bool open;
  int fd;                // the shared file; -1 when no value is shared
  TProcessEntry* table;  // master only; null in a slave
};

TRegistry gRegistry;

const size_t KSharedSize = sizeof(int32_t);

// Owner and group write the UI process id (every process of the runtime
// sets it, and they run as one user or share a group); others may read it
// but never forge it, whatever the umask.
const mode_t KFileMode = 0664;

// Anything may stand at a name in the run-time directory: a link is not
// followed, a FIFO or a device does not make open wait or take a terminal,
// and the descriptor does not leak into programs this process starts.
const int KSafeOpen = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

void Line(const char* text) { Diagnostic("%s", text); }

[[noreturn]] void FailOpen() {
  Line("Error: cannot open uipid file.");
  exit(1);
}

enum TCreateResult { ECreateFailed, ECreated, EAlreadyThere };

// The temporary name, made exclusively: whatever stands there already (left
// by an earlier process of the same id, or planted) is removed, never
// opened or written through.
int CreateTemporary(const char* temp) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = os::Open(temp, O_WRONLY | O_CREAT | O_EXCL | KSafeOpen, KFileMode);
    if (fd >= 0 || errno != EEXIST || os::Unlink(temp) != 0) return fd;
  }
  return -1;
}

// Creates the complete file (4 zero bytes) under a name of this process's own
// beside it, then links it into place. link fails when the name exists, so of
// the processes that find the file missing exactly one creates it, and no
// process ever sees it shorter than 4 bytes.
TCreateResult CreateByLink(const char* path) {
  CPathString temp;
  int length = temp.Format("%s.%d.new", path, static_cast<int>(os::Getpid()));
  if (length >= temp.Capacity() - 1) return ECreateFailed;  // the name would be cut
  int fd = CreateTemporary(temp.Text());
  if (fd < 0) return ECreateFailed;
  int32_t zero = 0;
  bool written = os::Write(fd, &zero, KSharedSize) == static_cast<ssize_t>(KSharedSize);
  bool closed = os::Close(fd) == 0;
  TCreateResult result = ECreateFailed;
  if (written && closed) {
    if (os::Link(temp.Text(), path) == 0)
      result = ECreated;
    else if (errno == EEXIST)
      result = EAlreadyThere;
  }
  os::Unlink(temp.Text());
  return result;
}

// The shared file for reading and writing, or -1 when it is no regular file
// (a link, a FIFO, a directory, a socket, a device): then no value is shared,
// and the process goes on. Ends the process when the file cannot be opened.
int OpenShared(const char* path) {
  int fd = os::Open(path, O_RDWR | KSafeOpen, 0);
  struct stat info;
  if (fd < 0) {
    if (os::Lstat(path, &info) != 0 || S_ISREG(info.st_mode)) FailOpen();
  } else {
    if (os::Fstat(fd, &info) != 0) {
      os::Close(fd);
      FailOpen();
    }
    if (S_ISREG(info.st_mode)) {
      // Grown with zeros when someone made it shorter: a process that maps
      // it would die reading beyond its end.
      if (info.st_size < static_cast<off_t>(KSharedSize)) os::Ftruncate(fd, KSharedSize);
      return fd;
    }
    os::Close(fd);
  }
  Diagnostic("OpenUiPidFile: %s is not a regular file; the UI process id is not shared", path);
  return -1;
}

TProcessEntry* NewTable() {
  size_t size = KMaxAdditionalProcesses * sizeof(TProcessEntry);
  void* table = os::Malloc(size);
  if (table != nullptr) memset(table, 0, size);
  return static_cast<TProcessEntry*>(table);
}

}  // namespace

void OpenUiPidFile(int forceMaster) {
  if (gRegistry.open) return;
  CPathString path;
  LocationPath(path, ELocationUiPidFile);

  bool master;
  TCreateResult created;
  if (forceMaster != 0) {
    master = true;
    Line("Opening in MASTER mode");
    created = CreateByLink(path.Text());
    if (created == ECreateFailed) FailOpen();
  } else {
    // Whatever stands at the name, even a dangling link, makes this a slave.
    struct stat info;
    created = os::Lstat(path.Text(), &info) == 0 ? EAlreadyThere : CreateByLink(path.Text());
    if (created == ECreateFailed) {  // the file is missing and cannot be made
      Line("Opening in MASTER mode");
      FailOpen();
    }
    master = created == ECreated;
    Line(master ? "Opening in MASTER mode" : "Opening in SLAVE mode");
  }
  if (master) gRegistry.table = NewTable();

  gRegistry.fd = OpenShared(path.Text());
  gRegistry.open = true;
  // A forced master over an existing file puts the value back to 0 in
  // place, so processes that have it open keep sharing it with this one.
  if (forceMaster != 0 && created == EAlreadyThere) SetUiPid(0);
}

// The value is read and written with one pread or pwrite at offset 0 rather
// than through a mapping: a mapped file that someone shrinks kills the
// process at its next access (SIGBUS). Processes that map the file still see
// the same bytes. Bytes missing at the end of a shrunk file read as zeros,
// as when the file is grown, and the next SetUiPid makes it whole again.
int32_t GetUiPid() {
  if (!gRegistry.open) OpenUiPidFile(0);
  if (gRegistry.fd < 0) return 0;
  unsigned char bytes[KSharedSize] = {};
  if (os::Pread(gRegistry.fd, bytes, KSharedSize, 0) < 0) return 0;
  int32_t pid;
  memcpy(&pid, bytes, KSharedSize);
  return pid;
}

int32_t SetUiPid(int32_t pid) {
  if (gRegistry.open && gRegistry.fd >= 0) os::Pwrite(gRegistry.fd, &pid, KSharedSize, 0);
  return pid;
}

int32_t ReleaseUiPid() {
  if (GetUiPid() == static_cast<int32_t>(os::Getpid())) SetUiPid(0);
  return 0;
}

void CloseUiPidFile() {
  if (!gRegistry.open) return;
  if (gRegistry.fd >= 0) os::Close(gRegistry.fd);
  os::Free(gRegistry.table);
  memset(&gRegistry, 0, sizeof gRegistry);
}

void ReapZombieProcesses() {
  TProcessEntry* table = gRegistry.table;
  if (table == nullptr) return;
  for (int i = 0; i < KMaxAdditionalProcesses; ++i) {
    TProcessEntry& entry = table[i];
    if (entry.pid == 0) continue;
    int32_t ended = 0, status = 0;
    WaitForProcess(entry.pid, &ended, &status);
    if (ended != entry.pid) continue;
    Diagnostic("Found zombie process [%s] with id %d", entry.name, entry.pid);
    if (GetUiPid() == entry.pid) SetUiPid(0);
    memset(&entry, 0, sizeof entry);
  }
}

int32_t LaunchAdditionalProcess(const char* command) {
  TProcessEntry* table = gRegistry.table;
  if (table == nullptr) return 0;
  // A command that does not fit an entry could never be found again, so it
  // is refused rather than recorded cut.
  if (command == nullptr || strnlen(command, sizeof table->name) >= sizeof table->name) {
    Line("Launching additional process failed!");
    return -1;
  }
  ReapZombieProcesses();
  for (int i = 0; i < KMaxAdditionalProcesses; ++i)
    if (strcmp(table[i].name, command) == 0) return table[i].pid;

  TProcessEntry* slot = nullptr;
  for (int i = 0; i < KMaxAdditionalProcesses && slot == nullptr; ++i)
    if (table[i].pid == 0) slot = &table[i];
  if (slot == nullptr) {
    Diagnostic("Maximum (%d) processes are running!", KMaxAdditionalProcesses);
    return 0;
  }

  int32_t pid = LaunchProcess(command);
  Diagnostic("child_pid is %d", pid);
  if (pid > 0) {
    strcpy(slot->name, command);
    slot->pid = pid;
    return pid;
  }
  Line("Launching additional process failed!");
  return pid;
}

}  // namespace varnix
