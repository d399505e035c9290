// varnix-call: its command line and JSON texts, then the program itself
// against varnix-navsim (every call of the catalogue) and against scripted
// replies.

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "call_catalogue.h"
#include "call_tool.h"
#include "json_value.h"
#include "messaging/navigator_catalogue.h"
#include "support/child_process.h"
#include "support/temp_root.h"

namespace varnix {
namespace {

using test::JsonValue;

// The command line.

struct TUsageCase {
  // The arguments after the program name; the loop below puts "varnix-call" in front of them, as
  // main would see it.
  std::vector<const char*> argv;
  const char* problem;  // what the one line says
};

// Each case needs its problem only to contain the fragment given, so "not a decimal" stands for a
// whole family of refusals. The cases show that call names keep their letter case
// ("getcurrentpositionv01" is unknown), and that an integer is signed 32-bit decimal with no plus
// sign, space or hex. The largest time-out is 2147483 seconds, whose milliseconds, 2147483000,
// stay under 2147483647, while 2147484 is refused.
TEST(VarnixCallCommandLine, UsageErrors) {
  const TUsageCase cases[] = {
      {{}, "no call given"},
      {{"--halves"}, "no call given"},
      {{"NoSuchCallV01"}, "unknown call NoSuchCallV01"},
      {{"GeocodeByPostalCodeV01", "a", "b", "c"}, "unknown call"},
      {{"getcurrentpositionv01"}, "unknown call"},
      {{"GetFavoriteV01"}, "GetFavoriteV01 takes 1 argument (favorite:integer), 0 given"},
      {{"GetFavoriteV01", "1", "2"}, "takes 1 argument"},
      {{"SetFavoriteV01", "1", "a", "b", "2"},
       "takes 5 arguments (favorite:integer,name:text,address:text,latitude:integer,longitude:integer), 4 given"},
      {{"ClearRouteV01", "x"}, "takes 0 arguments (none), 1 given"},
      {{"GetSdkVersion", "1"}, "takes 0 arguments"},
      {{"SendCallToCustomUIAndWait", "1", "x"}, "takes 3 arguments"},
      {{"SendCallToCustomUIAndWait", "1", "x", "soon"}, "argument 3 of SendCallToCustomUIAndWait is not a decimal"},
      {{"GetFavoriteV01", "12a"}, "argument 1 of GetFavoriteV01 is not a decimal 32-bit integer: 12a"},
      {{"GetFavoriteV01", ""}, "not a decimal"},
      {{"GetFavoriteV01", "2147483648"}, "not a decimal"},
      {{"GetFavoriteV01", "-2147483649"}, "not a decimal"},
      {{"GetFavoriteV01", "0x10"}, "not a decimal"},
      {{"GetFavoriteV01", "+5"}, "not a decimal"},
      {{"GetFavoriteV01", " 5"}, "not a decimal"},
      {{"GetFavoriteV01", "-"}, "not a decimal"},
      {{"NavigateToCoordinatesV01", "1", "x", "name"}, "argument 2 of"},
      {{"--verbose", "ClearRouteV01"}, "unknown option --verbose"},
      {{"--name"}, "--name needs a value"},
      {{"--name", "my.app", "ClearRouteV01"}, "endpoint name"},
      {{"--name", "", "ClearRouteV01"}, "endpoint name"},
      {{"--name", "a/b", "ClearRouteV01"}, "endpoint name"},
      {{"--name", "varnixnavigationserver", "ClearRouteV01"}, "must differ from VarnixNavigationServer in more than letter case"},
      {{"--name", "DEMO", "--to", "demo", "Ping"}, "must differ from demo"},
      {{"--timeout"}, "--timeout needs a whole number of seconds"},
      {{"--timeout", "soon", "ClearRouteV01"}, "--timeout needs"},
      {{"--timeout", "-1", "ClearRouteV01"}, "--timeout needs"},
      {{"--timeout", "1.5", "ClearRouteV01"}, "--timeout needs"},
      {{"--timeout", "2147484", "ClearRouteV01"}, "from 0 to 2147483"},
      {{"--markdown", "ClearRouteV01"}, "--markdown goes with --list"},
      {{"--list", "NoSuchCallV01"}, "unknown call NoSuchCallV01"},
      {{"--list", "--markdown", "ClearRouteV01"}, "--markdown lists the whole catalogue"},
  };
  // The trace names only the test's own arguments, so a failing case is easy to find among the
  // many.
  for (const TUsageCase& c : cases) {
    std::vector<const char*> argv{"varnix-call"};
    argv.insert(argv.end(), c.argv.begin(), c.argv.end());
    std::string line;
    for (const char* a : c.argv) line += std::string(a) + " ";
    SCOPED_TRACE(line);
    calltool::TCommand command;
    std::string problem = calltool::ParseCommandLine(static_cast<int>(argv.size()), argv.data(), &command);
    EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    // A problem may hold no line break, because the program prints it as the single error line
    // that UsageErrorsExitTwoAndSendNothing checks.
    EXPECT_EQ(problem.find('\n'), std::string::npos);
  }
}

// Options come before the call, and both ends of the 32-bit range, -2147483648 and 2147483647,
// pass as arguments.
TEST(VarnixCallCommandLine, AcceptedForms) {
  const char* argv[] = {"varnix-call", "--name", "myapp", "--halves", "ShowCoordinatesOnMapV01", "-2147483648",
                        "2147483647"};
  calltool::TCommand command;
  EXPECT_EQ(calltool::ParseCommandLine(7, argv, &command), "");
  EXPECT_EQ(command.endpointName, "myapp");
  EXPECT_TRUE(command.halves);
  EXPECT_EQ(command.call, "ShowCoordinatesOnMapV01");
  EXPECT_EQ(command.arguments, (std::vector<std::string>{"-2147483648", "2147483647"}));

  // After the call everything is an argument, and "--" ends the options.
  const char* texts[] = {"varnix-call", "--", "SwitchMapV01", "--halves"};
  calltool::TCommand second;
  EXPECT_EQ(calltool::ParseCommandLine(4, texts, &second), "");
  EXPECT_FALSE(second.halves);
  EXPECT_EQ(second.arguments, (std::vector<std::string>{"--halves"}));
  // Without options the endpoint is named "client" and the time-out is 30 seconds.
  EXPECT_EQ(second.endpointName, "client");
  EXPECT_EQ(second.timeoutSeconds, 30);

  // Zero lies inside the allowed range from 0 to 2147483 and is kept as given.
  const char* forever[] = {"varnix-call", "--timeout", "0", "ClearRouteV01"};
  calltool::TCommand third;
  EXPECT_EQ(calltool::ParseCommandLine(4, forever, &third), "");
  EXPECT_EQ(third.timeoutSeconds, 0);
}

// value is compared only when valid is true; for a refused text nothing is said about what is left
// in the output.
struct TIntegerCase {
  const char* text;
  bool valid;
  int value;
};

TEST(VarnixCallCommandLine, Integers) {
  // -2147483647 - 1 spells the lowest int without writing 2147483648, which does not fit an int.
  const TIntegerCase cases[] = {
      {"0", true, 0},         {"-0", true, 0},          {"007", true, 7},
      {"-12", true, -12},     {"2147483647", true, 2147483647}, {"-2147483648", true, -2147483647 - 1},
      {"2147483648", false, 0}, {"99999999999999999999", false, 0}, {"", false, 0},
      {"-", false, 0},        {"1.5", false, 0},        {"1e3", false, 0},
  };
  for (const TIntegerCase& c : cases) {
    // The value starts at 12345, so a valid parse that never writes its result shows up as a
    // mismatch.
    int value = 12345;
    EXPECT_EQ(calltool::ParseInteger(c.text, &value), c.valid) << c.text;
    if (c.valid) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

// bytes is the raw text, and json is the exact quoted form that JsonText must give for it.
struct TJsonCase {
  std::string bytes;
  std::string json;
};

TEST(VarnixCallJson, TextsAreEscaped) {
  const TJsonCase cases[] = {
      {"plain text", "\"plain text\""},
      {"", "\"\""},
      {"a\"b", "\"a\\\"b\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"line\nfeed\ttab\rret", "\"line\\nfeed\\ttab\\rret\""},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
      {std::string("z\0z", 3), "\"z\\u0000z\""},
      {"\x80\xe9\xff", "\"\\u0080\\u00e9\\u00ff\""},
      {"/", "\"/\""},
  };
  for (const TJsonCase& c : cases) {
    EXPECT_EQ(calltool::JsonText(c.bytes), c.json);
    JsonValue value;
    std::string problem;
    ASSERT_TRUE(test::ParseJson(c.json, &value, &problem)) << problem;
    EXPECT_EQ(value.text, c.bytes);
  }
}

// The program.

std::string ListRunDirectory(const test::TempRoot& root) {
  // Unlike RunDirectory, names come in readdir order and are not sorted. A missing /var/run reads
  // "(no directory)" instead of an empty list, so a check against "" fails there too.
  std::string names;
  DIR* dir = opendir(root("/var/run").c_str());
  if (dir == nullptr) return "(no directory)";
  while (struct dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names += name + " ";
  }
  closedir(dir);
  return names;
}

// exit is RunProgram's result. These tests expect 0 for a call that worked, 1 for a failure or for
// a refusal under --check, 2 for a usage error and 3 for no reply in time.
struct TRun {
  int exit = -1;
  std::string output;
  std::string errors;
};

TRun RunCall(const std::vector<std::string>& arguments) {
  TRun run;
  run.exit = test::RunProgram("varnix-call", arguments, &run.output, &run.errors);
  return run;
}

// Every malformed command must exit 2, print nothing on standard output and give one error line
// that starts with "varnix-call: ". It must also leave /var/run empty, so no request file was ever
// written.
TEST(VarnixCallProgram, UsageErrorsExitTwoAndSendNothing) {
  test::TempRoot root;
  const std::vector<std::vector<std::string>> commands = {
      {},
      {"NoSuchCallV01"},
      {"GetFavoriteV01"},
      {"GetFavoriteV01", "1", "2"},
      {"GetFavoriteV01", "one"},
      {"FlashMessageV01", "hello", "99999999999"},
      {"--bogus", "ClearRouteV01"},
      {"--name", "a.b", "ClearRouteV01"},
      {"--list", "GetSdkVersion"},
      {"--list", "extra", "words"},
      {"--list", "--", "x"},
  };
  for (const std::vector<std::string>& command : commands) {
    std::string line;
    for (const std::string& a : command) line += a + " ";
    SCOPED_TRACE(line);
    TRun run = RunCall(command);
    EXPECT_EQ(run.exit, 2);
    EXPECT_EQ(run.output, "");
    ASSERT_FALSE(run.errors.empty());
    // The first newline must be the last byte, so the error is exactly one line and ends with a
    // newline.
    EXPECT_EQ(run.errors.find('\n'), run.errors.size() - 1) << run.errors;  // one line
    EXPECT_EQ(run.errors.rfind("varnix-call: ", 0), 0u) << run.errors;
    EXPECT_EQ(ListRunDirectory(root), "");
  }
}

// No navigator: the call gives up after its time-out, says so in one line,
// exits with 3 and leaves nothing in the run-time directory.
TEST(VarnixCallProgram, NoReplyInTimeExitsThreeAndLeavesNothing) {
  // No varnix-navsim is started, so nothing answers, and with --timeout 1 each call gives up after
  // a second.
  test::TempRoot root;
  const struct {
    std::vector<std::string> command;
    std::string call;
  } cases[] = {{{"--timeout", "1", "GetFavoriteV01", "3"}, "GetFavoriteV01"},
               {{"--timeout", "1", "--halves", "GetRouteCoordinatesV01"}, "GetRouteCoordinatesV01"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    TRun run = RunCall(c.command);
    EXPECT_EQ(run.exit, 3);
    const std::string& call = c.call;
    EXPECT_EQ(run.errors, "varnix-call: no reply to " + call + " within 1 s; the request is withdrawn\n");
    // Only the start of the line is fixed here: result and error both -9001. What follows depends
    // on the call's reply shape.
    EXPECT_EQ(run.output.rfind("{\"call\":\"" + call + "\",\"result\":-9001,\"error\":-9001,", 0), 0u) << run.output;
    // The withdrawn request leaves no file behind.
    EXPECT_EQ(ListRunDirectory(root), "");
  }
}

// getline drops the empty piece after a final separator, so "a\nb\n" gives two parts, not three.
// Empty pieces in between are kept.
std::vector<std::string> SplitAt(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  return parts;
}

// "a:integer,b:text" from the names and types of the table, written here.
std::string FieldsOf(const TNavigatorCall& call) {
  // request is a NUL-ended string with one type letter per field, where 'i' means integer and any
  // other letter means text. A request with no fields gives "none".
  std::string list;
  for (size_t n = 0; call.request[n] != 0; ++n)
    list += std::string(n > 0 ? "," : "") + call.fields[n].name + (call.request[n] == 'i' ? ":integer" : ":text");
  return list.empty() ? "none" : list;
}

// A layout with no fields gives an empty string, not "none".
std::string FieldsOf(const TRecordLayout& layout) {
  std::string list;
  for (int32_t i = 0; i < layout.count; ++i)
    list += std::string(i > 0 ? "," : "") + layout.fields[i].name +
            (layout.fields[i].type == EFieldInteger ? ":integer" : ":text");
  return list;
}

// Each line holds four tab-separated columns: name, request fields, reply shape in words and reply
// fields. The first KNavigatorCallCount lines follow the table's order, and 58 is the total after
// SplitAt drops the final empty piece.
TEST(VarnixCallProgram, ListsTheCatalogueWithTheTablesNames) {
  TRun run = RunCall({"--list"});
  EXPECT_EQ(run.exit, 0);
  std::vector<std::string> lines = SplitAt(run.output, '\n');
  ASSERT_EQ(lines.size(), 58u);
  for (int n = 0; n < KNavigatorCallCount; ++n) {
    const TNavigatorCall& call = KNavigatorCalls[n];
    std::vector<std::string> columns = SplitAt(lines[static_cast<size_t>(n)], '\t');
    // Column 2, the shape in words, is not checked in this loop; the whole lines below check it.
    ASSERT_EQ(columns.size(), 4u) << lines[static_cast<size_t>(n)];
    EXPECT_EQ(columns[0], call.name);
    EXPECT_EQ(columns[1], FieldsOf(call));
    if (call.layout != nullptr) {
      EXPECT_EQ(columns[3], FieldsOf(*call.layout)) << call.name;
    }
  }
  // Whole lines, newline included, fix the shape texts. The counts include the code:
  // GetLocationInfoV01 has six named reply fields, so its reply holds 1 or 7 fields, and
  // GeocodeByPostalCode, with five, holds 1 or 6.
  for (const char* expected :
       {"GetRouteCoordinatesV01\tnone\tcoordinate list (2 or more fields)\tcount:integer,items:coordinate pairs\n",
        "SetFavoriteV01\tfavorite:integer,name:text,address:text,latitude:integer,longitude:integer\tcode only (1 "
        "field)\tnone\n",
        "GeocodeByPostalCode\tcountry:text,postalCode:text,houseNumber:text\trecord (1 or 6 fields)\tlatitude:integer,"
        "longitude:integer,quality:integer,address:text,postalCodeAndTown:text\n",
        "GetLocationInfoV01\tlatitude:integer,longitude:integer\trecord (1 or 7 fields)\tlatitude:integer,longitude:"
        "integer,houseNumber:integer,street:text,speedLimit:integer,roadClass:integer\n",
        "GetCurrentStopoverV01\tnone\tinteger (1 or 2 fields)\tstopover:integer\n",
        "GetResultFromCustomUIV01\tnone\ttext list (1 or more fields)\tcount:integer,items:texts\n"})
    EXPECT_NE(run.output.find(expected), std::string::npos) << expected;
}

// Each named call gets a block of its name, a reply description and field lines, and the two
// blocks together make 19 lines.
TEST(VarnixCallProgram, ListsOneCallWithTheMeaningOfEachField) {
  TRun run = RunCall({"--list", "GetLocationInfoExV01", "FlashMessageV01"});
  EXPECT_EQ(run.exit, 0);
  std::vector<std::string> lines = SplitAt(run.output, '\n');
  ASSERT_EQ(lines.size(), 19u) << run.output;
  EXPECT_EQ(lines[0], "GetLocationInfoExV01");
  EXPECT_EQ(lines[1], "  reply: record (1 or 8 fields), fills TLocationInfoEx");
  const TRecordLayout& layout = *FindNavigatorCall("GetLocationInfoExV01")->layout;
  for (int32_t i = 0; i < layout.count; ++i) {
    const std::string& line = lines[static_cast<size_t>(6 + i)];
    EXPECT_EQ(line.find(std::string("    ") + layout.fields[i].name + " "), 0u) << line;
    EXPECT_NE(line.find(layout.fields[i].meaning), std::string::npos) << line;
  }
  EXPECT_NE(lines[9].find("text (128 bytes)"), std::string::npos) << lines[9];
  EXPECT_EQ(lines[13], "FlashMessageV01");
  EXPECT_NE(lines[17].find("seconds "), std::string::npos) << lines[17];
  EXPECT_EQ(lines[18], "  reply fields after the code: none");
}

// The reference page in docs/ is what the table gives, and the simulators'
// manual names the fields of the records it describes in their order.
std::string SourceFile(const std::string& path) {
  // A file that cannot be opened gives an empty text, so the comparison that follows fails instead
  // of the read.
  std::ifstream in(std::string(VARNIX_SOURCE_DIR) + "/" + path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The page must equal the --markdown output byte for byte, and the failure message gives the
// command that rewrites it. Each call also needs its own "## name" heading between newlines.
TEST(VarnixCallProgram, TheReferencePageIsCurrent) {
  TRun run = RunCall({"--list", "--markdown"});
  EXPECT_EQ(run.exit, 0);
  EXPECT_EQ(run.output, SourceFile("docs/navigator-calls.md"))
      << "docs/navigator-calls.md is out of date: varnix-call --list --markdown > docs/navigator-calls.md";
  for (int n = 0; n < KNavigatorCallCount; ++n)
    EXPECT_NE(run.output.find(std::string("\n## ") + KNavigatorCalls[n].name + "\n"), std::string::npos);
}

// For each call with a record layout that the manual mentions as "Name: `", the backquoted field
// names must follow in layout order, joined by ", ". At least six must be found, so the test
// cannot pass by finding none.
TEST(VarnixCallProgram, TheSimulatorsManualListsRecordFieldsInReplyOrder) {
  std::string manual = SourceFile("docs/simulators.md");
  int described = 0;
  for (int n = 0; n < KNavigatorCallCount; ++n) {
    const TNavigatorCall& call = KNavigatorCalls[n];
    if (call.layout == nullptr) continue;
    // "GetLocationInfoV01: `latitude`, `longitude`, ..." where the manual names them.
    size_t at = manual.find(std::string(call.name) + ": `");
    if (at == std::string::npos) continue;
    ++described;
    std::string names;
    for (int32_t i = 0; i < call.layout->count; ++i)
      names += std::string(i > 0 ? ", " : "") + "`" + call.layout->fields[i].name + "`";
    // at + the name's length + 2 skips the name, the colon and the space, landing on the first
    // backquote.
    EXPECT_EQ(manual.compare(at + strlen(call.name) + 2, names.size(), names), 0) << call.name;
  }
  EXPECT_GE(described, 6);
}
TEST(VarnixCallProgram, Help) {
  TRun run = RunCall({"--help"});
  EXPECT_EQ(run.exit, 0);
  for (const char* part : {"--name NAME", "--halves", "--timeout SECONDS", "--list", "--named", "--check", "--markdown", "GetSdkVersion",
                           "SendCallToCustomUIAndWait", "\"items\":null", "\\u0080", "Exit status", "VARNIX_ROOT"})
    EXPECT_NE(run.output.find(part), std::string::npos) << part;
}

// GetSdkVersion is answered with no navigator running: exit 0, a fixed version output and no file
// in /var/run.
TEST(VarnixCallProgram, SdkVersionSendsNothing) {
  test::TempRoot root;
  TRun run = RunCall({"GetSdkVersion"});
  EXPECT_EQ(run.exit, 0);
  EXPECT_EQ(run.output, "{\"call\":\"GetSdkVersion\",\"result\":0,\"error\":0,\"output\":[\"6.0\",206]}\n");
  EXPECT_EQ(ListRunDirectory(root), "");
}

// Checks one line of varnix-call's output against the form of the call.
void ExpectForm(const std::string& output, const std::string& call, TReplyShape shape, const TRecordLayout* layout) {
  ASSERT_FALSE(output.empty());
  ASSERT_EQ(output.find('\n'), output.size() - 1) << "one line: " << output;
  for (unsigned char c : output) ASSERT_LT(c, 0x80) << "only ASCII: " << output;
  JsonValue json;
  std::string problem;
  ASSERT_TRUE(test::ParseJson(output, &json, &problem)) << problem << ": " << output;
  ASSERT_EQ(json.kind, JsonValue::EObject);
  ASSERT_EQ(json.members.size(), 4u) << output;
  const char* names[] = {"call", "result", "error", "output"};
  for (size_t i = 0; i < 4; ++i) ASSERT_EQ(json.members[i].first, names[i]) << output;
  EXPECT_EQ(json.members[0].second.kind, JsonValue::EString);
  EXPECT_EQ(json.members[0].second.text, call);
  EXPECT_TRUE(json.members[1].second.IsInteger());
  EXPECT_TRUE(json.members[2].second.IsInteger());
  const JsonValue& out = json.members[3].second;
  switch (shape) {
    case EReplyCode:
      EXPECT_EQ(out.kind, JsonValue::ENull) << output;
      break;
    case EReplyInteger:
      EXPECT_TRUE(out.IsInteger()) << output;
      break;
    case EReplyRecord:
      ASSERT_EQ(out.kind, JsonValue::EArray) << output;
      // For a record shape the layout must not be null, since its count is read here.
      ASSERT_EQ(static_cast<int32_t>(out.items.size()), layout->count) << output;
      for (int32_t i = 0; i < layout->count; ++i) {
        if (layout->fields[i].type == EFieldInteger)
          EXPECT_TRUE(out.items[static_cast<size_t>(i)].IsInteger()) << output;
        else
          EXPECT_EQ(out.items[static_cast<size_t>(i)].kind, JsonValue::EString) << output;
      }
      break;
    case EReplyCoordinateList:
    case EReplyTextList: {
      ASSERT_EQ(out.kind, JsonValue::EObject) << output;
      ASSERT_EQ(out.members.size(), 2u) << output;
      ASSERT_EQ(out.members[0].first, "count");
      ASSERT_EQ(out.members[1].first, "items");
      ASSERT_TRUE(out.members[0].second.IsInteger());
      const JsonValue& items = out.members[1].second;
      // A null items ends the check whatever the count, as in the refused custom UI result where
      // count is -1.
      if (items.kind == JsonValue::ENull) break;
      ASSERT_EQ(items.kind, JsonValue::EArray) << output;
      // When items is an array, its length must equal the count member.
      ASSERT_EQ(static_cast<long long>(items.items.size()), out.members[0].second.Integer()) << output;
      for (const JsonValue& item : items.items) {
        if (shape == EReplyTextList) {
          EXPECT_EQ(item.kind, JsonValue::EString) << output;
        } else {
          ASSERT_EQ(item.kind, JsonValue::EArray) << output;
          ASSERT_EQ(item.items.size(), 2u) << output;
          EXPECT_TRUE(item.items[0].IsInteger());
          EXPECT_TRUE(item.items[1].IsInteger());
        }
      }
      break;
    }
  }
}

// varnix-navsim under a temporary root of the test's own.
class AgainstNavsim : public ::testing::Test {
 protected:
  void StartNavsim(const std::vector<std::string>& arguments = {}) {
    ASSERT_TRUE(navsim.Start("varnix-navsim", arguments));
  }
  // A simulator that is still running is stopped with SIGTERM and must exit with status 0. One
  // that has already gone, as after StopApplicationV01, is left alone.
  void TearDown() override {
    if (!navsim.Exited()) {
      navsim.Signal(SIGTERM);
      int status = 0;
      EXPECT_TRUE(navsim.Wait(&status));
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
  }
  // The temporary ofstream is flushed and closed at the end of the statement, before the simulator
  // is started with --script.
  void WriteScript(const std::string& text) {
    scriptPath = root("/script.txt");
    std::ofstream(scriptPath, std::ios::binary) << text;
  }

  test::TempRoot root;
  test::ChildProcess navsim;
  std::string scriptPath;
};

// Request fields that the simulation accepts.
std::vector<std::string> ArgumentsFor(const char* request) {
  // Field n takes integers[n] or texts[n] by its type letter, so the arrays cover requests of up
  // to five fields. SetFavoriteV01 (integer, text, text, integer, integer) gets 52090000, Main
  // Street, 5, 5130000 and 1.
  const char* integers[] = {"52090000", "5120000", "52100000", "5130000", "1"};
  const char* texts[] = {"Simcity", "Main Street", "5", "NL", "note"};
  std::vector<std::string> arguments;
  for (size_t n = 0; request[n] != 0; ++n) arguments.push_back(request[n] == 'i' ? integers[n] : texts[n]);
  return arguments;
}

// The parameter is an index into KNavigatorCalls, and the instantiation names each test after its
// call.
class EveryCallThroughTheTool : public AgainstNavsim, public ::testing::WithParamInterface<int> {};

// Every call succeeds and prints the form of its output. The blocking form
// and the halves take turns; StopApplicationV01 uses its halves (the blocking
// form would wait 11 seconds for the navigator to go), and the simulator
// exits after it.
TEST_P(EveryCallThroughTheTool, SucceedsWithOutputOfItsForm) {
  const TNavigatorCall& call = KNavigatorCalls[GetParam()];
  const bool stop = std::string(call.name) == "StopApplicationV01";
  StartNavsim();
  std::vector<std::string> command;
  // Odd indices use --halves and even ones the blocking form, with StopApplicationV01 always
  // taking the halves.
  if (GetParam() % 2 == 1 || stop) command.push_back("--halves");
  command.push_back(call.name);
  for (const std::string& a : ArgumentsFor(call.request)) command.push_back(a);
  TRun run = RunCall(command);
  EXPECT_EQ(run.exit, 0) << run.output << run.errors;
  EXPECT_EQ(run.errors, "");
  ExpectForm(run.output, call.name, call.shape, call.layout);
  EXPECT_NE(run.output.find("\"result\":0,"), std::string::npos) << run.output;
  // After StopApplicationV01 the simulator must end by itself with status 0, so TearDown then
  // finds it gone.
  if (stop) {
    int status = 0;
    ASSERT_TRUE(navsim.Wait(&status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(ListRunDirectory(root), "");  // every file of the exchange consumed
}

INSTANTIATE_TEST_SUITE_P(Catalogue, EveryCallThroughTheTool, ::testing::Range(0, KNavigatorCallCount),
                         [](const ::testing::TestParamInfo<int>& param) { return KNavigatorCalls[param.param].name; });

// --ping: whether the navigator answers, within the time-out; a navigator
// that is not there leaves nothing behind.
TEST_F(AgainstNavsim, PingTellsWhetherTheNavigatorAnswers) {
  // First with no simulator: exit 3, a false ping and nothing left in /var/run. --ping together
  // with a call is a usage error (2).
  TRun absent = RunCall({"--timeout", "1", "--ping"});
  EXPECT_EQ(absent.exit, 3);
  EXPECT_EQ(absent.output, "{\"ping\":false}\n");
  EXPECT_EQ(absent.errors, "varnix-call: the navigator did not answer within 1 s\n");
  EXPECT_EQ(ListRunDirectory(root), "");
  EXPECT_EQ(RunCall({"--ping", "GetFavoriteV01", "1"}).exit, 2);
  StartNavsim();
  // StartNavsim does not wait for the simulator to be ready, so the 20-second time-out covers its
  // start as well.
  TRun present = RunCall({"--timeout", "20", "--ping"});
  EXPECT_EQ(present.exit, 0);
  EXPECT_EQ(present.output, "{\"ping\":true}\n");
}

TEST_F(AgainstNavsim, FavouriteRoundTrip) {
  StartNavsim();
  // A negative longitude makes the round trip unchanged.
  EXPECT_EQ(RunCall({"SetFavoriteV01", "3", "Home", "Main Street 1", "52100000", "-5130000"}).output,
            "{\"call\":\"SetFavoriteV01\",\"result\":0,\"error\":0,\"output\":null}\n");
  EXPECT_EQ(RunCall({"GetFavoriteV01", "3"}).output,
            "{\"call\":\"GetFavoriteV01\",\"result\":0,\"error\":0,\"output\":[\"Home\",\"Main Street 1\",52100000,-5130000]}\n");
  EXPECT_EQ(RunCall({"--halves", "ClearFavoriteV01", "3"}).output,
            "{\"call\":\"ClearFavoriteV01\",\"result\":0,\"error\":0,\"output\":null}\n");
  // Not there any more: the code alone, the zeroed record stays as it was.
  EXPECT_EQ(RunCall({"GetFavoriteV01", "3"}).output,
            "{\"call\":\"GetFavoriteV01\",\"result\":0,\"error\":-4,\"output\":[\"\",\"\",0,0]}\n");
}

// StartCustomUIV01 runs first. The wait call's reply then lists its first two arguments and
// "done", so the count is 3, and the quotes come back escaped.
TEST_F(AgainstNavsim, CustomUIWaitThroughTheTool) {
  StartNavsim();
  EXPECT_EQ(RunCall({"StartCustomUIV01", "1", "app", "x"}).exit, 0);
  TRun run = RunCall({"SendCallToCustomUIAndWait", "7", "a \"quoted\" word", "2"});
  EXPECT_EQ(run.exit, 0);
  EXPECT_EQ(run.output,
            "{\"call\":\"SendCallToCustomUIAndWait\",\"result\":0,\"error\":0,\"output\":"
            "{\"count\":3,\"items\":[\"7\",\"a \\\"quoted\\\" word\",\"done\"]}}\n");
  // Nothing pending any more: a code other than 0, no list.
  EXPECT_EQ(RunCall({"GetResultFromCustomUIV01"}).output,
            "{\"call\":\"GetResultFromCustomUIV01\",\"result\":0,\"error\":-4,\"output\":{\"count\":-1,\"items\":null}}\n");
}

struct TScriptedCase {
  std::vector<std::string> command;
  int exit;
  std::string output;
};

// --named: the fields of a record by name, in reply order, read by a strict
// parser; the integer calls' value by its name.
TEST_F(AgainstNavsim, NamedOutputs) {
  StartNavsim();
  // GetSdkVersion is looked up too. When FindNavigatorCall gives null for it, the TVersionInfo
  // layout supplies the expected names.
  for (const char* name : {"GetLocationInfoExV01", "GetRouteInfoV01", "GetCurrentStopoverV01", "GetSdkVersion"}) {
    SCOPED_TRACE(name);
    std::vector<std::string> command = {"--named", name};
    if (std::string(name) == "GetLocationInfoExV01") command.insert(command.end(), {"52090000", "5120000"});
    if (std::string(name) == "GetCurrentStopoverV01") {
      // An itinerary is loaded with LoadItineraryV01 demo before GetCurrentStopoverV01 is called.
      EXPECT_EQ(RunCall({"LoadItineraryV01", "demo"}).exit, 0);
    }
    TRun run = RunCall(command);
    EXPECT_EQ(run.exit, 0) << run.errors;
    JsonValue json;
    std::string problem;
    ASSERT_TRUE(test::ParseJson(run.output, &json, &problem)) << problem << ": " << run.output;
    // Member 3 is output, after call, result and error.
    const JsonValue& out = json.members.at(3).second;
    ASSERT_EQ(out.kind, JsonValue::EObject) << run.output;
    const TNavigatorCall* call = FindNavigatorCall(name);
    const TRecordLayout& layout = call != nullptr ? *call->layout : TRecordTraits<TVersionInfo>::KLayout;
    ASSERT_EQ(static_cast<int32_t>(out.members.size()), layout.count) << run.output;
    for (int32_t i = 0; i < layout.count; ++i) {
      const auto& member = out.members[static_cast<size_t>(i)];
      EXPECT_EQ(member.first, layout.fields[i].name);
      EXPECT_EQ(member.second.kind, layout.fields[i].type == EFieldInteger ? JsonValue::ENumber : JsonValue::EString);
    }
  }
  // With --named, GetLocationInfoV01's first two fields hold the coordinates that were asked for.
  EXPECT_NE(RunCall({"--named", "GetLocationInfoV01", "52090000", "5120000"})
                .output.find("\"output\":{\"latitude\":52090000,\"longitude\":5120000,\"houseNumber\":"),
            std::string::npos);
}

// Without --check a refusal by the server is still a call that worked (exit
// 0, its code in "error"); with --check it gives exit status 1. Local
// failures give 1 either way.
TEST_F(AgainstNavsim, CheckTurnsAServerRefusalIntoExitStatusOne) {
  // Each script line is a call name followed by its reply text. ClearRouteV01 gets code 17, and
  // GetRouteInfoV01 gets three fields, which the tool rejects with result -2.
  WriteScript("ClearRouteV01 17|\nGetRouteInfoV01 0|1|2|\n");
  StartNavsim({"--script", scriptPath});
  // Exit 1 comes from a non-zero error under --check, or from a non-zero result with or without
  // it. A zero error under --check still exits 0.
  const TScriptedCase cases[] = {
      {{"ClearRouteV01"}, 0, "{\"call\":\"ClearRouteV01\",\"result\":0,\"error\":17,\"output\":null}\n"},
      {{"--check", "ClearRouteV01"}, 1, "{\"call\":\"ClearRouteV01\",\"result\":0,\"error\":17,\"output\":null}\n"},
      {{"--check", "GetFavoriteV01", "3"}, 1,
       "{\"call\":\"GetFavoriteV01\",\"result\":0,\"error\":-4,\"output\":[\"\",\"\",0,0]}\n"},
      {{"--check", "SetFavoriteV01", "3", "Home", "x", "1", "2"}, 0,
       "{\"call\":\"SetFavoriteV01\",\"result\":0,\"error\":0,\"output\":null}\n"},
      {{"--check", "GetRouteInfoV01"}, 1,
       "{\"call\":\"GetRouteInfoV01\",\"result\":-2,\"error\":-2,\"output\":[0,0,0,0,0,0,0,0,0,0,0,0,0]}\n"},
  };
  for (const TScriptedCase& c : cases) {
    SCOPED_TRACE(c.command.back());
    TRun run = RunCall(c.command);
    EXPECT_EQ(run.exit, c.exit);
    EXPECT_EQ(run.output, c.output);
  }
}

TEST_F(AgainstNavsim, NameOption) {
  StartNavsim();
  TRun run = RunCall({"--name", "myapp", "GetInternetConnectionStatusV01"});
  EXPECT_EQ(run.exit, 0);
  EXPECT_EQ(run.output, "{\"call\":\"GetInternetConnectionStatusV01\",\"result\":0,\"error\":0,\"output\":0}\n");
}

TEST_F(AgainstNavsim, TextsAreEscapedEndToEnd) {
  // The reply text holds a quote, a backslash, a tab, 0x01, 0x7f, 0xe9 and 0xff, followed by -5 as
  // the integer field.
  WriteScript("GetUniqueDeviceIdV01 0|q\"b\\s\ttab\x01\x7f\xe9\xff|-5|\n");
  StartNavsim({"--script", scriptPath});
  TRun run = RunCall({"GetUniqueDeviceIdV01"});
  EXPECT_EQ(run.exit, 0);
  EXPECT_EQ(run.output,
            "{\"call\":\"GetUniqueDeviceIdV01\",\"result\":0,\"error\":0,\"output\":"
            "[\"q\\\"b\\\\s\\ttab\\u0001\x7f\\u00e9\\u00ff\",-5]}\n");
}

// A shape's field count is strict: GetCurrentStopoverV01 takes 1 or 2 fields, so 0|1|2| with three
// gives result -2 and exit 1. EnableExternalGPSInputV01, listed with no reply text, also ends in
// -2.
TEST_F(AgainstNavsim, ScriptedReplies) {
  WriteScript(
      "GetRouteInfoV01 0|1|2|\n"
      "GetRouteCoordinatesV01 0|3|1|2|3|4|\n"
      "GetCurrentStopoverV01 0|1|2|\n"
      "GetResultFromCustomUIV01 0|3|a|b|\n"
      "ClearRouteV01 17|\n"
      "StopApplicationV01 5|\n"
      "EnableExternalGPSInputV01\n");
  StartNavsim({"--script", scriptPath});
  const TScriptedCase cases[] = {
      {{"GetRouteInfoV01"}, 1,
       "{\"call\":\"GetRouteInfoV01\",\"result\":-2,\"error\":-2,\"output\":[0,0,0,0,0,0,0,0,0,0,0,0,0]}\n"},
      {{"--halves", "GetRouteCoordinatesV01"}, 0,
       "{\"call\":\"GetRouteCoordinatesV01\",\"result\":0,\"error\":0,\"output\":{\"count\":2,\"items\":[[1,2],[3,4]]}}\n"},
      {{"GetCurrentStopoverV01"}, 1,
       "{\"call\":\"GetCurrentStopoverV01\",\"result\":-2,\"error\":-2,\"output\":0}\n"},
      {{"GetResultFromCustomUIV01"}, 0,
       "{\"call\":\"GetResultFromCustomUIV01\",\"result\":0,\"error\":-5,\"output\":{\"count\":0,\"items\":null}}\n"},
      {{"ClearRouteV01"}, 0, "{\"call\":\"ClearRouteV01\",\"result\":0,\"error\":17,\"output\":null}\n"},
      // A refused stop: the blocking form returns at once, the simulator stays.
      {{"StopApplicationV01"}, 0, "{\"call\":\"StopApplicationV01\",\"result\":0,\"error\":5,\"output\":null}\n"},
      {{"EnableExternalGPSInputV01"}, 1,
       "{\"call\":\"EnableExternalGPSInputV01\",\"result\":-2,\"error\":-2,\"output\":0}\n"},
  };
  for (const TScriptedCase& c : cases) {
    SCOPED_TRACE(c.command.back());
    TRun run = RunCall(c.command);
    EXPECT_EQ(run.exit, c.exit);
    EXPECT_EQ(run.output, c.output);
  }
  // The refused StopApplicationV01 (code 5) must leave the simulator running, so TearDown is the
  // one that stops it.
  EXPECT_FALSE(navsim.Exited());
}

}  // namespace
}  // namespace varnix
