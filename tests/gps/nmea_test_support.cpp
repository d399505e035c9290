/*
 * Helpers the GPS tests share. Sentence builds a checksummed line. Decode drives a fresh
 * CNmeaReader through Feed and TakeFix in the pieces asked, then calls Finish and Counts.
 * ReadWholeFile loads the receiver logs.
 */
#include "nmea_test_support.h"

#include <stdio.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace varnix {
namespace test {

// The checksum is the XOR of the body's bytes, written as two upper-case hex digits. The 8-byte
// buffer holds "*XX\r\n" and its terminator.
std::string Sentence(const std::string& body) {
  unsigned sum = 0;
  for (unsigned char ch : body) sum ^= ch;
  char checksum[8];
  snprintf(checksum, sizeof checksum, "*%02X\r\n", sum);
  return "$" + body + checksum;
}

Decoded Decode(const std::string& bytes, const std::vector<size_t>& pieces, bool finish) {
  Decoded result;
  CNmeaReader reader;
  TNmeaFix fix;
  size_t at = 0;
  auto feed = [&](size_t end) {
    // Feed may take fewer bytes than offered, so it is called until the piece is used up, and
    // waiting fixes are drained after each call.
    while (at < end) {
      at += reader.Feed(bytes.data() + at, end - at);
      while (reader.TakeFix(&fix)) result.fixes.push_back(fix);
    }
  };
  for (size_t piece : pieces) feed(std::min(bytes.size(), at + piece));
  feed(bytes.size());
  if (finish) {
    if (!reader.Finish()) throw std::logic_error("Finish refused with no fix waiting");
    while (reader.TakeFix(&fix)) result.fixes.push_back(fix);
  }
  result.counts = reader.Counts();
  return result;
}

// Milliseconds since midnight: 12:35:19.000 gives 45319000.
int TimeOfDay(const TNmeaFix& fix) { return ((fix.hour * 60 + fix.minute) * 60 + fix.second) * 1000 + fix.millisecond; }

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace test
}  // namespace varnix
