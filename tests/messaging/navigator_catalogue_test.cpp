// Every call of the catalogue: its name, request fields and reply shape as
// the library has them, checked against a list written out here; then each
// call's request bytes, in the blocking form and in the halves, and its
// acceptance of a full reply.

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "base/os.h"
#include "messaging/call_table.h"
#include "messaging/endpoint.h"
#include "messaging/navigator_calls.h"
#include "messaging/navigator_catalogue.h"
#include "scripted_peer.h"
#include "support/navigator_client.h"
#include "support/temp_root.h"

namespace varnix {
namespace {

// The catalogue, written out independently of the library's table. Reply:
// "code", "integer", "coordinates", "texts", or "record:" and the record's
// field types in order.
struct TExpectedCall {
  // The call's name, exactly as the library spells it.
  const char* name;
  // One character per request field in order, 'i' for integer and 't' for text; empty for none.
  const char* request;
  const char* reply;
};

// Must match KNavigatorCalls and KInvokers index for index, 58 entries. GeocodeByPostalCode has no
// V01 suffix, and the lookup of the suffixed name must fail.
const TExpectedCall KExpected[] = {
    {"GetRouteCoordinatesV01", "", "coordinates"},
    {"StopApplicationV01", "", "code"},
    {"GetResultFromCustomUIV01", "", "texts"},
    {"GetApplicationVersionV01", "", "record:ti"},
    {"FlashMessageV01", "ti", "code"},
    {"GetDataSetInfoV01", "", "record:ttii"},
    {"GetUniqueDeviceIdV01", "", "record:ti"},
    {"NavigateToCoordinatesV01", "iit", "code"},
    {"NavigateToFavoriteV01", "i", "code"},
    {"NavigateToAddressV01", "tttt", "code"},
    {"NavigateToPostalCodeV01", "ttt", "code"},
    {"ShowAddressOnMapV01", "tttt", "code"},
    {"ShowPostalCodeOnMapV01", "ttt", "code"},
    {"ShowCoordinatesOnMapV01", "ii", "code"},
    {"ShowRectangleOnMapV01", "iiii", "code"},
    {"GetLocationInfoV01", "ii", "record:iiitii"},
    {"GetLocationInfoExV01", "ii", "record:iiitiit"},
    {"GetRouteInfoV01", "", "record:iiiiiiiiiiiii"},
    {"ChangeSettingV01", "i", "code"},
    {"SwitchMapV01", "t", "code"},
    {"SetNavigatorPropertyV01", "ii", "code"},
    {"GetCurrentPositionV01", "", "record:iiiii"},
    {"GeocodeV01", "ttt", "record:iiitt"},
    {"GeocodeExtendedV01", "tttt", "record:iiitt"},
    {"GeocodeByPostalCode", "ttt", "record:iiitt"},
    {"ClearFavoriteV01", "i", "code"},
    {"SetFavoriteV01", "ittii", "code"},
    {"GetFavoriteV01", "i", "record:ttii"},
    {"MakePoiVisibleV01", "ii", "code"},
    {"AddPoiV01", "tiitt", "code"},
    {"DeleteClosestPoiV01", "tii", "code"},
    {"DeleteAllPoiV01", "t", "code"},
    {"MakeUserPoiVisibleV01", "ti", "code"},
    {"MoveClosestPoiV01", "tiiii", "code"},
    {"BringNavigatorToForegroundV01", "", "code"},
    {"SwitchToNavigatorViewV01", "", "code"},
    {"EnableExternalGPSInputV01", "", "integer"},
    {"DisableExternalGPSInputV01", "", "code"},
    {"SetRouteSummaryVisibleV01", "i", "code"},
    {"ClearRouteV01", "", "code"},
    {"EnableRawGPSOutputV01", "t", "code"},
    {"DisableRawGPSOutputV01", "", "code"},
    {"StartCustomUIV01", "itt", "code"},
    {"StopCustomUIV01", "", "code"},
    {"SendCallToCustomUIV01", "it", "code"},
    {"SaveItineraryV01", "t", "code"},
    {"LoadItineraryV01", "t", "code"},
    {"ClearItineraryV01", "", "code"},
    {"NavigateToNextStopoverV01", "", "code"},
    {"AbortItineraryLegV01", "", "code"},
    {"GetCurrentStopoverV01", "", "integer"},
    {"UseGFFileV01", "t", "code"},
    {"EnableGFRecordV01", "ii", "code"},
    {"ShowExactDestinationV01", "i", "code"},
    {"OpenInternetConnectionV01", "", "code"},
    {"CloseInternetConnectionV01", "", "code"},
    {"GetInternetConnectionStatusV01", "", "integer"},
    {"PlaySoundFileV01", "ti", "code"},
};
// Element count of the array, taken at compile time.
const int KExpectedCount = sizeof KExpected / sizeof KExpected[0];

// Request values by position: integer field n gets KIntegers[n - 1], text
// field n KTexts[n - 1].
const int32_t KIntegers[] = {-12, 0, 2147483647, -2147483647 - 1, 7};
// The texts include an empty one, one with a space and one containing '|', the separator itself,
// which the request carries unescaped, as ExpectedRequest shows. The integers include both 32-bit
// extremes; the lowest is written as -2147483647 - 1 because 2147483648 does not fit in int.
const char* const KTexts[] = {"alpha", "", "b c", "d|e", "\xc3\xa9t\xc3\xa9"};

// One member for every output the calls fill.
union TOutputs {
// Each VARNIX_RECORD entry in the included list adds a member named as plus its type, such as
// asTVersionInfo, so every record output shares offset 0.
#define VARNIX_RECORD(type, fields) type as##type;
#include "messaging/navigator_records.inc"
#undef VARNIX_RECORD
  // Output of the single-integer calls.
  int32_t asint32_t;
  // Outputs of the coordinate-list and text-list calls.
  TRouteCoordinates asTRouteCoordinates;
  TCustomUIResult asTCustomUIResult;
};

// Every call's three operations, reached through their own names.
struct TInvoker {
  const char* name;
  // Takes the context, the error out-parameter and the outputs, and returns the call's status.
  int32_t (*blocking)(TCallContext*, int32_t*, TOutputs&);
  MVarnixSession* (*send)(TCallContext*);
  int32_t (*receive)(TCallContext*, MVarnixSession*, int32_t*, TOutputs&);
};

// Passes request field n (1-based) through VARNIX_REQUEST_KIND_AT to one of the TEST_ARGUMENT_
// macros below. That macro adds ", KTexts[n - 1]", ", KIntegers[n - 1]" or nothing.
#define TEST_ARGUMENT(field, n) VARNIX_REQUEST_KIND_AT(TEST_ARGUMENT_, field, n)
#define TEST_ARGUMENT_None(n)
#define TEST_ARGUMENT_Text(n) , KTexts[n - 1]
#define TEST_ARGUMENT_Integer(n) , KIntegers[n - 1]
// A code-only reply has no output parameter; every other shape gets a pointer to its union member.
#define TEST_OUTPUT_Code(type)
#define TEST_OUTPUT_Integer(value) , &out.asint32_t
#define TEST_OUTPUT_Record(type) , &out.as##type
#define TEST_OUTPUT_CoordinateList(type) , &out.as##type
#define TEST_OUTPUT_TextList(type) , &out.as##type
// Expands once per catalogue entry into a TInvoker. Its lambdas call name, Send##name and
// Receive##name with the test values. out is marked [[maybe_unused]] because code-shaped calls
// never touch it.
#define VARNIX_NAVIGATOR_CALL(name, request, shape, type, form)                                          \
  {#name,                                                                                                \
   [](TCallContext* c, int32_t* e, [[maybe_unused]] TOutputs& out) {                                     \
     return name(c, e TEST_OUTPUT_##shape(type) VARNIX_REQUEST_FIELDS(TEST_ARGUMENT, request));          \
   },                                                                                                    \
   [](TCallContext* c) { return Send##name(c VARNIX_REQUEST_FIELDS(TEST_ARGUMENT, request)); },          \
   [](TCallContext* c, MVarnixSession* s, int32_t* e, [[maybe_unused]] TOutputs& out) {                  \
     return Receive##name(c, s, e TEST_OUTPUT_##shape(type));                                            \
   }},
// Built in the include file's order; HoldsEveryCallInOrder checks each entry's name against
// KNavigatorCalls at the same index.
const TInvoker KInvokers[] = {
#include "messaging/navigator_calls.inc"
};
#undef VARNIX_NAVIGATOR_CALL

// Builds 'i' or 't' per layout field in order; a null layout gives an empty string.
std::string FieldTypes(const TRecordLayout* layout) {
  std::string types;
  for (int32_t i = 0; layout != nullptr && i < layout->count; ++i)
    types += layout->fields[i].type == EFieldInteger ? 'i' : 't';
  return types;
}

// Maps a call's reply shape to the notation of KExpected. "?" only comes back for a value outside
// the five shapes.
std::string ShapeOf(const TNavigatorCall& call) {
  switch (call.shape) {
    case EReplyCode:
      return "code";
    case EReplyInteger:
      return "integer";
    case EReplyCoordinateList:
      return "coordinates";
    case EReplyTextList:
      return "texts";
    case EReplyRecord:
      return "record:" + FieldTypes(call.layout);
  }
  return "?";
}

TEST(NavigatorCatalogue, HoldsEveryCallInOrder) {
  ASSERT_EQ(KNavigatorCallCount, 58);
  ASSERT_EQ(KExpectedCount, 58);
  for (int i = 0; i < KNavigatorCallCount; ++i) {
    const TNavigatorCall& call = KNavigatorCalls[i];
    SCOPED_TRACE(KExpected[i].name);
    EXPECT_STREQ(call.name, KExpected[i].name);
    EXPECT_STREQ(call.request, KExpected[i].request);
    EXPECT_EQ(ShapeOf(call), KExpected[i].reply);
    EXPECT_STREQ(KInvokers[i].name, call.name);
    // Each expected name must find exactly this entry. The three lookups after the loop show that
    // matching is exact and case-sensitive, and that an empty name finds nothing.
    EXPECT_EQ(FindNavigatorCall(KExpected[i].name), &call);
  }
  EXPECT_EQ(FindNavigatorCall("GeocodeByPostalCodeV01"), nullptr);
  EXPECT_EQ(FindNavigatorCall("getroutecoordinatesv01"), nullptr);
  EXPECT_EQ(FindNavigatorCall(""), nullptr);
}

struct TTextField {
  const TRecordLayout* layout;
  const char* field;
  // Bytes reserved for the text, its closing zero included; RecordReplies shows capacity minus one
  // characters kept.
  uint32_t capacity;
};

TEST(NavigatorCatalogue, TextCapacities) {
  const TTextField fields[] = {
      {&TRecordTraits<TVersionInfo>::KLayout, "text", 16},
      {&TRecordTraits<TDataSetInfo>::KLayout, "name", 128},
      {&TRecordTraits<TDataSetInfo>::KLayout, "version", 128},
      {&TRecordTraits<TUniqueDeviceId>::KLayout, "id", 32},
      {&TRecordTraits<TLocationInfo>::KLayout, "street", 128},
      {&TRecordTraits<TLocationInfoEx>::KLayout, "street", 128},
      {&TRecordTraits<TLocationInfoEx>::KLayout, "postalCodeAndTown", 128},
      {&TRecordTraits<TGeocodeResult>::KLayout, "address", 128},
      {&TRecordTraits<TGeocodeResult>::KLayout, "postalCodeAndTown", 128},
      {&TRecordTraits<TFavorite>::KLayout, "name", 64},
      {&TRecordTraits<TFavorite>::KLayout, "address", 128},
  };
  for (const TTextField& f : fields) {
    SCOPED_TRACE(std::string(f.layout->name) + "." + f.field);
    bool found = false;
    for (int32_t i = 0; i < f.layout->count; ++i) {
      const TRecordField& field = f.layout->fields[i];
      if (strcmp(field.name, f.field) != 0) continue;
      found = true;
      EXPECT_EQ(field.type, EFieldText);
      EXPECT_EQ(field.capacity, f.capacity);
    }
    EXPECT_TRUE(found);
  }
  // The struct members' real sizes must agree with the layout's capacities.
  EXPECT_EQ(sizeof(TVersionInfo::text), 16u);
  EXPECT_EQ(sizeof(TFavorite::name), 64u);
  // street follows three 4-byte integers, so it sits at 12; 128 bytes later speedLimit is at 140.
  EXPECT_EQ(offsetof(TLocationInfo, street), 12u);
  EXPECT_EQ(offsetof(TLocationInfo, speedLimit), 140u);
}

// The names of every record's fields and of the integer calls' value, in
// reply order, written out here; each with a meaning.
struct TExpectedNames {
  const TRecordLayout* layout;
  const char* names;
};

// Joins the layout's field names with commas, in layout order.
std::string NamesOf(const TRecordLayout& layout) {
  std::string names;
  for (int32_t i = 0; i < layout.count; ++i) names += std::string(i > 0 ? "," : "") + layout.fields[i].name;
  return names;
}

TEST(NavigatorCatalogue, EveryReplyFieldHasItsNameAndAMeaning) {
  const TExpectedNames records[] = {
      {&TRecordTraits<TVersionInfo>::KLayout, "text,number"},
      {&TRecordTraits<TDataSetInfo>::KLayout, "name,version,release,maps"},
      {&TRecordTraits<TUniqueDeviceId>::KLayout, "id,kind"},
      {&TRecordTraits<TLocationInfo>::KLayout, "latitude,longitude,houseNumber,street,speedLimit,roadClass"},
      {&TRecordTraits<TLocationInfoEx>::KLayout,
       "latitude,longitude,houseNumber,street,speedLimit,roadClass,postalCodeAndTown"},
      {&TRecordTraits<TRouteInfo>::KLayout,
       "remainingMetres,remainingSeconds,metresToNextPoint,secondsToNextPoint,destinationLatitude,"
       "destinationLongitude,pointsAhead,currentStopover,stopovers,speedLimit,speed,heading,routeKind"},
      {&TRecordTraits<TCurrentPosition>::KLayout, "latitude,longitude,speed,heading,satellites"},
      {&TRecordTraits<TGeocodeResult>::KLayout, "latitude,longitude,quality,address,postalCodeAndTown"},
      {&TRecordTraits<TFavorite>::KLayout, "name,address,latitude,longitude"},
      {FindNavigatorCall("EnableExternalGPSInputV01")->layout, "enabled"},
      {FindNavigatorCall("GetCurrentStopoverV01")->layout, "stopover"},
      {FindNavigatorCall("GetInternetConnectionStatusV01")->layout, "connected"},
  };
  for (const TExpectedNames& record : records) {
    SCOPED_TRACE(record.names);
    EXPECT_EQ(NamesOf(*record.layout), record.names);
    // Every meaning must be longer than 5 characters.
    for (int32_t i = 0; i < record.layout->count; ++i) EXPECT_GT(strlen(record.layout->fields[i].meaning), 5u);
  }
}

// For each call, every request field's type must match the catalogue's request string, and its
// name must be non-empty, longer-than-5 meaning, and unique within the call.
TEST(NavigatorCatalogue, EveryRequestFieldHasAUniqueNameAndAMeaning) {
  for (int i = 0; i < KNavigatorCallCount; ++i) {
    const TNavigatorCall& call = KNavigatorCalls[i];
    SCOPED_TRACE(call.name);
    for (size_t n = 0; call.request[n] != 0; ++n) {
      EXPECT_EQ(call.fields[n].type, call.request[n] == 'i' ? EFieldInteger : EFieldText);
      EXPECT_GT(strlen(call.fields[n].name), 0u);
      EXPECT_GT(strlen(call.fields[n].meaning), 5u);
      // Compares the name pairwise with every earlier field of the same call.
      for (size_t m = 0; m < n; ++m) EXPECT_STRNE(call.fields[m].name, call.fields[n].name);
    }
  }
  const TNavigatorCall* favorite = FindNavigatorCall("SetFavoriteV01");
  const char* const names[] = {"favorite", "name", "address", "latitude", "longitude"};
  for (size_t n = 0; n < 5; ++n) EXPECT_STREQ(favorite->fields[n].name, names[n]);
}

// Code written against the first names (integer1, text1, ...) still builds:
// each is an alias of its renamed field's place, and the layout tells it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
TEST(NavigatorCatalogue, FormerNamesAreAliasesOfTheRenamedFields) {
  // Matching offsets show each former name shares its field's storage.
  EXPECT_EQ(offsetof(TLocationInfo, integer3), offsetof(TLocationInfo, houseNumber));
  EXPECT_EQ(offsetof(TLocationInfo, text1), offsetof(TLocationInfo, street));
  EXPECT_EQ(offsetof(TRouteInfo, integer13), offsetof(TRouteInfo, routeKind));
  EXPECT_EQ(offsetof(TFavorite, text2), offsetof(TFavorite, address));
  TCurrentPosition position = {};
  position.latitude = 52090827;
  // Writing through the new name and reading through the old one proves they are the same storage.
  EXPECT_EQ(position.integer1, 52090827);
  for (const TRecordLayout* layout : {&TRecordTraits<TLocationInfoEx>::KLayout, &TRecordTraits<TRouteInfo>::KLayout}) {
    for (int32_t i = 0; i < layout->count; ++i) {
      const TRecordField& field = layout->fields[i];
      ASSERT_NE(field.formerName, nullptr) << field.name;
      // rfind with start position 0 is a prefix test: each former name begins with "integer" or
      // "text" according to the field's type.
      EXPECT_EQ(std::string(field.formerName).rfind(field.type == EFieldInteger ? "integer" : "text", 0), 0u);
    }
  }
  // Fields that were never renamed have no former name.
  EXPECT_EQ(TRecordTraits<TVersionInfo>::KLayout.fields[0].formerName, nullptr);
}
#pragma GCC diagnostic pop

// Returns at once, so the waiting calls do not sleep.
int RecordSleep(useconds_t) { return 0; }

// Runs once per catalogue index. The NavigatorClient base supplies the endpoint and the context
// used by the invokers.
class EveryCall : public ::testing::TestWithParam<int>, protected test::NavigatorClient {
 protected:
  void SetUp() override {
    os::gOsCurrent.Usleep = &RecordSleep;  // the blocking StopApplicationV01 waits
    ASSERT_NE(endpoint, nullptr);
  }
  // Puts back the sleep seam that SetUp replaced.
  void TearDown() override { os::RestoreOsDefaults(); }

  test::TempRoot root;
  // Answers as the peer of the "client" endpoint with process id 812.
  test::ScriptedPeer peer{root, "client", 812};
};

// Field i takes KIntegers[i] or KTexts[i] by its position, whatever its type. For "iit" that gives
// name|-12|0|b c| and a zero byte.
std::string ExpectedRequest(const TExpectedCall& call) {
  std::string bytes = std::string(call.name) + "|";
  for (size_t i = 0; call.request[i] != 0; ++i)
    bytes += (call.request[i] == 'i' ? std::to_string(KIntegers[i]) : std::string(KTexts[i])) + "|";
  return bytes + std::string(1, '\0');
}

// A full reply with code 0, and the values it carries in record order.
std::string RecordValue(char type, size_t j) {
  // Odd positions give negative values -1000j - 1, even ones 1000j + 1: position 1 gives -1001,
  // position 2 gives 2001. Texts read "field 3" and so on. Every position differs, so a field
  // decoded into the wrong place fails.
  return type == 'i' ? std::to_string(j % 2 == 1 ? -1000 * static_cast<int>(j) - 1 : 1000 * static_cast<int>(j) + 1)
                     : "field " + std::to_string(j);
}

std::string FullReply(const std::string& shape) {
  if (shape == "code") return "0|";
  if (shape == "integer") return "0|-77|";
  // Code, item count, then pairs: (10, -20) and the two 32-bit extremes.
  if (shape == "coordinates") return "0|2|10|-20|2147483647|-2147483648|";
  // Code, count 2, "first text", then an empty second text.
  if (shape == "texts") return "0|2|first text||";
  std::string reply = "0|";
  // substr(7) skips the "record:" prefix, leaving the field types.
  std::string types = shape.substr(7);
  for (size_t j = 0; j < types.size(); ++j) reply += RecordValue(types[j], j + 1) + "|";
  return reply;
}

// Checks each output against FullReply's values. Record fields are read at their layout offsets
// from the start of the union. List memory is released through FreeMemory with the call's context.
void ExpectFilled(const std::string& shape, const TNavigatorCall& call, TOutputs& out, TCallContext* context) {
  if (shape == "code") return;
  if (shape == "integer") {
    EXPECT_EQ(out.asint32_t, -77);
  } else if (shape == "coordinates") {
    ASSERT_EQ(out.asTRouteCoordinates.count, 2);
    const TCoordinatePair* items = out.asTRouteCoordinates.items;
    EXPECT_EQ(items[0].first, 10);
    EXPECT_EQ(items[0].second, -20);
    EXPECT_EQ(items[1].first, 2147483647);
    EXPECT_EQ(items[1].second, -2147483647 - 1);
    FreeMemory(context, out.asTRouteCoordinates.items);
  } else if (shape == "texts") {
    ASSERT_EQ(out.asTCustomUIResult.count, 2);
    EXPECT_STREQ(out.asTCustomUIResult.items[0], "first text");
    EXPECT_STREQ(out.asTCustomUIResult.items[1], "");
    FreeMemory(context, out.asTCustomUIResult.items[0]);
    FreeMemory(context, out.asTCustomUIResult.items[1]);
    FreeMemory(context, out.asTCustomUIResult.items);
  } else {
    const unsigned char* record = reinterpret_cast<const unsigned char*>(&out);
    for (int32_t j = 0; j < call.layout->count; ++j) {
      const TRecordField& field = call.layout->fields[j];
      SCOPED_TRACE(field.name);
      std::string expected = RecordValue(field.type == EFieldInteger ? 'i' : 't', static_cast<size_t>(j) + 1);
      if (field.type == EFieldInteger) {
        int32_t value;
        memcpy(&value, record + field.offset, sizeof value);
        EXPECT_EQ(std::to_string(value), expected);
      } else {
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(record + field.offset)), expected);
      }
    }
  }
}

// Each call runs twice. The blocking form uses message id 1, and the Send and Receive halves use
// id 2. error starts at 99 so a call that never writes it fails the check.
TEST_P(EveryCall, SendsItsRequestAndAcceptsItsFullReply) {
  const int i = GetParam();
  const TExpectedCall& expected = KExpected[i];
  const TNavigatorCall& call = KNavigatorCalls[i];
  const TInvoker& invoker = KInvokers[i];
  ASSERT_STREQ(call.name, expected.name);
  const std::string reply = FullReply(expected.reply);

  // The answer is scripted before the call because the blocking form sends and then waits in one
  // step.
  peer.Answer(1, reply);
  TOutputs out;
  memset(&out, 0, sizeof out);
  int32_t error = 99;
  EXPECT_EQ(invoker.blocking(&context, &error, out), 0);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(peer.Request(1), ExpectedRequest(expected));
  // False once the reply's files have been consumed.
  EXPECT_FALSE(peer.ReplyPending(1));
  ExpectFilled(expected.reply, call, out, &context);

  MVarnixSession* session = invoker.send(&context);
  ASSERT_NE(session, nullptr);
  EXPECT_TRUE(peer.RequestSent(2));
  EXPECT_EQ(peer.Request(2), ExpectedRequest(expected));
  peer.Answer(2, reply);
  memset(&out, 0, sizeof out);
  error = 99;
  EXPECT_EQ(invoker.receive(&context, session, &error, out), 0);
  EXPECT_EQ(error, 0);
  EXPECT_FALSE(peer.ReplyPending(2));
  ExpectFilled(expected.reply, call, out, &context);
}

// Each instance is named after its call.
INSTANTIATE_TEST_SUITE_P(Catalogue, EveryCall, ::testing::Range(0, KExpectedCount),
                         [](const ::testing::TestParamInfo<int>& param) { return KExpected[param.param].name; });

class RecordReplies : public ::testing::Test, protected test::NavigatorClient {
 protected:
  void SetUp() override { ASSERT_NE(endpoint, nullptr); }

