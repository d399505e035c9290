// The card watch: every way the card's directory goes and comes, told as a
// removal and an insertion in order; quiet while the card stays; a card
// absent at the start; the wait's deadline; the fallback timer.
#include <errno.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdio.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "storage/card_watch.h"
#include "support/os_fault.h"
#include "support/temp_root.h"

namespace varnix {
namespace {

// The descriptor is polled once for input. A timeout of 0 only looks, without waiting, and the
// result is true only when poll reports one ready descriptor.
bool Readable(int fd, int timeoutMs) {
  struct pollfd entry = {fd, POLLIN, 0};
  return poll(&entry, 1, timeoutMs) == 1;
}

// Every change Take tells, up to ECardUnchanged.
std::vector<int32_t> Changes(CCardWatch& watch) {
  // The cap of 10 makes a watch that never reports ECardUnchanged fail the comparison rather than
  // hang the test.
  std::vector<int32_t> changes;
  for (int32_t change = watch.Take(); change != ECardUnchanged && changes.size() < 10; change = watch.Take())
    changes.push_back(change);
  return changes;
}

// what labels the step in failure messages, act changes the tree, and told is the list of changes
// Take must report afterwards, in order.
struct TStep {
  const char* what;
  std::function<void(const test::TempRoot&)> act;
  std::vector<int32_t> told;
};

// ASSERT_EQ inside this void helper ends only the helper on failure. The calling test goes on.
void MoveCard(const test::TempRoot& root, const char* from, const char* to) {
  ASSERT_EQ(rename(root(from).c_str(), root(to).c_str()), 0) << from << " -> " << to;
}

TEST(CardWatch, TellsEachWayTheCardGoesAndComesAsRemovalThenInsertion) {
  // Each step expects one of these three lists of changes.
  const std::vector<int32_t> removed{ECardRemoved}, inserted{ECardInserted}, both{ECardRemoved, ECardInserted};
  auto out = [](const test::TempRoot& root) { MoveCard(root, "/mnt/sdcard", "/mnt/card-out"); };
  auto back = [](const test::TempRoot& root) { MoveCard(root, "/mnt/card-out", "/mnt/sdcard"); };
  auto made = [](const test::TempRoot& root) { ASSERT_EQ(mkdir(root("/mnt/sdcard").c_str(), 0755), 0); };
  struct TCase {
    const char* way;
    std::vector<TStep> steps;
  };
  // In the "between two looks" cases, two changes happen before the watch is read. Both must be
  // reported: the removal first, then the insertion.
  const std::vector<TCase> cases = {
      {"moved away, moved back", {{"out", out, removed}, {"back", back, inserted}}},
      {"removed, made anew",
       {{"removed", [](const test::TempRoot& root) { test::RemoveTree(root("/mnt/sdcard")); }, removed},
        {"made", made, inserted}}},
      {"replaced by another between two looks",
       {{"replaced", [&](const test::TempRoot& root) { out(root), made(root); }, both}}},
      {"moved away and back between two looks", {{"out and back", [&](const test::TempRoot& root) { out(root), back(root); }, both}}},
      {"replaced, then taken out", {{"replaced", [&](const test::TempRoot& root) { out(root), made(root); }, both},
                                    {"out again", [](const test::TempRoot& root) { MoveCard(root, "/mnt/sdcard", "/mnt/second-out"); }, removed}}},
  };
  // Each case gets a fresh root, with the card's directory holding a file, and its own watch.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.way);
    test::TempRoot root;
    root.WriteFile("/mnt/sdcard/log.csv", "a,b\n");
    CCardWatch watch;
    // Open returns 1 when the kernel watch is set up. The fallback test at the end expects 0.
    ASSERT_EQ(watch.Open(), 1);
    EXPECT_EQ(watch.Present(), 1);
    // The descriptor is kept so that each step can check it stays the same one.
    int fd = watch.Descriptor();
    EXPECT_FALSE(Readable(fd, 0));
    for (const TStep& step : c.steps) {
      SCOPED_TRACE(step.what);
      step.act(root);
      // The 10 s is only an upper bound. poll returns as soon as the change arrives.
      ASSERT_TRUE(Readable(fd, 10000)) << "the change wakes the descriptor";
      EXPECT_EQ(Changes(watch), step.told);
      // Present follows the last change reported: 1 after an insertion, 0 after a removal.
      EXPECT_EQ(watch.Present(), step.told.back() == ECardInserted ? 1 : 0);
      EXPECT_FALSE(Readable(fd, 0)) << "looking empties the descriptor";
      EXPECT_TRUE(watch.Watching()) << "the kernel watches on";
      EXPECT_EQ(watch.Descriptor(), fd);
    }
  }
}

// Files written, made and removed on the card wake nothing: one wait of
// 300 ms is one poll that lasts it all.
TEST(CardWatch, NothingWakesItWhileTheCardStays) {
  test::TempRoot root;
  CCardWatch watch;
  ASSERT_EQ(watch.Open(), 1);
  // These changes happen inside the card's directory and on /mnt/flash. None of them moves the
  // card's directory itself.
  root.WriteFile("/mnt/sdcard/log.csv", "row\n");
  root.MakeDirs("/mnt/sdcard/maps");
  ASSERT_EQ(unlink(root("/mnt/sdcard/log.csv").c_str()), 0);
  root.WriteFile("/mnt/flash/settings.dat", "x");
  EXPECT_FALSE(Readable(watch.Descriptor(), 0));
  test::OsFaultGuard guard;
  // From here on, calls to Poll are counted.
  test::CountCall("Poll");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(watch.Wait(300), ECardUnchanged);
  // 290 rather than 300 ms leaves room for the wait being counted in whole milliseconds.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(290));  // whole milliseconds
  EXPECT_EQ(test::CallCount("Poll"), 1) << "woken while nothing changed";
}

TEST(CardWatch, ACardAbsentAtTheStartIsSeenComing) {
  test::TempRoot root;
  // The card's directory is gone before Open.
  test::RemoveTree(root("/mnt/sdcard"));
  CCardWatch watch;
  // Open still succeeds with the kernel watch, reports the card absent, and has no change to
  // report.
  ASSERT_EQ(watch.Open(), 1);
  EXPECT_TRUE(watch.Watching());
  EXPECT_EQ(watch.Present(), 0);
  EXPECT_EQ(watch.Take(), ECardUnchanged);
  ASSERT_EQ(mkdir(root("/mnt/sdcard").c_str(), 0755), 0);
  // The new directory is reported as an insertion, and it is then watched for removal like a card
  // present at Open.
  EXPECT_EQ(watch.Wait(10000), ECardInserted);
  EXPECT_EQ(watch.Present(), 1);
  MoveCard(root, "/mnt/sdcard", "/mnt/card-out");
  EXPECT_EQ(watch.Wait(10000), ECardRemoved) << "then watched as any card";
}

TEST(CardWatch, AWaitEndsWithTheChangeOrAtItsDeadline) {
  test::TempRoot root;
  CCardWatch watch;
  ASSERT_EQ(watch.Open(), 1);
  auto start = std::chrono::steady_clock::now();
  // With nothing happening, Wait returns ECardUnchanged once its 50 ms deadline passes.
  EXPECT_EQ(watch.Wait(50), ECardUnchanged);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));  // whole milliseconds
  // The move happens on another thread while Wait blocks with no deadline. The join comes after
  // Wait has reported the removal.
  std::thread remover([&root] { MoveCard(root, "/mnt/sdcard", "/mnt/card-out"); });
  EXPECT_EQ(watch.Wait(KWaitForever), ECardRemoved);
  remover.join();
  // A wait of 0 returns at once when nothing is pending.
  EXPECT_EQ(watch.Wait(0), ECardUnchanged);
}

