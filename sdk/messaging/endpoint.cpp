/*
 * Supplies the fallbacks of the base interface's optional waiting methods (no bound, no
 * descriptor, no deadlines) and the file layer's construction and message starts. CreateFileLayer
 * pairs a new endpoint with a "|"-separated argument list that the endpoint then owns. For the
 * caller's own process it first clears what ended processes left. NewRequest and NewReply empty
 * the list and set the mode that Send reads.
 */
#include "messaging/endpoint.h"

#include "base/os.h"
#include "messaging/exchange_files.h"
#include "messaging/text_helpers.h"

namespace varnix {
namespace {

const char KFieldSeparator = '|';

}  // namespace

MVarnixCommunicationLayerInterface::~MVarnixCommunicationLayerInterface() { delete arguments; }

// What an endpoint that cannot bound or watch its waits does: it waits as
// WaitForReply does and has no descriptor.
void MVarnixCommunicationLayerInterface::SetReplyTimeout(int32_t) {}

int32_t MVarnixCommunicationLayerInterface::ReplyTimeout() const { return KWaitForever; }

int32_t MVarnixCommunicationLayerInterface::AwaitReply(MVarnixSession* session, int32_t) {
  WaitForReply(session);
  return 0;
}

int MVarnixCommunicationLayerInterface::ReplyDescriptor() { return -1; }

// With no descriptor to drain, every call reports that an answer may have come, so the caller
// always goes on to test its sessions with IsReplyReady.
int32_t MVarnixCommunicationLayerInterface::AcknowledgeReplies() { return 1; }

int32_t MVarnixCommunicationLayerInterface::NextDeadline() { return KWaitForever; }

int32_t MVarnixCommunicationLayerInterface::ExpireCalls() { return 0; }

CVarnixFileLayer::CSession::~CSession() {
  if (owner != nullptr) owner->Forget(this);
}

CVarnixFileLayer::CVarnixFileLayer(MArguments* list)
    : MVarnixCommunicationLayerInterface(list),
      messageId(0),
      processId(0),
      replyMode(0),
      replyTimeout(KWaitForever),
      lastSendResult(0),
      replyWatch(nullptr),
      waitWatch(nullptr),
      waitWatchOwner(0),
      abandonedCount(0),
      outstanding(nullptr),
      notesMayExist(true),
      lateAnswersMayCome(false) {
  localName[0] = 0;
  peerName[0] = 0;
}

void CVarnixFileLayer::NewRequest() {
  replyMode = 0;
  arguments->Reset();
}

void CVarnixFileLayer::NewReply(MVarnixSession* session) {
  replyMode = 1;
  arguments->Reset();
  // Unsigned arithmetic: a session id of 0 gives 4294967295 here, and adding the 1 back wraps to 0
  // again.
  messageId = CSession::IdOf(session) - 1;  // Send adds the 1 back
}

int32_t CVarnixFileLayer::AddArgument(const char* text) { return arguments->Append(text); }

MVarnixCommunicationLayerInterface* CreateFileLayer(const char* localName, const char* peerName,
                                                    int32_t processId) {
  CCsvArguments* list = new CCsvArguments(KFieldSeparator);
  if (list == nullptr) return nullptr;
  CVarnixFileLayer* endpoint = new CVarnixFileLayer(list);
  if (endpoint == nullptr) {
    delete list;
    return nullptr;
  }
  TextCopyBounded(endpoint->localName, localName, CVarnixFileLayer::KNameSize - 1);
  TextCopyBounded(endpoint->peerName, peerName, CVarnixFileLayer::KNameSize - 1);
  // Only -1 takes the real process id and runs the cleanup; a given id is used as it stands, and
  // notesMayExist then keeps true from the constructor.
  if (processId == -1) {
    endpoint->processId = static_cast<int32_t>(os::Getpid());
    endpoint->notesMayExist =
        RemoveWhatEndedProcessesLeft(endpoint->localName, endpoint->peerName, endpoint->processId);
  } else {
    endpoint->processId = processId;
  }
  return endpoint;
}

}  // namespace varnix
