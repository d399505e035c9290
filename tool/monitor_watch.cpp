#include "monitor_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "base/host_root.h"
#include "messaging/exchange_files.h"
#include "messaging/run_directory_watch.h"

namespace varnix {
namespace monitor {
namespace {

// What is known of files is looked over (and that of files gone dropped)
// once it holds more than this, and then each time it has doubled.
const size_t KForgetAbove = 4096;

volatile sig_atomic_t gStop = 0;
void OnStopSignal(int) { gStop = 1; }

int OpenForReading(const std::string& path) { return open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW); }

std::string Identity(const struct stat& info) {
  return std::to_string(info.st_ino) + ":" + std::to_string(info.st_size) + ":" + std::to_string(info.st_mtim.tv_sec) +
         "." + std::to_string(info.st_mtim.tv_nsec);
}

}  // namespace

CMonitor::CMonitor(const TOptions& options, FILE* out)
    : printer_(options, out),
      pairing_([this](const TExchange& exchange) { printer_.Print(exchange); }),
      held_(KMostHeld),
      forgetAbove_(KForgetAbove) {
  CPathString path;
  directory_ = LocationPath(path, ELocationRun);
}

bool CMonitor::ReadWhole(const std::string& name) const {
  auto seen = seen_.find(name);
  return seen != seen_.end() && seen->second.whole;
}

// Whether the file is as it was when last read (nothing new to read).
bool CMonitor::Unchanged(const std::string& name) const {
  auto seen = seen_.find(name);
  struct stat info;
  return seen != seen_.end() && lstat((directory_ + name).c_str(), &info) == 0 && Identity(info) == seen->second.identity;
}

void CMonitor::Remember(const std::string& name, const std::string& identity, bool whole) {
  if (seen_.size() > forgetAbove_) Forget();
  seen_[name] = TSeen{identity, whole};
}

// Drops what it knows of files that are gone.
void CMonitor::Forget() {
  for (auto entry = seen_.begin(); entry != seen_.end();) {
    struct stat info;
    if (lstat((directory_ + entry->first).c_str(), &info) != 0)
      entry = seen_.erase(entry);
    else
      ++entry;
  }
  forgetAbove_ = std::max(KForgetAbove, 2 * seen_.size());
}

void CMonitor::CloseHeld(const std::string& name) {
  if (int* fd = held_.Find(name)) close(*fd);
  held_.Erase(name);
}

// Reads a message file, at most KMaxMessageBytes of it. Complete when it
// holds the zero byte that ends every message (the writer closes it only
// after that) and was not read whole before, or when it is too large to be
// read at all. False when it is gone already.
bool CMonitor::ReadMessage(const std::string& name, TMessage* message, bool* complete) {
  int* heldFd = held_.Find(name);
  int fd = heldFd != nullptr ? *heldFd : OpenForReading(directory_ + name);
  if (fd < 0) return false;
  *complete = false;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    if (heldFd != nullptr) CloseHeld(name);
    else close(fd);
    return true;
  }
  std::string text;
  uint64_t tooLarge = info.st_size >= KMaxMessageBytes ? static_cast<uint64_t>(info.st_size) : 0;
  char buffer[4096];
  ssize_t n = 1;
  while (tooLarge == 0 && n > 0 && text.size() < static_cast<size_t>(KMaxMessageBytes)) {
    n = pread(fd, buffer, std::min(sizeof buffer, KMaxMessageBytes - text.size()), static_cast<off_t>(text.size()));
    if (n > 0) text.append(buffer, static_cast<size_t>(n));
  }
  // What identifies the file is taken after the read: taken before, it could
  // be that of a file still empty whose whole text the read then got.
  bool identified = fstat(fd, &info) == 0;
  if (identified && tooLarge == 0 && info.st_size >= KMaxMessageBytes) tooLarge = static_cast<uint64_t>(info.st_size);
  bool whole = identified && (tooLarge != 0 || text.find('\0') != std::string::npos);
  if (heldFd == nullptr) close(fd);
  else if (whole) CloseHeld(name);
  if (!identified) return true;
  std::string identity = Identity(info);
  *complete = whole && !(ReadWhole(name) && seen_[name].identity == identity);  // else read already
  Remember(name, identity, whole);
  message->tooLarge = tooLarge;
  if (tooLarge == 0) message->fields = SplitFields(text);
  return true;
}

// A message file is opened as soon as it appears, before it is written: its
// reader may take and remove it a few microseconds after its marker comes.
void CMonitor::Hold(const std::string& name) {
  if (held_.Contains(name) || ReadWhole(name)) return;
  if (held_.Full()) LetGoOldestHeld();
  int fd = OpenForReading(directory_ + name);
  if (fd >= 0) held_.Put(name, fd);
}

// Unfinished messages beyond the bound: the oldest is let go, and counted
// when it is still there (one whose writer removed it loses nothing).
void CMonitor::LetGoOldestHeld() {
  std::string name;
  int fd;
  if (!held_.TakeOldest(&name, &fd)) return;
  close(fd);
  struct stat info;
  if (lstat((directory_ + name).c_str(), &info) == 0) ++letGo_;
}

