#include <errno.h>
#include <fcntl.h>

#include "base/format.h"
#include "base/os.h"
#include "messaging/endpoint.h"
#include "messaging/exchange_files.h"
#include "messaging/text_helpers.h"

// What ended processes left in the run-time directory, and the lock that
// tells a running instance of an application from an ended one. A process is told
// ended when no process of its id exists (kill with signal 0 says ESRCH).
// A process whose id has since been given to another is taken for running
// until that one ends too; the files wait for the next look.

namespace varnix {
namespace {

const char* const KKinds[] = {"message", "finished", "withdrawn"};

// One file name of the exchange, cut in place into its fields.
struct TExchangeName {
  char text[256];
  const char* sender;
  const char* receiver;
  int32_t processId;
  uint32_t messageId;
  TExchangeKind kind;
};

char* CutAtDot(char* text) {
  for (; *text != 0; ++text)
    if (*text == '.') {
      *text = 0;
      return text + 1;
    }
  return nullptr;
}

// Digits as "%u" writes them: no sign, no leading zero.
bool ParseNumber(const char* text, uint32_t* value) {
  uint64_t number = 0;
  if (text[0] == 0 || (text[0] == '0' && text[1] != 0)) return false;
  for (; *text != 0; ++text) {
    if (*text < '0' || *text > '9') return false;
    number = number * 10 + static_cast<uint32_t>(*text - '0');
    if (number > 4294967295u) return false;
  }
  *value = static_cast<uint32_t>(number);
  return true;
}

bool Parse(const char* name, TExchangeName* out) {
  if (TextLength(name) >= static_cast<int32_t>(sizeof out->text)) return false;
  TextCopy(out->text, name);
  char* receiver = CutAtDot(out->text);
  char* process = receiver != nullptr ? CutAtDot(receiver) : nullptr;
  char* message = process != nullptr ? CutAtDot(process) : nullptr;
  char* kind = message != nullptr ? CutAtDot(message) : nullptr;
  uint32_t processId;
  if (kind == nullptr || !ParseNumber(process, &processId) || !ParseNumber(message, &out->messageId)) return false;
  out->sender = out->text;
  out->receiver = receiver;
  out->processId = static_cast<int32_t>(processId);
  for (int32_t i = 0; i < 3; ++i)
    if (TextCompare(kind, KKinds[i]) == 0) {
      out->kind = static_cast<TExchangeKind>(i);
      return true;
    }
  return false;
}

bool ProcessEnded(int32_t processId) {
  // 0 and negative numbers name groups of processes, never one that ended.
  return processId > 0 && os::Kill(processId, 0) != 0 && errno == ESRCH;
}

void Remove(const TExchangeName& file) {
  if (file.kind != EKindWithdrawn) {
    RemoveExchangeMessage(file.sender, file.receiver, file.processId, file.messageId);
    return;
  }
  CExchangePath note;
  if (note.Set(EKindWithdrawn, file.sender, file.receiver, file.processId, file.messageId)) os::Unlink(note.Text());
}

}  // namespace

bool RemoveWhatEndedProcessesLeft(const char* localName, const char* peerName, int32_t ownProcess) {
  CExchangePath directory;
  directory.SetName("");
  DIR* listing = os::Opendir(directory.Text());
  if (listing == nullptr) return false;
  bool notes = false;
  for (struct dirent* entry = os::Readdir(listing); entry != nullptr; entry = os::Readdir(listing)) {
    TExchangeName file;
    if (!Parse(entry->d_name, &file)) continue;
    bool fromLocal = TextCompare(file.sender, localName) == 0;
    if (!fromLocal && TextCompare(file.receiver, localName) != 0) continue;
    if (file.processId == ownProcess) {
      const char* other = fromLocal ? file.receiver : file.sender;
      if (TextCompare(other, peerName) != 0) continue;
      if (file.kind == EKindWithdrawn) notes = true;
      else Remove(file);
    } else if (ProcessEnded(file.processId)) {
      Remove(file);
    }
  }
  os::Closedir(listing);
  return notes;
}

void RemoveIfAnswerToEndedProcess(const char* name, const char* localName, int32_t ownProcess) {
  TExchangeName file;
  if (!TextEndsWith(name, ".finished") || !Parse(name, &file) || file.processId == ownProcess ||
      TextCompare(file.receiver, localName) != 0 || !ProcessEnded(file.processId))
    return;
  Remove(file);
}

namespace {

// A name whose lock file lies in the run-time directory itself: no "/" (a
// directory below, or an absolute path) and no ".." (the directory above).
bool LockNameStaysInDirectory(const char* name) {
  if (name == nullptr || name[0] == 0) return false;
  for (const char* c = name; *c != 0; ++c)
    if (*c == '/' || (c[0] == '.' && c[1] == '.')) return false;
  return true;
}

}  // namespace

int HoldOnlyInstance(const char* name) {
  char fileName[CVarnixFileLayer::KNameSize];
  CExchangePath lock;
  if (!LockNameStaysInDirectory(name) ||
      FormatBuffer(fileName, sizeof fileName, "%s.instance.lock", name) >= static_cast<int32_t>(sizeof fileName) - 1 ||
      !lock.SetName(fileName))
    return -2;
  int fd = os::Open(lock.Text(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return -2;
  if (os::Flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
  int held = errno == EWOULDBLOCK ? -1 : -2;
  os::Close(fd);
  return held;
}

}  // namespace varnix
