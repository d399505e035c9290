// The speed warner's tests, written with the Varnix test kit: the kit starts
// the application on a simulated device of each known model, reads what it
// prints, drives the device (the car, the GPS fix, the card, the
// navigator), calls the service the application offers and stops it.
//
// SPEED_WARNER in the environment names another build of the application:
// the device's build runs through the device's emulator (qemu-arm).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <fstream>
#include <string>

#include "testing/application.h"
#include "testing/device_fixture.h"

using varnix::testing::CApplication;
using varnix::testing::CDeviceFixture;
using varnix::testing::TDeviceProfile;
using varnix::testing::TDeviceState;

namespace {

varnix::testing::TDeviceOptions On(const TDeviceProfile& model) {
  varnix::testing::TDeviceOptions options;
  options.profile = model;
  return options;
}

std::string Warner() { return getenv("SPEED_WARNER") != nullptr ? getenv("SPEED_WARNER") : SPEED_WARNER; }

// Each test: the device of one model, and the warner with a limit of 60
// km/h, asking where the car is every 100 ms.
class SpeedWarner : public ::testing::TestWithParam<TDeviceProfile> {
 protected:
  CDeviceFixture device{On(GetParam())};
  CApplication warner{device, {Warner(), "60", "100"}};

  void SetUp() override {
    ASSERT_TRUE(device.Ready()) << device.Problem();
    ASSERT_TRUE(warner.Started()) << warner.Problem();
    ASSERT_TRUE(warner.WaitForLine("limit 60 km/h on " + GetParam().RuntimeModelName()));
  }
};

TEST_P(SpeedWarner, WarnsWhenTheCarIsTooFastAndFlashesIt) {
  EXPECT_TRUE(warner.WaitForLine("speed ok: 50 km/h"));
  ASSERT_TRUE(device.SetSpeed(80).Done());
  EXPECT_TRUE(warner.WaitForLine("too fast: 80 km/h (limit 60)"));
  EXPECT_TRUE(device.WaitForState([](const TDeviceState& s) { return s.flash.text == "Too fast"; }));
  ASSERT_TRUE(device.StopCar().Done());
  EXPECT_TRUE(warner.WaitForLine("speed ok: 0 km/h"));
}

TEST_P(SpeedWarner, SaysWhenTheFixIsLostAndBack) {
  EXPECT_TRUE(warner.WaitForLine("gps: fix"));
  ASSERT_TRUE(device.LoseGpsFix().Done());
  EXPECT_TRUE(warner.WaitForLine("gps: no fix"));
  ASSERT_TRUE(device.RestoreGpsFix().Done());
  EXPECT_TRUE(warner.WaitForLine("gps: fix"));
}

// The card goes while the trip log is open and comes back: the log goes on
// where it was, and holds the lines of before and after.
TEST_P(SpeedWarner, KeepsItsTripLogAcrossACardRemoval) {
  if (!GetParam().card) GTEST_SKIP() << "no card in this model";
  EXPECT_TRUE(warner.WaitForLine("speed ok"));
  ASSERT_TRUE(device.RemoveCard().Done());
  EXPECT_TRUE(warner.WaitForLine("card: removed, trip log suspended"));
  ASSERT_TRUE(device.InsertCard().Done());
  EXPECT_TRUE(warner.WaitForLine("card: back, trip log resumed"));
  ASSERT_TRUE(device.SetSpeed(30).Done());
  EXPECT_TRUE(warner.WaitForLine("speed ok: 30 km/h"));
  EXPECT_TRUE(warner.Stop().Exited(0));
  std::ifstream log(device.Path("/mnt/sdcard/trip.log"));
  std::string line, last;
  int lines = 0;
  for (; std::getline(log, line); ++lines) last = line;
  EXPECT_GE(lines, 2);
  EXPECT_EQ(last.substr(last.rfind(',') + 1), "30");
}

// The log emptied while the card was out (as a PC might): the warner never
// writes into it at its old place, but starts it anew.
TEST_P(SpeedWarner, StartsItsTripLogAnewWhenItChangedWhileTheCardWasOut) {
  if (!GetParam().card) GTEST_SKIP() << "no card in this model";
  EXPECT_TRUE(warner.WaitForLine("speed ok"));
  ASSERT_TRUE(device.RemoveCard().Done());
  EXPECT_TRUE(warner.WaitForLine("card: removed, trip log suspended"));
  // Where the device keeps the card while it is out.
  std::ofstream(device.Path("/run/varnix-sim/removed-card/trip.log"), std::ios::trunc).close();
  ASSERT_TRUE(device.InsertCard().Done());
  EXPECT_TRUE(warner.WaitForLine("card: back, trip log started anew"));
  ASSERT_TRUE(device.SetSpeed(30).Done());
  EXPECT_TRUE(warner.WaitForLine("speed ok: 30 km/h"));
  EXPECT_TRUE(warner.Stop().Exited(0));
  std::ifstream log(device.Path("/mnt/sdcard/trip.log"));
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find('\0'), std::string::npos) << "zero bytes written into a hole";
  EXPECT_NE(text.find(",30\n"), std::string::npos) << text;
}

