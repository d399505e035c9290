#ifndef VARNIX_TOOL_CALL_TOOL_H
#define VARNIX_TOOL_CALL_TOOL_H

// varnix-call: makes one navigator call through the runtime and prints its
// outcome as one line of JSON. The body is a small library so that the tests
// reach its parts (the command line, the JSON texts) directly.

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

namespace varnix {
namespace calltool {

extern const char KUsage[];

struct TCommand {
  std::string endpointName = "client";
  bool halves = false;
  bool named = false;     // --named: record and integer outputs as objects of named fields
  bool check = false;     // --check: a server code other than 0 gives exit status 1
  bool list = false;      // --list [CALL ...]; the calls are in arguments
  bool markdown = false;  // --list --markdown: the reference page
  std::string to;         // --to NAME: the call goes to this service with raw text fields
  int32_t timeoutMs = -1; // --timeout SECONDS; -1 waits without bound
  bool help = false;
  std::string call;
  std::vector<std::string> arguments;
};

// Reads the command line into command. Returns "" when it is usable, else
// the one line that tells what is wrong (unknown option or call, wrong
// number of arguments, an integer that is not a decimal 32-bit one). Calls
// are checked here, so a bad command line sends nothing.
std::string ParseCommandLine(int argc, const char* const* argv, TCommand* command);

// A JSON string holding bytes: quote, backslash and control characters
// escaped, bytes 0x80 to 0xFF as \u0080 to \u00ff.
std::string JsonText(const std::string& bytes);

// Strict decimal 32-bit integer: an optional '-' and digits.
bool ParseInteger(const std::string& text, int* value);

// What --list prints: the catalogue, the calls named, or the reference page.
void PrintListing(const TCommand& command, FILE* out);

// The exit status of a call's outcome: 1 when the result is not 0, or with
// --check when the server's code is not 0; else 0.
int ExitStatus(const TCommand& command, int32_t result, int32_t error);

// Makes the call of a parsed command and prints its JSON line. Returns the
// exit status: 0 when the result is 0, 1 otherwise.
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
