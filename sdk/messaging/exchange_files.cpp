#include "messaging/exchange_files.h"

#include <errno.h>
#include <fcntl.h>

#include "base/format.h"
#include "base/host_root.h"
#include "base/os.h"
#include "messaging/endpoint.h"
#include "messaging/text_helpers.h"

namespace varnix {
namespace {

const char* const KKindFormats[] = {"%s.%s.%u.%u.message", "%s.%s.%u.%u.finished", "%s.%s.%u.%u.withdrawn"};
const int32_t KLongestName = 255;
const mode_t KExchangeFileMode = 0644;
const int32_t KInlineWindow = 1024;

// A new file at path, created by this process: never a link's target, never
// a file that stood there before (that one is removed first).
int CreateExclusively(const char* path) {
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = os::Open(path, flags, KExchangeFileMode);
  if (fd < 0 && errno == EEXIST && os::Unlink(path) == 0) fd = os::Open(path, flags, KExchangeFileMode);
  return fd;
}

bool WriteAll(int fd, const char* bytes, int32_t length) {
  while (length > 0) {
    ssize_t written = os::Write(fd, bytes, static_cast<size_t>(length));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    length -= static_cast<int32_t>(written);
  }
  return true;
}

// Reads up to size bytes; the count read, or -1 on a read error.
int32_t ReadUpTo(int fd, char* buffer, int32_t size) {
  int32_t got = 0;
  while (got < size) {
    ssize_t n = os::Read(fd, buffer + got, static_cast<size_t>(size - got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<int32_t>(n);
  }
  return got;
}

}  // namespace

int32_t CExchangePath::SetDirectory() {
  CInlineString<KPathSize> directory;
  LocationPath(directory, ELocationRun);
  nameOffset = directory.Length();
  for (int32_t i = 0; i < nameOffset; ++i) path[i] = directory.Data()[i];
  path[nameOffset] = 0;
  return KPathSize - nameOffset;
}

bool CExchangePath::Set(TExchangeKind kind, const char* sender, const char* receiver, int32_t processId,
                        uint32_t messageId) {
  int32_t room = SetDirectory();
  int32_t length = FormatBuffer(path + nameOffset, room, KKindFormats[kind], sender, receiver,
                                static_cast<uint32_t>(processId), messageId);
  return length <= KLongestName && length < room - 1;
}

bool CExchangePath::SetName(const char* name) {
  int32_t room = SetDirectory();
  int32_t length = TextLength(name);
  if (length > KLongestName || length >= room) return false;
  TextCopy(path + nameOffset, name);
  return true;
}

int32_t ExchangeNamesFit(const char* localName, const char* peerName) {
  // The longest kind, and the widest numbers; either name may be the sender.
  CExchangePath longest;
  return longest.Set(EKindWithdrawn, localName, peerName, -1, 4294967295u) &&
                 longest.Set(EKindWithdrawn, peerName, localName, -1, 4294967295u)
             ? 1
             : 0;
}

int32_t WriteExchangeFile(const char* path, const void* bytes, int32_t length, TWriteRule rule) {
  int fd = CreateExclusively(path);
  if (fd < 0) return -1;
  bool whole = WriteAll(fd, static_cast<const char*>(bytes), length);
  whole = os::Fsync(fd) == 0 && whole;
  whole = os::Close(fd) == 0 && whole;
  if (whole || rule == EExistenceCounts) return 0;
  os::Unlink(path);
  return -1;
}

// One system call where opening and closing took three; the test comes once
// or twice with every call. Whether the file can be read is left to the
// reading of the message, which is what counts.
int32_t ExchangeFileReady(const char* path) { return ExchangeFileIsRegular(path); }

int32_t ExchangeFileExists(const char* path) {
  struct stat info;
  return os::Lstat(path, &info) == 0 ? 1 : 0;
}

int32_t ExchangeFileIsRegular(const char* path) {
  struct stat info;
  return os::Lstat(path, &info) == 0 && S_ISREG(info.st_mode) ? 1 : 0;
}

void RemoveExchangeMessage(const char* sender, const char* receiver, int32_t processId, uint32_t messageId) {
  CExchangePath file;
  if (file.Set(EKindFinished, sender, receiver, processId, messageId)) os::Unlink(file.Text());
  if (file.Set(EKindMessage, sender, receiver, processId, messageId)) os::Unlink(file.Text());
}

int32_t LoadExchangeMessage(const char* path, MArguments* list) {
  int fd = os::Open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Messages up to 1023 bytes are read into the inline buffer at once (a
  // FIFO or a directory gives no field); only one that fills it asks for the
  // file's size, one system call fewer for nearly every message. A larger one gets a buffer of its own size, unless
  // memory is short: then it is read as far as the inline buffer holds.
  char* buffer = list->Buffer();
  int32_t got = ReadUpTo(fd, buffer, KInlineWindow - 1);
  if (got == KInlineWindow - 1) {
    struct stat info;
    if (os::Fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size >= KMaxMessageBytes) {
      os::Close(fd);
      list->Reset();
      return -1;
    }
    // Asking for the buffer empties the list: the message is read again.
    int32_t size = static_cast<int32_t>(info.st_size);
    int32_t window = size + 1 >= KInlineWindow && list->Reserve(size + 1) != 0 ? size + 1 : KInlineWindow;
    buffer = list->Buffer();
    got = os::Lseek(fd, 0, SEEK_SET) == 0 ? ReadUpTo(fd, buffer, window - 1) : -1;
  }
  os::Close(fd);
  if (got < 0) got = 0;  // a read error, or a directory: no field
  buffer[got] = 0;
  // Only the first line counts.
  for (int32_t i = 0; i < got; ++i) {
    if (buffer[i] == '\n') {
      buffer[i + 1] = 0;
      break;
    }
  }
  list->Split();
  return 0;
}

}  // namespace varnix
