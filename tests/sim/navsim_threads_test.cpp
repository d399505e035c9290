// Endpoints on threads: two threads of one process, each with an endpoint
// of its own, call varnix-navsim at the same time. Nothing on the path of a
// call is shared between endpoints, so every reply is the one to its own
// call and nothing is left behind.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "messaging/endpoint.h"
#include "messaging/navigator_calls.h"
#include "support/child_process.h"
#include "support/temp_root.h"
#include "support/wait.h"

namespace varnix {
namespace {

const int KCallsPerThread = 150;

// One thread's calls; the number of replies that were not the answer to
// their own call. Each call asks about a point that only it uses, and
// GetLocationInfoV01 gives the point back.
int CallsOfOneThread(const char* name, int32_t base) {
  MVarnixCommunicationLayerInterface* endpoint = CreateFileLayer(name, "VarnixNavigationServer", -1);
  if (endpoint == nullptr) return KCallsPerThread;
  endpoint->SetReplyTimeout(20000);
  TCallContext context{endpoint, {0}};
  int wrong = 0;
  for (int call = 0; call < KCallsPerThread; ++call) {
    int32_t latitude = base + call * 11;
    int32_t longitude = -(base + call * 17);
    TLocationInfo info{};
    int32_t error = -100;
    int32_t result = GetLocationInfoV01(&context, &error, &info, latitude, longitude);
    if (result != 0 || error != 0 || info.latitude != latitude || info.longitude != longitude) {
      ++wrong;
      fprintf(stderr, "%s call %d: result %d error %d\n", name, call, result, error);
    }
  }
  delete endpoint;
  return wrong;
}

TEST(NavsimThreads, TwoEndpointsOnTwoThreadsGetTheirOwnReplies) {
  test::TempRoot root;
  test::ChildProcess navsim;
  ASSERT_TRUE(navsim.Start("varnix-navsim", {}));
  ASSERT_TRUE(test::WaitUntil([&] { return navsim.Output().find("varnix-navsim:") != std::string::npos; }));

  std::atomic<int> wrongA{-1}, wrongB{-1};
  std::thread a([&] { wrongA = CallsOfOneThread("threadA", 10000000); });
  std::thread b([&] { wrongB = CallsOfOneThread("threadB", 20000000); });
  a.join();
  b.join();
  EXPECT_EQ(wrongA, 0);
  EXPECT_EQ(wrongB, 0);

  navsim.Signal(SIGTERM);
  EXPECT_TRUE(navsim.Wait(nullptr));
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(root("/var/run")))
    left.push_back(entry.path().filename().string());
  EXPECT_TRUE(left.empty()) << left.size() << " files left, the first " << left.front();
}

}  // namespace
}  // namespace varnix
