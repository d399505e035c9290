#ifndef VARNIX_MESSAGING_ENDPOINT_H
#define VARNIX_MESSAGING_ENDPOINT_H

/// @file
/// Endpoints and sessions of the navigator messaging. An endpoint has a name
/// of its own, its peer's name and a process id; together with a running
/// message id they name every message it sends. The one transport is the
/// message-file exchange in the run-time directory (CVarnixFileLayer).
///
/// An outgoing call: NewRequest, AddArgument for the call's name and each
/// argument, Send, then WaitForReply with the session Send returned; the
/// reply's fields are then read from `arguments` (Count, At).
///
/// Waiting: the kernel tells the endpoint when the peer's marker appears
/// (see run_directory_watch.h); where it cannot, the endpoint tests for it
/// every 100 ms. An endpoint waits without a bound unless it is given one.
/// SetReplyTimeout gives every later call a deadline, fixed when the call is
/// sent and covering the whole call: the blocking forms, WaitForReply and
/// the receive halves all end at it. An application with an event loop of
/// its own waits on ReplyDescriptor with the time-out NextDeadline gives,
/// then calls ExpireCalls and collects every session IsReplyReady calls
/// ready with the receive half, which then does not wait: it gives the
/// answer, or KErrTimedOut for a call whose deadline passed.
///
/// Threads: an endpoint, its argument list and its sessions are used by one
/// thread at a time; different endpoints may be used by different threads at
/// once (nothing on the path of a call touches state shared by the process).

#include <stdint.h>

#include "base/heap_object.h"
#include "messaging/arguments.h"
#include "messaging/run_directory_watch.h"

namespace varnix {

/// No reply came in time: the result and the error value of a wait with a
/// bound that ran out (AwaitReply, and the navigator calls' blocking forms
/// and receive halves on an endpoint with a reply time-out). Far from every
/// code the navigator, the simulator and the runtime give.
const int32_t KErrTimedOut = -9001;

/// The handle of one exchange.
class MVarnixSession {
 public:
  VARNIX_HEAP_OPERATORS
  virtual ~MVarnixSession() {}
};

class MVarnixCommunicationLayerInterface {
 public:
  VARNIX_HEAP_OPERATORS
  /// The endpoint owns its argument list and deletes it.
  virtual ~MVarnixCommunicationLayerInterface();

  /// Begins a request: request mode, empty argument list. The message id is
  /// kept.
  virtual void NewRequest() = 0;
  /// Begins the reply to a received call: reply mode, empty argument list, and
  /// the next Send carries the session's message id. The session stays the
  /// caller's.
  virtual void NewReply(MVarnixSession* session) = 0;
  /// Appends one field; what the argument list's Append returns.
  virtual int32_t AddArgument(const char* text) = 0;
  /// Writes the message and its finished marker. Request mode: a new session
  /// for the message (the caller owns it), or null on failure. Reply mode:
  /// always null.
  virtual MVarnixSession* Send() = 0;
  /// 1 when the peer's answer to the session is there, else 0. Does not take
  /// the session over.
  virtual int IsReplyReady(MVarnixSession* session) = 0;
  /// Waits for the peer's answer to the session (as long as the endpoint's
  /// reply time-out allows; without a bound by default), loads it into the
  /// argument list, removes its files and deletes the session. Null only
  /// empties the argument list.
  virtual void WaitForReply(MVarnixSession* session) = 0;

