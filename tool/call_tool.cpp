/*
 * Parses the command line into a TCommand, then either prints the usage text or the catalogue, or
 * makes one call and prints its outcome as a single JSON line on standard output, returning the
 * exit status. A call is found either in the navigator catalogue, whose operations come from a
 * macro-generated invoker table, or among the library's own operations; both are copied into a
 * TEntry that RunCall invokes. RunCall and RunServiceCall talk through a CInterruptibleEndpoint.
 * Both print and flush their line before handing a withdrawn request to EndInterrupted. RunPing
 * uses the plain file layer instead.
 */
#include "call_tool.h"

#include "call_catalogue.h"
#include "call_interruption.h"

#include <limits.h>
#include <stdlib.h>
#include <stdint.h>
#include <string.h>
#include <strings.h>

#include "messaging/call_table.h"
#include "messaging/endpoint.h"
#include "messaging/navigator_calls.h"
#include "messaging/navigator_catalogue.h"

namespace varnix {
namespace calltool {

// Printed by Main for --help. The options, result codes and exit statuses it lists are the ones
// ParseCommandLine, RunServiceCall and ExitStatus produce, so a change to those needs a matching
// change here.
const char KUsage[] =
    "Usage: varnix-call [--name NAME] [--halves] [--named] [--check] [--timeout SECONDS] CALL [ARG ...]\n"
    "       varnix-call [--name NAME] [--timeout SECONDS] [--check] --to SERVICE CALL [FIELD ...]\n"
    "       varnix-call [--name NAME] [--timeout SECONDS] --ping\n"
    "       varnix-call --list [CALL ...]\n"
    "       varnix-call --list --markdown\n"
    "       varnix-call --help\n"
    "\n"
    "Makes one call to the navigation server \"VarnixNavigationServer\" through\n"
    "the Varnix runtime, from a client endpoint named NAME (default client),\n"
    "and prints its outcome as exactly one line of JSON on standard output.\n"
    "The message files go to /var/run/ below the host root (the environment\n"
    "variable VARNIX_ROOT; without it the device's own /var/run/).\n"
    "\n"
    "  CALL        a call of the catalogue (see --list), spelled exactly, or one\n"
    "              of the library's own operations below\n"
    "  ARG         the call's request fields in catalogue order; integers in\n"
    "              decimal (an optional '-' and digits, 32 bits), texts as they\n"
    "              are (a '|' in a text splits it into two fields)\n"
    "  --name NAME the client endpoint's name: 1 to 100 characters, no '.' or '/'\n"
    "  --halves    make the call with its send half followed by its receive half\n"
    "              instead of the blocking operation\n"
    "  --to SERVICE  call any service instead of the navigator: an application\n"
    "              that accepts calls through the incoming-call pump under the\n"
    "              name SERVICE. CALL is sent as it is given, then each FIELD as\n"
    "              raw text; the output is\n"
    "              {\"to\":SERVICE,\"call\":CALL,\"result\":R,\"code\":C,\"reply\":[...]}\n"
    "              with R 0 (an answer came), -1 (nothing could be sent), -2 (an\n"
    "              answer without fields) or -9001 (none in time), C the answer's\n"
    "              first field (its code) and reply its other fields as texts\n"
    "  --timeout SECONDS\n"
    "              give up when no reply has come after SECONDS (a whole number;\n"
    "              0 waits for ever). The default, 30, is long enough for a\n"
    "              navigator busy computing a route on the device and short\n"
    "              enough that a script notices one that is not there. On giving\n"
    "              up the request is withdrawn (a reply that comes later is\n"
    "              removed), the JSON line has result -9001, one line on standard\n"
    "              error names the call and the time, and the exit status is 3\n"
    "  --named     print a record's or an integer call's output as an object of\n"
    "              named fields, {\"latitude\":52090827,...}, instead of an array\n"
    "  --check     exit with status 1 also when the server answers a code other\n"
    "              than 0 (a refusal); without it only a local failure does\n"
    "  --list      print the catalogue, one call per line: name, request fields,\n"
    "              reply shape and reply fields, separated by tabs; fields are\n"
    "              written name:type (integer or text), or none\n"
    "  --list CALL ...  print each CALL in full: every request field and reply\n"
    "              field on a line with its type and meaning\n"
    "  --markdown  with --list: the reference page docs/navigator-calls.md\n"
    "  --ping      ask whether the navigator answers calls, waiting at most\n"
    "              --timeout SECONDS for the reply to GetApplicationVersionV01\n"
    "              (which changes nothing); prints {\"ping\":true} and exits 0\n"
    "              when it answered, {\"ping\":false} and exits 3 when not\n"
    "  --help      this text\n"
    "Options come before CALL; everything after CALL is an argument.\n"
    "\n"
    "Output: {\"call\":\"CALL\",\"result\":R,\"error\":E,\"output\":O}\n"
    "  R  the operation's result: 0 when a reply was received and accepted,\n"
    "     else -1 (nothing could be sent), -2 (the reply does not fit the call),\n"
    "     -5 (a coordinate list without pairs), -9001 (no reply in time)\n"
    "  E  the error value: the server's code, or the local code\n"
    "  O  null for code-only calls; a number for the integer calls (0 before the\n"
    "     call); for record calls an array of the record's fields in order\n"
    "     (integers as numbers, texts as strings; the record is zeroed before\n"
    "     the call); for GetRouteCoordinatesV01 {\"count\":N,\"items\":[[first,second],...]}\n"
    "     and for GetResultFromCustomUIV01 {\"count\":N,\"items\":[\"text\",...]}, with\n"
    "     \"items\":null when there is no array; with --named the record and\n"
    "     integer outputs are objects: {\"houseNumber\":12,\"street\":\"Main Street\",...},\n"
    "     {\"stopover\":2} (the names are those of --list)\n"
    "Texts are escaped as JSON requires; bytes 0x80 to 0xFF are written as\n"
    "\\u0080 to \\u00ff.\n"
    "\n"
    "The library's own operations:\n"
    "  GetSdkVersion                         the runtime's version; sends nothing;\n"
    "                                        output [text,number]\n"
    "  SendCallToCustomUIAndWait INT TEXT TIMEOUT\n"
    "                                        SendCallToCustomUIV01 INT TEXT, then\n"
    "                                        GetResultFromCustomUIV01 every 100 ms\n"
    "                                        for up to TIMEOUT seconds while the\n"
    "                                        custom UI answers -9; output as for\n"
    "                                        GetResultFromCustomUIV01\n"
    "--halves has no effect on them.\n"
    "\n"
    "Run it against the device or against varnix-navsim. The blocking\n"
    "StopApplicationV01 waits up to 11 seconds after a reply with code 0, and\n"
    "SendCallToCustomUIAndWait up to its own TIMEOUT; --timeout bounds each of\n"
    "their calls' waits for a reply.\n"
    "\n"
    "On SIGINT, SIGTERM or SIGHUP while the request waits for its reply, the\n"
    "request is withdrawn as on a time-out (a navigator started later never\n"
    "sees it), the JSON line has result -9001, one line on standard error\n"
    "says so, and the tool ends by the signal (status 130, 143, 129 in a\n"
    "shell). At any other moment the signal ends it at once with one line\n"
    "telling whether the call was carried out. A signal ignored when the tool\n"
    "started (nohup) stays ignored.\n"
    "\n"
    "Exit status: 0 when the result is 0 (whatever code the server answered:\n"
    "see E in the output, or use --check), 1 when it is not, 3 when no reply\n"
    "came in time; 2, with one line on standard error and nothing sent, for an\n"
    "unknown option or call, a wrong number of arguments, an integer argument\n"
    "that is not a decimal 32-bit integer, or a time-out that is not a whole\n"
    "number of seconds.\n";

namespace {

// One command-line argument kept both as text and as its parsed value. integer stays 0 for text
// fields, and each invoker reads whichever of the two the request field's kind asks for.
struct TArgument {
  std::string text;
  int32_t integer = 0;
};
typedef std::vector<TArgument> TArguments;

// Every output a call can fill, zeroed before the call.
union TOutputs {
// Every record type listed in navigator_records.inc gets a member named as<Type>, the same
// spelling CALL_OUTPUT_Record builds with as##type. Being union members, all of them start at the
// union's address, which OutputJson relies on when it reads record fields by layout offset.
#define VARNIX_RECORD(type, fields) type as##type;
#include "messaging/navigator_records.inc"
#undef VARNIX_RECORD
  int32_t asint32_t;
  // The two list outputs hold item arrays that the call fills; ReleaseLists frees them after
  // printing.
  TRouteCoordinates asTRouteCoordinates;
  TCustomUIResult asTCustomUIResult;
};

// The three ways to make a call: the blocking operation, the send half (which yields the session,
// or null when nothing went out), and the receive half that waits on that session.
typedef int32_t (*TBlocking)(TCallContext*, int32_t*, TOutputs&, const TArguments&);
typedef MVarnixSession* (*TSendHalf)(TCallContext*, const TArguments&);
typedef int32_t (*TReceiveHalf)(TCallContext*, MVarnixSession*, int32_t*, TOutputs&);

// For the library's own operations send and receive are null, which RunCall checks before
// honouring --halves.
struct TInvoker {
  TBlocking blocking;
  TSendHalf send;
  TReceiveHalf receive;
};

// The operations of every call of the table, in the table's order.
#define CALL_ARGUMENT(field, n) VARNIX_REQUEST_KIND_AT(CALL_ARGUMENT_, field, n)
// A request field of kind None adds nothing to the call. Text and Integer append the field at
// position n, counted from 1, so the first field reads arguments[0].
#define CALL_ARGUMENT_None(n)
#define CALL_ARGUMENT_Text(n) , arguments[n - 1].text.c_str()
#define CALL_ARGUMENT_Integer(n) , arguments[n - 1].integer
// The reply shape decides the output parameter: none for code-only calls, the int32_t member for
// integer calls, and otherwise the union member of the call's own type; the Integer form ignores
// its parameter.
#define CALL_OUTPUT_Code(type)
#define CALL_OUTPUT_Integer(value) , &out.asint32_t
#define CALL_OUTPUT_Record(type) , &out.as##type
#define CALL_OUTPUT_CoordinateList(type) , &out.as##type
#define CALL_OUTPUT_TextList(type) , &out.as##type
// Each catalogue row expands to three lambdas: the blocking name(), Send##name() and
// Receive##name(). out and arguments are marked maybe-unused because a code-only call without
// request fields touches neither.
#define VARNIX_NAVIGATOR_CALL(name, request, shape, type, form)                                               \
  {[](TCallContext* context, int32_t* error, [[maybe_unused]] TOutputs& out,                                  \
      [[maybe_unused]] const TArguments& arguments) {                                                         \
     return name(context, error CALL_OUTPUT_##shape(type) VARNIX_REQUEST_FIELDS(CALL_ARGUMENT, request));     \
   },                                                                                                         \
   [](TCallContext* context, [[maybe_unused]] const TArguments& arguments) {                                  \
     return Send##name(context VARNIX_REQUEST_FIELDS(CALL_ARGUMENT, request));                                \
   },                                                                                                         \
   [](TCallContext* context, MVarnixSession* session, int32_t* error, [[maybe_unused]] TOutputs& out) {       \
     return Receive##name(context, session, error CALL_OUTPUT_##shape(type));                                 \
   }},
// FindEntry picks an invoker by the row's index in KNavigatorCalls, so this table must follow the
// catalogue's order; the static_assert below catches a wrong count only, not a wrong order.
const TInvoker KCallInvokers[] = {
#include "messaging/navigator_calls.inc"
};
#undef VARNIX_NAVIGATOR_CALL
static_assert(sizeof KCallInvokers / sizeof KCallInvokers[0] == KNavigatorCallCount, "one invoker per call");

// A call of the catalogue or one of the library's own operations.
struct TEntry {
  const char* name;
  // One character per request field, 'i' for an integer and any other character for text. Its
  // length is the argument count that ParseCommandLine demands.
  const char* request;
  TReplyShape shape;
  const TRecordLayout* layout;
  TInvoker invoker;
};

// Neither operation has halves, so --halves falls back to the blocking lambda. GetSdkVersion takes
// no fields and gets a layout so that it prints as a record. SendCallToCustomUIAndWait's "iti" is
// an integer, a text and a time-out.
const TEntry KLibraryOperations[] = {
    {"GetSdkVersion", "", EReplyRecord, &TRecordTraits<TVersionInfo>::KLayout,
     {[](TCallContext* context, int32_t* error, TOutputs& out, const TArguments&) {
        return GetSdkVersion(context, error, &out.asTVersionInfo);
      },
      nullptr, nullptr}},
    {"SendCallToCustomUIAndWait", "iti", EReplyTextList, nullptr,
     {[](TCallContext* context, int32_t* error, TOutputs& out, const TArguments& arguments) {
        return SendCallToCustomUIAndWait(context, error, &out.asTCustomUIResult, arguments[0].integer,
                                         arguments[1].text.c_str(), arguments[2].integer);
      },
      nullptr, nullptr}},
};

// The catalogue is searched first, so a catalogue call would hide a library operation of the same
// name. The match against the library operations is exact, case included.
bool FindEntry(const std::string& name, TEntry* entry) {
  if (const TNavigatorCall* call = FindNavigatorCall(name.c_str())) {
    *entry = {call->name, call->request, call->shape, call->layout, KCallInvokers[call - KNavigatorCalls]};
    return true;
  }
  for (const TEntry& operation : KLibraryOperations)
    if (name == operation.name) {
      *entry = operation;
      return true;
    }
  return false;
}

// Spells out a request string's types, for example "iti" becomes "integer,text,integer" and ""
// becomes "none".
std::string FieldTypeNames(const char* request) {
  std::string names;
  for (const char* p = request; *p != 0; ++p) names += std::string(names.empty() ? "" : ",") + (*p == 'i' ? "integer" : "text");
  return names.empty() ? "none" : names;
}

// "favorite:integer" for a call of the catalogue; the types alone for the
// library's own operations.
std::string ArgumentNames(const std::string& call, const char* request) {
  if (const TNavigatorCall* row = FindNavigatorCall(call.c_str())) return RequestFieldList(*row);
  return FieldTypeNames(request);
}

// Shared by --name and --to: 1 to 100 characters with no '.' or '/'.
bool ValidEndpointName(const std::string& name) {
  return !name.empty() && name.size() <= 100 && name.find_first_of("./") == std::string::npos;
}

// With --named and a layout, the union's start goes to NamedRecordJson as the record. Otherwise
// the reply shape picks the JSON form.
std::string OutputJson(const TEntry& entry, const TOutputs& out, bool named) {
  if (named && entry.layout != nullptr) return NamedRecordJson(*entry.layout, &out);
  switch (entry.shape) {
    case EReplyCode:
      return "null";
    case EReplyInteger:
      return std::to_string(out.asint32_t);
    case EReplyRecord: {
      // Fields are read at the layout's offsets from the union's start. memcpy reads an integer
      // whatever the offset's alignment. strnlen stops at the field's capacity, so a text filling
      // all of it with no terminator, for example "Main" in a capacity of 4, still prints as
      // "Main".
      const unsigned char* record = reinterpret_cast<const unsigned char*>(&out);
      std::string json = "[";
      for (int32_t i = 0; i < entry.layout->count; ++i) {
        const TRecordField& field = entry.layout->fields[i];
        if (i > 0) json += ",";
        if (field.type == EFieldInteger) {
          int32_t value;
          memcpy(&value, record + field.offset, sizeof value);
          json += std::to_string(value);
        } else {
          const char* text = reinterpret_cast<const char*>(record + field.offset);
          json += JsonText(std::string(text, strnlen(text, field.capacity)));
        }
      }
      return json + "]";
    }
    case EReplyCoordinateList: {
      const TRouteCoordinates& route = out.asTRouteCoordinates;
      std::string json = "{\"count\":" + std::to_string(route.count) + ",\"items\":";
      // The count is printed even when no array came, as "items":null.
      if (route.items == nullptr) return json + "null}";
      json += "[";
      for (int32_t i = 0; i < route.count; ++i)
        json += std::string(i > 0 ? "," : "") + "[" + std::to_string(route.items[i].first) + "," +
                std::to_string(route.items[i].second) + "]";
      return json + "]}";
    }
    case EReplyTextList: {
      const TCustomUIResult& list = out.asTCustomUIResult;
      std::string json = "{\"count\":" + std::to_string(list.count) + ",\"items\":";
      if (list.items == nullptr) return json + "null}";
      json += "[";
      for (int32_t i = 0; i < list.count; ++i) json += std::string(i > 0 ? "," : "") + JsonText(list.items[i]);
      return json + "]}";
    }
  }
  return "null";
}

// Coordinate pairs are freed as one block. A text list frees each text and then the array, and is
// skipped when no array came. This must run after OutputJson, which reads the items.
void ReleaseLists(const TEntry& entry, TCallContext* context, TOutputs& out) {
  if (entry.shape == EReplyCoordinateList) {
    FreeMemory(context, out.asTRouteCoordinates.items);
  } else if (entry.shape == EReplyTextList && out.asTCustomUIResult.items != nullptr) {
    for (int32_t i = 0; i < out.asTCustomUIResult.count; ++i) FreeMemory(context, out.asTCustomUIResult.items[i]);
    FreeMemory(context, out.asTCustomUIResult.items);
  }
}

}  // namespace


// The endpoint's reply time-out for --timeout SECONDS.
int32_t ReplyTimeoutMs(const TCommand& command) {
  // For example, 30 seconds gives 30000 ms, while 0 waits for ever.
  return command.timeoutSeconds == 0 ? KWaitForever : command.timeoutSeconds * 1000;
}

// The calls that follow --list, each checked against the catalogue.
std::string ParseListedCalls(int argc, const char* const* argv, int first, TCommand* command) {
  // Only catalogue calls are accepted here, not the library's own operations. The names are kept
  // in command->arguments for PrintListing.
  for (int i = first; i < argc; ++i) {
    if (FindNavigatorCall(argv[i]) == nullptr) return std::string("unknown call ") + argv[i] + " (see --list)";
    command->arguments.push_back(argv[i]);
  }
  if (command->markdown && !command->arguments.empty()) return "--markdown lists the whole catalogue, not single calls";
  return "";
}

// Returns an empty string on success, or one message that Main prints before exiting with 2.
// Options end at "--" or at the first word not starting with "--", so a word such as "-n" is taken
// as CALL and later rejected as an unknown call.
std::string ParseCommandLine(int argc, const char* const* argv, TCommand* command) {
  int i = 1;
  for (; i < argc; ++i) {
    std::string option = argv[i];
    if (option == "--") {
      ++i;
      break;
    }
    if (option.size() < 2 || option.compare(0, 2, "--") != 0) break;
    if (option == "--help") {
      command->help = true;
    } else if (option == "--list") {
      command->list = true;
    } else if (option == "--halves") {
      command->halves = true;
    } else if (option == "--named") {
      command->named = true;
    } else if (option == "--check") {
      command->check = true;
    } else if (option == "--markdown") {
      command->markdown = true;
    } else if (option == "--ping") {
      command->ping = true;
    } else if (option == "--to") {
      if (i + 1 >= argc) return "--to needs a value";
      command->to = argv[++i];
      if (!ValidEndpointName(command->to)) return "the service name must have 1 to 100 characters and no '.' or '/'";
    } else if (option == "--timeout") {
      int seconds = -1;
      // A value that is not an integer, is negative or is above KLongestTimeoutSeconds is refused,
      // and the value word is consumed only when valid.
      if (i + 1 >= argc || !ParseInteger(argv[i + 1], &seconds) || seconds < 0 || seconds > KLongestTimeoutSeconds)
        return "--timeout needs a whole number of seconds from 0 to " + std::to_string(KLongestTimeoutSeconds);
      command->timeoutSeconds = seconds;
      ++i;
    } else if (option == "--name") {
      if (i + 1 >= argc) return "--name needs a value";
      command->endpointName = argv[++i];
      if (!ValidEndpointName(command->endpointName))
        return "the endpoint name must have 1 to 100 characters and no '.' or '/'";
    } else {
      return "unknown option " + option + " (see --help)";
    }
  }
  // --help wins over every later check. --list is checked only against the catalogue, not against
  // the endpoint names.
  if (command->help) return "";
  if (command->list) return ParseListedCalls(argc, argv, i, command);
  const std::string peer = command->to.empty() ? "VarnixNavigationServer" : command->to;
  // The comparison ignores letter case, so "client" against "Client" is refused too.
  if (strcasecmp(command->endpointName.c_str(), peer.c_str()) == 0)
    return "the endpoint name must differ from " + peer +
           " in more than letter case: its answers would be taken for calls to it";
  // A zero from ExchangeNamesFit means the pair of names is too long.
  if (ExchangeNamesFit(command->endpointName.c_str(), peer.c_str()) == 0)
    return "the names " + command->endpointName + " and " + peer + " are too long for the file names of an exchange";
  if (command->markdown) return "--markdown goes with --list";
  // --ping refuses any word left after the options, and refuses --to.
  if (command->ping) return i < argc || !command->to.empty() ? "--ping takes no call and no --to" : "";
  if (i >= argc) return "no call given (see --help)";
  command->call = argv[i++];
  for (; i < argc; ++i) command->arguments.push_back(argv[i]);
  // With --to there is no lookup and no count or integer check: whatever follows CALL goes out as
  // text.
  if (!command->to.empty()) return "";  // any call, raw text fields

  TEntry entry;
  if (!FindEntry(command->call, &entry)) return "unknown call " + command->call + " (see --list)";
  // The count is checked first, then each 'i' field. For example, "GetSdkVersion x" gives
  // "GetSdkVersion takes 0 arguments (none), 1 given".
  size_t expected = strlen(entry.request);
  if (command->arguments.size() != expected)
    return command->call + " takes " + std::to_string(expected) + " argument" + (expected == 1 ? "" : "s") +
           " (" + ArgumentNames(command->call, entry.request) + "), " + std::to_string(command->arguments.size()) +
           " given";
  for (size_t n = 0; n < expected; ++n) {
    int value;
    if (entry.request[n] == 'i' && !ParseInteger(command->arguments[n], &value))
      return "argument " + std::to_string(n + 1) + " of " + command->call +
             " is not a decimal 32-bit integer: " + command->arguments[n];
  }
  return "";
}

// A time-out adds its line on standard error and gives KExitTimedOut; any other nonzero result
// gives 1. With --check, a zero result carrying a nonzero code gives 1 as well.
int ExitStatus(const TCommand& command, const std::string& call, int32_t result, int32_t error) {
  if (result == KErrTimedOut) {
    fprintf(stderr, "varnix-call: no reply to %s within %d s; the request is withdrawn\n", call.c_str(),
            command.timeoutSeconds);
    return KExitTimedOut;
  }
  if (result != 0) return 1;
  return command.check && error != 0 ? 1 : 0;
}

// Integers are parsed again here. ParseCommandLine has already checked them, so ParseInteger's
// result is ignored, and text fields keep 0.
int RunCall(const TCommand& command, FILE* out) {
  TEntry entry;
  if (!FindEntry(command.call, &entry)) return 2;
  TArguments arguments(command.arguments.size());
  for (size_t n = 0; n < arguments.size(); ++n) {
    arguments[n].text = command.arguments[n];
    int value = 0;
    if (entry.request[n] == 'i') ParseInteger(command.arguments[n], &value);
    arguments[n].integer = value;
  }

  // The peer is always the navigation server; --to goes through RunServiceCall instead.
  CInterruptibleEndpoint* endpoint = CreateInterruptibleEndpoint(command.endpointName.c_str(), "VarnixNavigationServer");
  if (endpoint == nullptr) {
    fprintf(stderr, "varnix-call: no memory for the client endpoint\n");
    return 1;
  }
  endpoint->SetReplyTimeout(ReplyTimeoutMs(command));
  TCallContext context{};
  context.endpoint = endpoint;
  TOutputs outputs;
  // The whole union is zeroed, so a record prints as zeros and a list's items stay null when the
  // call fills nothing, as the usage text promises.
  memset(&outputs, 0, sizeof outputs);
  int32_t error = 0;
  int32_t result;
  // The halves are used only when a send half exists. The receive half is given whatever session
  // the send half returned.
  if (command.halves && entry.invoker.send != nullptr) {
    MVarnixSession* session = entry.invoker.send(&context, arguments);
    result = entry.invoker.receive(&context, session, &error, outputs);
  } else {
    result = entry.invoker.blocking(&context, &error, outputs, arguments);
  }
  // The line is written and flushed before the endpoint is deleted and before EndInterrupted, so
  // it is out even when the process then ends by the signal.
  fprintf(out, "{\"call\":%s,\"result\":%d,\"error\":%d,\"output\":%s}\n", JsonText(entry.name).c_str(),
          static_cast<int>(result), static_cast<int>(error), OutputJson(entry, outputs, command.named).c_str());
  fflush(out);
  // The lists are freed through the context while its endpoint still exists.
  ReleaseLists(entry, &context, outputs);
  // Interruption is read before the endpoint is deleted, since the value lives in it.
  int stopSignal = endpoint->Interruption();
  delete endpoint;
  if (stopSignal != 0) EndInterrupted(stopSignal, entry.name);
  return ExitStatus(command, entry.name, result, error);
}

// The request is the call word followed by each field as raw text. AddArgument runs before the &&
// in every round, so all fields are tried even after one fails, and any failure means nothing is
// sent and the result is -1.
int RunServiceCall(const TCommand& command, FILE* out) {
  CInterruptibleEndpoint* endpoint = CreateInterruptibleEndpoint(command.endpointName.c_str(), command.to.c_str());
  if (endpoint == nullptr) {
    fprintf(stderr, "varnix-call: no memory for the client endpoint\n");
    return 1;
  }
  endpoint->NewRequest();
  bool added = endpoint->AddArgument(command.call.c_str()) >= 0;
  for (const std::string& field : command.arguments) added = endpoint->AddArgument(field.c_str()) >= 0 && added;
  MVarnixSession* session = added ? endpoint->Send() : nullptr;
  // The wait is bounded by --timeout here rather than by the endpoint's own reply time-out.
  int32_t result = session == nullptr ? -1 : endpoint->AwaitReply(session, ReplyTimeoutMs(command));
  std::string reply = "null", code = "null";
  int32_t codeValue = 0;
  if (result == 0) {
    reply = "[";
    // After an answer, endpoint->arguments holds the reply: field 0 is the code and the rest, from
    // index 1, become "reply".
    for (int32_t i = 1; i < endpoint->arguments->Count(); ++i)
      reply += std::string(i > 1 ? "," : "") + JsonText(endpoint->arguments->At(i));
    reply += "]";
    int value;
    // An integer first field becomes the code, for example fields "0","done" give
    // "code":0,"reply":["done"]. A non-integer first field is printed as a string and counts as
    // code 1 for --check. An answer with no fields turns the result into -2.
    if (endpoint->arguments->Count() > 0 && ParseInteger(endpoint->arguments->At(0), &value)) {
      codeValue = value;
      code = std::to_string(value);
    } else if (endpoint->arguments->Count() > 0) {
      code = JsonText(endpoint->arguments->At(0));
      codeValue = 1;  // not a code: not a success either
    } else {
      result = -2;  // an answer without a field
    }
  }
  fprintf(out, "{\"to\":%s,\"call\":%s,\"result\":%d,\"code\":%s,\"reply\":%s}\n", JsonText(command.to).c_str(),
          JsonText(command.call).c_str(), static_cast<int>(result), code.c_str(), reply.c_str());
  fflush(out);
  int stopSignal = endpoint->Interruption();
  delete endpoint;
  if (stopSignal != 0) EndInterrupted(stopSignal, command.call);
  return ExitStatus(command, command.call, result, codeValue);
}

// --ping: whether the navigator answers, within the time-out.
int RunPing(const TCommand& command, FILE* out) {
  // A plain file layer, not a CInterruptibleEndpoint, so this path installs no stop-signal
  // handling and the signals keep their usual action.
  MVarnixCommunicationLayerInterface* endpoint =
      CreateFileLayer(command.endpointName.c_str(), "VarnixNavigationServer", -1);
  if (endpoint == nullptr) {
    fprintf(stderr, "varnix-call: no memory for the client endpoint\n");
    return 1;
  }
  TCallContext context{};
  context.endpoint = endpoint;
  int32_t error = 0;
  // A nonzero return means the navigator answered within the time-out; error is not used
  // afterwards.
  bool answering = IsNavigatorAnswering(&context, &error, ReplyTimeoutMs(command)) != 0;
  fprintf(out, "{\"ping\":%s}\n", answering ? "true" : "false");
  fflush(out);
  delete endpoint;
  if (!answering)
    fprintf(stderr, "varnix-call: the navigator did not answer within %d s\n", command.timeoutSeconds);
  return answering ? 0 : KExitTimedOut;
}

// Either the Markdown page, the one-line-per-call catalogue, or full details of each named call.
void PrintListing(const TCommand& command, FILE* out) {
  if (command.markdown) {
    PrintReferencePage(out);
  } else if (command.arguments.empty()) {
    PrintCatalogue(out);
  } else {
    // ParseListedCalls has already checked every name, so FindNavigatorCall cannot return null
    // here.
    for (const std::string& name : command.arguments) PrintCallDetails(*FindNavigatorCall(name.c_str()), out);
  }
}

// Checked in order: a parse problem (status 2), --help, --list, --ping, --to, and then the
// catalogue call, so --help together with --list prints the usage text.
int Main(int argc, const char* const* argv) {
  TCommand command;
  std::string problem = ParseCommandLine(argc, argv, &command);
  if (!problem.empty()) {
    fprintf(stderr, "varnix-call: %s\n", problem.c_str());
    return 2;
  }
  if (command.help) {
    fputs(KUsage, stdout);
    return 0;
  }
  if (command.list) {
    PrintListing(command, stdout);
    return 0;
  }
  if (command.ping) return RunPing(command, stdout);
  if (!command.to.empty()) return RunServiceCall(command, stdout);
  return RunCall(command, stdout);
}

}  // namespace calltool
}  // namespace varnix
