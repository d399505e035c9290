#ifndef VARNIX_MESSAGING_INCOMING_CALLS_H
#define VARNIX_MESSAGING_INCOMING_CALLS_H

/// @file
/// The incoming-call pump: one pass over the run-time directory that hands
/// every finished call addressed to an application's name to its handler.
///
/// A call is claimed by removing its marker before its message is read, so
/// that of two pumps of one name (or any two readers) exactly one handles
/// it; a marker that is gone by the time it is claimed is skipped, never
/// waited for. One pump per name is still the sensible arrangement.
///
/// An application with an event loop of its own keeps a CIncomingCallWatch:
/// its descriptor becomes readable when calls for the name may be waiting,
/// and HandleCalls then handles them without waiting for anything.

#include "messaging/endpoint.h"
#include "messaging/run_directory_watch.h"

namespace varnix {

class MIncomingCallHandler {
 public:
  /// The request's fields are in endpoint->arguments. The handler may answer
  /// with NewReply(session), AddArgument and Send. Endpoint and session
  /// belong to the pump and are deleted when HandleCall returns.
  virtual void HandleCall(MVarnixCommunicationLayerInterface* endpoint, MVarnixSession* session) = 0;

 protected:
  ~MIncomingCallHandler() {}
};

/// Handles, one at a time, every call found in one pass whose receiver equals
/// localName (ignoring letter case). Prints nothing.
void ProcessIncomingCalls(const char* localName, MIncomingCallHandler* handler);

/// The pump for an event loop: the calls for one name, as they come.
///
///     CIncomingCallWatch calls("myapp");
///     int fd = calls.Descriptor();
///     calls.HandleCalls(&handler);   // the calls already waiting
///     poll on fd (with the loop's other descriptors);
///     when it is readable: calls.HandleCalls(&handler);
///
/// The first HandleCalls takes every call already waiting (they do not wake
/// the descriptor, so run it once before the first wait); later ones take
/// the calls whose markers were reported since, and look through the whole
/// directory again only when reports were lost or the kernel cannot watch
/// (then the descriptor is a 100 ms timer). Files for other receivers wake
/// the descriptor too (the kernel cannot watch for one name): HandleCalls
/// then handles nothing and the descriptor is quiet again. One thread at a
/// time.
class CIncomingCallWatch {
 public:
  VARNIX_HEAP_OPERATORS
  /// localName: the name the application is addressed by (at most 255
  /// characters).
  explicit CIncomingCallWatch(const char* localName);

  /// For poll, epoll or select; -1 when neither a watch nor a timer can be
  /// had (then call HandleCalls every 100 ms, or use Wait).
  int Descriptor();
  /// True while the kernel watches (no periodic wake-up).
  bool Watching();
  /// One pass: handles the calls reported (or found) before it began, one
  /// at a time, and never waits for anything; calls that come meanwhile are
  /// left for the next pass (the descriptor stays readable). Returns how
  /// many were handled.
  int32_t HandleCalls(MIncomingCallHandler* handler);
  /// Waits until calls may be waiting, at most milliseconds (KWaitForever:
  /// no bound); 1 when they may, 0 when the time ran out or a signal came.
  int32_t Wait(int32_t milliseconds);

 private:
  void OpenOnce();

  char localName[CVarnixFileLayer::KNameSize];
  bool opened;
  bool wholeDirectoryDue;
  CRunDirectoryWatch watch;
};

}  // namespace varnix

#endif