  /// The deadline of every later call: milliseconds after its Send, for the
  /// whole call (its wait, in WaitForReply, AwaitReply or a receive half,
  /// ends at it). A wait that begins without a deadline of its call (a
  /// session sent before) is bounded to milliseconds from its start. 0: the
  /// answer must be there when the call is collected. KWaitForever (any
  /// negative value), the default: no deadline. An endpoint that cannot bound
  /// its waits ignores it.
  virtual void SetReplyTimeout(int32_t milliseconds);
  /// The bound in force; KWaitForever when there is none.
  virtual int32_t ReplyTimeout() const;
  /// Waits for the answer to the session at most milliseconds, and never
  /// beyond the call's deadline, and deletes the session. 0 ms: takes an
  /// answer that is there and gives the call up otherwise, without waiting;
  /// KWaitForever (any negative value): until the call's deadline, or
  /// without a bound when it has none. Result 0: the answer is loaded into
  /// the argument list and its files are removed, as WaitForReply does.
  /// KErrTimedOut: none came in time (or ExpireCalls gave the call up); the
  /// argument list is empty, the request is withdrawn if the peer has not
  /// taken it yet, and an answer that comes later is removed and never taken
  /// for the answer to another call. Null: only empties the argument list, 0.
  virtual int32_t AwaitReply(MVarnixSession* session, int32_t milliseconds);
  /// A descriptor for the application's own poll, epoll or select loop:
  /// readable when an answer to one of this endpoint's outstanding sessions
  /// may be ready. -1 when the endpoint has none. The endpoint owns it. While
  /// no call of the endpoint is outstanding it stays quiet, whatever files
  /// other applications write.
  virtual int ReplyDescriptor();
  /// Empties the reply descriptor. 1 when an answer to this endpoint may have
  /// come since the last call (test the sessions with IsReplyReady, then
  /// collect them with WaitForReply or the receive half, which do not wait
  /// for an answer that is there), 0 when none did.
  virtual int32_t AcknowledgeReplies();
  /// Milliseconds until the earliest deadline of the endpoint's outstanding
  /// calls, for the time-out of poll or epoll_wait: 0 when one has passed,
  /// KWaitForever when no outstanding call has a deadline.
  virtual int32_t NextDeadline();
  /// Gives up every outstanding call whose deadline has passed and whose
  /// answer is not there: each is withdrawn as a timed-out wait withdraws it,
  /// IsReplyReady then gives 1 for its session, and its receive half (or
  /// AwaitReply) gives KErrTimedOut at once. Returns how many were given up.
  virtual int32_t ExpireCalls();

  MArguments* arguments;

 protected:
  explicit MVarnixCommunicationLayerInterface(MArguments* list) : arguments(list) {}
};

class CVarnixFileLayer : public MVarnixCommunicationLayerInterface {
 public:
  /// The session of one message: its message id, and for a call the
  /// endpoint sent, its deadline and its place among the endpoint's
  /// outstanding calls.
  class CSession : public MVarnixSession {
   public:
    explicit CSession(uint32_t id)
        : messageId(id), deadline(-1), owner(nullptr), next(nullptr), expired(false) {}
    ~CSession() override;
    uint32_t MessageId() const { return messageId; }
    /// The id of a session that the file layer handed out or the pump made.
    static uint32_t IdOf(const MVarnixSession* session) {
      return static_cast<const CSession*>(session)->messageId;
    }

   private:
    friend class CVarnixFileLayer;
    uint32_t messageId;
    int64_t deadline;  // monotonic microseconds (DeadlineAfter); -1: none
    CVarnixFileLayer* owner;
    CSession* next;
    bool expired;
  };

  static const int KNameSize = 256;
  /// Calls given up on after the peer took them, whose answers may still
  /// come: the endpoint removes those answers when they come, while it
  /// lives, and each such call has its "withdrawn" note in the run-time
  /// directory. At most this many per endpoint: the oldest goes, note and
  /// all, to make room for the next.
  static const int32_t KMostCallsGivenUp = 8;

  explicit CVarnixFileLayer(MArguments* list);

  void NewRequest() override;
  void NewReply(MVarnixSession* session) override;
  int32_t AddArgument(const char* text) override;
  MVarnixSession* Send() override;
  int IsReplyReady(MVarnixSession* session) override;
  void WaitForReply(MVarnixSession* session) override;
  void SetReplyTimeout(int32_t milliseconds) override;
  int32_t ReplyTimeout() const override;
  int32_t AwaitReply(MVarnixSession* session, int32_t milliseconds) override;
  int ReplyDescriptor() override;
  int32_t AcknowledgeReplies() override;
  int32_t NextDeadline() override;
  int32_t ExpireCalls() override;