  test::TempRoot root;
  test::ScriptedPeer peer{root, "client", 812};
};

// The runtime decodes replies with layouts of its own, made from the same
// records as the catalogue's: every text of every record, sent longer than
// its field, is cut where the catalogue's capacity says, and every integer
// lands at the catalogue's offset.
TEST_F(RecordReplies, EveryTextIsCutToTheCatalogueCapacity) {
  // One endpoint serves every call, so message ids rise by one per record call.
  uint32_t id = 0;
  int records = 0;
  for (int i = 0; i < KNavigatorCallCount; ++i) {
    const TNavigatorCall& call = KNavigatorCalls[i];
    if (call.shape != EReplyRecord) continue;
    SCOPED_TRACE(call.name);
    ++records;
    std::string reply = "0|";
    for (int32_t j = 0; j < call.layout->count; ++j) {
      const TRecordField& field = call.layout->fields[j];
      // Integers are 100 + j. Texts run 20 bytes past capacity in a letter distinct to their
      // position.
      reply += (field.type == EFieldInteger ? std::to_string(100 + j) : std::string(field.capacity + 20, 'a' + j)) + "|";
    }
    peer.Answer(++id, reply);
    TOutputs out;
    // Filling with 0x5A makes an unwritten byte or a missing closing zero show up.
    memset(&out, 0x5A, sizeof out);
    int32_t error = 99;
    ASSERT_EQ(KInvokers[i].blocking(&context, &error, out), 0);
    EXPECT_EQ(error, 0);
    const unsigned char* record = reinterpret_cast<const unsigned char*>(&out);
    for (int32_t j = 0; j < call.layout->count; ++j) {
      const TRecordField& field = call.layout->fields[j];
      SCOPED_TRACE(field.name);
      if (field.type == EFieldInteger) {
        int32_t value;
        memcpy(&value, record + field.offset, sizeof value);
        EXPECT_EQ(value, 100 + j);
      } else {
        // A text is cut to capacity minus one characters, leaving room for its closing zero.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(record + field.offset)),
                  std::string(field.capacity - 1, static_cast<char>('a' + j)));
      }
    }
  }
  // 11 calls in the catalogue reply with a record.
  EXPECT_EQ(records, 11);
}

}  // namespace
}  // namespace varnix
