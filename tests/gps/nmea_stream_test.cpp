// The byte stream: pieces of any size give the same fixes and counts, and
// nothing it is fed makes the reader misbehave.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "gps/nmea_reader.h"
#include "nmea_test_support.h"

#ifndef VARNIX_SOURCE_DIR
#error "VARNIX_SOURCE_DIR names the source tree"
#endif

namespace varnix {
namespace {

using test::Decode;
using test::Decoded;

// Reads a log under tests/data/receiver-logs in the source tree. A missing file throws from
// ReadWholeFile and so fails the test.
std::string LogText(const char* name) {
  return test::ReadWholeFile(std::string(VARNIX_SOURCE_DIR) + "/tests/data/receiver-logs/" + name);
}

// Compares fixes and counts byte for byte with memcmp, so any padding bytes must match as well.
// The ASSERTs return only from this helper, hence the HasFatalFailure checks after each call.
void ExpectSame(const Decoded& a, const Decoded& b, const std::string& how) {
  ASSERT_EQ(a.fixes.size(), b.fixes.size()) << how;
  for (size_t i = 0; i < a.fixes.size(); ++i)
    ASSERT_EQ(memcmp(&a.fixes[i], &b.fixes[i], sizeof(TNmeaFix)), 0) << how << ": fix " << i;
  EXPECT_EQ(memcmp(&a.counts, &b.counts, sizeof(TNmeaCounts)), 0) << how;
}

// A log with comments, a malformed checksum, proprietary sentences and
// several epochs, read in two pieces split at every offset, and byte by byte.
TEST(NmeaStream, ALogSplitAtEveryOffsetReadsAsAWhole) {
  std::string log = LogText("garmin48.log");
  Decoded whole = Decode(log);
  ASSERT_GT(whole.fixes.size(), 5u);
  // split runs from 0 to log.size() inclusive, so an empty first piece and an empty rest are both
  // tried.
  for (size_t split = 0; split <= log.size(); ++split) {
    ExpectSame(whole, Decode(log, {split}), "split at " + std::to_string(split));
    if (HasFatalFailure()) return;
  }
  // log.size() pieces of one byte each, so every Feed gets a single byte.
  ExpectSame(whole, Decode(log, std::vector<size_t>(log.size(), 1)), "byte by byte");
}

TEST(NmeaStream, PiecesOfRandomSizesReadAsAWhole) {
  std::string log = LogText("sirfstarv-nmea.log") + LogText("bu353-glonass.log");
  Decoded whole = Decode(log);
  // A fixed seed makes every run draw the same pieces, so a failure can be repeated.
  std::mt19937 random(26);
  for (int round = 0; round < 50; ++round) {
    std::vector<size_t> pieces;
    for (size_t total = 0; total < log.size();) {
      // A piece of 0 makes no Feed call, since Decode's loop runs only while bytes remain before
      // the piece's end. A last piece that overruns is cut to the string's end.
      size_t piece = std::uniform_int_distribution<size_t>(0, 300)(random);
      pieces.push_back(piece);
      total += piece;
    }
    ExpectSame(whole, Decode(log, pieces), "round " + std::to_string(round));
    if (HasFatalFailure()) return;
  }
}

// Every fix is sane whatever the bytes: values in their ranges, no NaN, and
// counts that add up. Under the sanitizers (the asan build) any read or
// write out of bounds ends the test.
void ExpectSane(const Decoded& decoded, size_t length) {
  for (const TNmeaFix& fix : decoded.fixes) {
    const double values[] = {fix.latitude, fix.longitude, fix.altitudeMsl, fix.speed,
                             fix.track,    fix.pdop,      fix.hdop,        fix.vdop};
    for (double value : values) ASSERT_TRUE(isfinite(value));
    ASSERT_LE(fabs(fix.latitude), 90.0);
    ASSERT_LE(fabs(fix.longitude), 180.0);
    ASSERT_LE(fix.visible, KNmeaMaxSatellites);
    ASSERT_LE(fix.mode, ENmeaMode3D);
    if (fix.fields & ENmeaHasTime) {
      ASSERT_LE(fix.hour, 23);
      ASSERT_LE(fix.minute, 59);
      ASSERT_LE(fix.second, 60);
      ASSERT_LE(fix.millisecond, 999);
    }
    if (fix.fields & ENmeaHasDate) {
      ASSERT_GE(fix.month, 1);
      ASSERT_LE(fix.month, 12);
      ASSERT_GE(fix.day, 1);
      ASSERT_LE(fix.day, 31);
    }
  }
  // Sums taken and every skip kind. The sum may not pass the input's length plus one.
  uint64_t counted = decoded.counts.taken;
  for (uint32_t skipped : decoded.counts.skipped) counted += skipped;
  ASSERT_LE(counted, length + 1) << "at most one count per byte";
  ASSERT_EQ(decoded.counts.fixes, decoded.fixes.size());
}

TEST(NmeaStream, RandomBytesAndMangledLogsNeverMisbehave) {
  const std::string log = LogText("neo-m8n.log") + LogText("mtk-3301.log");
  const std::string alphabet = "$!*,.-+0123456789ABCDEFGLMNPRSTVWZ\r\n\x01\xff nai";
  std::mt19937 random(30);
  for (int round = 0; round < 300; ++round) {
    std::string bytes;
    // In even rounds the bytes are made up: every fourth round uses any byte at all, and the
    // others draw from alphabet. Odd rounds change the two joined logs in 40 places.
    if (round % 2 == 0) {
      size_t length = std::uniform_int_distribution<size_t>(0, 2000)(random);
      for (size_t i = 0; i < length; ++i) {
        bytes += round % 4 == 0 ? static_cast<char>(random() & 0xff)
                                : alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(random)];
      }
    } else {
      // The log with some bytes changed, dropped or doubled.
      bytes = log;
      for (int change = 0; change < 40; ++change) {
        size_t at = std::uniform_int_distribution<size_t>(0, bytes.size() - 1)(random);
        char ch = alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(random)];
        switch (random() % 3) {
          case 0: bytes[at] = ch; break;
          case 1: bytes.erase(at, 1); break;
          default: bytes.insert(at, 1, ch); break;
        }
      }
    }
    std::vector<size_t> pieces;
    for (size_t total = 0; total < bytes.size();) {
      // Pieces here are never empty: each is 1 to 200 bytes.
      size_t piece = std::uniform_int_distribution<size_t>(1, 200)(random);
      pieces.push_back(piece);
      total += piece;
    }
    Decoded decoded = Decode(bytes, pieces);
    ExpectSane(decoded, bytes.size());
    if (HasFatalFailure()) return;
  }
}

TEST(NmeaStream, AnEndlessSentenceIsCountedOnceAndHeldToItsBound) {
  // 1 << 20 gives 1048576 digits. The line must bring a single too-long skip, and the sentence
  // after its line end must still be taken.
  std::string endless = "$GPGGA," + std::string(1 << 20, '1');
  Decoded decoded = Decode(endless + "\r\n" + test::Sentence("GPGLL,4807.038,N,01131.000,E,123519,A"));
  EXPECT_EQ(decoded.counts.skipped[ENmeaSkipTooLong], 1u);
  EXPECT_EQ(decoded.counts.taken, 1u);
  EXPECT_EQ(decoded.fixes.size(), 1u);
}

}  // namespace
}  // namespace varnix
