// varnix-navsim when its run-time directory is replaced under it: removed
// and made anew, or moved away and made anew. It answers the calls in the
// new directory as it did in the old.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "navsim_fixture.h"
#include "support/temp_root.h"

namespace varnix {
namespace {

class NavsimRunDirectory : public ::testing::Test, protected test::NavsimFixture {};

TEST_F(NavsimRunDirectory, AnswersInAReplacedRunTimeDirectory) {
  ASSERT_TRUE(StartNavsim({}));
  ASSERT_EQ(Call({"GetFavoriteV01", "1"}).size(), 1u) << "code only: no favourite 1 yet";
  const char* const ways[] = {"removed, then made anew", "moved away, then made anew"};
  int32_t slot = 1;
  for (const char* way : ways) {
    SCOPED_TRACE(way);
    if (way == ways[0]) {
      test::RemoveTree(root("/var/run"));
    } else {
      ASSERT_EQ(rename(root("/var/run").c_str(), root("/var/run.old").c_str()), 0);
    }
    ASSERT_EQ(mkdir(root("/var/run").c_str(), 0755), 0);
    std::string index = std::to_string(slot++);
    std::vector<std::string> stored = Call({"SetFavoriteV01", index, "Home", "Main Street 1", "52100000", "5130000"});
    ASSERT_FALSE(stored.empty()) << "no answer in the new directory";
    EXPECT_EQ(stored[0], "0");
    std::vector<std::string> favourite = Call({"GetFavoriteV01", index});
    ASSERT_EQ(favourite.size(), 5u);
    EXPECT_EQ(favourite[1], "Home");
    test::RemoveTree(root("/var/run.old"));
  }
}

}  // namespace
}  // namespace varnix
