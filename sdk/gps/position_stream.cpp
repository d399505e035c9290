#include "gps/position_stream.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/un.h>

#include "base/format.h"
#include "base/host_root.h"
#include "base/os.h"
#include "gps/position_ring.h"

namespace varnix {
namespace {

inline uint32_t Load(const uint32_t* word) { return __atomic_load_n(word, __ATOMIC_ACQUIRE); }

// Takes record `next` (or the oldest the ring still holds when the stream
// has fallen further behind) from a ring of `count` slots of `size` bytes,
// each a sequence word, one more word (extra) and the payload. Copies
// payloadSize bytes of payload to out. Returns 1 and moves next past the
// record, with *skipped the records lost before it; 0 when none is whole.
int TakeRecord(const uint8_t* slots, uint32_t size, uint32_t count, uint32_t head, uint32_t* next, void* out,
               uint32_t payloadSize, uint32_t* extra, uint32_t* skipped) {
  uint32_t first = *next;
  for (uint32_t round = 0; round <= count; ++round) {
    int32_t waiting = static_cast<int32_t>(head - *next);
    if (waiting <= 0) return 0;
    if (static_cast<uint32_t>(waiting) > count) *next = head - count;
    const uint8_t* slot = slots + (*next % count) * size;
    const uint32_t* sequence = reinterpret_cast<const uint32_t*>(slot);
    uint32_t whole = *next * 2 + 2;
    uint32_t before = Load(sequence);
    if (static_cast<int32_t>(before - whole) < 0) return 0;  // still being written
    if (before == whole) {
      *extra = Load(sequence + 1);
      memcpy(out, slot + 8, payloadSize);
      __atomic_thread_fence(__ATOMIC_ACQUIRE);
      if (Load(sequence) == whole) {
        *skipped = *next - first;
        ++*next;
        return 1;
      }
    }
    ++*next;  // overwritten by a later record while this stream was behind
  }
  return 0;
}

const TPositionRing* Ring(const void* ring) { return static_cast<const TPositionRing*>(ring); }

}  // namespace

CPositionStream::CPositionStream()
    : iEpoll(-1), iSocket(-1), iWatch(-1), iWatchId(-1), iRetry(-1), iFlags(0), iRing(nullptr), iFixNext(0),
      iSentenceNext(0), iLastCounted(0), iState(EPositionNoService), iStateNews(0), iCounted(0) {}

CPositionStream::~CPositionStream() { Close(); }

int CPositionStream::Open(unsigned flags) {
  if (iEpoll >= 0) return -1;
  iEpoll = os::EpollCreate1(EPOLL_CLOEXEC);
  iWatch = os::InotifyInit1(IN_NONBLOCK | IN_CLOEXEC);
  if (iEpoll < 0 || iWatch < 0) {
    Close();
    return -1;
  }
  iFlags = flags;
  iState = EPositionNoService;
  iStateNews = 0;
  Connect();
  return 0;
}

void CPositionStream::Close() {
  Disconnect();
  if (iRetry >= 0) os::Close(iRetry);
  if (iWatch >= 0) os::Close(iWatch);
  if (iEpoll >= 0) os::Close(iEpoll);
  iRetry = iWatch = iEpoll = -1;
  iWatchId = -1;
}

void CPositionStream::Watch(int on) {
  if (on == (iWatchId >= 0)) return;
  struct epoll_event event = {EPOLLIN, {nullptr}};
  if (on) {
    // The service renames its socket into place: the files that the message
    // exchange makes there wake no stream.
    CPathString run;
    iWatchId = os::InotifyAddWatch(iWatch, LocationPath(run, ELocationRun), IN_MOVED_TO);
    os::EpollCtl(iEpoll, EPOLL_CTL_ADD, iWatch, &event);
  } else {
    os::InotifyRmWatch(iWatch, iWatchId);
    os::EpollCtl(iEpoll, EPOLL_CTL_DEL, iWatch, &event);
    iWatchId = -1;
  }
}

// A listener whose queue is full (a service that is slow to accept, or a
// neighbour that took the name and never accepts) is tried again 200 ms
// later: the connection is made without waiting for it.
void CPositionStream::RetryLater() {
  if (iRetry < 0) {
    iRetry = os::TimerfdCreate(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    struct epoll_event event = {EPOLLIN, {nullptr}};
    if (iRetry >= 0) os::EpollCtl(iEpoll, EPOLL_CTL_ADD, iRetry, &event);
  }
  struct itimerspec later = {{0, 0}, {0, 200000000}};
  if (iRetry >= 0) os::TimerfdSettime(iRetry, 0, &later, nullptr);
}

int PositionSocketAddress(const char* name, struct sockaddr_un* address, int* directory) {
  memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  const int room = static_cast<int>(sizeof address->sun_path);
  CPathString run;
  LocationPath(run, ELocationRun);
  *directory = -1;
  if (FormatBuffer(address->sun_path, room, "%s%s", run.Text(), name) < room - 1) return 1;
  *directory = os::Open(run.Text(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
  return *directory >= 0 && FormatBuffer(address->sun_path, room, "/proc/self/fd/%d/%s", *directory, name) < room - 1;
}

int PositionSocketAnswers(const char* name) {
  struct sockaddr_un address;
  int directory;
  int fits = PositionSocketAddress(name, &address, &directory);
  int fd = fits ? os::Socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0) : -1;
  // A full queue is a listener too, only busy; the connection is never
  // waited for.
  int answers = fd >= 0 && (os::Connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) == 0 ||
                            errno == EAGAIN);
  if (fd >= 0) os::Close(fd);
  if (directory >= 0) os::Close(directory);
  return answers;
}

void CPositionStream::Connect(int retried) {
  struct sockaddr_un address;
  int directory;
  int fits = PositionSocketAddress(KPositionSocketName, &address, &directory);
  int fd = os::Socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  char wanted = (iFlags & EPositionWithSentences) ? KPositionSentencesByte : KPositionFixesByte;
  struct epoll_event event = {EPOLLIN, {nullptr}};
  int connected = fd >= 0 && fits && os::Connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) == 0;
  int queueFull = !connected && fd >= 0 && fits && errno == EAGAIN;
  if (directory >= 0) os::Close(directory);
  if (connected && os::Send(fd, &wanted, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1 &&
      os::EpollCtl(iEpoll, EPOLL_CTL_ADD, fd, &event) == 0) {
    iSocket = fd;
    Watch(0);
    if (iRetry >= 0) os::Close(iRetry);  // leaves the epoll set with it
    iRetry = -1;
    return;  // the ring comes as the service's first byte
  }
  if (fd >= 0) os::Close(fd);
  if (queueFull) RetryLater();
  // The watch goes on before one more attempt: a service that came in
  // between is found by that attempt, one that comes later by the watch.
  if (iWatchId < 0 && !retried) {
    Watch(1);
    Connect(1);
  }
}

void CPositionStream::Disconnect() {
  if (iRing) os::Munmap(const_cast<void*>(iRing), sizeof(TPositionRing));
  if (iSocket >= 0) os::Close(iSocket);  // leaves the epoll set with it
  iRing = nullptr;
  iSocket = -1;
  SetState(EPositionNoService);
}

// The service's first byte carries the ring's descriptor. The ring is taken
// only as the service makes it: a memory file of the ring's size that
// cannot shrink, with the layout this stream knows.
void CPositionStream::TakeRing() {
  char byte = 0;
  struct iovec part = {&byte, 1};
  union {
    struct cmsghdr header;
    char space[CMSG_SPACE(sizeof(int))];
  } control;
  struct msghdr message;
  memset(&message, 0, sizeof message);
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control.space;
  message.msg_controllen = sizeof control.space;
  ssize_t n = os::Recvmsg(iSocket, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  int fd = -1;
  struct cmsghdr* header = CMSG_FIRSTHDR(&message);
  if (n == 1 && header && header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS &&
      header->cmsg_len == CMSG_LEN(sizeof(int)))
    memcpy(&fd, CMSG_DATA(header), sizeof fd);
  struct stat info;
  const size_t size = sizeof(TPositionRing);
  void* ring = MAP_FAILED;
  int seals = fd >= 0 ? os::Fcntl(fd, F_GET_SEALS, 0) : -1;  // -1 for a file that has none
  if (seals >= 0 && (seals & F_SEAL_SHRINK) && byte == KPositionRingByte && os::Fstat(fd, &info) == 0 &&
      S_ISREG(info.st_mode) && info.st_size == static_cast<off_t>(size))
    ring = os::Mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (fd >= 0) os::Close(fd);
  const TPositionRingHeader* top = static_cast<const TPositionRingHeader*>(ring);
  if (ring == MAP_FAILED || top->magic != KPositionRingMagic || top->layout != KPositionRingLayout) {
    if (ring != MAP_FAILED) os::Munmap(ring, size);
    Disconnect();  // not a service of this layout: wait for the next one
    Watch(1);
    return;
  }
  iRing = ring;
  // The latest fix first, so that a new stream has a position at once.
  uint32_t fixes = Load(&top->fixHead);
  iFixNext = fixes ? fixes - 1 : 0;
  iCounted = 0;
  iSentenceNext = Load(&top->sentenceHead);
}

void CPositionStream::SetState(int state) {
  if (state != iState) iStateNews = 1;
  iState = static_cast<uint8_t>(state);
}

// Takes in what woke the descriptor: the service's wake-ups (read away only
// once the stream has taken every record, so the descriptor stays readable
// while one waits), its first byte, its end, or the directory watch.
void CPositionStream::Pump() {
  if (iEpoll < 0) return;
  if (iSocket < 0) {
    char events[512];
    while (os::Read(iWatch, events, sizeof events) > 0) {
    }
    if (iRetry >= 0) os::Read(iRetry, events, sizeof(uint64_t));
    Connect();
  }
  if (iSocket >= 0 && !iRing) TakeRing();
  if (!iRing) return;
  if (Pending() & 1) return;
  for (int round = 0; round < 16; ++round) {
    char wakes[64];
    struct iovec part = {wakes, sizeof wakes};
    struct msghdr message;
    memset(&message, 0, sizeof message);
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    ssize_t n = os::Recvmsg(iSocket, &message, MSG_DONTWAIT);
    if (n == static_cast<ssize_t>(sizeof wakes)) continue;
    if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR))) break;
    Disconnect();  // the service has gone
    Connect();
    return;
  }
  uint32_t state = Load(&Ring(iRing)->header.state);
  SetState(state <= EPositionHasFix ? static_cast<int>(state) : EPositionNoFeed);
}

