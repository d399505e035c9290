#ifndef VARNIX_TOOL_CALL_INTERRUPTION_H
#define VARNIX_TOOL_CALL_INTERRUPTION_H

// varnix-call stopped by SIGINT, SIGTERM or SIGHUP. A request that waits for
// its reply when the signal comes is withdrawn as on a time-out, so that no
// navigator started later carries out a command its user cancelled.
//
// The tool's endpoint is the runtime's file layer wrapped in
// CInterruptibleEndpoint: every wait for a reply, whichever operation makes
// it (a blocking call, a receive half, the library's own operations, --to),
// happens in the tool's own poll on the reply descriptor, with the stop
// signals let through only there. When one comes the request is handed back
// to the runtime with no time left (AwaitReply(session, 0)), which takes an
// answer that is there or withdraws the request, exactly as on a time-out;
// the operation then ends with KErrTimedOut. At any other moment (nothing
// sent yet, the reply already taken, the runtime's own pauses) the signal
// ends the tool at once. Either way one line on standard error says what
// became of the call, and the tool ends by the signal itself, so that its
// caller sees the conventional status (128 + the signal's number in a shell).
// A stop signal that the tool was started with ignored (nohup, a background
// job of a script) or blocked stays so.

#include <stdint.h>

#include <string>

#include "messaging/endpoint.h"

namespace varnix {
namespace calltool {

class CInterruptibleEndpoint : public MVarnixCommunicationLayerInterface {
 public:
  // Takes the endpoint over (deletes it) and installs the stop signals'
  // handling for the rest of the process.
  explicit CInterruptibleEndpoint(MVarnixCommunicationLayerInterface* endpoint);
  ~CInterruptibleEndpoint() override;

  void NewRequest() override { endpoint->NewRequest(); }
  void NewReply(MVarnixSession* session) override { endpoint->NewReply(session); }
  int32_t AddArgument(const char* text) override { return endpoint->AddArgument(text); }
  // Nothing more goes out once a stop signal has ended a wait.
  MVarnixSession* Send() override;
  int IsReplyReady(MVarnixSession* session) override { return endpoint->IsReplyReady(session); }
  void WaitForReply(MVarnixSession* session) override { AwaitReply(session, replyTimeout); }
  void SetReplyTimeout(int32_t milliseconds) override;
  int32_t ReplyTimeout() const override { return replyTimeout; }
  int32_t AwaitReply(MVarnixSession* session, int32_t milliseconds) override;
  int ReplyDescriptor() override { return endpoint->ReplyDescriptor(); }
  int32_t AcknowledgeReplies() override { return endpoint->AcknowledgeReplies(); }

  // The stop signal that ended a wait and withdrew its request; 0 when none
  // did.
  int Interruption() const { return interruption; }

 private:
  int WaitForAnswerOrStop(MVarnixSession* session, int64_t deadline);

  MVarnixCommunicationLayerInterface* endpoint;
  int32_t replyTimeout;
  int interruption;
};

// The tool's endpoint from localName to peerName: the runtime's file layer,
// wrapped; null when memory cannot be had.
CInterruptibleEndpoint* CreateInterruptibleEndpoint(const char* localName, const char* peerName);

// After a stop signal withdrew the request of call (the endpoint's
// Interruption): says so on standard error and ends the process by that
// signal.
[[noreturn]] void EndInterrupted(int signal, const std::string& call);

}  // namespace calltool
}  // namespace varnix

#endif
