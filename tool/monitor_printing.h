#ifndef VARNIX_TOOL_MONITOR_PRINTING_H
#define VARNIX_TOOL_MONITOR_PRINTING_H

// How varnix-monitor prints an exchange: one line of text for a terminal, or
// one JSON object on one line, and which exchanges it prints at all.
//
// Everything printed comes from other processes' files (names, calls, codes,
// fields), so nothing is written as it stands: in text mode every byte that
// is not printable ASCII (control characters, DEL, bytes from 0x80) is shown
// as \u00XX (\n, \r, \t as such) and a backslash as \\, as JSON escapes
// them; texts are quoted. A neighbour cannot move the cursor, retitle the
// window or ring the bell of the terminal that watches it.

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

namespace varnix {
namespace monitor {

struct TOptions {
  bool json = false;
  bool help = false;
  std::vector<std::string> names;  // --name: either side is one of these (any letter case)
  std::vector<std::string> calls;  // --call: the call is one of these
};

// One exchange as it is printed.
struct TExchange {
  std::string time;  // wall clock of the request, HH:MM:SS.mmm
  std::string from, to;
  uint32_t pid = 0, id = 0;
  bool requestSeen = false;
  std::vector<std::string> request;  // the request's fields, name first
  uint64_t requestTooLarge = 0;      // its size, when it was too large to read (then requestSeen)
  bool replySeen = false;
  bool replyMissed = false;        // its reply came but was gone before it could be read
  std::vector<std::string> reply;  // the reply's fields, code first
  uint64_t replyTooLarge = 0;      // its size, when it was too large to read (then replySeen)
  double ms = -1;                  // request seen to reply seen
};

// The exchange as one line of text, or as one JSON object on one line.
std::string FormatText(const TExchange& exchange);
std::string FormatJson(const TExchange& exchange);

// A text as text mode shows it: escaped as above, in quotes when quoted.
std::string TerminalText(const std::string& bytes, bool quoted);

// Prints the exchanges that the options ask for, each on a line of its own.
class CPrinter {
 public:
  CPrinter(const TOptions& options, FILE* out) : options_(options), out_(out) {}
  void Print(const TExchange& exchange);
  unsigned long Printed() const { return printed_; }

 private:
  bool Wanted(const TExchange& exchange) const;

  TOptions options_;
  FILE* out_;
  unsigned long printed_ = 0;
};

}  // namespace monitor
}  // namespace varnix

#endif
