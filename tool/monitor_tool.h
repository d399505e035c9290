#ifndef VARNIX_TOOL_MONITOR_TOOL_H
#define VARNIX_TOOL_MONITOR_TOOL_H

// varnix-monitor: watches the run-time directory and prints every exchange
// of message files as it happens, decoded. The body is a small library so
// that the tests reach its parts (the command line, the decoding) directly.

#include <stdint.h>
#include <stdio.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace varnix {
namespace monitor {

extern const char KUsage[];

struct TOptions {
  bool json = false;
  bool help = false;
  std::vector<std::string> names;  // --name: either side is one of these (any letter case)
  std::vector<std::string> calls;  // --call: the call is one of these
};

// Reads the command line; "" when usable, else the one line that tells why not.
std::string ParseCommandLine(int argc, const char* const* argv, TOptions* options);

// A message file's name: sender.receiver.pid.id.message (or .finished).
struct TFileName {
  std::string sender, receiver;
  uint32_t pid = 0, id = 0;
  bool marker = false;  // .finished
};
bool ParseFileName(const std::string& name, TFileName* file);

// The fields of a message's text as the exchange reads it: up to the first
// line feed or zero byte, each field followed by '|', the piece after the
// last '|' dropped.
std::vector<std::string> SplitFields(const std::string& text);

// One exchange as it is printed.
struct TExchange {
  std::string time;  // wall clock of the request, HH:MM:SS.mmm
  std::string from, to;
  uint32_t pid = 0, id = 0;
  bool requestSeen = false;
  std::vector<std::string> request;  // the request's fields, name first
  bool replySeen = false;
  bool replyMissed = false;        // its reply came but was gone before it could be read
  std::vector<std::string> reply;  // the reply's fields, code first
  double ms = -1;                  // request seen to reply seen
};

// The exchange as one line of text, or as one JSON object on one line.
std::string FormatText(const TExchange& exchange);
std::string FormatJson(const TExchange& exchange);

// The watching itself. Run returns when a stop signal (SIGINT, SIGTERM)
// arrives; the requests still without reply are printed then.
class CMonitor {
 public:
  CMonitor(const TOptions& options, FILE* out);
  int Run();

  // What was seen so far (for the summary line and the tests).
  unsigned long Printed() const { return printed_; }
  unsigned long Missed() const { return missed_; }

 private:
  struct TPending {
    TExchange exchange;
    double seenAt = 0;  // monotonic ms
  };
  typedef std::map<std::string, TPending> TPendings;  // keyed by requester.responder.pid.id

  void Take(const std::string& name);
  void Rescan();
  void Hold(const std::string& name);
  void DropGoneHeld();
  static const size_t KMostHeld = 256;
  void Forget();
  void Missed(const std::string& key);
  void MissedFile(const TFileName& file);
  bool ReadMessage(const std::string& name, std::string* text, bool* complete);
  void Handle(const TFileName& file, const std::string& text);
  bool Wanted(const TExchange& exchange) const;
  void Print(const TExchange& exchange);
  void PrintPending();

  TOptions options_;
  FILE* out_;
  std::string directory_;
  TPendings pending_;
  std::map<std::string, std::string> read_;  // message files already read, with what identifies them
  // Message files opened as they appeared and not yet read whole: a file
  // that its reader removes in the meantime stays readable through them.
  std::map<std::string, int> held_;
  std::set<std::string> missedKeys_;         // sender.receiver.pid.id of files gone before they were read
  unsigned long printed_ = 0, missed_ = 0, unanswered_ = 0;
};

// The whole program; returns the exit status.
int Main(int argc, const char* const* argv);

}  // namespace monitor
}  // namespace varnix

#endif
