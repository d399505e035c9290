// varnix-navsim --http: /state tells what the calls did, the server answers
// bad requests and unknown paths and keeps answering the navigator's calls
// beside many live streams and viewers that vanish, and the address is
// checked.

#include <arpa/inet.h>
#include <errno.h>
#include <string.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "navsim_fixture.h"
#include "support/child_process.h"
#include "support/wait.h"

namespace varnix {
namespace {

using nlohmann::json;

// Each test gets its own simulator: SetUp starts it with --http 0 and then requires the fixture's
// port to be above zero, so every request goes to whatever port the fixture reports. SetUp also
// requires the navigator endpoint to exist before any Call is made.
class NavsimView : public ::testing::Test, protected test::NavsimFixture {
 protected:
  void SetUp() override {
    ASSERT_NE(endpoint, nullptr);
    ASSERT_TRUE(StartNavsim({"--http", "0"})) << navsim.Output() << navsim.ErrorOutput();
    ASSERT_GT(port, 0) << navsim.Output();
  }
  // /state read by a strict parser.
  json State() {
    // Any status other than 200, or a body that is not JSON, fails the test here rather than in
    // the caller.
    int status = 0;
    std::string body = test::HttpGet(port, "/state", &status);
    EXPECT_EQ(status, 200);
    json state = json::parse(body, nullptr, false);
    EXPECT_FALSE(state.is_discarded()) << body;
    // A discarded value would throw when indexed by a key, so an empty object is returned instead.
    // The caller's checks then fail without aborting the test.
    return state.is_discarded() ? json::object() : state;
  }
  bool Answered(const std::vector<std::string>& request) {
    std::vector<std::string> reply = Call(request);
    // A call counts as answered only when the reply has a first field and that field is "0". An
    // empty reply, as on a failed call, is false.
    return !reply.empty() && reply[0] == "0";
  }
};

// One step of the state test: its calls are sent in order, and check then sees /state as it is
// after the last of them.
struct TStateCase {
  std::vector<std::vector<std::string>> calls;
  std::function<void(const json& state)> check;
};

TEST_F(NavsimView, StateShowsWhatTheCallsDid) {
  // The simulator is fresh from SetUp, so no favorites, POIs, flash, custom UI or logged calls are
  // expected yet.
  json before = State();
  EXPECT_EQ(before["server"], "VarnixNavigationServer");
  EXPECT_EQ(before["route"]["kind"], "loop");
  EXPECT_TRUE(before["favorites"].empty());
  EXPECT_TRUE(before["pois"].empty());
  EXPECT_TRUE(before["flash"].is_null());
  EXPECT_FALSE(before["customUI"]["started"]);
  EXPECT_TRUE(before["calls"].empty());
  EXPECT_GE(before["position"]["latE6"].get<int>(), 52080000);

  // The cases run in order against one simulator, so state and the call log build up from case to
  // case.
  const TStateCase cases[] = {
      {{{"SetFavoriteV01", "5", "Work", "Station Road 2", "52085500", "5111000"}},
       [](const json& state) {
         ASSERT_EQ(state["favorites"].size(), 1u);
         EXPECT_EQ(state["favorites"][0]["number"], 5);
         EXPECT_EQ(state["favorites"][0]["name"], "Work");
         EXPECT_EQ(state["favorites"][0]["address"], "Station Road 2");
         // The favorite was sent as 52085500, and /state reports it in degrees: 52085500 / 1e6 =
         // 52.0855.
         EXPECT_DOUBLE_EQ(state["favorites"][0]["lat"].get<double>(), 52.0855);
       }},
      {{{"AddPoiV01", "fuel", "52090000", "5125000", "Pump \"North\"", "24 h"},
        {"MakeUserPoiVisibleV01", "fuel", "0"}},
       [](const json& state) {
         ASSERT_EQ(state["pois"].size(), 1u);
         EXPECT_EQ(state["pois"][0]["name"], "Pump \"North\"");
         EXPECT_EQ(state["pois"][0]["category"], "fuel");
         EXPECT_EQ(state["pois"][0]["shown"], false);
         // MakeUserPoiVisibleV01 with "0" hides the whole category, so both the POI and its
         // category show false.
         EXPECT_EQ(state["poiCategories"][0], (json{{"name", "fuel"}, {"shown", false}, {"count", 1}}));
       }},
      {{{"NavigateToAddressV01", "Simcity", "Mill Road", "40", "NL"}},
       [](const json& state) {
         EXPECT_EQ(state["route"]["kind"], "destination");
         EXPECT_NE(state["route"]["name"].get<std::string>().find("Mill Road"), std::string::npos);
         EXPECT_GE(state["route"]["points"].size(), 2u);
         EXPECT_EQ(state["itinerary"]["current"], 1);
         EXPECT_EQ(state["itinerary"]["stopovers"].size(), 1u);
       }},
      {{{"StartCustomUIV01", "4", "Parking", "Pay here?"}, {"SendCallToCustomUIV01", "9", "pay"}},
       [](const json& state) {
         const json& ui = state["customUI"];
         EXPECT_TRUE(ui["started"]);
         EXPECT_EQ(ui["screen"], 4);
         EXPECT_EQ(ui["title"], "Parking");
         EXPECT_EQ(ui["text"], "Pay here?");
         EXPECT_EQ(ui["call"]["number"], 9);
         EXPECT_EQ(ui["call"]["text"], "pay");
         EXPECT_EQ(ui["call"]["state"], "pending");
       }},
      {{{"FlashMessageV01", "Turn left \xff ahead", "3000"}},  // a byte that is not UTF-8
       [](const json& state) {
         // The byte that is not valid UTF-8 is replaced by the three bytes shown, so /state stays
         // parseable JSON.
         EXPECT_EQ(state["flash"]["text"], "Turn left \xEF\xBF\xBD ahead");
         EXPECT_EQ(state["flash"]["duration"], 3000);
         // A short text is not cut, so the logged call's cut flag is false.
         EXPECT_FALSE(state["calls"].back()["cut"]);
       }},
      {{{"FlashMessageV01", std::string(300, 'f'), "3000"}},  // kept, and logged, to 255 bytes
       [](const json& state) {
         // The 300-byte text is cut to 255 bytes both where it is shown and in the log. textsCut
         // is 1 because no earlier case was cut.
         EXPECT_EQ(state["flash"]["text"], std::string(255, 'f'));
         EXPECT_EQ(state["calls"].back()["request"][1], std::string(255, 'f'));
         EXPECT_TRUE(state["calls"].back()["cut"]);
         EXPECT_EQ(state["limits"]["textsCut"], 1);
       }},
  };
  // Running total of calls over all cases. The POI case adds two, so after the second case it is
  // 3. It must match the log size and counters.calls, which do not count /state reads.
  size_t calls = 0;
  for (const TStateCase& c : cases) {
    SCOPED_TRACE(c.calls[0][0]);
    for (const std::vector<std::string>& call : c.calls) {
      EXPECT_TRUE(Answered(call));
      ++calls;
    }
    json state = State();
    c.check(state);
    // The log holds the calls with their replies.
    ASSERT_EQ(state["calls"].size(), calls);
    const json& last = state["calls"].back();
    EXPECT_EQ(last["request"][0], c.calls.back()[0]);
    // For the cut flash text, the logged request still has its three fields.
    EXPECT_EQ(last["request"].size(), c.calls.back().size());
    EXPECT_EQ(last["reply"], "0|");
    EXPECT_EQ(last["caller"], "client");
    EXPECT_EQ(last["written"], true);
    EXPECT_GE(last["micros"].get<long long>(), 0);
    EXPECT_EQ(state["counters"]["calls"], calls);
    EXPECT_EQ(state["counters"]["errorReplies"], 0);
  }
  // A favorite number that is not a number gets the one-field reply "-3". That is the first error
  // reply of the test, so errorReplies goes from 0 to 1.
  EXPECT_EQ(Call({"GetFavoriteV01", "abc"}), (std::vector<std::string>{"-3"}));
  EXPECT_EQ(State()["counters"]["errorReplies"], 1);
}

TEST_F(NavsimView, ServesThePageTheTownAndRefusesWhatItDoesNotKnow) {
  struct TCase {
    std::string request;
    int status;
    const char* contains;
  };
  const TCase cases[] = {
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", 200, "<svg"},
      {"GET /town HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", 200, "\"Main Street\""},
      {"GET /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", 404, "/nowhere"},
      {"GET /state/../etc HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", 404, "Not Found"},
      {"POST /state HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}", 404, ""},
      {"BREW /pot HTCPCP/1.0\r\n\r\n", 400, ""},
      {"GET /" + std::string(9000, 'x') + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", 414, "URI Too Long"},
      {std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + "\r\n\r\n", 400, ""},  // TLS, not HTTP
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 20));
    std::string response = test::HttpExchange(port, c.request);
    // "HTTP/1.1 " is 9 characters and the status 3 more, so the first 12 characters hold the
    // status line's code.
    EXPECT_EQ(response.substr(0, 12), "HTTP/1.1 " + std::to_string(c.status)) << response;
    // An empty contains string is found at position 0, so those cases check only the status.
    EXPECT_NE(response.find(c.contains), std::string::npos) << response;
  }
  // A client that sends half a request and goes away.
  int fd = test::ConnectLoopback(port);
  ASSERT_GE(fd, 0) << strerror(errno);
  ASSERT_EQ(write(fd, "GET /sta", 8), 8);
  close(fd);
  // None of it disturbed the navigator or the view.
  EXPECT_TRUE(Answered({"ClearRouteV01"}));
  EXPECT_TRUE(State()["route"].is_null());
  int status = 0;
  json town = json::parse(test::HttpGet(port, "/town", &status), nullptr, false);
  ASSERT_FALSE(town.is_discarded());
  EXPECT_EQ(town["name"], "Simcity");
  EXPECT_GE(town["roads"].size(), 10u);
}

// One client process: its GetLocationInfoV01 calls, each echoing the point
// it asks about; the exit status counts the replies that did not match.
int RunClient(int client, int calls) {
  // Each child opens its own layer, named viewload plus its client number.
  MVarnixCommunicationLayerInterface* endpoint =
      CreateFileLayer(("viewload" + std::to_string(client)).c_str(), "VarnixNavigationServer", -1);
  if (endpoint == nullptr) return 101;
  int wrong = 0;
  for (int call = 0; call < calls; ++call) {
    // The latitude encodes both client and call: client 2, call 5 gives 52020005. Values stay
    // distinct across clients while calls stay below 10000.
    std::string latitude = std::to_string(52000000 + client * 10000 + call);
    std::string longitude = std::to_string(5100000 + call * 3);
    endpoint->NewRequest();
    for (const std::string& field : {std::string("GetLocationInfoV01"), latitude, longitude})
      endpoint->AddArgument(field.c_str());
    MVarnixSession* session = endpoint->Send();
    // A failed send or a nonzero AwaitReply counts as a wrong reply, and the loop goes on with the
    // next call.
    if (session == nullptr || endpoint->AwaitReply(session, 20000) != 0) {
      ++wrong;
      continue;
    }
    MArguments* reply = endpoint->arguments;
    // A matching reply has 7 fields: "0" followed by the latitude and longitude that were sent.
    if (reply->Count() != 7 || std::string(reply->At(0)) != "0" || reply->At(1) != latitude || reply->At(2) != longitude)
      ++wrong;
  }
  delete endpoint;
  // The count is capped at 100 so it fits an exit status. 101 stays reserved for a layer that
  // could not be created.
  return wrong > 100 ? 100 : wrong;
}

TEST_F(NavsimView, CallsAreAllAnsweredBesideManyLiveStreamsAndViewersThatVanish) {
  const int KStreams = 20, KClients = 6, KCalls = 30;
  // There is no Connection: close, so each /events connection stays open as a live stream.
  const std::string request = "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::vector<int> streams;
  std::vector<std::string> received(KStreams);
  for (int i = 0; i < KStreams; ++i) {
    int fd = test::ConnectLoopback(port);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    streams.push_back(fd);
  }
  for (int i = 0; i < KStreams; ++i) {
    ASSERT_TRUE(test::ReadUntil(streams[i], "event: state", &received[i])) << i << ": " << received[i];
    EXPECT_NE(received[i].find("Content-Type: text/event-stream"), std::string::npos) << received[i];
  }
  // All 20 streams are counted as viewers once each has had its first state event.
  EXPECT_EQ(State()["counters"]["viewers"], KStreams);

  // Buffered output is flushed before fork, so the children cannot write it a second time.
  // Children leave through _exit with RunClient's count, which skips the test framework's exit
  // handling.
  fflush(stdout);
  std::vector<pid_t> clients;
  for (int c = 0; c < KClients; ++c) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(RunClient(c, KCalls));
    clients.push_back(pid);
  }
  // Meanwhile every stream goes on: the car moves.
  for (int i = 0; i < KStreams; ++i) EXPECT_TRUE(test::ReadUntil(streams[i], "event: car", &received[i])) << i;
  for (int c = 0; c < KClients; ++c) {
    int status = -1;
    EXPECT_TRUE(test::ReapChild(clients[c], &status, 120000)) << "client " << c << " did not finish";
    // Exit status 0 means all 30 of the client's replies echoed its point.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "client " << c << ": " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1) << " replies did not match";
  }
  json state = State();
  // 6 clients × 30 calls = 180. Reads of /state do not add to this counter.
  EXPECT_EQ(state["counters"]["calls"], KClients * KCalls);
  EXPECT_EQ(state["counters"]["errorReplies"], 0);
  // The streams told of the calls.
  for (int i = 0; i < KStreams; ++i) EXPECT_TRUE(test::ReadUntil(streams[i], "GetLocationInfoV01", &received[i])) << i;

