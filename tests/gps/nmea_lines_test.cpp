// What the reader takes and what it skips, line by line: real sentences of
// several receivers and broken ones, each with the count it must move.
#include <gtest/gtest.h>

#include <string>

#include "gps/nmea_reader.h"
#include "nmea_test_support.h"

namespace varnix {
namespace {

using test::Decode;
using test::Decoded;
using test::Sentence;

// One table row, fed whole through Decode and finished: the reader's counts must equal taken and
// withoutChecksum, the skip kind named by skip must hold skipped, and every other skip kind must
// stay at zero.
struct LineCase {
  const char* name;
  std::string bytes;
  int taken;          // sentences taken
  // These sentences are also counted in taken, as WithoutChecksumWhole expects 1 in both.
  int withoutChecksum;
  const char* skip;   // the kind of skip counted, or "" for none
  int skipped;        // how many of that kind
};

// Pads head with length '9' digits so the line runs past the reader's length bound. With 200
// digits, TooLong is skipped as too-long, yet LongProprietary, just as long, is still counted as
// unknown.
std::string Long(const std::string& head, size_t length) { return head + std::string(length, '9'); }

// A CR LF pair ends a line only once, so BlankLines' three line ends give three junk skips, not
// five. Stray bytes before a sentence with a checksum cost one junk, and the sentence is still
// taken. Before a sentence without one, both the bytes and the sentence go as junk. In
// TruncatedThenWhole, a "$" inside the cut sentence starts the next one.
// TooManyFieldsWithinTheLength has a 115-byte body (12 plus 103 commas), 121 bytes in all, and is
// a bad value, not too long.
const LineCase KLineCases[] = {
    // Real sentences, as receivers sent them.
    {"RmcOfSirf", "$GNRMC,020935.000,A,4404.1351,N,12118.8556,W,0.04,359.11,050219,,,A*6C\r\n", 1, 0, "", 0},
    {"GgaOfUblox", "$GNGGA,171926.00,4404.14063,N,12118.85478,W,1,12,0.91,1147.2,M,-21.3,M,,*44\r\n", 1, 0, "", 0},
    {"GllOfGps360", "$GPGLL,5029.3800,N,10441.0389,W,021613.949,A*22\r\n", 1, 0, "", 0},
    {"GsaOfGlonass", "$GNGSA,A,3,88,87,,,,,,,,,,,2.75,2.56,1.00*13\r\n", 1, 0, "", 0},
    {"GsvOfBeidou", "$GBGSV,2,1,05,201,00,000,44,202,14,089,35,204,00,000,42,205,27,091,*66\r\n", 1, 0, "", 0},
    {"GsvWithoutSatellites", "$GPGSV,1,1,00*79\r\n", 1, 0, "", 0},
    {"VtgOfUblox", "$GNVTG,,T,,M,0.117,N,0.216,K,A*3F\r\n", 1, 0, "", 0},
    {"ZdaOfSkytraq", "$GPZDA,212406.000,28,03,2016,00,00*59\r\n", 1, 0, "", 0},
    {"RmcOfGarminWithoutModeField", "$GPRMC,225308,A,4527.458,S,16709.165,E,000.0,094.5,060601,024.1,E*6D\r\n", 1, 0, "",
     0},
    {"EmptyRmcOfAColdStart", "$GPRMC,,V,,,,,,,,,,N*53\r\n", 1, 0, "", 0},
    {"GgaOfAColdStart", "$GPGGA,,,,,,0,00,99.99,,,,,,*48\r\n", 1, 0, "", 0},
    {"LowerCaseChecksum", "$GNVTG,,T,,M,0.117,N,0.216,K,A*3f\r\n", 1, 0, "", 0},
    {"OnlyALineFeed", "$GPGSA,A,3,28,11,26,29,,,,,,,,,12.9,12.5,3.1*39\n", 1, 0, "", 0},
    {"OnlyACarriageReturn", "$GPGSA,A,3,28,11,26,29,,,,,,,,,12.9,12.5,3.1*39\r", 1, 0, "", 0},
    {"WithoutChecksumWhole", "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,\r\n", 1, 1, "", 0},
    {"SimulatorsRmc", Sentence("GPRMC,120000.00,A,5205.4300,N,00507.2840,E,27.0,90.0,010124,,"), 1, 0, "", 0},

    // Other and proprietary sentences.
    {"Proprietary", "$PGRME,9.1,M,15.0,M,12.0,M*21\r\n", 0, 0, "unknown", 1},
    {"ProprietaryWithoutChecksum", "$POLYN,TIME,RESTART_OCCURRED\r\n", 0, 0, "unknown", 1},
    {"OtherSentence", "$GPTXT,01,01,02,ANTSTATUS=OK*3B\r\n", 0, 0, "unknown", 1},
    {"Encapsulated", "!AIVDO,1,1,,,B>eq`d@0?wvLTKv=6v4Cbwb5oP06,0*13\r\n", 0, 0, "unknown", 1},
    {"LongProprietary", Long("$PMTKCHN,", 200) + "\r\n", 0, 0, "unknown", 1},

    // Checksums.
    {"WrongChecksum", "$GNRMC,020935.000,A,4404.1351,N,12118.8556,W,0.04,359.11,050219,,,A*6D\r\n", 0, 0, "checksum", 1},
    {"ChecksumOfOneDigit", "$GPGSV,3,1,11,01,78,221,47,03,09,042,00,04,05,242,00,06,04,149,00*7\r\n", 0, 0, "checksum",
     1},
    {"ChecksumNotHex", "$GPGSA,A,3,28,11,26,29,,,,,,,,,12.9,12.5,3.1*3G\r\n", 0, 0, "checksum", 1},
    {"WithoutChecksumBadField", "$GPGGA,123519,48x7.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,\r\n", 0, 0,
     "no-checksum", 1},
    {"WithoutChecksumCutShort", "$GPGGA,123519,4807.038,N,011", 0, 0, "junk", 1},

    // Junk.
    {"CommentLine", "# Name: AtlasVI/PrimaII for SiRF-TriG\r\n", 0, 0, "junk", 1},
    {"BinaryBytes", std::string("\x01\xb5\x62\x06\x00\xff\r\n", 8), 0, 0, "junk", 1},
    {"BlankLines", "\r\n\r\n\n", 0, 0, "junk", 3},
    {"CommentNamingSentences", "# Notes: $GLGSV  for GLONASS sats, and $GPGSV for GNSS sats\r\n", 0, 0, "junk", 1},
    {"CommentHoldingAWholeSentence", "# $GPGLL,4807.038,N,01131.000,E,123519,A*25\r\n", 0, 0, "junk", 1},
    {"StrayBytesBeforeASentenceWithoutChecksum", "xx$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,\r\n",
     0, 0, "junk", 2},
    {"ControlByteInSentence", std::string("$GPGSA,A,3,28,11,\x02,,,,,,,,12.9,12.5,3.1*39\r\n"), 0, 0, "junk", 1},
    {"StrayByteBeforeSentence", "x$GPGSA,A,3,28,11,26,29,,,,,,,,,12.9,12.5,3.1*39\r\n", 1, 0, "junk", 1},
    {"TruncatedThenWhole", "$GNGGA,0209$GPGSA,A,3,28,11,26,29,,,,,,,,,12.9,12.5,3.1*39\r\n", 1, 0, "junk", 1},
    {"LowerCaseAddress", Sentence("gpgga,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"), 0, 0, "junk", 1},
    {"DollarAlone", "$\r\n", 0, 0, "junk", 1},

    // Length.
    {"TooLong", Long("$GPGGA,", 200) + "*00\r\n", 0, 0, "too-long", 1},
    {"TooManyFieldsWithinTheLength", Sentence("GPGSV,1,1,00" + std::string(120 - 17, ',')), 0, 0, "bad-value", 1},

    // Values: one bad value drops the sentence whole.
    {"LatitudeNan", Sentence("GPGGA,123519,52nan,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"), 0, 0, "bad-value", 1},
    {"LongitudeMinusInf", Sentence("GPGGA,123519,4807.038,N,005-inf,E,1,08,0.9,545.4,M,46.9,M,,"), 0, 0, "bad-value",
     1},
    {"LatitudeDigitsThenNan", Sentence("GPRMC,123519,A,1000nan,N,01131.000,E,0.0,0.0,010124,,"), 0, 0, "bad-value", 1},
    {"LatitudeOver90", Sentence("GPRMC,123519,A,9059.000,N,01131.000,E,0.0,0.0,010124,,"), 0, 0, "bad-value", 1},
    {"LongitudeOver180", Sentence("GPGLL,4807.038,N,18030.000,E,123519,A"), 0, 0, "bad-value", 1},
    {"Minutes60", Sentence("GPGGA,235946.005,8960.000000,N,00000.000000,E,0,0,,137.000,M,13.000,M,,"), 0, 0,
     "bad-value", 1},
    {"LatitudeWithExponent", Sentence("GPGLL,4807.03e1,N,01131.000,E,123519,A"), 0, 0, "bad-value", 1},
    {"LatitudeWithBlank", Sentence("GPGLL, 4807.038,N,01131.000,E,123519,A"), 0, 0, "bad-value", 1},
    {"LatitudeHex", Sentence("GPGLL,0x4807,N,01131.000,E,123519,A"), 0, 0, "bad-value", 1},
    {"HemisphereMissing", Sentence("GPGLL,4807.038,,01131.000,E,123519,A"), 0, 0, "bad-value", 1},
    {"HemisphereWrong", Sentence("GPGLL,4807.038,E,01131.000,N,123519,A"), 0, 0, "bad-value", 1},
    {"Hour24", Sentence("GPGLL,4807.038,N,01131.000,E,240000,A"), 0, 0, "bad-value", 1},
    {"Minute60", Sentence("GPGLL,4807.038,N,01131.000,E,126000,A"), 0, 0, "bad-value", 1},
    {"TimeWithNan", Sentence("GPGLL,4807.038,N,01131.000,E,1235nan,A"), 0, 0, "bad-value", 1},
    {"February30", Sentence("GPRMC,123519,A,4807.038,N,01131.000,E,0.0,0.0,300224,,"), 0, 0, "bad-value", 1},
    {"Month13", Sentence("GPRMC,123519,A,4807.038,N,01131.000,E,0.0,0.0,011324,,"), 0, 0, "bad-value", 1},
    {"SpeedNegative", Sentence("GPRMC,123519,A,4807.038,N,01131.000,E,-1.0,0.0,010124,,"), 0, 0, "bad-value", 1},
    {"SpeedInf", Sentence("GPRMC,123519,A,4807.038,N,01131.000,E,inf,0.0,010124,,"), 0, 0, "bad-value", 1},
    {"TrackOver360", Sentence("GPRMC,123519,A,4807.038,N,01131.000,E,1.0,360.5,010124,,"), 0, 0, "bad-value", 1},
    {"StatusUnknown", Sentence("GPRMC,123519,X,4807.038,N,01131.000,E,1.0,1.0,010124,,"), 0, 0, "bad-value", 1},
    {"AltitudeNan", Sentence("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,nan,M,46.9,M,,"), 0, 0, "bad-value", 1},
    {"HdopInf", Sentence("GPGGA,123519,4807.038,N,01131.000,E,1,08,inf,545.4,M,46.9,M,,"), 0, 0, "bad-value", 1},
    {"SatellitesAsExponent", Sentence("GPGGA,123519,4807.038,N,01131.000,E,1,1e1,0.9,545.4,M,46.9,M,,"), 0, 0,
     "bad-value", 1},
    {"GsaMode4", Sentence("GPGSA,A,4,28,11,,,,,,,,,,,1.2,0.9,0.8"), 0, 0, "bad-value", 1},
    {"GsaPrnNegative", Sentence("GPGSA,A,3,-28,11,,,,,,,,,,,1.2,0.9,0.8"), 0, 0, "bad-value", 1},
    {"GsvElevation91", Sentence("GPGSV,1,1,01,05,91,100,30"), 0, 0, "bad-value", 1},
    {"GsvAzimuth361", Sentence("GPGSV,1,1,01,05,45,361,30"), 0, 0, "bad-value", 1},
    {"GsvSnr100", Sentence("GPGSV,1,1,01,05,45,100,100"), 0, 0, "bad-value", 1},
    {"GsvPartBeyondTotal", Sentence("GPGSV,2,3,01,05,45,100,30"), 0, 0, "bad-value", 1},
    {"GsvGroupCutShort", Sentence("GPGSV,1,1,01,05,45"), 0, 0, "bad-value", 1},
    {"ZdaTwoDigitYear", Sentence("GPZDA,212406.000,28,03,16,00,00"), 0, 0, "bad-value", 1},
    {"ZdaDay32", Sentence("GPZDA,212406.000,32,03,2016,00,00"), 0, 0, "bad-value", 1},
    {"VtgUnitsWrong", Sentence("GPVTG,054.7,X,034.4,M,005.5,N,010.2,K"), 0, 0, "bad-value", 1},
    {"RmcTooFewFields", Sentence("GPRMC,123519,A,4807.038,N"), 0, 0, "bad-value", 1},
};

// Runs MoveTheirCount once for each row of KLineCases.
class NmeaLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(NmeaLines, MoveTheirCount) {
  const LineCase& line = GetParam();
  // With no pieces, the whole string goes through Feed at once and then Finish, so a sentence
  // still waiting at the end of the bytes is judged as well.
  TNmeaCounts counts = Decode(line.bytes).counts;
  EXPECT_EQ(counts.taken, static_cast<uint32_t>(line.taken));
  EXPECT_EQ(counts.takenWithoutChecksum, static_cast<uint32_t>(line.withoutChecksum));
  // Every kind is checked, not only the named one, so a line counted under two kinds, or under the
  // wrong one, fails here with that kind's name.
  for (int kind = 0; kind < ENmeaSkipKinds; ++kind) {
    uint32_t expected = std::string(line.skip) == NmeaSkipName(kind) ? static_cast<uint32_t>(line.skipped) : 0;
    EXPECT_EQ(counts.skipped[kind], expected) << "skipped as " << NmeaSkipName(kind);
  }
  // Whatever was skipped brought no fix; what was taken brought one.
  EXPECT_EQ(counts.fixes, line.taken > 0 ? 1u : 0u);
}

// The row's name becomes the test's name, so names must be unique and made only of letters, digits
// and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Table, NmeaLines, ::testing::ValuesIn(KLineCases),
                         [](const ::testing::TestParamInfo<LineCase>& param) { return std::string(param.param.name); });

// A sentence without a checksum has only its line end to show it is whole: at the end of the
// stream without one, even after Finish, it goes as junk.
TEST(NmeaLines, WithoutChecksumALastSentenceIsTakenOnlyWithItsLineEnd) {
  const std::string whole = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,";
  // Each Decode call makes a fresh reader, so the three checks share no state.
  EXPECT_EQ(Decode(whole).counts.taken, 0u);
  EXPECT_EQ(Decode(whole).counts.skipped[ENmeaSkipJunk], 1u);
  EXPECT_EQ(Decode(whole + "\n").counts.takenWithoutChecksum, 1u);
  // With its checksum, the end of the stream is end enough.
  std::string checked = Sentence(whole.substr(1));
  // Sentence adds the "$" itself, hence substr(1). Dropping the last two bytes removes only
  // "\r\n", so the stream ends right after the two checksum digits.
  EXPECT_EQ(Decode(checked.substr(0, checked.size() - 2)).counts.taken, 1u);
}

TEST(NmeaLines, TwoSentencesRunTogetherTheFirstIsTakenOnlyWhenItsChecksumIsWhole) {
  std::string first = Sentence("GPGLL,4807.038,N,01131.000,E,123519,A");
  std::string second = Sentence("GPGLL,4807.038,N,01131.000,E,123520,A");
  // Dropping the first sentence's line end puts the second's "$" right after the first's checksum
  // digits. The checksum alone closes the first, so both are taken and each brings a fix.
  std::string together = first.substr(0, first.size() - 2) + second;
  Decoded decoded = Decode(together);
  EXPECT_EQ(decoded.counts.taken, 2u);
  EXPECT_EQ(decoded.fixes.size(), 2u);
  // Here the first sentence's checksum is cut short, so it counts as one junk skip and only the
  // second is taken.
  std::string cut = first.substr(0, first.size() - 4) + second;  // "*X" without its second digit
  decoded = Decode(cut);
  EXPECT_EQ(decoded.counts.taken, 1u);
  EXPECT_EQ(decoded.counts.skipped[ENmeaSkipJunk], 1u);
}

// The names are listed in the order of the kinds' numbers, so adding or moving a kind changes this
// list and every table row that names it. Kinds out of range on either side give an empty name.
TEST(NmeaLines, EverySkipKindHasItsName) {
  const char* names[] = {"checksum", "no-checksum", "junk", "unknown", "bad-value", "too-long"};
  for (int kind = 0; kind < ENmeaSkipKinds; ++kind) EXPECT_STREQ(NmeaSkipName(kind), names[kind]);
  EXPECT_STREQ(NmeaSkipName(-1), "");
  EXPECT_STREQ(NmeaSkipName(ENmeaSkipKinds), "");
}

}  // namespace
}  // namespace varnix
