#ifndef VARNIX_GPS_POSITION_STREAM_H
#define VARNIX_GPS_POSITION_STREAM_H

/// @file
/// Positions from the device's position service, varnix-positiond, which is
/// the one reader of the GPS feed and serves any number of applications at
/// once. Part of Varnix::gps, beside the NMEA reader whose fix record it
/// hands over. It needs the C library alone, allocates nothing and makes no
/// system call per fix beyond what its wake-up costs.
///
///     varnix::CPositionStream stream;
///     stream.Open();                              // 0, connected or not yet
///     ... add stream.Descriptor() to poll/epoll for reading ...
///     // readable:
///     varnix::TNmeaFix fix;
///     uint32_t missed;
///     while (stream.Read(&fix, &missed) == 1) Use(fix, missed);
///     if (stream.State() != varnix::EPositionHasFix) ...
///
/// Every fix comes, in order, as long as the application reads at least as
/// fast as fixes come; one that falls behind by more than the service keeps
/// (64 fixes) loses its oldest and is told how many with the next fix it
/// reads (missed, which also counts the fixes the service saw the feed lose).
///
/// The descriptor stays the same for the stream's life: it is the stream's
/// own epoll instance, which holds the service's connection or, while there
/// is none, a watch on the run-time directory. When the service ends the
/// descriptor becomes readable, Read finds the service gone and the state
/// EPositionNoService; when a service starts again the stream connects by
/// itself and the next fixes come. An event loop does nothing for it but
/// call Read (and ReadSentence, for a stream with sentences) until it gives
/// 0 whenever the descriptor is readable, level- or edge-triggered.

#include <stddef.h>
#include <stdint.h>

#include "gps/nmea_reader.h"

namespace varnix {

/// The service's state, as the stream last saw it.
enum TPositionState {
  EPositionNoService = 0,  ///< no service answers (the stream waits for one)
  EPositionNoFeed = 1,     ///< the service has no feed, or its writer has gone
  EPositionNoFix = 2,      ///< the feed speaks, the receiver has no fix
  EPositionHasFix = 3      ///< the last fix has a position
};

/// CPositionStream::Open's flags.
enum TPositionStreamFlag {
  EPositionWithSentences = 1u << 0  ///< hand over the raw sentences too
};

/// Room for any sentence ReadSentence hands over, with its zero byte.
const size_t KPositionSentenceSize = 125;

/// One application's stream of positions. Belongs to one thread at a time.
class CPositionStream {
 public:
  CPositionStream();
  ~CPositionStream();
  CPositionStream(const CPositionStream&) = delete;
  CPositionStream& operator=(const CPositionStream&) = delete;

  /// Opens the stream (flags: TPositionStreamFlag) and connects to the
  /// service if one answers. 0, also without a service (then the stream
  /// waits for one); -1 when its descriptor cannot be made, or it is open.
  int Open(unsigned flags = 0);

  /// Closes the connection and the descriptor; the stream may be opened
  /// again.
  void Close();

  /// Readable when a fix, a sentence (asked for) or a change of state waits,
  /// or the connection needs the stream's attention; -1 when closed.
  int Descriptor() const { return iEpoll; }

  /// Waits at most timeoutMs (-1: no bound) for something Read or
  /// ReadSentence would hand over, or a change of state (reported once).
  /// 1 something waits, 0 the time ran out, -1 the stream is closed or the
  /// wait failed.
  int Wait(int timeoutMs);

  /// Hands over the next fix and the number of fixes this stream missed
  /// just before it: 1, or 0 when none waits.
  int Read(TNmeaFix* fix, uint32_t* missed);

  /// For a stream opened with EPositionWithSentences: the next sentence
  /// ("$" to the checksum, no line end) with its zero byte into text,
  /// whole or not at all; missed counts the sentences lost just before it.
  /// Its length, or 0 when none waits or it does not fit size bytes
  /// (KPositionSentenceSize always does).
  int ReadSentence(char* text, size_t size, uint32_t* missed);

  /// The service's state (TPositionState) as last seen.
  int State();

 private:
  int Pending() const;
  void Pump();
  void Connect(int retried = 0);
  void TakeRing();
  void Disconnect();
  void Watch(int on);
  void RetryLater();
  void SetState(int state);

  int iEpoll;
  int iSocket;
  int iWatch;           ///< inotify descriptor
  int iWatchId;         ///< its watch on the run-time directory, -1 none
  int iRetry;           ///< timer to connect again where a listener's queue was full, -1 none
  unsigned iFlags;
  const void* iRing;    ///< the service's ring, mapped read-only
  uint32_t iFixNext;    ///< number of the next fix to take
  uint32_t iSentenceNext;
  uint32_t iLastCounted;  ///< counted number of the last fix handed over
  uint8_t iState;
  uint8_t iStateNews;   ///< the state changed since State() was read
  uint8_t iCounted;     ///< iLastCounted holds one
};

}  // namespace varnix

#endif