  /// Removes the late answers to calls given up on that have come (and
  /// their notes), and closes the reply descriptor.
  ~CVarnixFileLayer() override;

  /// Takes in the call whose marker name the pump has parsed: claims the
  /// marker (removes it; 0 when another reader removed it first), loads the
  /// message into the argument list and removes it. Only for an endpoint made
  /// for that call (local name the receiver, peer the sender).
  int32_t TakeCall(uint32_t messageId);

  /// 0 when the last Send wrote its message and marker, -1 when it did not:
  /// in reply mode, where Send gives null either way, the only way to tell.
  int32_t LastSendResult() const { return lastSendResult; }

  const char* LocalName() const { return localName; }
  const char* PeerName() const { return peerName; }
  uint32_t MessageId() const { return messageId; }
  int32_t ProcessId() const { return processId; }
  int32_t ReplyMode() const { return replyMode; }

 private:
  friend MVarnixCommunicationLayerInterface* CreateFileLayer(const char*, const char*, int32_t);

  void Outstanding(CSession* session);
  void Forget(CSession* session);
  // The start of the names of this endpoint's answer markers,
  // "peer.local.pid.", made once for a batch of reported names.
  struct TAnswerPrefix {
    char text[KNameSize + KNameSize + 16];
    int32_t length;
  };
  void MakeAnswerPrefix(TAnswerPrefix* prefix) const;
  bool SeeName(const char* name, const TAnswerPrefix& prefix);
  bool WaitWatchInPlace();
  bool OpenWaitWatch();
  bool StaleAnswer(uint32_t id);
  void Withdraw(uint32_t id);
  void Abandon(uint32_t id);
  void SweepAbandoned();

  char localName[KNameSize];
  char peerName[KNameSize];
  uint32_t messageId;
  int32_t processId;
  int32_t replyMode;
  int32_t replyTimeout;
  int32_t lastSendResult;
  CRunDirectoryWatch* replyWatch;
  CRunDirectoryWatch* waitWatch;
  int32_t waitWatchOwner;
  int32_t abandonedCount;
  uint32_t abandoned[KMostCallsGivenUp];
  CSession* outstanding;  // the calls sent and not yet collected
  bool notesMayExist;     // "withdrawn" notes of these names and process id
  bool lateAnswersMayCome;  // a call was given up on after the peer took it
};

/// 1 when every file name of an exchange between the two names fits a file
/// name of the run-time directory (255 characters) whatever the process id
/// and message id, else 0. Send refuses (null, nothing written) a message
/// whose names would not fit, rather than cut them: the peer would look
/// under other names.
int32_t ExchangeNamesFit(const char* localName, const char* peerName);

/// Holds name as the only running instance of an application: a lock on the
/// file "<name>.instance.lock" in the run-time directory, which the kernel
/// releases however the process ends (or when the descriptor is closed).
/// The descriptor of the held lock (keep it open; it is not passed on to
/// programs the process starts), -1 when another process holds it, -2 when
/// the lock cannot be made (no run-time directory) or the name is refused:
/// empty, longer than 240 characters, or holding "/" or ".." (its lock file
/// would lie elsewhere than in the run-time directory). The small file stays
/// for the next holder.
int HoldOnlyInstance(const char* name);

/// A new file-layer endpoint with an argument list separated by "|", or null
/// when memory cannot be obtained (nothing is left allocated). Names hold at
/// most 255 characters; a process id of -1 stands for the caller's own.
/// An endpoint for the caller's own process first removes what ended
/// processes left under its local name in the run-time directory (answers
/// to them, requests and notes of theirs), and answers that stand under its
/// own names and process id before it has sent anything (an earlier process
/// with the same process id left them).
MVarnixCommunicationLayerInterface* CreateFileLayer(const char* localName, const char* peerName,
                                                    int32_t processId);

}  // namespace varnix

#endif
