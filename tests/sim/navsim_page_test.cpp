// The view's page in a real browser (Debian's Chromium, headless): it loads
// with no error, fetches nothing but from the simulator, draws the car
// moving, shows a route after NavigateToCoordinatesV01 and a point of
// interest after AddPoiV01, and says where a text was cut or a list is
// full. It loads under the view's Content-Security-Policy with no
// complaint. It saves a screenshot: the one in
// docs/simulators.md is made this way (VARNIX_VIEW_SCREENSHOT names the
// file; by default navsim-view.png in the build directory).

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>

#include "headless_browser.h"
#include "navsim_fixture.h"
#include "support/wait.h"

namespace varnix {
namespace {

using nlohmann::json;

const int KWidth = 1280;
const int KHeight = 860;

class NavsimPage : public ::testing::Test, protected test::NavsimFixture {
 protected:
  void SetUp() override {
    ASSERT_NE(endpoint, nullptr);
    ASSERT_TRUE(StartNavsim({"--http", "0", "--gps-feed", "--gps-rate", "4"})) << navsim.ErrorOutput();
    std::string problem;
    ASSERT_TRUE(browser.Start(KWidth, KHeight, &problem)) << problem;
    ASSERT_TRUE(browser.Navigate(url, &problem)) << problem;
    ASSERT_TRUE(test::WaitUntil([&] { return browser.Evaluate("document.body.dataset.live") == "1"; }))
        << "the page never showed a state; errors: " << json(browser.Errors()).dump();
  }
  void Answered(const std::vector<std::string>& request) {
    std::vector<std::string> reply = Call(request);
    ASSERT_FALSE(reply.empty()) << request[0];
    EXPECT_EQ(reply[0], "0") << request[0];
  }
  // Waits until the expression is true in the page.
  bool Shows(const std::string& expression) {
    return test::WaitUntil([&] { return browser.Evaluate(expression) == true; });
  }

  test::HeadlessBrowser browser;
};

std::string ScreenshotPath() {
  const char* path = getenv("VARNIX_VIEW_SCREENSHOT");
  return path != nullptr && *path != 0 ? path : test::BinaryDir() + "/../navsim-view.png";
}

TEST_F(NavsimPage, ShowsTheSimulatedDeviceLive) {
  // The car's drawn place changes by itself.
  json first = browser.Evaluate("document.getElementById('car').getAttribute('transform')");
  ASSERT_TRUE(first.is_string());
  EXPECT_EQ(first.get<std::string>().rfind("translate(", 0), 0u) << first;
  EXPECT_TRUE(Shows("document.getElementById('car').getAttribute('transform') !== " + first.dump()));

  // No route once it is cleared; one after a NavigateTo call, to the place.
  Answered({"ClearRouteV01"});
  EXPECT_TRUE(Shows("document.getElementById('route').dataset.kind === 'none'"
                    " && document.getElementById('route').getAttribute('points') === ''"));
  Answered({"NavigateToCoordinatesV01", "52093500", "5131000", "Museum"});
  EXPECT_TRUE(Shows("document.getElementById('route').dataset.kind === 'destination'"
                    " && document.getElementById('route').getAttribute('points').trim().split(' ').length >= 2"
                    " && document.getElementById('route-info').textContent.includes('Museum')"));

  // A point of interest appears where it was added.
  EXPECT_EQ(browser.Evaluate("document.querySelectorAll('#pois .poi').length"), 0);
  Answered({"AddPoiV01", "fuel", "52089500", "5125000", "Fuel station", "open 24 h"});
  EXPECT_TRUE(Shows("document.querySelectorAll('#pois .poi[data-name=\"Fuel station\"]').length === 1"));
  Answered({"AddPoiV01", "food", "52093000", "5114000", "Cafe <b>Noord</b>", ""});
  EXPECT_TRUE(Shows("document.querySelector('#pois .poi[data-category=\"food\"] text').textContent === 'Cafe <b>Noord</b>'"));

  // The rest of what the device shows, for the picture.
  Answered({"SetFavoriteV01", "1", "Home", "Main Street 12", "52091500", "5112000"});
  Answered({"FlashMessageV01", "Speed camera ahead", "3000"});
  Answered({"StartCustomUIV01", "2", "Parking", "Pay for two hours here?"});
  Answered({"SendCallToCustomUIV01", "7", "pay"});
  EXPECT_TRUE(Shows("document.getElementById('flash').textContent.includes('Speed camera ahead')"
                    " && document.getElementById('custom-ui').textContent.includes('Pay for two hours here?')"
                    " && document.getElementById('favorite-list').textContent.includes('Home')"
                    " && document.querySelectorAll('#calls tr').length === 8"));

  std::string png = browser.Screenshot();
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  auto bigEndian = [&png](size_t at) {
    return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
           (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
  };
  EXPECT_EQ(bigEndian(16), static_cast<unsigned>(KWidth));
  EXPECT_EQ(bigEndian(20), static_cast<unsigned>(KHeight));
  std::ofstream(ScreenshotPath(), std::ios::binary) << png;
  printf("[page] screenshot in %s\n", ScreenshotPath().c_str());

  // Where navsim cut a text or refused a point for want of room, the page
  // says so.
  Answered({"FlashMessageV01", std::string(300, 'f'), "1000"});
  EXPECT_TRUE(Shows("document.querySelector('#calls tr .cut') !== null"
                    " && document.getElementById('counters').textContent.includes('kept to 255 bytes')"));
  EXPECT_EQ(browser.Evaluate("document.getElementById('poi-limit').textContent"), "");
  for (int category = 2; category < 100; ++category)
    Answered({"AddPoiV01", "kind " + std::to_string(category), "52090000", "5120000", "P", ""});
  EXPECT_EQ(Call({"AddPoiV01", "one kind too many", "52090000", "5120000", "P", ""}), std::vector<std::string>{"-6"});
  EXPECT_TRUE(Shows("document.getElementById('poi-limit').textContent.includes('full: 1 refused')"));

  EXPECT_TRUE(browser.Errors().empty()) << json(browser.Errors()).dump(2);
  ASSERT_FALSE(browser.Requests().empty());
  for (const std::string& request : browser.Requests())
    EXPECT_EQ(request.rfind(url, 0), 0u) << "the page fetched " << request;
}

}  // namespace
}  // namespace varnix