// Bit 0: a record this stream takes waits; bit 1: the state changed.
int CPositionStream::Pending() const {
  if (!iRing) return iStateNews << 1;
  const TPositionRingHeader& top = Ring(iRing)->header;
  int waiting = static_cast<int32_t>(Load(&top.fixHead) - iFixNext) > 0;
  if (iFlags & EPositionWithSentences) waiting |= static_cast<int32_t>(Load(&top.sentenceHead) - iSentenceNext) > 0;
  return waiting | iStateNews << 1;
}

int CPositionStream::Read(TNmeaFix* fix, uint32_t* missed) {
  for (int round = 0; round < 2; ++round) {
    if (iRing) {
      const TPositionRing* ring = Ring(iRing);
      uint32_t counted = 0;
      if (TakeRecord(reinterpret_cast<const uint8_t*>(ring->fixes), sizeof(TPositionFixSlot), KPositionFixSlots,
                     Load(&ring->header.fixHead), &iFixNext, fix, sizeof *fix, &counted, missed)) {
        // Counted numbers tell both the fixes lost here and those the
        // service saw the feed lose.
        if (iCounted) *missed = counted - iLastCounted - 1;
        iLastCounted = counted;
        iCounted = 1;
        return 1;
      }
    }
    if (round == 0) Pump();
  }
  return 0;
}

