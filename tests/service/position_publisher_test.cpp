// What varnix-positiond hands on: whole sentences only, and the fixes the
// feed lost counted from the fixes' times.
#include "position_publisher.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace varnix {
namespace positiond {
namespace {

// body with "*HH", its checksum.
std::string Checked(const std::string& body) {
  // Sums by XOR every byte after the first, so the leading "$" or "!" is left out. The body
  // carries no "*", so the sum covers the whole of it save that first byte.
  unsigned sum = 0;
  for (size_t i = 1; i < body.size(); ++i) sum ^= static_cast<unsigned char>(body[i]);
  char tail[4];
  // "%02X" gives two uppercase hex digits; the four-byte tail holds "*", the two digits and the
  // terminator.
  snprintf(tail, sizeof tail, "*%02X", sum);
  return body + tail;
}

TEST(PositionPublisher, OnlyAWholeSentenceWithAValidChecksumIsHandedOn) {
  const std::string gga = "$GPGGA,120000.000,5205.0000,N,00507.2000,E,1,08,0.9,10.0,M,47.0,M,,";
  std::string good = Checked(gga);
  std::string wrong = good;
  // Puts a different digit in place of the last checksum digit ('0' becomes '1', anything else
  // becomes '0'), so the sum no longer matches.
  wrong[wrong.size() - 1] = wrong[wrong.size() - 1] == '0' ? '1' : '0';
  std::string lower = good;
  // tolower leaves a decimal digit as it is, so this case differs from good only when the checksum
  // ends in a letter.
  lower[lower.size() - 1] = static_cast<char>(tolower(lower[lower.size() - 1]));
  // One "$", N-4 letters and "*HH" make exactly KPositionSentenceBytes bytes. The case with N-3
  // letters is one byte longer and must be refused.
  std::string longest = Checked("$" + std::string(KPositionSentenceBytes - 4, 'A'));
  struct TCase {
    std::string line;
    bool whole;
  } cases[] = {
      {good, true},
      {Checked("!AIVDO,1,1,,,B00000000868rt0,0"), true},
      {lower, true},  // hex digits in either case
      {wrong, false},
      {gga, false},   // no checksum
      {Checked("$GPRMC,1200" + gga), false},  // a sentence broken off before another
      {Checked("$GP\x01GA"), false},          // a control byte
      {Checked("$GP\xb0GA"), false},          // not ASCII
      {Checked("GPGGA"), false},
      {"$*00", false},
      {Checked("$G"), true},
      {"$GPGGA,1*G7", false},
      {longest, true},
      {Checked("$" + std::string(KPositionSentenceBytes - 3, 'A')), false},  // longer than a slot
  };
  // Passes an explicit pointer and length, and prints the line on failure.
  for (const TCase& c : cases) EXPECT_EQ(c.whole, IsWholeSentence(c.line.data(), c.line.size())) << c.line;
}

// Only the time flag is set. For example, 86399900 ms gives 23:59:59.900: hour 86399900/3600000 =
// 23, minute 1439%60 = 59, second 86399%60 = 59, and millisecond 900.
TNmeaFix FixAt(int64_t ms) {
  TNmeaFix fix = {};
  fix.fields = ENmeaHasTime;
  fix.hour = static_cast<uint8_t>(ms / 3600000 % 24);
  fix.minute = static_cast<uint8_t>(ms / 60000 % 60);
  fix.second = static_cast<uint8_t>(ms / 1000 % 60);
  fix.millisecond = static_cast<uint16_t>(ms % 1000);
  return fix;
}

TEST(PositionPublisher, FixesTheFeedLostAreCountedFromTheGapsInTheirTimes) {
  struct TCase {
    const char* what;
    std::vector<int64_t> times;  // ms of day
    // For "two taken at once and one later", the 200→500 step at 100 ms loses 2 and the 600→800
    // step loses 1, which makes 3.
    uint32_t lost;               // in all
  } cases[] = {
      {"a steady 10 Hz", {0, 100, 200, 300, 400}, 0},
      {"one epoch taken", {0, 100, 200, 400, 500}, 1},
      {"two taken at once and one later", {0, 100, 200, 500, 600, 800}, 3},
      {"a writer's jitter", {30, 240, 430, 640, 830, 1040}, 0},
      {"a jittering writer, one taken", {30, 240, 430, 830, 1040}, 1},
      {"taken before the rate is known", {0, 200, 300, 400}, 0},
      {"a gap of over a minute is a new start", {0, 100, 200, 90000, 90100, 90200, 90400}, 1},
      {"past midnight", {86399800, 86399900, 0, 200}, 1},
      {"a slower rate is learnt after four steps", {0, 100, 200, 400, 600, 800, 1000, 1200, 1400}, 3},
      {"a time that goes back starts over", {1000, 1100, 1200, 500, 900}, 0},
  };
  for (const TCase& c : cases) {
    // Each case starts with a fresh estimate, and the test sums Lost over all of its fixes.
    CLossEstimate estimate;
    uint32_t lost = 0;
    for (int64_t t : c.times) lost += estimate.Lost(FixAt(t));
    EXPECT_EQ(c.lost, lost) << c.what;
  }
  CLossEstimate untimed;
  // With no fields set there is no time flag, so no loss is counted.
  TNmeaFix none = {};
  EXPECT_EQ(0u, untimed.Lost(none));
}

}  // namespace
}  // namespace positiond
}  // namespace varnix