// Without the kernel's watch the 100 ms timer wakes the owner, and each
// look compares the card's directory with the one told: a replaced card is
// still told.
TEST(CardWatch, WhereTheKernelCannotWatchTheTimerTellsTheChanges) {
  test::TempRoot root;
  test::OsFaultGuard guard;
  // Every call to InotifyInit1, from the first on, fails with EMFILE.
  test::FailCall("InotifyInit1", 1, EMFILE, test::EFailFromThenOn);
  CCardWatch watch;
  // Open returns 0 for the timer fallback, but Descriptor still gives a descriptor to poll.
  ASSERT_EQ(watch.Open(), 0);
  EXPECT_FALSE(watch.Watching());
  ASSERT_GE(watch.Descriptor(), 0);
  EXPECT_EQ(watch.Present(), 1);
  // The timer's tick makes the descriptor readable even though nothing changed, and Take then
  // reports no change.
  ASSERT_TRUE(Readable(watch.Descriptor(), 10000)) << "the timer ticks";
  EXPECT_EQ(watch.Take(), ECardUnchanged);
  // The card is moved away and made anew before the next look. The changed directory is reported
  // as a removal from Wait and then an insertion from Take.
  MoveCard(root, "/mnt/sdcard", "/mnt/card-out");
  ASSERT_EQ(mkdir(root("/mnt/sdcard").c_str(), 0755), 0);
  EXPECT_EQ(watch.Wait(10000), ECardRemoved);
  EXPECT_EQ(watch.Take(), ECardInserted);
  test::RemoveTree(root("/mnt/sdcard"));
  EXPECT_EQ(watch.Wait(10000), ECardRemoved);
}

}  // namespace
}  // namespace varnix
