#ifndef VARNIX_TOOL_MONITOR_PAIRING_H
#define VARNIX_TOOL_MONITOR_PAIRING_H

// How varnix-monitor pairs the messages it reads into exchanges. A request
// waits for the reply that comes under the same process id and message id
// with the names swapped; the exchange is printed when the reply comes, and
// the requests still open are printed at the end.
//
// What it remembers is bounded, whatever the neighbours write: at most
// KMostOpen requests wait for their replies (more give up the oldest, which
// is counted and never printed), and at most KMostMissed exchanges are
// remembered as missed.

#include <stdint.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "bounded_map.h"
#include "monitor_printing.h"

namespace varnix {
namespace monitor {

// A message file's name: sender.receiver.pid.id.message (or .finished).
struct TFileName {
  std::string sender, receiver;
  uint32_t pid = 0, id = 0;
  bool marker = false;  // .finished
};
bool ParseFileName(const std::string& name, TFileName* file);

// The name of the message of a file name's exchange half.
std::string MessageName(const TFileName& file);

// The fields of a message's text as the exchange reads it: up to the first
// line feed or zero byte, each field followed by '|', the piece after the
// last '|' dropped.
std::vector<std::string> SplitFields(const std::string& text);

// A message as read: its fields, or its size when it was too large to read.
struct TMessage {
  std::vector<std::string> fields;
  uint64_t tooLarge = 0;
};

// Whether a message reads as a reply by itself: its first field is a code,
// where a request's is the call's name.
bool ReadsAsReply(const TMessage& message);

class CExchangePairing {
 public:
  static constexpr size_t KMostOpen = 1024;
  static constexpr size_t KMostMissed = 4096;

  typedef std::function<void(const TExchange&)> TPrint;
  explicit CExchangePairing(TPrint print);

  // A message read whole, or found too large to read: such a one has no
  // fields to tell, so it is a reply when it answers a request seen, and
  // else taken for a request.
  void Take(const TFileName& file, const TMessage& message);
  // A message file gone before it could be read, of which only its marker
  // told.
  void Missed(const TFileName& file);
  // After a look at the whole directory, when the names of files that came
  // and went may have been lost: the open requests whose message is no
  // longer there were taken, and their replies may have come and gone
  // unseen. They are printed at the end with their reply "not seen" rather
  // than as requests without a reply, unless the reply is seen after all.
  void NoticeGone(const std::set<std::string>& presentNames);
  // Prints the requests still open.
  void Finish();

  unsigned long Unanswered() const { return unanswered_; }
  unsigned long RepliesNotSeen() const { return repliesNotSeen_; }
  unsigned long MissedFiles() const { return missed_; }
  unsigned long TooLarge() const { return tooLarge_; }
  unsigned long Forgotten() const { return forgotten_; }

 private:
  struct TOpen {
    TExchange exchange;
    double seenAt = 0;  // monotonic ms
    bool gone = false;  // its message vanished while names may have been lost
  };

  void Open(const TFileName& file, const TMessage& message, double now);
  void Answer(const TFileName& file, const TMessage& message, double now);
  void PrintUnanswered(TOpen& open);
  void RememberMissed(const std::string& key);

  TPrint print_;
  CBoundedMap<TOpen> open_;  // keyed by requester.responder.pid.id
  CBoundedMap<bool> missedKeys_;  // sender.receiver.pid.id of files gone before they were read
  unsigned long unanswered_ = 0, repliesNotSeen_ = 0, missed_ = 0, tooLarge_ = 0, forgotten_ = 0;
};

}  // namespace monitor
}  // namespace varnix

#endif