  // Half the viewers vanish: some reset their connection, some close it.
  for (int i = 0; i < KStreams / 2; ++i) {
    // Even streams set a zero linger, so close resets the connection; odd streams close normally.
    // Of the 10 streams closed, 5 are reset and 5 closed.
    if (i % 2 == 0) {
      struct linger reset = {1, 0};
      setsockopt(streams[i], SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    close(streams[i]);
  }
  // The server notices dropped viewers only over time, so the test polls until 10 remain.
  EXPECT_TRUE(test::WaitUntil([&] { return State()["counters"]["viewers"] == KStreams / 2; }))
      << State()["counters"].dump();
  EXPECT_TRUE(Answered({"GetCurrentPositionV01"}));
  // As many new viewers as the view takes, and one more is turned away.
  std::vector<int> more;
  // 22 new streams join the 10 left, bringing the viewer count to 32. The next /events request is
  // expected to get a 503.
  for (int i = KStreams / 2; i < 32; ++i) {
    int fd = test::ConnectLoopback(port);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    std::string text;
    EXPECT_TRUE(test::ReadUntil(fd, "event: state", &text)) << text;
    more.push_back(fd);
  }
  std::string refused = test::HttpExchange(port, "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(refused.substr(0, 12), "HTTP/1.1 503") << refused;
  EXPECT_TRUE(Answered({"GetCurrentPositionV01"}));
  int status = 0;
  test::HttpGet(port, "/state", &status);
  // With the viewer limit reached, /state is still served.
  EXPECT_EQ(status, 200);  // the other pages still come

  // It stops at once, with every stream open.
  navsim.Signal(SIGTERM);
  int exit = -1;
  EXPECT_TRUE(navsim.Wait(&exit));
  EXPECT_TRUE(WIFEXITED(exit) && WEXITSTATUS(exit) == 0) << exit;
  // The test's own descriptors are closed only after the simulator has exited.
  for (int i = KStreams / 2; i < KStreams; ++i) close(streams[i]);
  for (int fd : more) close(fd);
}

TEST(NavsimViewAddress, IsCheckedAndAPortInUseIsRefused) {
  test::TempRoot root;
  // Binding loopback to port 0 lets the kernel choose a free port. listen makes it taken, and
  // getsockname reads back which one it was.
  int taken = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(taken, 0);
  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(taken, reinterpret_cast<struct sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(taken, 1), 0);
  socklen_t size = sizeof address;
  ASSERT_EQ(getsockname(taken, reinterpret_cast<struct sockaddr*>(&address), &size), 0);
  std::string port = std::to_string(ntohs(address.sin_port));

  struct TCase {
    std::string address;
    int exit;
    std::string says;
  };
  const TCase cases[] = {
      {port, 1, "cannot serve the view on 127.0.0.1:" + port + ": Address already in use"},
      {"127.0.0.1:" + port, 1, "cannot serve the view on 127.0.0.1:" + port + ": Address already in use"},
      {"abc", 2, "--http wants [ADDRESS:]PORT, not abc"},
      {"70000", 2, "--http wants"},
      {"::1:80", 2, "--http wants"},
      {":80", 2, "--http wants"},
      {"", 2, "--http wants"},
      {"192.0.2.1:0", 1, "cannot serve the view on 192.0.2.1:0"},  // not an address of this machine
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.address);
    std::string output, errors;
    EXPECT_EQ(test::RunProgram("varnix-navsim", {"--http", c.address}, &output, &errors), c.exit);
    EXPECT_NE(errors.find("varnix-navsim: " + c.says), std::string::npos) << errors;
    // Each failure is reported as exactly one line on stderr.
    EXPECT_EQ(test::CountOccurrences(errors, "\n"), 1u) << errors;  // one line
    EXPECT_EQ(output.find("serving"), std::string::npos) << output;
  }
  // The socket stays open through every case, so the port stays in use for the first two.
  close(taken);
}

}  // namespace
}  // namespace varnix
