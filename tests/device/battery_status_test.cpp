/*
 * Checks how the battery level and charging state are worked out from device readings: FakeDevice
 * sets what the device layer answers and counts its reads, and FakeClock sets the time in
 * milliseconds. GetBatteryLevel and IsCharging share one refresh, so a call to either can trigger
 * a new reading. The first reading sets the smoothed voltage directly, and each later one weighs a
 * third. The smoothed voltage maps to a level through two straight pieces, with 2 at the bottom
 * and 100 at the top. The last tests parse the simulated device's battery file below a host root
 * through DeviceReadBattery and DeviceIsCharging.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/host_root.h"
#include "device/device_layer.h"
#include "device/system_status.h"
#include "device_fakes.h"
#include "support/temp_root.h"

namespace varnix {
namespace {

using test::FakeClock;
using test::FakeDevice;

// Start time for every FakeClock, far enough above zero that the clock can be set back 60000 ms.
const int64_t KStart = 1000000;

// A reading that converts to exactly these millivolts and milliamperes: with
// the reference at 2450 the voltage reading is the millivolts; the current
// reading is the smallest one that gives the milliamperes.
TBatteryReading ReadingFor(int millivolts, int milliamps = 0) {
  TBatteryReading reading = {static_cast<uint16_t>(millivolts), 2450, 0};
  // The loop mirrors the integer conversion 942 * current / 2450. For 900 mA it stops at 2341,
  // since 942 * 2340 / 2450 is 899 and 942 * 2341 / 2450 is 900.
  int current = 0;
  while (942 * current / 2450 < milliamps) ++current;
  reading.current = static_cast<uint16_t>(current);
  return reading;
}

// Any batteryAnswer whose low byte is 1 counts as a reading (see ReadingAnswerCountsByItsLowByte).
// The reading and the charging word then stand until a test changes them.
void Report(FakeDevice& device, const TBatteryReading& reading, int charging = 0) {
  device.Answers().batteryAnswer = 1;
  device.Answers().battery = reading;
  device.Answers().charging = charging;
}

// With no FakeDevice the level stays at the starting estimate of 40, however much time passes.
TEST(Battery, FixedDeviceKeepsTheStartingEstimate) {
  FakeClock clock(KStart);
  EXPECT_EQ(GetBatteryLevel(), 40);
  EXPECT_FALSE(IsCharging());
  clock.Advance(10000);
  EXPECT_EQ(GetBatteryLevel(), 40);
  EXPECT_FALSE(IsCharging());
}

// The window is inclusive: at exactly 3000 ms neither call reads again, and at 3001 ms IsCharging
// alone triggers the second read.
TEST(Battery, RefreshedAtMostOncePer3000Ms) {
  FakeClock clock(KStart);
  FakeDevice device;
  Report(device, ReadingFor(3800));
  GetBatteryLevel();
  EXPECT_EQ(device.Calls().batteryReads, 1);
  clock.Set(KStart + 3000);
  GetBatteryLevel();
  IsCharging();
  EXPECT_EQ(device.Calls().batteryReads, 1);
  clock.Set(KStart + 3001);
  IsCharging();
  EXPECT_EQ(device.Calls().batteryReads, 2);
}

// Setting the clock back does not force a read. The window is then counted from the earlier time,
// so a read needs more than 3000 ms past KStart - 60000.
TEST(Battery, ClockSetBackRestartsTheWindow) {
  FakeClock clock(KStart);
  FakeDevice device;
  Report(device, ReadingFor(3800));
  GetBatteryLevel();
  clock.Set(KStart - 60000);
  GetBatteryLevel();
  EXPECT_EQ(device.Calls().batteryReads, 1);
  clock.Set(KStart - 60000 + 3000);
  GetBatteryLevel();
  EXPECT_EQ(device.Calls().batteryReads, 1);
  clock.Set(KStart - 60000 + 3001);
  GetBatteryLevel();
  EXPECT_EQ(device.Calls().batteryReads, 2);
}

// 3900 gives 25 + 75 * 250 / 350 = 78. Then 3900 * 2/3 + 3600/3 = 3800, which gives 57. Then 3800
// * 2/3 + 3600/3 = 3733, which gives 25 + 75 * 83 / 350 = 42.
TEST(Battery, FirstReadingSetsTheSmoothedValueLaterOnesWeighAThird) {
  FakeClock clock(KStart);
  FakeDevice device;
  Report(device, ReadingFor(3900));
  EXPECT_EQ(GetBatteryLevel(), 78);  // 3900 mV directly
  Report(device, ReadingFor(3600));
  clock.Advance(3001);
  EXPECT_EQ(GetBatteryLevel(), 57);  // smoothed 3800 mV, not 3600 (18)
  clock.Advance(3001);
  EXPECT_EQ(GetBatteryLevel(), 42);  // smoothed 3733 mV
}

// A reference of 100 is taken as 350, and the millivolts are 2450 * voltage / reference.
TEST(Battery, LowReferenceReadsAs350) {
  FakeClock clock(KStart);
  FakeDevice device;
  Report(device, TBatteryReading{560, 100, 0});  // 2450 * 560 / 350 = 3920 mV
  EXPECT_EQ(GetBatteryLevel(), 82);
}

// Only the low byte of the charging word matters, so 0x100 reads as not charging. A charging
// answer with no battery reading leaves the level at 40.
TEST(Battery, ChargingStateFollowsTheLowByte) {
  FakeClock clock(KStart);
  FakeDevice device;
  device.Answers().charging = 1;
  EXPECT_TRUE(IsCharging());
  EXPECT_EQ(GetBatteryLevel(), 40) << "no reading, the level stays";
  device.Answers().charging = 0x100;
  clock.Advance(3001);
  EXPECT_FALSE(IsCharging());
  device.Answers().charging = 0x101;
  clock.Advance(3001);
  EXPECT_TRUE(IsCharging());
}

// An answer of 0x200 has a low byte of 0, so no reading is taken and the level stays 40.
TEST(Battery, ReadingAnswerCountsByItsLowByte) {
  FakeClock clock(KStart);
  FakeDevice device;
  Report(device, ReadingFor(4000));
  device.Answers().batteryAnswer = 0x200;
  EXPECT_EQ(GetBatteryLevel(), 40);
  device.Answers().batteryAnswer = 0x201;
  clock.Advance(3001);
  EXPECT_EQ(GetBatteryLevel(), 100);
}

// Each case starts from a fresh process, so its reading is the first and
// sets the smoothed values directly.
struct TLevelCase {
  const char* name;
  int millivolts;
  int milliamps;
  bool charging;
  int level;
};

class BatteryLevel : public testing::TestWithParam<TLevelCase> {};

TEST_P(BatteryLevel, FromOneReading) {
  const TLevelCase& c = GetParam();
  FakeClock clock(KStart);
  FakeDevice device;
  Report(device, ReadingFor(c.millivolts, c.milliamps), c.charging ? 1 : 0);
  EXPECT_EQ(GetBatteryLevel(), c.level);
  EXPECT_EQ(IsCharging(), c.charging);
}

// Below 3650 mV the level is 25 * (mV - 3450) / 200, for example 25 * 80 / 200 = 10 at 3530. From
// 3650 mV it is 25 + 75 * (mV - 3650) / 350. Results are clamped to 2..100.
const TLevelCase KLevelCases[] = {
    // On battery: two straight pieces meeting at 3650 mV.
    {"Empty2000", 2000, 0, false, 2},  // computed -181
    {"ComputedMinus56", 3002, 0, false, 2},
    {"Floor3450", 3450, 0, false, 2},  // computed 0
    {"ComputedOne", 3458, 0, false, 2},
    {"ComputedTwo", 3466, 0, false, 2},
    {"Low3530", 3530, 0, false, 10},
    {"EndOfLowerPiece3649", 3649, 0, false, 24},
    {"Quarter3650", 3650, 0, false, 25},
    {"Upper3825", 3825, 0, false, 62},
    {"Full4000", 4000, 0, false, 100},
    {"Computed120", 4094, 0, false, 100},
    {"Above4500", 4500, 0, false, 100},
    // Charging: the current decides below 900 mA, the voltage above.
    {"Current900", 3000, 900, true, 75},
    {"Current500", 3000, 500, true, 87},
    {"Current100", 3000, 100, true, 100},
    {"CurrentZero", 3000, 0, true, 100},
    {"HighCurrentMidVoltage", 4000, 1000, true, 17},
    {"HighCurrentCappedAt75", 5000, 1000, true, 75},
    {"HighCurrentLowVoltage", 3000, 1000, true, 2},
};

// Each instance is named after its case's name field.
INSTANTIATE_TEST_SUITE_P(Readings, BatteryLevel, testing::ValuesIn(KLevelCases),
                         [](const testing::TestParamInfo<TLevelCase>& param) { return std::string(param.param.name); });

// Below a host root the fixed answers read the simulated device's battery,
// "/proc/morvantis/battery" ("VOLTAGE REFERENCE CURRENT CHARGING"); what is
// no such line, and a root without the file, leave the fixed answers.
TEST(Battery, BelowARootTheSimulatedDeviceGivesTheReadings) {
  test::TempRoot root;
  struct TCase {
    const char* file;  // nullptr: no file
    int answer;
    TBatteryReading reading;
    int charging;
  };
  // Missing files, lines with fewer than four fields, non-numbers and values outside the 16-bit
  // range such as 70000 and -1 all answer 0 and leave the reading untouched.
  const TCase cases[] = {
      {nullptr, 0, {7, 7, 7}, 0},
      {"3900 2450 0 0\n", 1, {3900, 2450, 0}, 0},
      {"4000 2450 1845 1\n", 1, {4000, 2450, 1845}, 1},
      {"3900 2450\n", 0, {7, 7, 7}, 0},
      {"3900 2450 0 x\n", 0, {7, 7, 7}, 0},
      {"70000 2450 0 0\n", 0, {7, 7, 7}, 0},
      {"-1 2450 0 0\n", 0, {7, 7, 7}, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.file != nullptr ? c.file : "no file");
    // This removes the previous case's file so that each case starts from the state it describes.
    unlink(root("/proc/morvantis/battery").c_str());
    if (c.file != nullptr) root.WriteFile("/proc/morvantis/battery", c.file);
    // The sevens show whether a rejected line left the reading untouched.
    TBatteryReading reading = {7, 7, 7};
    EXPECT_EQ(DeviceReadBattery(&reading), c.answer);
    EXPECT_EQ(reading.voltage, c.reading.voltage);
    EXPECT_EQ(reading.reference, c.reading.reference);
    EXPECT_EQ(reading.current, c.reading.current);
    EXPECT_EQ(DeviceIsCharging(), c.charging);
  }
}

TEST(Battery, OnTheDeviceTheFixedAnswersStand) {
  test::TempRoot root;
  root.WriteFile("/proc/morvantis/battery", "3900 2450 0 1\n");
  // The closing call shows that the same file is read again once the root is set back.
  SetHostRoot(nullptr);  // no root: the device's own paths
  TBatteryReading reading = {7, 7, 7};
  EXPECT_EQ(DeviceReadBattery(&reading), 0);
  EXPECT_EQ(reading.voltage, 7);
  EXPECT_EQ(DeviceIsCharging(), 0);
  SetHostRoot(root.Path().c_str());
  EXPECT_EQ(DeviceReadBattery(&reading), 1);
}

// Without a FakeDevice the simulated file supplies the first reading, so the level is 78 at the
// first call.
TEST(Battery, AFreshProcessReadsTheSimulatedLevelAtOnce) {
  test::TempRoot root;
  FakeClock clock(KStart);
  root.WriteFile("/proc/morvantis/battery", "3900 2450 0 0\n");  // 3900 mV: 25 + 75 * 250 / 350
  EXPECT_EQ(GetBatteryLevel(), 78);
  EXPECT_FALSE(IsCharging());
}

}  // namespace
}  // namespace varnix
