// The view's controls: the page's in a real browser (Debian's Chromium,
// headless), each checked in the state the control model gives; and the
// HTTP routes behind them, which answer only to the view's own address and
// page.

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace varnix