// A navigator that answers no more: the warner's deadline per call keeps it
// going, and it says so; the navigator back, it goes on asking.
TEST_P(SpeedWarner, CarriesOnWhenTheNavigatorIsSilent) {
  EXPECT_TRUE(warner.WaitForLine("navigator: answers"));
  ASSERT_TRUE(device.NavigatorSilent().Done());
  EXPECT_TRUE(warner.WaitForLine("navigator: no answer"));
  ASSERT_TRUE(device.NavigatorNormal().Done());
  EXPECT_TRUE(warner.WaitForLine("navigator: answers"));
  varnix::testing::TCallCursor calls = device.CallCursor();
  EXPECT_TRUE(device.WaitForCalls(&calls, 3, "GetCurrentPositionV01", "speedwarner-nav"));
}

// A drive across the town at a clock fifty times as fast: seconds, not
// minutes, of test time.
TEST_P(SpeedWarner, FollowsADriveOnAFasterClock) {
  ASSERT_TRUE(device.TeleportToAddress("Simcity", "Main Street", 20).Done());
  ASSERT_TRUE(device.SetClockScale(50).Done());
  ASSERT_TRUE(device.SetSpeed(70).Done());
  ASSERT_TRUE(device.DriveTo(52.0915, 5.1230).Done());
  EXPECT_TRUE(warner.WaitForLine("too fast: 70 km/h (limit 60)"));
  EXPECT_TRUE(device.WaitForState([](const TDeviceState& s) { return s.route.arrived; }));
  EXPECT_TRUE(warner.WaitForLine("speed ok: 0 km/h"));
}

// Other applications call it: its count of warnings, and a new limit.
TEST_P(SpeedWarner, AnswersItsServiceWithItsWarningsAndANewLimit) {
  ASSERT_TRUE(device.SetSpeed(80).Done());
  EXPECT_TRUE(warner.WaitForLine("too fast: 80 km/h"));
  varnix::testing::TServiceReply reply = warner.Call("speedwarner", "GetWarnings", {});
  ASSERT_TRUE(reply.Done()) << reply.result << " " << reply.code;
  EXPECT_EQ(reply.Integer(0), 1);
  EXPECT_EQ(reply.Integer(1), 60);
  EXPECT_TRUE(warner.Call("speedwarner", "SetLimit", {"90"}).Done());
  EXPECT_TRUE(warner.WaitForLine("speed ok: 80 km/h"));
  EXPECT_EQ(warner.Call("speedwarner", "SetLimit", {"fast"}).code, -1);
}

// SIGTERM ends it at once, with status 0.
TEST_P(SpeedWarner, EndsOnSigtermPromptly) {
  EXPECT_TRUE(warner.WaitForLine("speed ok"));
  varnix::testing::TExit exit = warner.Stop(SIGTERM);
  EXPECT_TRUE(exit.Exited(0)) << exit.exitStatus << " " << exit.signal;
  EXPECT_LT(exit.stopMs, 1000);
}

INSTANTIATE_TEST_SUITE_P(Models, SpeedWarner, ::testing::ValuesIn(varnix::testing::KnownModels()),
                         varnix::testing::TProfileName());

}  // namespace
