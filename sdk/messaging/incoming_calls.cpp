#include "messaging/incoming_calls.h"

#include <strings.h>

#include "base/format.h"
#include "base/os.h"
#include "messaging/exchange_files.h"
#include "messaging/text_helpers.h"

namespace varnix {
namespace {

const int KNameBufferSize = 256;
const char KFinishedSuffix[] = ".finished";

// Cuts text at its first '.', in place; the text after the dot, or null
// when there is none.
char* CutAtDot(char* text) {
  for (char* p = text; *p != 0; ++p) {
    if (*p == '.') {
      *p = 0;
      return p + 1;
    }
  }
  return nullptr;
}

// Whether text is exactly how the sender's "%u" writes value: no sign, no
// leading zero, nothing after the digits.
bool IsCanonicalNumber(const char* text, uint32_t value) {
  char canonical[12];
  UnsignedToText(value, canonical, 10);
  return TextCompare(text, canonical) == 0;
}

struct TMarker {
  const char* sender;
  const char* receiver;
  int32_t processId;
  uint32_t messageId;
};

// Takes a marker name apart in place. False for names that are no marker of
// a call to localName, and for names that would not come out the same when
// formatted again from their fields: the endpoint would wait for a marker of
// another name, which never comes.
bool ParseMarker(char* name, const char* localName, TMarker* marker) {
  if (!TextEndsWith(name, KFinishedSuffix)) return false;
  char* receiver = CutAtDot(name);
  if (receiver == nullptr) return false;
  char* processText = CutAtDot(receiver);
  if (processText == nullptr) return false;
  if (strcasecmp(receiver, localName) != 0) return false;
  // A file from this name to itself is the answer to a call it made under
  // its own name: taken for a call, it would be answered again and again.
  if (strcasecmp(name, localName) == 0) return false;
  char* messageText = CutAtDot(processText);
  if (messageText == nullptr) return false;
  char* kind = CutAtDot(messageText);
  if (kind == nullptr) return false;

  marker->sender = name;
  marker->receiver = receiver;
  marker->processId = TextToInt(processText);
  marker->messageId = static_cast<uint32_t>(TextToInt(messageText));
  // A process id of 4294967295 reads as -1, which an endpoint takes for its
  // own process's id: it would wait for a marker of another name.
  return TextCompare(kind, KFinishedSuffix + 1) == 0 && marker->processId != -1 &&
         IsCanonicalNumber(processText, static_cast<uint32_t>(marker->processId)) &&
         IsCanonicalNumber(messageText, marker->messageId);
}

// Claims, loads and hands over one call; 1 when it was handled.
int32_t HandleOneCall(const TMarker& marker, MIncomingCallHandler* handler) {
  // The reply goes out under the receiver's name as the caller spelled it.
  CVarnixFileLayer* endpoint =
      static_cast<CVarnixFileLayer*>(CreateFileLayer(marker.receiver, marker.sender, marker.processId));
  if (endpoint == nullptr) return 0;  // the files stay for the next run
  MVarnixSession* session = new CVarnixFileLayer::CSession(marker.messageId);
  int32_t handled = 0;
  if (session != nullptr && endpoint->TakeCall(marker.messageId) != 0) {
    handler->HandleCall(endpoint, session);
    handled = 1;
  }
  delete session;
  delete endpoint;
  return handled;
}

// A marker must be a regular file: a link, a FIFO or a socket under a
// marker's name is left alone.
bool IsRegularEntry(const char* name) {
  CExchangePath path;
  return path.SetName(name) && ExchangeFileIsRegular(path.Text());
}

// One directory entry (or reported name): handled when it is the marker of a
// call to localName.
int32_t HandleEntry(const char* entryName, bool knownRegular, const char* localName, MIncomingCallHandler* handler) {
  if (!TextEndsWith(entryName, KFinishedSuffix)) return 0;
  char name[KNameBufferSize];
  TextCopyBounded(name, entryName, KNameBufferSize - 1);
  TMarker marker;
  if (!ParseMarker(name, localName, &marker)) return 0;
  if (!knownRegular && !IsRegularEntry(entryName)) return 0;
  return HandleOneCall(marker, handler);
}

// One pass over the whole directory. An entry whose status cannot be read
// (a dangling link, a file that just went) is passed over; the listing goes
// on.
int32_t HandleWholeDirectory(const char* localName, MIncomingCallHandler* handler) {
  CExchangePath directory;
  directory.SetName("");
  DIR* listing = os::Opendir(directory.Text());
  if (listing == nullptr) return 0;
  int32_t handled = 0;
  for (struct dirent* entry = os::Readdir(listing); entry != nullptr; entry = os::Readdir(listing)) {
    if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
    handled += HandleEntry(entry->d_name, entry->d_type == DT_REG, localName, handler);
  }
  os::Closedir(listing);
  return handled;
}

}  // namespace

void ProcessIncomingCalls(const char* localName, MIncomingCallHandler* handler) {
  HandleWholeDirectory(localName, handler);
}

CIncomingCallWatch::CIncomingCallWatch(const char* name) : opened(false), wholeDirectoryDue(true) {
  TextCopyBounded(localName, name, CVarnixFileLayer::KNameSize - 1);
}

void CIncomingCallWatch::OpenOnce() {
  if (opened) return;
  opened = true;
  watch.Open(CRunDirectoryWatch::EAppeared);
  wholeDirectoryDue = true;  // calls that came before the watch
}

int CIncomingCallWatch::Descriptor() {
  OpenOnce();
  return watch.Descriptor();
}

bool CIncomingCallWatch::Watching() {
  OpenOnce();
  return watch.Watching();
}

int32_t CIncomingCallWatch::Wait(int32_t milliseconds) {
  OpenOnce();
  if (wholeDirectoryDue) return 1;
  return watch.Wait(milliseconds);
}

int32_t CIncomingCallWatch::HandleCalls(MIncomingCallHandler* handler) {
  OpenOnce();
  bool whole = wholeDirectoryDue;
  wholeDirectoryDue = false;
  int32_t handled = 0;
  watch.TakeOnlyQueued();
  for (const char* name = watch.NextName(); name != nullptr; name = watch.NextName())
    if (!whole) handled += HandleEntry(name, false, localName, handler);
  if (watch.TakeMissed()) whole = true;
  if (whole) handled += HandleWholeDirectory(localName, handler);
  return handled;
}

}  // namespace varnix