int CPositionStream::ReadSentence(char* text, size_t size, uint32_t* missed) {
  for (int round = 0; round < 2 && (iFlags & EPositionWithSentences); ++round) {
    if (iRing) {
      const TPositionRing* ring = Ring(iRing);
      char copy[KPositionSentenceBytes];
      uint32_t length = 0;
      if (TakeRecord(reinterpret_cast<const uint8_t*>(ring->sentences), sizeof(TPositionSentenceSlot),
                     KPositionSentenceSlots, Load(&ring->header.sentenceHead), &iSentenceNext, copy, sizeof copy,
                     &length, missed)) {
        if (length == 0 || length >= size || length > sizeof copy) return 0;
        memcpy(text, copy, length);
        text[length] = 0;
        return static_cast<int>(length);
      }
    }
    if (round == 0) Pump();
  }
  return 0;
}

int CPositionStream::State() {
  if (!(Pending() & 1)) Pump();
  iStateNews = 0;
  return iState;
}

int CPositionStream::Wait(int timeoutMs) {
  if (iEpoll < 0) return -1;
  struct timespec start;
  os::ClockGettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    if (Pending()) {
      iStateNews = 0;  // a change of state is reported once
      return 1;
    }
    int left = timeoutMs;
    if (timeoutMs >= 0) {
      struct timespec now;
      os::ClockGettime(CLOCK_MONOTONIC, &now);
      long spent = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
      if (spent >= timeoutMs) return 0;
      left = static_cast<int>(timeoutMs - spent);
    }
    // Connected, the connection itself is what wakes: one level less.
    struct pollfd descriptor = {iSocket >= 0 ? iSocket : iEpoll, POLLIN, 0};
    int ready = os::Poll(&descriptor, 1, left);
    if (ready < 0 && errno != EINTR) return -1;
    if (ready > 0) Pump();
  }
}

}  // namespace varnix