void CMonitor::Take(const std::string& name) {
  TFileName file;
  if (!ParseFileName(name, &file)) return;
  if (!file.marker) Hold(name);
  std::string messageName = MessageName(file);
  if (file.marker && ReadWhole(messageName)) return;  // its message was read when written
  TMessage message;
  bool complete = false;
  if (!ReadMessage(messageName, &message, &complete)) {
    // Taken by its reader before this monitor came to it: only the marker
    // says it was there.
    if (file.marker) pairing_.Missed(file);
    return;
  }
  if (complete) {
    pairing_.Take(file, message);
  } else if (file.marker && held_.Contains(messageName)) {
    // Its marker is there, so the message is as whole as it will ever be;
    // one without its end that is gone from the directory is lost.
    struct stat info;
    if (lstat((directory_ + messageName).c_str(), &info) != 0) {
      CloseHeld(messageName);
      pairing_.Missed(file);
    }
  }
}

// A look at the whole directory, when reports may have been lost: at the
// start, after the kernel's queue overflowed, and on every tick without a
// kernel watch. A file unchanged since it was last read is not read again.
void CMonitor::Rescan() {
  DIR* directory = opendir(directory_.c_str());
  if (directory == nullptr) return;
  std::set<std::string> present;
  while (struct dirent* entry = readdir(directory)) present.insert(entry->d_name);
  closedir(directory);
  // Requests before answers, so that an answer finds its request.
  std::vector<std::pair<TFileName, TMessage>> later;
  for (const std::string& name : present) {
    TFileName file;
    if (!ParseFileName(name, &file) || file.marker || Unchanged(name)) continue;
    TMessage message;
    bool complete = false;
    if (!ReadMessage(name, &message, &complete) || !complete) continue;
    if (ReadsAsReply(message) || message.tooLarge != 0)
      later.emplace_back(file, message);
    else
      pairing_.Take(file, message);
  }
  for (const auto& message : later) pairing_.Take(message.first, message.second);
  pairing_.NoticeGone(present);
  for (auto entry = seen_.begin(); entry != seen_.end();)  // forget files that are gone
    entry = present.count(entry->first) != 0 ? std::next(entry) : seen_.erase(entry);
}

void CMonitor::PrintSummary() const {
  fprintf(stderr,
          "varnix-monitor: stopped; %lu exchanges printed, %lu requests without a reply, %lu requests gone with "
          "their reply not seen, %lu message files missed (taken by their reader before they could be read), %lu "
          "messages too large to read, %lu open requests forgotten (over %zu at once), %lu unfinished messages let "
          "go (over %zu at once)\n",
          printer_.Printed(), pairing_.Unanswered(), pairing_.RepliesNotSeen(), pairing_.MissedFiles(),
          pairing_.TooLarge(), pairing_.Forgotten(), CExchangePairing::KMostOpen, letGo_, KMostHeld);
}

int CMonitor::Run() {
  CRunDirectoryWatch watch;
  int32_t opened = watch.Open(CRunDirectoryWatch::EAppeared | CRunDirectoryWatch::EWritten);
  struct stat info;
  if (stat(directory_.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    fprintf(stderr, "varnix-monitor: %s is not a directory\n", directory_.c_str());
    return 1;
  }
  // What is there already is read before the line that says the monitor
  // watches: files written after it are taken in the order they come, so a
  // reply is never read before its request.
  Rescan();
  fprintf(stderr, "varnix-monitor: watching %s (%s)\n", directory_.c_str(),
          opened == 1 ? "kernel directory watch" : "every 100 ms");
  fflush(stderr);

  // Stop signals are let through only while waiting, so none is missed.
  sigset_t stopSignals, waitMask;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
  sigdelset(&waitMask, SIGINT);
  sigdelset(&waitMask, SIGTERM);
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = OnStopSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  while (!gStop) {
    while (const char* name = watch.NextName()) Take(name);
    if (watch.TakeMissed()) Rescan();
    struct pollfd entry = {watch.Descriptor(), POLLIN, 0};
    struct timespec tick = {0, KFallbackIntervalMs * 1000000L};
    int ready = ppoll(entry.fd >= 0 ? &entry : nullptr, entry.fd >= 0 ? 1 : 0, entry.fd >= 0 ? nullptr : &tick,
                      &waitMask);
    if (ready == 0 && entry.fd < 0) Rescan();
  }
  while (const char* name = watch.NextName()) Take(name);
  if (!watch.Watching() || watch.TakeMissed()) Rescan();  // a last look where reports may have been lost
  std::string name;
  int fd;
  while (held_.TakeOldest(&name, &fd)) close(fd);
  pairing_.Finish();
  PrintSummary();
  return 0;
}

}  // namespace monitor
}  // namespace varnix
