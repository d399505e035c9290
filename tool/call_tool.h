#ifndef VARNIX_TOOL_CALL_TOOL_H
#define VARNIX_TOOL_CALL_TOOL_H

// varnix-call: makes one navigator call through the runtime and prints its
// outcome as one line of JSON. The body is a small library so that the tests
// reach its parts (the command line, the JSON texts) directly.

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "json_fields.h"

namespace varnix {
namespace calltool {

extern const char KUsage[];

// Long enough for a navigator that is busy computing a route on a slow
// device, short enough that a script notices a navigator that is not there.
const int KDefaultTimeoutSeconds = 30;
// Seconds that still fit the runtime's time-out in milliseconds.
const int KLongestTimeoutSeconds = 2147483;
// The exit status when no reply came in time.
const int KExitTimedOut = 3;

struct TCommand {
  std::string endpointName = "client";
  bool halves = false;
  bool named = false;     // --named: record and integer outputs as objects of named fields
  bool check = false;     // --check: a server code other than 0 gives exit status 1
  bool list = false;      // --list [CALL ...]; the calls are in arguments
  bool markdown = false;  // --list --markdown: the reference page
  std::string to;         // --to NAME: the call goes to this service with raw text fields
  int timeoutSeconds = KDefaultTimeoutSeconds;  // --timeout SECONDS; 0 waits for ever
  bool help = false;
  bool ping = false;      // --ping: whether the navigator answers, within --timeout
  std::string call;
  std::vector<std::string> arguments;
};

// Reads the command line into command. Returns "" when it is usable, else
// the one line that tells what is wrong (unknown option or call, wrong
// number of arguments, an integer that is not a decimal 32-bit one). Calls
// are checked here, so a bad command line sends nothing.
std::string ParseCommandLine(int argc, const char* const* argv, TCommand* command);

// What --list prints: the catalogue, the calls named, or the reference page.
void PrintListing(const TCommand& command, FILE* out);

// The exit status of a call's outcome: KExitTimedOut when no reply came in
// time (after one line on standard error naming the call and the time); 1
// when the result is not 0, or with --check when the server's code is not 0;
// else 0.
int ExitStatus(const TCommand& command, const std::string& call, int32_t result, int32_t error);

// Makes the call of a parsed command and prints its JSON line. Returns the
// exit status (ExitStatus).
int RunCall(const TCommand& command, FILE* out);

// --to: sends CALL with its raw text fields to command.to and prints the
// reply's fields: {"to":NAME,"call":CALL,"result":R,"code":C,"reply":[...]}.
// Returns the exit status as RunCall does.
int RunServiceCall(const TCommand& command, FILE* out);

// The whole program; returns the exit status.
int Main(int argc, const char* const* argv);

}  // namespace calltool
}  // namespace varnix

#endif
