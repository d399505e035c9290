// The view's controls: the page's in a real browser (Debian's Chromium,
// headless), each checked in the state the control model gives; and the
// HTTP routes behind them, which answer only to the view's own address and
// page.

#include <errno.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>

#include <string>

#include "headless_browser.h"
#include "navsim_fixture.h"
#include "support/wait.h"

namespace varnix {
namespace {

using nlohmann::json;

class NavsimControls : public ::testing::Test, protected test::NavsimFixture {
 protected:
  void SetUp() override { ASSERT_TRUE(StartNavsim({"--http", "0", "--gps-feed", "--gps-rate", "4"})) << navsim.ErrorOutput(); }
  void OpenPage() {
    std::string problem;
    ASSERT_TRUE(browser.Start(1280, 900, &problem)) << problem;
    ASSERT_TRUE(browser.Navigate(url, &problem)) << problem;
    ASSERT_TRUE(test::WaitUntil([&] { return browser.Evaluate("document.body.dataset.live") == "1"; }))
        << "the page never showed a state; errors: " << json(browser.Errors()).dump();
  }
  json State() {
    int status = 0;
    json state = json::parse(test::HttpGet(port, "/state", &status), nullptr, false);
    EXPECT_EQ(status, 200);
    return state;
  }
  // Waits until the state meets the condition.
  template <typename F>
  bool StateShows(F condition) {
    return test::WaitUntil([&] {
      json state = State();
      return state.is_object() && condition(state);
    });
  }
  // Does what a user's click does.
  void Click(const std::string& id) { browser.Evaluate("document.getElementById('" + id + "').click(), true"); }
  void Set(const std::string& id, const std::string& value) {
    browser.Evaluate("document.getElementById('" + id + "').value = '" + value + "', true");
  }
  std::string Answer() {
    std::string text;
    test::WaitUntil([&] {
      json answer = browser.Evaluate("document.getElementById('ctl-answer').textContent");
      text = answer.is_string() ? answer.get<std::string>() : "";
      return !text.empty();
    });
    browser.Evaluate("document.getElementById('ctl-answer').textContent = '', true");
    return text;
  }
  // A POST as any HTTP client may send it.
  std::string Post(const std::string& path, const std::string& body, const std::string& headers) {
    return test::HttpExchange(port, "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + headers +
                                  "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  }

  test::HeadlessBrowser browser;
};

TEST_F(NavsimControls, ThePagesControlsDriveTheDevice) {
  OpenPage();
  Set("ctl-speed", "80");
  Click("ctl-speed-set");
  EXPECT_EQ(Answer(), "car: speed 80 km/h");
  Set("ctl-scale", "10");
  Click("ctl-scale-set");
  EXPECT_EQ(Answer(), "clock: the simulated world runs 10 times as fast");
  Click("ctl-gps");
  EXPECT_EQ(Answer(), "gps: the receiver lost its fix");
  EXPECT_TRUE(test::WaitUntil([&] { return browser.Evaluate("document.getElementById('ctl-gps').textContent") == "Give the fix back"; }));
  Click("ctl-card");
  EXPECT_EQ(Answer(), "card: removed");
  Set("ctl-battery", "20");
  browser.Evaluate("document.getElementById('ctl-charging').checked = true, true");
  Click("ctl-battery-set");
  EXPECT_EQ(Answer(), "battery: 20 %, charging");
  Set("ctl-navigator", "delay");
  Set("ctl-delay", "250");
  Click("ctl-navigator-set");
  EXPECT_EQ(Answer(), "navigator: answers each call after 250 ms");
  EXPECT_TRUE(StateShows([](const json& s) {
    return s["car"]["speedKmh"] == 80.0 && s["clock"]["scale"] == 10.0 && s["gps"]["fix"] == false &&
           s["card"]["inserted"] == false && s["battery"]["level"] == 20 && s["battery"]["charging"] == true &&
           s["navigator"]["mode"] == "delay" && s["navigator"]["delayMs"] == 250;
  }));
  Click("ctl-card");
  EXPECT_EQ(Answer(), "card: inserted");
  EXPECT_TRUE(root.Exists("/mnt/sdcard"));
}

// A click on the map puts the car there, or sends it there along the
// streets; the point is where the click was, to a few metres.
TEST_F(NavsimControls, AClickOnTheMapTeleportsOrSetsTheDestination) {
  OpenPage();
  auto clickAt = [&](double lat, double lon) {
    browser.Evaluate("(() => { const [x, y] = project(" + std::to_string(lat) + ", " + std::to_string(lon) +
                     "); const map = document.getElementById('map'); const p = map.createSVGPoint(); p.x = x; p.y = y;"
                     " const at = p.matrixTransform(map.getScreenCTM()); map.dispatchEvent(new MouseEvent('click',"
                     " {clientX: at.x, clientY: at.y, bubbles: true})); return true; })()");
  };
  Set("ctl-click", "teleport");
  clickAt(52.0915, 5.1230);
  EXPECT_EQ(Answer().substr(0, 10), "car: at 52");
  json state = State();
  EXPECT_NEAR(state["position"]["lat"].get<double>(), 52.0915, 0.00005);
  EXPECT_NEAR(state["position"]["lon"].get<double>(), 5.1230, 0.00008);
  EXPECT_FALSE(state["position"]["moving"].get<bool>());

  Set("ctl-click", "drive");
  clickAt(52.0955, 5.1110);
  EXPECT_EQ(Answer().substr(0, 18), "car: driving to 52");
  state = State();
  EXPECT_EQ(state["route"]["kind"], "destination");
  EXPECT_NEAR(state["route"]["destination"][0].get<double>(), 52.0955, 0.00005);
  EXPECT_NEAR(state["route"]["destination"][1].get<double>(), 5.1110, 0.00008);
}

TEST_F(NavsimControls, ADriveIsLoadedFromAFileAndBadInputIsShownRefused) {
  OpenPage();
  browser.Evaluate(
      "(() => { const gpx = '<gpx><trk><trkseg><trkpt lat=\"52.0915\" lon=\"5.1110\"><time>2024-10-01T10:00:00Z</time>"
      "</trkpt><trkpt lat=\"52.0915\" lon=\"5.1140\"><time>2024-10-01T10:00:20Z</time></trkpt></trkseg></trk></gpx>';"
      " const files = new DataTransfer(); files.items.add(new File([gpx], 'main-street.gpx'));"
      " document.getElementById('ctl-replay').files = files.files; return true; })()");
  Set("ctl-factor", "4");
  Click("ctl-replay-go");
  EXPECT_EQ(Answer(), "replay: main-street.gpx, 2 points, 20 s recorded, played in 5 s of the simulation");
  EXPECT_TRUE(StateShows([](const json& s) { return s["replay"]["name"] == "main-street.gpx"; }));

  // A log as a receiver wrote it, comment and all, read by the runtime's
  // reader in the simulator.
  browser.Evaluate(
      "(() => { const log = '# Name: a receiver\\n$GPRMC,100000.00,A,5205.4900,N,00506.6600,E,20.0,90.0,011024,,,A*5E\\r\\n"
      "$GPRMC,100004.00,A,5205.4900,N,00506.8000,E,20.0,90.0,011024,,,A*52\\r\\n';"
      " const files = new DataTransfer(); files.items.add(new File([log], 'drive.nmea'));"
      " document.getElementById('ctl-replay').files = files.files; return true; })()");
  Click("ctl-replay-go");
  EXPECT_EQ(Answer(), "replay: drive.nmea, 2 fixes, 4 s recorded, played in 1 s of the simulation; skipped 1 line (1 junk)");
  EXPECT_TRUE(StateShows([](const json& s) { return s["replay"]["name"] == "drive.nmea"; }));

  Set("ctl-speed", "-5");
  Click("ctl-speed-set");
  EXPECT_NE(Answer().find("0 to 250"), std::string::npos);
  EXPECT_EQ(browser.Evaluate("document.getElementById('ctl-answer').className"), "refused");
  // The refusal's status is the only thing the browser notes.
  for (const std::string& error : browser.Errors()) EXPECT_NE(error.find("status of 400"), std::string::npos) << error;
}

// The route takes a replay's "track" as the file's content, never as
// words: zero bytes in it make no option. A replay without it is refused
// (the simulator reads no file it is named).
TEST_F(NavsimControls, TheReplayRouteTakesTheFilesContentAndNoPath) {
  std::string asJson = "Content-Type: application/json\r\n";
  json body = {{"file", "drive.nmea"},
               {"track", "$GPRMC,100000.00,A,5205.4900,N,00506.6600,E,20.0,90.0,011024,,,A*5E\r\n"
                         "$GPRMC,100004.00,A,5205.4900,N,00506.8000,E,20.0,90.0,011024,,,A*52\r\n" +
                             std::string("\0--speed-factor\0" "100", 19)}};
  std::string answer = Post("/control/replay", body.dump(), asJson);
  EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 200") << answer;
  EXPECT_NE(answer.find("replay: drive.nmea, 2 fixes, 4 s recorded, played in 4 s of the simulation"), std::string::npos)
      << answer;
  EXPECT_TRUE(StateShows([](const json& s) { return s["replay"]["name"] == "drive.nmea"; }));
  EXPECT_EQ(State()["replay"]["speedFactor"], 1.0);

  for (const json& refused : {json{{"file", "/etc/hostname"}}, json{{"file", "navsim.sock"}, {"speedFactor", 2}}}) {
    answer = Post("/control/replay", refused.dump(), asJson);
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 400") << answer;
    EXPECT_NE(answer.find("replay: the request carries no file's content"), std::string::npos) << answer;
  }
  EXPECT_EQ(State()["replay"]["name"], "drive.nmea") << "nothing changed";
}

// What another site's page could send is refused, and nothing changes: a
// foreign origin, a simple form post, a name rebound to 127.0.0.1 (even for
// /state).
TEST_F(NavsimControls, RequestsThatAnotherSiteCouldMakeAreRefused) {
  std::string asJson = "Content-Type: application/json\r\n";
  std::string own = "http://127.0.0.1:" + std::to_string(port);
  std::string answer = Post("/control/car", "{\"speed\": 80}", asJson + "Origin: http://evil.example\r\n");
  EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 403") << answer;
  answer = Post("/control/car", "{\"speed\": 80}", asJson + "Origin: " + own + "\r\nSec-Fetch-Site: cross-site\r\n");
  EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 403") << answer;
  answer = Post("/control/car", "speed=80", "Content-Type: application/x-www-form-urlencoded\r\nOrigin: " + own + "\r\n");
  EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 415") << answer;
  answer = Post("/control/car", "{\"speed\": 80}", "Content-Type: text/plain\r\n");
  EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 415") << answer;
  for (std::string path : {"/state", "/", "/town", "/events"}) {
    answer = test::HttpExchange(port, "GET " + path + " HTTP/1.1\r\nHost: evil.example:" + std::to_string(port) +
                                    "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 403") << path;
    EXPECT_EQ(answer.find("position"), std::string::npos) << path;
  }
  answer = test::HttpExchange(port, "POST /control/car HTTP/1.1\r\nHost: evil.example\r\n" + asJson +
                                        "Content-Length: 13\r\nConnection: close\r\n\r\n{\"speed\": 80}");
  EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 403") << answer;
  EXPECT_EQ(State()["car"]["speedKmh"], 50.0) << "nothing changed";

  // The view's own page, and a client with no origin at all, are served.
  answer = Post("/control/car", "{\"speed\": 80}", asJson + "Origin: " + own + "\r\n");
  EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 200") << answer;
  EXPECT_NE(answer.find("{\"status\":0,\"text\":\"car: speed 80 km/h\"}"), std::string::npos) << answer;
  answer = Post("/control/battery", "{\"level\": 101}", asJson);
  EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 400") << answer;
  EXPECT_NE(answer.find("\"status\":2"), std::string::npos) << answer;
  answer = Post("/control/car", "[1, 2]", asJson);
  EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 400") << answer;
  EXPECT_EQ(State()["car"]["speedKmh"], 80.0);
}

// What only the view's own page may send: an origin is the view's own only
// with the view's port; a request another site's page makes without an
// Origin header is told by its fetch metadata; two Host headers are no
// request at all. None of them changes anything.
TEST_F(NavsimControls, AnOriginWithoutThePortFetchMetadataAndTwoHostsAreRefused) {
  const std::string asJson = "Content-Type: application/json\r\n";
  const std::string portText = std::to_string(port);
  struct TCase {
    std::string headers;
    int status;
  };
  const TCase refused[] = {
      {"Origin: http://localhost\r\n", 403},
      {"Origin: http://127.0.0.1\r\n", 403},
      {"Origin: http://[::1]\r\n", 403},
      {"Origin: http://127.0.0.1:1\r\n", 403},
      {"Origin: https://127.0.0.1:" + portText + "\r\n", 403},
      {"Origin: null\r\n", 403},
      {"Origin: http://127.0.0.1:" + portText + "\r\nOrigin: http://evil.example\r\n", 403},
      {"Sec-Fetch-Site: cross-site\r\n", 403},
      {"Sec-Fetch-Site: same-site\r\n", 403},
      {"Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: no-cors\r\n", 403},
  };
  for (const TCase& c : refused) {
    SCOPED_TRACE(c.headers);
    std::string answer = Post("/control/car", "{\"speed\": 80}", asJson + c.headers);
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 " + std::to_string(c.status)) << answer;
  }
  std::string twoHosts = "POST /control/car HTTP/1.1\r\nHost: 127.0.0.1:" + portText + "\r\nHost: evil.example\r\n" +
                         asJson + "Content-Length: 13\r\nConnection: close\r\n\r\n{\"speed\": 80}";
  std::string answer = test::HttpExchange(port, twoHosts);
  EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 400") << answer;
  answer = test::HttpExchange(port, "GET /state HTTP/1.1\r\nHost: localhost\r\nHost: evil.example\r\n"
                                          "Connection: close\r\n\r\n");
  EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 400") << answer;
  EXPECT_EQ(answer.find("\"position\""), std::string::npos) << "the state was given away";
  EXPECT_EQ(State()["car"]["speedKmh"], 50.0) << "nothing changed";

  // The page's own requests: its origin with the port, or fetch metadata
  // that says so.
  const std::string own[] = {"Origin: http://127.0.0.1:" + portText + "\r\nSec-Fetch-Site: same-origin\r\n",
                             "Origin: http://localhost:" + portText + "\r\n", "Sec-Fetch-Site: none\r\n"};
  int speed = 60;
  for (const std::string& headers : own) {
    SCOPED_TRACE(headers);
    answer = Post("/control/car", "{\"speed\": " + std::to_string(speed) + "}", asJson + headers);
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 200") << answer;
    EXPECT_EQ(State()["car"]["speedKmh"], static_cast<double>(speed));
    ++speed;
  }
}

// A body sent in chunks is bounded as one of known length: 64 KiB, however
// it is cut; beyond it 413 and nothing done, after reading little more than
// the bound.
TEST_F(NavsimControls, AChunkedBodyIsBoundedAsAnyBody) {
  auto chunked = [this](const std::vector<std::string>& chunks) {
    std::string request = "POST /control/car HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    for (const std::string& chunk : chunks) {
      char size[16];
      snprintf(size, sizeof size, "%zx", chunk.size());
      request += std::string(size) + "\r\n" + chunk + "\r\n";
    }
    return test::HttpExchange(port, request + "0\r\n\r\n");
  };
  std::string answer = chunked({"{\"spe", "ed\": ", "70}"});
  EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 200") << answer;
  EXPECT_EQ(State()["car"]["speedKmh"], 70.0);

  // Exactly the bound, in chunks of one byte and of 4000: taken.
  std::string start = "{\"speed\": 71}";
  std::string whole = start + std::string(65536 - start.size(), ' ');
  std::vector<std::string> bytes;
  for (char c : whole) bytes.push_back(std::string(1, c));
  answer = chunked(bytes);
  EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 200") << answer.substr(0, 200);
  EXPECT_EQ(State()["car"]["speedKmh"], 71.0);
  std::vector<std::string> parts;
  std::string over = "{\"speed\": 72}" + std::string(65537 - start.size(), ' ');
  for (size_t at = 0; at < over.size(); at += 4000) parts.push_back(over.substr(at, 4000));
  answer = chunked(parts);
  EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 413") << answer.substr(0, 200);
  EXPECT_EQ(State()["car"]["speedKmh"], 71.0) << "nothing changed";

  // The same bound for a body of known length.
  answer = Post("/control/car", "{\"speed\": 74}" + std::string(65536 - start.size(), ' '), "Content-Type: application/json\r\n");
  EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 200") << answer.substr(0, 200);
  answer = Post("/control/car", "{\"speed\": 75}" + std::string(65537 - start.size(), ' '), "Content-Type: application/json\r\n");
  EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 413") << answer.substr(0, 200);
  EXPECT_EQ(State()["car"]["speedKmh"], 74.0);
  ASSERT_TRUE(chunked({"{\"speed\": 71}"}).compare(0, 12, "HTTP/1.1 200") == 0);

  // A chunk that says it is larger than the bound is refused before it is read.
  answer = test::HttpExchange(port, "POST /control/car HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json"
                                    "\r\nTransfer-Encoding: chunked\r\n\r\n8000000\r\n{\"speed\": 73}");
  EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 413") << answer.substr(0, 200);

  // Framing that is no chunked body of one coding: refused, nothing done.
  const std::pair<std::string, const char*> framings[] = {
      {"Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", "HTTP/1.1 501"},
      {"Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "HTTP/1.1 400"},
      {"Transfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n", "HTTP/1.1 400"},
      {"Transfer-Encoding: chunked\r\n\r\n2\r\n{}XY0\r\n\r\n", "HTTP/1.1 400"},
      {"Transfer-Encoding: chunked\r\n\r\n" + std::string(2000, '0') + "\r\n", "HTTP/1.1 400"},
  };
  for (const auto& framing : framings) {
    SCOPED_TRACE(framing.first.substr(0, 60));
    answer = test::HttpExchange(port, "POST /control/car HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
                                          framing.first);
    EXPECT_EQ(answer.substr(0, 12), framing.second) << answer.substr(0, 200);
  }
  EXPECT_EQ(State()["car"]["speedKmh"], 71.0) << "nothing changed";

  // Endless chunks: refused after little more than the bound was sent.
  int fd = test::ConnectLoopback(port);
  ASSERT_GE(fd, 0);
  std::string head = "POST /control/car HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                     "Transfer-Encoding: chunked\r\n\r\n";
  ASSERT_EQ(send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  std::string chunk = "1000\r\n" + std::string(4096, ' ') + "\r\n";
  size_t sent = 0;
  std::string reply;
  bool ended = false;
  while (!ended && sent < (128u << 20)) {
    struct pollfd ready = {fd, POLLIN | POLLOUT, 0};
    if (poll(&ready, 1, 5000) <= 0) break;
    if ((ready.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      char buffer[4096];
      ssize_t got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got > 0) reply.append(buffer, static_cast<size_t>(got));
      ended = got == 0 || (got < 0 && errno != EAGAIN) || reply.find("\r\n\r\n") != std::string::npos;
    } else {
      ssize_t put = send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (put > 0) sent += static_cast<size_t>(put);
      ended = put < 0 && errno != EAGAIN && errno != EWOULDBLOCK;
    }
  }
  test::ReadUntil(fd, "\r\n\r\n", &reply, 2000);
  close(fd);
  EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 413") << reply.substr(0, 200) << " after " << sent << " bytes";
  EXPECT_LT(sent, 8u << 20) << "the server went on reading the body";
  EXPECT_EQ(State()["car"]["speedKmh"], 71.0) << "nothing changed";
}

}  // namespace
}  // namespace varnix
