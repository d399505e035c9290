#include "position_service.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "base/host_root.h"
#include "gps/position_stream.h"

namespace varnix {
namespace positiond {
namespace {

const char KFeedName[] = "gpsfeed";
// A client sends one byte; a connection that sends more than this is a
// neighbour's garbage and is closed.
const unsigned KMostBytesFromClient = 64;
const char* const KStateNames[] = {"no service", "no feed", "no fix", "fix"};

std::string Rooted(const char* devicePath) {
  CPathString path;
  return RootedPath(path, devicePath);
}


bool SendRing(int client, int ringFd) {
  char byte = KPositionRingByte;
  struct iovec part = {&byte, 1};
  union {
    struct cmsghdr header;
    char space[CMSG_SPACE(sizeof(int))];
  } control;
  memset(&control, 0, sizeof control);
  struct msghdr message;
  memset(&message, 0, sizeof message);
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control.space;
  message.msg_controllen = sizeof control.space;
  struct cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  memcpy(CMSG_DATA(header), &ringFd, sizeof ringFd);
  return sendmsg(client, &message, MSG_NOSIGNAL | MSG_DONTWAIT) == 1;
}

}  // namespace

CPositionService::~CPositionService() { Stop(); }

int CPositionService::Start() {
  socketPath_ = Rooted(KPositionSocketPath);
  feedPath_ = Rooted(DevicePath(ELocationGpsFeed));
  runPath_ = Rooted(DevicePath(ELocationRun));
  signal(SIGPIPE, SIG_IGN);
  sigset_t stopping;
  sigemptyset(&stopping);
  sigaddset(&stopping, SIGINT);
  sigaddset(&stopping, SIGTERM);
  sigprocmask(SIG_BLOCK, &stopping, nullptr);
  signals_ = signalfd(-1, &stopping, SFD_NONBLOCK | SFD_CLOEXEC);
  watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (signals_ < 0 || watch_ < 0 || !MakeRing()) {
    fprintf(stderr, "varnix-positiond: cannot start: %s\n", strerror(errno));
    return 1;
  }
  int status = MakeSocket();
  if (status != 0) return status;
  fprintf(stderr, "varnix-positiond: serving %s, reading %s\n", KPositionSocketPath, DevicePath(ELocationGpsFeed));
  OpenFeed();
  if (options_.readyFd >= 0) {
    std::string line = "{\"program\":\"varnix-positiond\",\"pid\":" + std::to_string(getpid()) +
                       ",\"view\":\"\",\"control\":\"\"}\n";
    ssize_t ignored = write(options_.readyFd, line.data(), line.size());
    (void)ignored;
    close(options_.readyFd);
    options_.readyFd = -1;
  }
  return 0;
}

// The ring is a memory file of its own, handed to each client over its
// connection: no name in the run-time directory that a neighbour could take
// or replace, and sealed, so that no one can shrink it under a client's
// mapping (a client checks the seal) or, where the kernel can say so, write
// to it but the service.
bool CPositionService::MakeRing() {
  ringFd_ = memfd_create("varnix-positions", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (ringFd_ < 0 || ftruncate(ringFd_, sizeof(TPositionRing)) != 0) return false;
  void* ring = mmap(nullptr, sizeof(TPositionRing), PROT_READ | PROT_WRITE, MAP_SHARED, ringFd_, 0);
  if (ring == MAP_FAILED) return false;
  ring_ = static_cast<TPositionRing*>(ring);
  if (fcntl(ringFd_, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW) != 0) return false;
  fcntl(ringFd_, F_ADD_SEALS, F_SEAL_FUTURE_WRITE);  // Linux 5.1 and later
  fcntl(ringFd_, F_ADD_SEALS, F_SEAL_SEAL);
  publisher_ = new CPositionPublisher(ring_);
  return true;
}

// The socket is made under a name of its own and renamed into place once it
// listens, so a client never finds the name without a listener behind it,
// and a stale socket is replaced in one step.
int CPositionService::MakeSocket() {
  struct stat info;
  if (lstat(socketPath_.c_str(), &info) == 0) {
    if (!S_ISSOCK(info.st_mode)) {
      fprintf(stderr, "varnix-positiond: %s is not a socket: left alone, not started\n", KPositionSocketPath);
      return 1;
    }
    if (PositionSocketAnswers(KPositionSocketName)) {
      fprintf(stderr, "varnix-positiond: another service answers on %s: not started\n", KPositionSocketPath);
      return 1;
    }
  }
  std::string buildingName = std::string(KPositionSocketName) + "." + std::to_string(getpid());
  std::string building = runPath_ + buildingName;
  struct sockaddr_un address;
  int directory;
  if (!PositionSocketAddress(buildingName.c_str(), &address, &directory)) {
    fprintf(stderr, "varnix-positiond: %s is too long a socket path\n", building.c_str());
    return 1;
  }
  unlink(building.c_str());
  listen_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  bool made = listen_ >= 0 && bind(listen_, reinterpret_cast<struct sockaddr*>(&address), sizeof address) == 0;
  if (directory >= 0) close(directory);
  made = made && chmod(building.c_str(), options_.anyUser ? 0666 : 0600) == 0 && listen(listen_, 64) == 0;
  made = made && rename(building.c_str(), socketPath_.c_str()) == 0 && lstat(socketPath_.c_str(), &info) == 0;
  if (!made) {
    fprintf(stderr, "varnix-positiond: cannot listen on %s: %s\n", KPositionSocketPath, strerror(errno));
    unlink(building.c_str());
    return 1;
  }
  socketDevice_ = info.st_dev;
  socketInode_ = info.st_ino;
  return 0;
}

// Opened without blocking: a FIFO without a writer opens at once and reports
// nothing until a writer comes. Only a FIFO or a character device is a feed.
void CPositionService::OpenFeed() {
  // Watched before the open, so that a feed made in between is reported.
  WatchRun(publisher_->State() == EPositionNoFeed);
  feed_ = open(feedPath_.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat info;
  if (feed_ >= 0 && (fstat(feed_, &info) != 0 || !(S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode)))) {
    fprintf(stderr, "varnix-positiond: %s is not a FIFO or character device\n", DevicePath(ELocationGpsFeed));
    close(feed_);
    feed_ = -1;
  }
  feedIsFifo_ = feed_ >= 0 && S_ISFIFO(info.st_mode);
}

// While no bytes come, the run-time directory is watched for a new feed: a
// writer that made its FIFO anew, or a feed that was not there.
void CPositionService::WatchRun(bool on) {
  if (on == (watchId_ >= 0)) return;
  if (on) {
    watchId_ = inotify_add_watch(watch_, runPath_.c_str(), IN_CREATE | IN_MOVED_TO);
  } else {
    inotify_rm_watch(watch_, watchId_);
    watchId_ = -1;
  }
}

void CPositionService::ReadWatch() {
  alignas(struct inotify_event) char events[4096];
  bool feedMade = false;
  ssize_t n;
  while ((n = read(watch_, events, sizeof events)) > 0) {
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(struct inotify_event)) <= n;) {
      const struct inotify_event* event = reinterpret_cast<const struct inotify_event*>(events + at);
      if ((event->mask & IN_Q_OVERFLOW) || (event->len > 0 && strcmp(event->name, KFeedName) == 0)) feedMade = true;
      at += sizeof(struct inotify_event) + event->len;
    }
  }
  if (!feedMade || watchId_ < 0) return;
  if (feed_ >= 0) close(feed_);
  feed_ = -1;
  OpenFeed();
}

void CPositionService::ReadFeed() {
  char bytes[4096];
  for (int round = 0; round < 16; ++round) {
    ssize_t n = read(feed_, bytes, sizeof bytes);
    if (n > 0) {
      int before = publisher_->State();
      Wake(publisher_->Take(bytes, static_cast<size_t>(n)));
      if (publisher_->State() != before)
        fprintf(stderr, "varnix-positiond: %s\n", KStateNames[publisher_->State()]);
      WatchRun(false);
      if (n < static_cast<ssize_t>(sizeof bytes)) return;
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    // The writer has gone (end of file) or the feed failed. A FIFO opened
    // anew reports nothing until its next writer has come and gone; a device
    // is opened again when its name is made again.
    close(feed_);
    feed_ = -1;
    TPublished lost = publisher_->LoseFeed();
    if (lost.stateChanged) fprintf(stderr, "varnix-positiond: no feed (its writer has gone)\n");
    Wake(lost);
    if (feedIsFifo_) {
      OpenFeed();
    } else {
      WatchRun(true);
    }
    return;
  }
}

void CPositionService::Accept() {
  for (;;) {
    int fd = accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    if (clients_.size() >= KMaxClients || !SendRing(fd, ringFd_)) {
      close(fd);
      continue;
    }
    TClient client;
    client.fd = fd;
    clients_.push_back(client);
  }
}

void CPositionService::ReadClient(size_t index) {
  TClient& client = clients_[index];
  char bytes[256];
  ssize_t n = recv(client.fd, bytes, sizeof bytes, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) {
    DropClient(index);
    return;
  }
  if (!client.told) {
    client.told = true;
    client.sentences = bytes[0] == KPositionSentencesByte;
  }
  client.received += static_cast<unsigned>(n);
  if (client.received > KMostBytesFromClient) DropClient(index);
}

void CPositionService::DropClient(size_t index) {
  close(clients_[index].fd);
  clients_[index].fd = -1;
}

// One byte per piece of the feed that brought something for the client.
// A client whose connection is full is already readable: nothing is lost
// by not writing, and the service never waits for a client.
void CPositionService::Wake(const TPublished& published) {
  if (!published.fixes && !published.sentences && !published.stateChanged) return;
  for (size_t i = 0; i < clients_.size(); ++i) {
    TClient& client = clients_[i];
    if (client.fd < 0) continue;
    if (!published.fixes && !published.stateChanged && !client.sentences) continue;
    if (send(client.fd, "!", 1, MSG_DONTWAIT | MSG_NOSIGNAL) < 0 && errno != EAGAIN && errno != EINTR)
      DropClient(i);
  }
}

int CPositionService::Run() {
  std::vector<struct pollfd> polled;
  for (;;) {
    // Clients dropped in the last round leave the list here.
    size_t kept = 0;
    for (size_t i = 0; i < clients_.size(); ++i)
      if (clients_[i].fd >= 0) clients_[kept++] = clients_[i];
    clients_.resize(kept);

    polled.clear();
    polled.push_back({signals_, POLLIN, 0});
    polled.push_back({listen_, POLLIN, 0});
    polled.push_back({feed_, POLLIN, 0});  // a negative descriptor is passed over
    polled.push_back({watchId_ >= 0 ? watch_ : -1, POLLIN, 0});
    for (const TClient& client : clients_) polled.push_back({client.fd, POLLIN, 0});
    int ready = poll(polled.data(), polled.size(), -1);
    ++wakeUps_;
    if (ready < 0) {
      if (errno == EINTR) continue;
      fprintf(stderr, "varnix-positiond: poll failed: %s\n", strerror(errno));
      return 1;
    }
    if (polled[0].revents) {
      struct signalfd_siginfo info;
      if (read(signals_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        fprintf(stderr, "varnix-positiond: stopping (signal %u) after %lu wake-ups\n", info.ssi_signo, wakeUps_);
        Stop();
        return 0;
      }
    }
    if (polled[2].revents && feed_ >= 0) ReadFeed();
    if (polled[3].revents) ReadWatch();
    for (size_t i = 0; i < clients_.size(); ++i)
      if (polled[4 + i].revents && clients_[i].fd >= 0) ReadClient(i);
    if (polled[1].revents) Accept();
  }
}

// Removes only what the service made: its socket, while the name still
// holds that very socket.
void CPositionService::Stop() {
  for (TClient& client : clients_)
    if (client.fd >= 0) close(client.fd);
  clients_.clear();
  if (listen_ >= 0) {
    struct stat info;
    if (lstat(socketPath_.c_str(), &info) == 0 && info.st_dev == socketDevice_ && info.st_ino == socketInode_)
      unlink(socketPath_.c_str());
    close(listen_);
    listen_ = -1;
  }
  if (feed_ >= 0) close(feed_);
  feed_ = -1;
  if (ring_) munmap(ring_, sizeof(TPositionRing));
  ring_ = nullptr;
  if (ringFd_ >= 0) close(ringFd_);
  ringFd_ = -1;
  delete publisher_;
  publisher_ = nullptr;
  for (int* fd : {&watch_, &signals_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

}  // namespace positiond
}  // namespace varnix
