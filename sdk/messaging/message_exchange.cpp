#include "base/format.h"
#include "base/os.h"
#include "messaging/endpoint.h"
#include "messaging/exchange_files.h"
#include "messaging/text_helpers.h"

// The message-file exchange: Send writes a message and then its marker; the
// reader waits for the marker, reads the message, then removes the marker
// and the message, in that order (exchange_files.h names the files).
//
// Waiting: the kernel reports files appearing in the run-time directory
// (run_directory_watch.h). The wait tests for the marker; an endpoint
// without a watch yet starts one and tests again (a marker that appeared in
// between is not missed); then it tests once more only when the marker's own
// name is reported. Without a watch it tests every 100 ms.

namespace varnix {
namespace {

const char KFinishedMarker[8] = {'f', 'i', 'n', 'i', 's', 'h', '\n', 0};
const uint32_t KReplyPollMicroseconds = 100000;

// Whether a name is the marker of an answer to the endpoint "local" from
// "peer" in process pid: "peer.local.pid.<id>.finished".
bool IsAnswerMarker(const char* name, const char* prefix, int32_t prefixLength) {
  for (int32_t i = 0; i < prefixLength; ++i)
    if (name[i] != prefix[i]) return false;
  return TextEndsWith(name + prefixLength, ".finished") != 0;
}

// The id of such a marker, written as "%u" writes it; false for any other
// name.
bool AnswerMarkerId(const char* name, const char* prefix, int32_t prefixLength, uint32_t* id) {
  if (!IsAnswerMarker(name, prefix, prefixLength)) return false;
  const char* digits = name + prefixLength;
  uint64_t number = 0;
  int32_t count = 0;
  for (; digits[count] >= '0' && digits[count] <= '9'; ++count) {
    number = number * 10 + static_cast<uint32_t>(digits[count] - '0');
    if (number > 4294967295u) return false;
  }
  if (count == 0 || (digits[0] == '0' && count > 1) || TextCompare(digits + count, ".finished") != 0) return false;
  *id = static_cast<uint32_t>(number);
  return true;
}

}  // namespace

// A message that could not be written whole is removed again and gets no
// marker, so the peer never takes a truncated message for a complete one.
// The caller's session is obtained before anything is written: a call that
// went out while its caller was told it failed would be carried out, and its
// answer would stay in the run-time directory for good.
MVarnixSession* CVarnixFileLayer::Send() {
  ++messageId;
  lastSendResult = -1;
  CSession* session = nullptr;
  if (replyMode == 0) {
    session = new CSession(messageId);
    if (session == nullptr) return nullptr;
    session->deadline = DeadlineAfter(replyTimeout);
    Outstanding(session);  // watched for before its answer can come
  }
  CExchangePath message;
  CExchangePath marker;
  const char* text = arguments->Buffer();
  // A marker that exists tells the peer the message is complete, whatever
  // bytes it got; the message itself is already whole on the medium.
  if (!message.Set(EKindMessage, localName, peerName, processId, messageId) ||
      !marker.Set(EKindFinished, localName, peerName, processId, messageId) ||
      WriteExchangeFile(message.Text(), text, TextLength(text) + 1, EWholeOrNothing) != 0 ||
      WriteExchangeFile(marker.Text(), KFinishedMarker, sizeof KFinishedMarker, EExistenceCounts) != 0) {
    delete session;
    return nullptr;
  }
  lastSendResult = 0;
  return session;
}

int CVarnixFileLayer::IsReplyReady(MVarnixSession* session) {
  if (static_cast<CSession*>(session)->expired) return 1;  // its outcome, KErrTimedOut, is there
  CExchangePath marker;
  if (!marker.Set(EKindFinished, peerName, localName, processId, CSession::IdOf(session))) return 0;
  return ExchangeFileReady(marker.Text());
}

void CVarnixFileLayer::WaitForReply(MVarnixSession* session) { AwaitReply(session, replyTimeout); }

void CVarnixFileLayer::SetReplyTimeout(int32_t milliseconds) {
  replyTimeout = milliseconds < 0 ? KWaitForever : milliseconds;
}

int32_t CVarnixFileLayer::ReplyTimeout() const { return replyTimeout; }

int32_t CVarnixFileLayer::AwaitReply(MVarnixSession* session, int32_t milliseconds) {
  if (session == nullptr) {
    arguments->Reset();
    return 0;
  }
  CSession* call = static_cast<CSession*>(session);
  uint32_t id = call->messageId;
  if (call->expired) {  // given up by ExpireCalls
    delete session;
    arguments->Reset();
    return KErrTimedOut;
  }
  SweepAbandoned();
  int64_t deadline = DeadlineAfter(milliseconds);
  if (call->deadline >= 0 && (deadline < 0 || call->deadline < deadline)) deadline = call->deadline;
  CExchangePath marker;
  marker.Set(EKindFinished, peerName, localName, processId, id);
  bool watchTried = WaitWatchInPlace();
  bool test = true;
  TAnswerPrefix prefix;
  prefix.length = -1;  // made when the first other name is reported
  for (;;) {
    if (test && IsReplyReady(session) != 0) {
      if (!StaleAnswer(id)) break;
      continue;  // an answer to an earlier call was removed; test again
    }
    test = false;
    if (!watchTried) {
      watchTried = true;
      if (OpenWaitWatch()) {
        test = true;  // the marker may have come before the watch
        continue;
      }
    }
    int32_t left = MillisecondsLeft(deadline);
    if (left == 0) {
      Withdraw(id);
      delete session;
      arguments->Reset();
      return KErrTimedOut;
    }
    if (waitWatch != nullptr && waitWatch->Watching()) {
      // Names of files that appeared since the watch was opened, also while
      // the endpoint was not waiting: only the marker's own counts.
      waitWatch->Wait(left);
      waitWatch->TakeOnlyQueued();
      for (const char* name = waitWatch->NextName(); name != nullptr; name = waitWatch->NextName()) {
        if (TextCompare(name, marker.Name()) == 0) {
          test = true;
          continue;
        }
        if (prefix.length < 0) MakeAnswerPrefix(&prefix);
        SeeName(name, prefix);
      }
      // Names may have been lost, or the watch fell back: test now, and
      // every 100 ms from now on if the watch is gone.
      if (waitWatch->TakeMissed()) test = true;
    } else {
      uint32_t pause = KReplyPollMicroseconds;
      if (left >= 0 && static_cast<uint32_t>(left) * 1000u < pause) pause = static_cast<uint32_t>(left) * 1000u;
      SleepMicroseconds(pause);
      test = true;
    }
  }

  CExchangePath message;
  message.Set(EKindMessage, peerName, localName, processId, id);
  LoadExchangeMessage(message.Text(), arguments);
  os::Unlink(marker.Text());
  os::Unlink(message.Text());
  delete session;
  SweepAbandoned();
  return 0;
}

// The endpoint keeps the watch it waits with for its whole life: closing a
// kernel watch costs the closer a wait for the kernel's other users (up to
// milliseconds), which would come with every call. A process made by fork
// gets its own, rather than sharing the reports with its parent.
bool CVarnixFileLayer::WaitWatchInPlace() {
  return waitWatch != nullptr && waitWatch->Watching() && waitWatchOwner == os::Getpid();
}

bool CVarnixFileLayer::OpenWaitWatch() {
  if (waitWatch == nullptr) waitWatch = new CRunDirectoryWatch;
  if (waitWatch == nullptr) return false;
  waitWatchOwner = os::Getpid();
  return waitWatch->Open(CRunDirectoryWatch::EAppeared) == 1;
}

// An answer to this endpoint's names and id whose request was given up by an
// earlier holder of the names (a process that had the same process id, or
// this one), who left a "withdrawn" note. While this endpoint's own request
// of that id is still waiting for the peer, the answer cannot be to it: it
// is removed. Once the peer has taken the request, the answer is this
// call's, and the note has done its work.
bool CVarnixFileLayer::StaleAnswer(uint32_t id) {
  if (!notesMayExist) return false;
  CExchangePath note;
  if (!note.Set(EKindWithdrawn, localName, peerName, processId, id) || !ExchangeFileExists(note.Text())) return false;
  CExchangePath request;
  request.Set(EKindFinished, localName, peerName, processId, id);
  bool stale = ExchangeFileExists(request.Text()) != 0;
  if (stale) RemoveExchangeMessage(peerName, localName, processId, id);
  os::Unlink(note.Text());
  return stale;
}

// Gives up on the call of this id. A request the peer has not taken (its
// marker is still there to remove) is withdrawn whole: no answer can come.
// Otherwise its answer may still come: this endpoint removes it if it comes
// while it lives, and a note says so to whoever uses these names next.
void CVarnixFileLayer::Withdraw(uint32_t id) {
  CExchangePath request;
  request.Set(EKindFinished, localName, peerName, processId, id);
  if (os::Unlink(request.Text()) == 0) {
    request.Set(EKindMessage, localName, peerName, processId, id);
    os::Unlink(request.Text());
  } else {
    CExchangePath note;
    notesMayExist = true;
    if (note.Set(EKindWithdrawn, localName, peerName, processId, id))
      WriteExchangeFile(note.Text(), "", 0, EExistenceCounts);
    Abandon(id);
    lateAnswersMayCome = true;
  }
  SweepAbandoned();
}

// At most KMostCallsGivenUp calls given up on, and so as many notes, per
// endpoint: a peer that takes calls and never answers would otherwise fill
// the run-time directory (RAM on the device) with a note for every call.
// The oldest is let go with its note: after as many later calls given up
// on, its answer is the least likely to come.
void CVarnixFileLayer::Abandon(uint32_t id) {
  if (abandonedCount == KMostCallsGivenUp) {
    CExchangePath note;
    if (note.Set(EKindWithdrawn, localName, peerName, processId, abandoned[0])) os::Unlink(note.Text());
    for (int32_t i = 1; i < abandonedCount; ++i) abandoned[i - 1] = abandoned[i];
    --abandonedCount;
  }
  abandoned[abandonedCount++] = id;
}

void CVarnixFileLayer::SweepAbandoned() {
  int32_t kept = 0;
  for (int32_t i = 0; i < abandonedCount; ++i) {
    uint32_t id = abandoned[i];
    CExchangePath answer;
    answer.Set(EKindFinished, peerName, localName, processId, id);
    if (!ExchangeFileIsRegular(answer.Text())) {
      abandoned[kept++] = id;
      continue;
    }
    RemoveExchangeMessage(peerName, localName, processId, id);
    CExchangePath note;
    if (note.Set(EKindWithdrawn, localName, peerName, processId, id)) os::Unlink(note.Text());
  }
  abandonedCount = kept;
}

int CVarnixFileLayer::ReplyDescriptor() {
  if (replyWatch == nullptr) {
    replyWatch = new CRunDirectoryWatch;
    if (replyWatch == nullptr) return -1;
    replyWatch->Open(CRunDirectoryWatch::EAppeared);
    if (outstanding == nullptr) replyWatch->Pause();
  }
  return replyWatch->Descriptor();
}

// The reply descriptor wakes only while a call is outstanding: other
// applications' files would wake an idle endpoint's loop for nothing.
void CVarnixFileLayer::Outstanding(CSession* session) {
  session->owner = this;
  session->next = outstanding;
  if (outstanding == nullptr && replyWatch != nullptr) replyWatch->Resume();
  outstanding = session;
}

void CVarnixFileLayer::Forget(CSession* session) {
  for (CSession** link = &outstanding; *link != nullptr; link = &(*link)->next)
    if (*link == session) {
      *link = session->next;
      break;
    }
  if (outstanding == nullptr && replyWatch != nullptr) replyWatch->Pause();
}

int32_t CVarnixFileLayer::NextDeadline() {
  int64_t earliest = -1;
  for (CSession* call = outstanding; call != nullptr; call = call->next)
    if (!call->expired && call->deadline >= 0 && (earliest < 0 || call->deadline < earliest))
      earliest = call->deadline;
  return MillisecondsLeft(earliest);
}

int32_t CVarnixFileLayer::ExpireCalls() {
  int32_t expired = 0;
  for (CSession* call = outstanding; call != nullptr; call = call->next) {
    if (call->expired || call->deadline < 0 || MillisecondsLeft(call->deadline) > 0 || IsReplyReady(call)) continue;
    Withdraw(call->messageId);
    call->expired = true;
    ++expired;
  }
  return expired;
}

int32_t CVarnixFileLayer::AcknowledgeReplies() {
  if (replyWatch == nullptr) return 1;
  int32_t may = 0;
  TAnswerPrefix prefix;
  MakeAnswerPrefix(&prefix);
  replyWatch->TakeOnlyQueued();
  for (const char* name = replyWatch->NextName(); name != nullptr; name = replyWatch->NextName())
    if (SeeName(name, prefix)) may = 1;
  if (replyWatch->TakeMissed()) may = 1;
  return may;
}

// A name the watch reported. Once a call has been given up on after the
// peer took it, an answer to a call of this endpoint that is no longer
// outstanding is a late answer nobody will take: it goes, with its note,
// whether or not the call is still among those remembered. An answer to an
// ended process of the name goes too. True when the name may be the answer
// to an outstanding call.
void CVarnixFileLayer::MakeAnswerPrefix(TAnswerPrefix* prefix) const {
  prefix->length = FormatBuffer(prefix->text, sizeof prefix->text, "%s.%s.%u.", peerName, localName,
                                static_cast<uint32_t>(processId));
}

bool CVarnixFileLayer::SeeName(const char* name, const TAnswerPrefix& prefix) {
  uint32_t id;
  if (!AnswerMarkerId(name, prefix.text, prefix.length, &id)) {
    if (IsAnswerMarker(name, prefix.text, prefix.length)) return true;
    RemoveIfAnswerToEndedProcess(name, localName, processId);
    return false;
  }
  if (replyMode != 0 || id > messageId) return true;  // not an answer to a call sent from here
  for (CSession* call = outstanding; call != nullptr; call = call->next)
    if (call->messageId == id) return true;
  if (!lateAnswersMayCome) return false;  // answers taken: no test for them
  // Most such names are of answers taken at once, before their report was
  // read: one test spares the removals.
  CExchangePath answer;
  if (!answer.Set(EKindFinished, peerName, localName, processId, id) || !ExchangeFileIsRegular(answer.Text()))
    return false;
  RemoveExchangeMessage(peerName, localName, processId, id);
  CExchangePath note;
  if (note.Set(EKindWithdrawn, localName, peerName, processId, id)) os::Unlink(note.Text());
  int32_t kept = 0;
  for (int32_t i = 0; i < abandonedCount; ++i)
    if (abandoned[i] != id) abandoned[kept++] = abandoned[i];
  abandonedCount = kept;
  return false;
}

int32_t CVarnixFileLayer::TakeCall(uint32_t id) {
  CExchangePath marker;
  CExchangePath message;
  if (!marker.Set(EKindFinished, peerName, localName, processId, id) ||
      !message.Set(EKindMessage, peerName, localName, processId, id))
    return 0;
  // Removing the marker is the claim: of two readers, only one succeeds.
  if (os::Unlink(marker.Text()) != 0) return 0;
  LoadExchangeMessage(message.Text(), arguments);
  os::Unlink(message.Text());
  return 1;
}

CVarnixFileLayer::~CVarnixFileLayer() {
  // Late answers the wait's watch has reported since the last wait.
  if (waitWatch != nullptr && WaitWatchInPlace()) {
    TAnswerPrefix prefix;
    MakeAnswerPrefix(&prefix);
    waitWatch->TakeOnlyQueued();
    for (const char* name = waitWatch->NextName(); name != nullptr; name = waitWatch->NextName()) SeeName(name, prefix);
  }
  for (CSession* call = outstanding; call != nullptr; call = call->next) call->owner = nullptr;
  outstanding = nullptr;
  SweepAbandoned();
  delete replyWatch;
  delete waitWatch;
}

}  // namespace varnix
