// The simulated navigator and the reply script of varnix-navsim, without
// files or processes.

#include "navigator_sim.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/format.h"
#include "messaging/navigator_catalogue.h"
#include "reply_script.h"

namespace varnix {
namespace sim {
namespace {

// A request is the call's name then its fields; a reply starts with the result code.
typedef std::vector<std::string> TFields;

class NavigatorSim : public ::testing::Test {
 protected:
  // Any call other than StopApplicationV01 that sets stop fails the test.
  TFields Ask(const TFields& request, double now = 0) {
    bool stop = false;
    TFields reply = navigator.Answer(request, now, &stop);
    EXPECT_FALSE(stop) << request[0];
    return reply;
  }
  int32_t CodeOf(const TFields& request, double now = 0) { return TextToInt(Ask(request, now)[0].c_str()); }
  // Reply fields 1 and 2 carry the car's position in microdegrees.
  TGeoPoint PositionAt(double now) {
    TFields reply = Ask({"GetCurrentPositionV01"}, now);
    return {FromMicrodegrees(TextToInt(reply[1].c_str())), FromMicrodegrees(TextToInt(reply[2].c_str()))};
  }

  CNavigatorSim navigator{"SIM-TEST"};
};

// Request fields the simulation accepts, by type.
TFields RequestFor(const TNavigatorCall& call) {
  // Field n takes the n-th entry of one of these lists, chosen by the n-th type letter of
  // call.request, which ends at a zero; so no call may ask for more than five fields.
  const char* integers[] = {"52090000", "5120000", "52100000", "5130000", "1"};
  const char* texts[] = {"Simcity", "Main Street", "5", "NL", "note"};
  TFields request{call.name};
  for (size_t n = 0; call.request[n] != 0; ++n) request.push_back(call.request[n] == 'i' ? integers[n] : texts[n]);
  return request;
}

// An optional '-' then one or more digits: "", "-" and "+5" are not integers.
bool IsInteger(const std::string& text) {
  size_t start = !text.empty() && text[0] == '-' ? 1 : 0;
  return text.size() > start && text.find_first_not_of("0123456789", start) == std::string::npos;
}

// Every catalogue call gets a well-formed request; its reply must start with an integer code, keep
// '|' and newlines out of every field and have a field count fitting its shape. A coordinate list
// with count 3 in reply[1] must have 2 + 2*3 = 8 fields.
TEST_F(NavigatorSim, EveryCallIsAnsweredInItsShape) {
  for (int i = 0; i < KNavigatorCallCount; ++i) {
    const TNavigatorCall& call = KNavigatorCalls[i];
    SCOPED_TRACE(call.name);
    bool stop = false;
    TFields reply = navigator.Answer(RequestFor(call), 1.0, &stop);
    EXPECT_EQ(stop, std::string(call.name) == "StopApplicationV01");
    ASSERT_FALSE(reply.empty());
    EXPECT_TRUE(IsInteger(reply[0])) << reply[0];
    for (const std::string& field : reply) EXPECT_EQ(field.find_first_of("|\n"), std::string::npos) << field;
    size_t n = reply.size();
    switch (call.shape) {
      case EReplyCode:
        EXPECT_EQ(n, 1u);
        break;
      case EReplyInteger:
        EXPECT_TRUE(n == 1 || n == 2) << n;
        if (n == 2) {
          EXPECT_TRUE(IsInteger(reply[1]));
        }
        break;
      case EReplyRecord:
        // A record reply is the code alone or the code followed by one field per layout entry,
        // each text strictly shorter than its capacity.
        EXPECT_TRUE(n == 1 || n == static_cast<size_t>(call.layout->count) + 1) << n;
        for (int32_t f = 0; n > 1 && f < call.layout->count; ++f) {
          const TRecordField& field = call.layout->fields[f];
          const std::string& value = reply[static_cast<size_t>(f) + 1];
          if (field.type == EFieldInteger) {
            EXPECT_TRUE(IsInteger(value)) << field.name << " " << value;
          } else {
            EXPECT_LT(value.size(), field.capacity) << field.name;
          }
        }
        break;
      case EReplyCoordinateList:
        ASSERT_GE(n, 2u);
        EXPECT_EQ(n, 2 + 2 * static_cast<size_t>(TextToInt(reply[1].c_str())));
        break;
      case EReplyTextList:
        // A text list is the code alone, or the code, a count and that many texts.
        EXPECT_TRUE(n == 1 || n == 2 + static_cast<size_t>(TextToInt(reply[1].c_str()))) << n;
        break;
    }
  }
}

// Wrong field counts give -3, names outside the catalogue -1; names match case-sensitively and an
// empty request is -1 too. A coordinate list keeps its count field even when refused, and
// out-of-range indexes such as 100 and -1 give -3.
TEST_F(NavigatorSim, RequestsThatDoNotFit) {
  EXPECT_EQ(Ask({"GetFavoriteV01"}), (TFields{"-3"}));
  EXPECT_EQ(Ask({"GetFavoriteV01", "1", "2"}), (TFields{"-3"}));
  EXPECT_EQ(Ask({"GetRouteCoordinatesV01", "extra"}), (TFields{"-3", "0"}));
  // GeocodeByPostalCodeV01 is outside the catalogue, as the reply script test also shows, so its
  // field count is never weighed.
  EXPECT_EQ(Ask({"GeocodeByPostalCodeV01", "a", "b", "c"}), (TFields{"-1"}));
  EXPECT_EQ(Ask({"getcurrentpositionv01"}), (TFields{"-1"}));
  EXPECT_EQ(Ask({}), (TFields{"-1"}));
  EXPECT_EQ(Ask({"SetFavoriteV01", "100", "a", "b", "1", "2"}), (TFields{"-3"}));
  EXPECT_EQ(Ask({"GetFavoriteV01", "-1"}), (TFields{"-3"}));
}

// Integer fields take only plain decimal digits with an optional '-', inside the 32-bit signed
// range, while text fields take anything. Leading zeros pass up to ten characters, as "0000000003"
// shows, but the eleven of "00000000005" are refused.
TEST_F(NavigatorSim, IntegerFieldsMustBeDecimalNumbersOf32Bits) {
  struct TCase {
    TFields request;
    TFields reply;
  };
  const TCase cases[] = {
      {{"SetFavoriteV01", "4294967299", "a", "b", "1", "2"}, {"-3"}},  // would wrap to 3
      {{"GetFavoriteV01", "abc"}, {"-3"}},
      {{"GetFavoriteV01", ""}, {"-3"}},
      {{"GetFavoriteV01", "+5"}, {"-3"}},
      {{"GetFavoriteV01", " 5"}, {"-3"}},
      {{"GetFavoriteV01", "5x"}, {"-3"}},
      {{"GetFavoriteV01", "-"}, {"-3"}},
      {{"GetFavoriteV01", "00000000005"}, {"-3"}},
      {{"NavigateToCoordinatesV01", "2147483648", "0", "x"}, {"-3"}},
      {{"NavigateToCoordinatesV01", "0", "-2147483649", "x"}, {"-3"}},
      {{"AddPoiV01", "fuel", "52090000", "5.12", "x", "y"}, {"-3"}},
      {{"GetLocationInfoV01", "52090000", "1e6"}, {"-3"}},
      // The texts of a request are free.
      {{"SetFavoriteV01", "3", "4294967299", "abc", "-2147483648", "2147483647"}, {"0"}},
      {{"GetFavoriteV01", "3"}, {"0", "4294967299", "abc", "-2147483648", "2147483647"}},
      {{"GetFavoriteV01", "0000000003"}, {"0", "4294967299", "abc", "-2147483648", "2147483647"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.request[0] + " " + c.request[1]);
    EXPECT_EQ(Ask(c.request), c.reply);
  }
  EXPECT_EQ(Ask({"GetFavoriteV01", "4"}), (TFields{"-4"}));  // nothing was stored by the refused ones
}

// At 50 km/h, 50 / 3.6 is about 13.9 m/s, so 10 s cover about 139 m, and the remaining distance in
// field 1 of the route info falls by as much.
TEST_F(NavigatorSim, TheCarDrivesItsLoopAt50KmH) {
  TGeoPoint start = PositionAt(0);
  TGeoPoint later = PositionAt(10);
  EXPECT_NEAR(DistanceMetres(start, later), 10 * 50 / 3.6, 1.0);
  TFields position = Ask({"GetCurrentPositionV01"}, 10);
  EXPECT_EQ(position[3], "50");  // km/h
  EXPECT_EQ(position[4], "0");   // the first leg runs north
  TFields before = Ask({"GetRouteInfoV01"}, 0);
  TFields after = Ask({"GetRouteInfoV01"}, 10);
  EXPECT_NEAR(TextToInt(before[1].c_str()) - TextToInt(after[1].c_str()), 139, 1);
  EXPECT_EQ(after[13], "1");  // the loop
  // The route ahead starts where the car is.
  TFields route = Ask({"GetRouteCoordinatesV01"}, 10);
  EXPECT_EQ(route[2], position[1]);
  EXPECT_EQ(route[3], position[2]);
  // Round and round.
  double lap = TextToInt(before[1].c_str()) / (50 / 3.6);
  EXPECT_NEAR(DistanceMetres(PositionAt(0), PositionAt(lap)), 0, 2.0);
}

TEST_F(NavigatorSim, NavigateToCoordinatesAndArrive) {
  EXPECT_EQ(CodeOf({"NavigateToCoordinatesV01", "52100000", "5130000", "Office"}, 5), 0);
  TFields info = Ask({"GetRouteInfoV01"}, 5);
  EXPECT_EQ(info[5], "52100000");
  EXPECT_EQ(info[6], "5130000");
  EXPECT_EQ(info[13], "2");
  EXPECT_EQ(Ask({"GetCurrentStopoverV01"}, 5), (TFields{"0", "1"}));
  // At 100000 s the car has long arrived: it stands on the destination at speed 0 with no distance
  // left.
  TFields arrived = Ask({"GetCurrentPositionV01"}, 100000);
  EXPECT_EQ(arrived[1], "52100000");
  EXPECT_EQ(arrived[2], "5130000");
  EXPECT_EQ(arrived[3], "0");
  EXPECT_EQ(Ask({"GetRouteInfoV01"}, 100000)[1], "0");
}

TEST_F(NavigatorSim, ClearRouteStopsTheCar) {
  // Without a route the car stays put: positions 480 s apart agree within a centimetre, speed is 0
  // and both route queries answer -4.
  EXPECT_EQ(CodeOf({"ClearRouteV01"}, 20), 0);
  TGeoPoint stopped = PositionAt(20);
  EXPECT_NEAR(DistanceMetres(stopped, PositionAt(500)), 0, 0.01);
  EXPECT_EQ(Ask({"GetCurrentPositionV01"}, 500)[3], "0");
  EXPECT_EQ(Ask({"GetRouteInfoV01"}, 500), (TFields{"-4"}));
  EXPECT_EQ(Ask({"GetRouteCoordinatesV01"}, 500), (TFields{"-4", "0"}));
}

TEST_F(NavigatorSim, Favourites) {
  // -4 marks an empty slot; clearing a slot twice gives -4 the second time, and navigating to it
  // afterwards as well.
  EXPECT_EQ(Ask({"GetFavoriteV01", "7"}), (TFields{"-4"}));
  EXPECT_EQ(CodeOf({"SetFavoriteV01", "7", "Home", "Main Street 1", "52100000", "-5130000"}), 0);
  EXPECT_EQ(Ask({"GetFavoriteV01", "7"}), (TFields{"0", "Home", "Main Street 1", "52100000", "-5130000"}));
  EXPECT_EQ(CodeOf({"NavigateToFavoriteV01", "7"}), 0);
  EXPECT_EQ(Ask({"GetRouteInfoV01"})[5], "52100000");
  EXPECT_EQ(CodeOf({"ClearFavoriteV01", "7"}), 0);
  EXPECT_EQ(CodeOf({"ClearFavoriteV01", "7"}), -4);
  EXPECT_EQ(Ask({"GetFavoriteV01", "7"}), (TFields{"-4"}));
  EXPECT_EQ(CodeOf({"NavigateToFavoriteV01", "7"}), -4);
}

TEST_F(NavigatorSim, UserPointsOfInterest) {
  // Calls on a category with no points give -4, and an empty category name -3.
  EXPECT_EQ(CodeOf({"DeleteClosestPoiV01", "fuel", "0", "0"}), -4);
  EXPECT_EQ(CodeOf({"MakeUserPoiVisibleV01", "fuel", "0"}), -4);
  EXPECT_EQ(CodeOf({"AddPoiV01", "", "1", "1", "x", "y"}), -3);
  EXPECT_EQ(CodeOf({"AddPoiV01", "fuel", "52000000", "5000000", "North", ""}), 0);
  EXPECT_EQ(CodeOf({"AddPoiV01", "fuel", "52100000", "5100000", "South", ""}), 0);
  EXPECT_EQ(CodeOf({"AddPoiV01", "food", "52100000", "5100000", "Cafe", ""}), 0);
  EXPECT_EQ(CodeOf({"MakeUserPoiVisibleV01", "fuel", "0"}), 0);
  // North lies nearer to the given start point, so it is the one moved to 52300000/5300000 and
  // then the closest to the probe used below.
  EXPECT_EQ(CodeOf({"MoveClosestPoiV01", "fuel", "52000100", "5000100", "52300000", "5300000"}), 0);
  EXPECT_EQ(CodeOf({"DeleteClosestPoiV01", "fuel", "52290000", "5290000"}), 0);  // the moved one
  EXPECT_EQ(CodeOf({"DeleteClosestPoiV01", "fuel", "52290000", "5290000"}), 0);  // then the other
  EXPECT_EQ(CodeOf({"DeleteClosestPoiV01", "fuel", "52290000", "5290000"}), -4);
  EXPECT_EQ(CodeOf({"DeleteAllPoiV01", "food"}), 0);
  EXPECT_EQ(CodeOf({"DeleteAllPoiV01", "food"}), -4);
  EXPECT_EQ(CodeOf({"MoveClosestPoiV01", "food", "0", "0", "1", "1"}), -4);
}

TEST(NavigatorSimTexts, CutAtTheirBoundBeforeACharacterThatWouldNotFit) {
  struct TCase {
    std::string text;
    size_t most;
    std::string kept;
  };
  const TCase cases[] = {
      {"short", 255, "short"},
      {std::string(255, 'a'), 255, std::string(255, 'a')},
      {std::string(256, 'a'), 255, std::string(255, 'a')},
      {"ab\xC3\xA9", 3, "ab"},                  // a two-byte character cut in half
      {"ab\xC3\xA9", 4, "ab\xC3\xA9"},
      {"\xE2\x82\xAC\xE2\x82\xAC", 5, "\xE2\x82\xAC"},  // a three-byte one
      {"a\xFF\xFF\xFF", 2, "a\xFF"},            // not UTF-8: cut where asked
  };
  for (const TCase& c : cases) {
    std::string text = c.text;
    // CutText returns whether it cut. It keeps at most the bound in bytes, backing off to the
    // start of a UTF-8 character that would not fit whole: two three-byte characters with bound 5
    // keep three bytes. Bytes that are not UTF-8 are cut exactly at the bound.
    EXPECT_EQ(CutText(&text, c.most), c.text.size() > c.most) << c.text;
    EXPECT_EQ(text, c.kept) << c.text;
  }
}

// What a request can make the navigator keep is bounded: texts are cut,
// and lists without room refuse with -6.
TEST_F(NavigatorSim, WhatCallsLeaveIsBounded) {
  // Five texts are cut here: the favourite's name and address, the flash text and both custom UI
  // texts, hence textsCut 5.
  const std::string longText(1000, 'x');
  EXPECT_EQ(CodeOf({"SetFavoriteV01", "1", longText, longText, "52000000", "5000000"}), 0);
  TFields favorite = Ask({"GetFavoriteV01", "1"});
  ASSERT_EQ(favorite.size(), 5u);
  EXPECT_EQ(favorite[1].size(), 63u);  // the client's record holds no more
  EXPECT_EQ(navigator.World().places.Favorite(1)->address.size(), KMostTextBytes);
  EXPECT_EQ(CodeOf({"FlashMessageV01", longText, "1000"}), 0);
  EXPECT_EQ(navigator.State().flash.text, std::string(KMostTextBytes, 'x'));
  EXPECT_EQ(CodeOf({"StartCustomUIV01", "1", longText, longText}), 0);
  EXPECT_EQ(navigator.State().customUI.title.size(), KMostTextBytes);
  EXPECT_EQ(navigator.State().textsCut, 5u);

  // Fills every category slot with distinct names, so the next new category is refused and counted
  // once in poisRefused.
  for (size_t i = 0; i < CPlaces::KMostPoiCategories; ++i)
    ASSERT_EQ(CodeOf({"AddPoiV01", "kind " + std::to_string(i), "52000000", "5000000", "P", ""}), 0) << i;
  EXPECT_EQ(CodeOf({"AddPoiV01", "one kind too many", "52000000", "5000000", "P", ""}), CNavigatorSim::KNoRoom);
  EXPECT_EQ(navigator.State().poisRefused, 1u);

  // A route is needed first, since with none SaveItineraryV01 answers -4.
  EXPECT_EQ(CodeOf({"NavigateToCoordinatesV01", "52090000", "5120000", "There"}), 0);
  size_t saved = navigator.State().savedItineraries.size();  // "demo"
  // Counting on from what is already saved leaves exactly KMostSavedItineraries held when the loop
  // ends.
  for (size_t i = saved; i < CNavigatorSim::KMostSavedItineraries; ++i)
    ASSERT_EQ(CodeOf({"SaveItineraryV01", "trip " + std::to_string(i)}), 0) << i;
  EXPECT_EQ(CodeOf({"SaveItineraryV01", "one trip too many"}), CNavigatorSim::KNoRoom);
  // A full list still takes a name it already has, and the count stays at the limit.
  EXPECT_EQ(CodeOf({"SaveItineraryV01", "trip 5"}), 0);  // saved again under a name it has
  EXPECT_EQ(navigator.State().savedItineraries.size(), CNavigatorSim::KMostSavedItineraries);
  EXPECT_EQ(navigator.State().itinerariesRefused, 1u);
}

TEST_F(NavigatorSim, Itinerary) {
  // Stopovers count from 1 and the demo itinerary has three; NavigateToNextStopoverV01 refuses on
  // the last, while AbortItineraryLegV01 there ends the trip. An itinerary saved mid-trip loads
  // back with all three stopovers, and an empty name is refused with -3.
  EXPECT_EQ(Ask({"GetCurrentStopoverV01"}), (TFields{"-4"}));
  EXPECT_EQ(CodeOf({"SaveItineraryV01", "trip"}), -4);  // nothing to save
  EXPECT_EQ(CodeOf({"NavigateToNextStopoverV01"}), -4);
  EXPECT_EQ(CodeOf({"LoadItineraryV01", "nowhere"}), -4);
  EXPECT_EQ(CodeOf({"LoadItineraryV01", "demo"}), 0);
  EXPECT_EQ(Ask({"GetCurrentStopoverV01"}), (TFields{"0", "1"}));
  EXPECT_EQ(Ask({"GetRouteInfoV01"})[9], "3");  // stopovers
  EXPECT_EQ(CodeOf({"NavigateToNextStopoverV01"}), 0);
  EXPECT_EQ(Ask({"GetCurrentStopoverV01"}), (TFields{"0", "2"}));
  EXPECT_EQ(CodeOf({"SaveItineraryV01", "mine"}), 0);
  EXPECT_EQ(CodeOf({"AbortItineraryLegV01"}), 0);  // on to the third
  EXPECT_EQ(Ask({"GetCurrentStopoverV01"}), (TFields{"0", "3"}));
  EXPECT_EQ(CodeOf({"NavigateToNextStopoverV01"}), -4);
  EXPECT_EQ(CodeOf({"AbortItineraryLegV01"}), 0);  // the last leg: the trip ends
  EXPECT_EQ(Ask({"GetCurrentStopoverV01"}), (TFields{"-4"}));
  EXPECT_EQ(CodeOf({"LoadItineraryV01", "mine"}), 0);
  EXPECT_EQ(Ask({"GetRouteInfoV01"})[9], "3");
  EXPECT_EQ(CodeOf({"ClearItineraryV01"}), 0);
  EXPECT_EQ(Ask({"GetCurrentStopoverV01"}), (TFields{"-4"}));
  EXPECT_EQ(CodeOf({"SaveItineraryV01", ""}), -3);
}

TEST_F(NavigatorSim, CustomUIAnswersAfterTwoBusyPolls) {
  // After a call is sent, two polls answer -9 and the third returns the result with the call's
  // number and text; a further poll answers -4 as nothing is pending, and after StopCustomUIV01
  // calls are refused again.
  EXPECT_EQ(CodeOf({"SendCallToCustomUIV01", "5", "hi"}), -4);  // not started
  EXPECT_EQ(Ask({"GetResultFromCustomUIV01"}), (TFields{"-4"}));
  EXPECT_EQ(CodeOf({"StartCustomUIV01", "1", "app", "x"}), 0);
  EXPECT_EQ(CodeOf({"SendCallToCustomUIV01", "5", "hi"}), 0);
  EXPECT_EQ(Ask({"GetResultFromCustomUIV01"}), (TFields{"-9"}));
  EXPECT_EQ(Ask({"GetResultFromCustomUIV01"}), (TFields{"-9"}));
  EXPECT_EQ(Ask({"GetResultFromCustomUIV01"}), (TFields{"0", "3", "5", "hi", "done"}));
  EXPECT_EQ(Ask({"GetResultFromCustomUIV01"}), (TFields{"-4"}));
  EXPECT_EQ(CodeOf({"StopCustomUIV01"}), 0);
  EXPECT_EQ(CodeOf({"SendCallToCustomUIV01", "6", "again"}), -4);
}

TEST_F(NavigatorSim, TextsFitTheClientsRecords) {
  // Over-long texts are cut to fit 128-byte client records: the first to exactly 127 bytes, the
  // second to under 128; empty search texts find nothing and answer -4.
  std::string longText(300, 'x');
  TFields found = Ask({"GeocodeExtendedV01", longText, longText, "a", "b"});
  ASSERT_EQ(found.size(), 6u);
  EXPECT_EQ(found[4].size(), 127u);
  EXPECT_LT(found[5].size(), 128u);
  EXPECT_EQ(Ask({"GeocodeV01", "", "", ""}), (TFields{"-4"}));
  TFields place = Ask({"GetLocationInfoExV01", "52090000", "5120000"});
  ASSERT_EQ(place.size(), 8u);
  EXPECT_EQ(place, Ask({"GetLocationInfoExV01", "52090000", "5120000"}));  // the same place, the same answer
  EXPECT_NE(place[7].find("Simcity"), std::string::npos);
  // An address on a street of the town is found on that street.
  TFields address = Ask({"GeocodeV01", "Simcity", "Mill Road", "12"});
  ASSERT_EQ(address.size(), 6u);
  TFields there = Ask({"GetLocationInfoV01", address[1], address[2]});
  EXPECT_EQ(there[3], "12");
  EXPECT_EQ(there[4], "Mill Road");
  // The device id is the one the fixture's navigator was made with.
  TFields id = Ask({"GetUniqueDeviceIdV01"});
  EXPECT_EQ(id, (TFields{"0", "SIM-TEST", "1"}));
}

TEST_F(NavigatorSim, InternetConnectionAndGps) {
  // The connection status follows open and close between 0 and 1; an empty map name gives -3.
  EXPECT_EQ(Ask({"GetInternetConnectionStatusV01"}), (TFields{"0", "0"}));
  EXPECT_EQ(CodeOf({"OpenInternetConnectionV01"}), 0);
  EXPECT_EQ(Ask({"GetInternetConnectionStatusV01"}), (TFields{"0", "1"}));
  EXPECT_EQ(CodeOf({"CloseInternetConnectionV01"}), 0);
  EXPECT_EQ(Ask({"GetInternetConnectionStatusV01"}), (TFields{"0", "0"}));
  EXPECT_EQ(Ask({"EnableExternalGPSInputV01"}), (TFields{"0", "1"}));
  EXPECT_EQ(CodeOf({"SwitchMapV01", ""}), -3);
  EXPECT_EQ(CodeOf({"PlaySoundFileV01", "beep.wav", "80"}), 0);
}

TEST_F(NavigatorSim, StopApplicationEndsTheNavigator) {
  bool stop = false;
  // Answer is called directly, since Ask would fail the test once stop is set.
  EXPECT_EQ(navigator.Answer({"StopApplicationV01"}, 0, &stop), (TFields{"0"}));
  EXPECT_TRUE(stop);
}

TEST(ReplyScript, RepliesInTurnThenTheLast) {
  CReplyScript script;
  std::string problem;
  // Lines starting with '#' and blank lines are skipped; a name ends at a space or a tab, and the
  // rest of the line, less a trailing '\r', is the reply verbatim. Replies for one name come in
  // order, the last repeats once used up, a name alone gives an empty reply, and a name absent
  // from the script gives false.
  ASSERT_TRUE(script.Parse("# replies\n"
                           "ClearRouteV01 1|\n"
                           "\n"
                           "GetRouteInfoV01\t0|1\r\n"
                           "ClearRouteV01 2| with blanks |\n"
                           "GetCurrentPositionV01\n"
                           "StopApplicationV01 \n",
                           &problem))
      << problem;
  std::string reply;
  ASSERT_TRUE(script.Next("ClearRouteV01", &reply));
  EXPECT_EQ(reply, "1|");
  ASSERT_TRUE(script.Next("ClearRouteV01", &reply));
  EXPECT_EQ(reply, "2| with blanks |");
  ASSERT_TRUE(script.Next("ClearRouteV01", &reply));
  EXPECT_EQ(reply, "2| with blanks |");
  ASSERT_TRUE(script.Next("GetRouteInfoV01", &reply));
  EXPECT_EQ(reply, "0|1");
  ASSERT_TRUE(script.Next("GetCurrentPositionV01", &reply));
  EXPECT_EQ(reply, "");
  ASSERT_TRUE(script.Next("StopApplicationV01", &reply));
  EXPECT_EQ(reply, "");
  EXPECT_FALSE(script.Next("GetFavoriteV01", &reply));
}

TEST(ReplyScript, NamesOutsideTheCatalogueAreRefused) {
  // Each script is refused, with its line named in problem: a name outside the catalogue, a name
  // in the wrong case, a line starting with a blank.
  for (const char* text : {"GeocodeByPostalCodeV01 0|\n", "ClearRouteV01 0|\nclearroutev01 0|\n", " ClearRouteV01 0|\n"}) {
    CReplyScript script;
    std::string problem;
    EXPECT_FALSE(script.Parse(text, &problem)) << text;
    EXPECT_NE(problem.find("line "), std::string::npos) << problem;
  }
  CReplyScript script;
  std::string problem;
  // A file that cannot be read is refused with "cannot read" in problem.
  EXPECT_FALSE(script.Load("/nonexistent/script", &problem));
  EXPECT_NE(problem.find("cannot read"), std::string::npos);
}

}  // namespace
}  // namespace sim
}  // namespace varnix
