// The GPS simulator's backlog: what waits unread in the feed is cut to the
// newest whole epochs, before each write, on a real pipe.
#include "feed_backlog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

namespace varnix {
namespace {

struct FeedBacklog : ::testing::Test {
  FeedBacklog() { EXPECT_EQ(pipe2(ends, O_NONBLOCK | O_CLOEXEC), 0); }
  ~FeedBacklog() override {
    close(ends[0]);
    close(ends[1]);
  }
  // Writes an epoch through the backlog as the simulator does; the number of
  // epochs read away for it.
  size_t Put(sim::CFeedBacklog& backlog, const std::string& epoch) {
    size_t discarded = backlog.MakeRoom(ends[0], epoch.size());
    EXPECT_EQ(write(ends[1], epoch.data(), epoch.size()), static_cast<ssize_t>(epoch.size()));
    backlog.Written(epoch.size());
    return discarded;
  }
  std::string Take(size_t most = 1 << 20) {
    std::string bytes(most, '\0');
    ssize_t n = read(ends[0], &bytes[0], most);
    bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return bytes;
  }
  int ends[2] = {-1, -1};
};

TEST_F(FeedBacklog, KeepsTheNewestEpochsWhole) {
  sim::CFeedBacklog backlog(3);
  EXPECT_EQ(Put(backlog, "a1\n"), 0u);
  EXPECT_EQ(Put(backlog, "bb2\n"), 0u);
  EXPECT_EQ(Put(backlog, "ccc3\n"), 0u);
  EXPECT_EQ(Put(backlog, "dddd4\n"), 1u);
  EXPECT_EQ(Put(backlog, "e5\n"), 1u);
  EXPECT_EQ(Take(), "ccc3\ndddd4\ne5\n");
  EXPECT_EQ(Put(backlog, "f6\n"), 0u);  // the reader took everything
  EXPECT_EQ(Take(), "f6\n");
}

TEST_F(FeedBacklog, AnEpochCutShortByAReaderGoesWhole) {
  sim::CFeedBacklog backlog(2);
  Put(backlog, "first\n");
  Put(backlog, "second\n");
  EXPECT_EQ(Take(3), "fir");
  EXPECT_EQ(Put(backlog, "third\n"), 1u);  // the rest of "first"
  EXPECT_EQ(Take(), "second\nthird\n");
}

TEST_F(FeedBacklog, NeverMoreThanThePipeHolds) {
  ASSERT_GE(fcntl(ends[1], F_SETPIPE_SZ, 16384), 16384);
  int size = fcntl(ends[1], F_GETPIPE_SZ);
  sim::CFeedBacklog backlog(1000);
  std::string epoch(1000, 'x');
  epoch.back() = '\n';
  for (int i = 0; i < 20; ++i) Put(backlog, epoch);  // every write succeeds
  int pending = 0;
  ioctl(ends[0], FIONREAD, &pending);
  EXPECT_LE(pending, size);
  EXPECT_EQ(pending % 1000, 0);
}

TEST_F(FeedBacklog, LeavesDataItDidNotWriteAlone) {
  ASSERT_EQ(write(ends[1], "foreign\n", 8), 8);
  sim::CFeedBacklog backlog(1);
  EXPECT_EQ(backlog.MakeRoom(ends[0], 10), 0u);
  EXPECT_EQ(Take(), "foreign\n");
}

}  // namespace
}  // namespace varnix
