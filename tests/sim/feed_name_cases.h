#ifndef VARNIX_TESTS_SIM_FEED_NAME_CASES_H
#define VARNIX_TESTS_SIM_FEED_NAME_CASES_H

// What a neighbour may put at the GPS feed's name while a feed writer runs,
// after removing the FIFO the writer made: when the writer stops it must
// leave each of them alone, and the file a link points to untouched.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/temp_root.h"

namespace varnix {
namespace test {

enum class EFeedNeighbour { ERegularFile, ELinkToAFile, EDanglingLink, EAnotherFifo };

struct TFeedNeighbourCase {
  EFeedNeighbour what;
  const char* name;
};

const TFeedNeighbourCase KFeedNeighbours[] = {
    {EFeedNeighbour::ERegularFile, "a regular file"},
    {EFeedNeighbour::ELinkToAFile, "a link to a file"},
    {EFeedNeighbour::EDanglingLink, "a dangling link"},
    {EFeedNeighbour::EAnotherFifo, "another FIFO"},
};

const char KFeedName[] = "/var/run/gpsfeed";
const char KNeighboursFile[] = "the neighbour's own text";

// Replaces whatever is at the feed's name with the neighbour's thing.
inline void PlantAtFeedName(const TempRoot& root, EFeedNeighbour what) {
  std::string feed = root(KFeedName);
  ASSERT_EQ(unlink(feed.c_str()), 0) << feed;
  switch (what) {
    case EFeedNeighbour::ERegularFile:
      root.WriteFile(KFeedName, KNeighboursFile);
      break;
    case EFeedNeighbour::ELinkToAFile:
      root.WriteFile("/mnt/flash/victim", KNeighboursFile);
      ASSERT_EQ(symlink(root("/mnt/flash/victim").c_str(), feed.c_str()), 0);
      break;
    case EFeedNeighbour::EDanglingLink:
      ASSERT_EQ(symlink(root("/mnt/flash/nothing").c_str(), feed.c_str()), 0);
      break;
    case EFeedNeighbour::EAnotherFifo:
      ASSERT_EQ(mkfifo(feed.c_str(), 0600), 0);
      break;
  }
}

// The neighbour's thing is still there as it was put.
inline void ExpectLeftAlone(const TempRoot& root, EFeedNeighbour what) {
  struct stat info;
  ASSERT_EQ(lstat(root(KFeedName).c_str(), &info), 0) << "the writer removed it";
  switch (what) {
    case EFeedNeighbour::ERegularFile:
      EXPECT_TRUE(S_ISREG(info.st_mode));
      EXPECT_EQ(root.ReadFile(KFeedName), KNeighboursFile);
      break;
    case EFeedNeighbour::ELinkToAFile:
      EXPECT_TRUE(S_ISLNK(info.st_mode));
      EXPECT_EQ(root.ReadFile("/mnt/flash/victim"), KNeighboursFile);
      break;
    case EFeedNeighbour::EDanglingLink:
      EXPECT_TRUE(S_ISLNK(info.st_mode));
      EXPECT_FALSE(root.Exists("/mnt/flash/nothing"));
      break;
    case EFeedNeighbour::EAnotherFifo:
      EXPECT_TRUE(S_ISFIFO(info.st_mode));
      break;
  }
}

}  // namespace test
}  // namespace varnix

#endif
