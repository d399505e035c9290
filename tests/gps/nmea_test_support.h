#ifndef VARNIX_TESTS_GPS_NMEA_TEST_SUPPORT_H
#define VARNIX_TESTS_GPS_NMEA_TEST_SUPPORT_H

#include <string>
#include <vector>

#include "gps/nmea_reader.h"

namespace varnix {
namespace test {

// A sentence with its checksum and line end: "$" + body + "*XX\r\n".
std::string Sentence(const std::string& body);

// What the reader made of some bytes, fed in the given pieces (each the
// number of bytes of one Feed; the rest in one piece), and Finish.
struct Decoded {
  std::vector<TNmeaFix> fixes;
  TNmeaCounts counts;
};
Decoded Decode(const std::string& bytes, const std::vector<size_t>& pieces = {}, bool finish = true);

// Time of day in milliseconds of a fix.
int TimeOfDay(const TNmeaFix& fix);

std::string ReadWholeFile(const std::string& path);

}  // namespace test
}  // namespace varnix

#endif
