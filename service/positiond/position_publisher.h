#ifndef VARNIX_SERVICE_POSITIOND_POSITION_PUBLISHER_H
#define VARNIX_SERVICE_POSITIOND_POSITION_PUBLISHER_H

// What varnix-positiond makes of the feed's bytes: the fixes its NMEA reader
// assembles and the whole, checksummed sentences, each published into the
// ring that every client maps (gps/position_ring.h), with the service's
// state.

#include <stddef.h>
#include <stdint.h>

#include "gps/nmea_reader.h"
#include "gps/position_ring.h"

namespace varnix {
namespace positiond {

// What one piece of the feed brought: a client is woken when it brought
// something the client takes.
struct TPublished {
  uint32_t fixes = 0;
  uint32_t sentences = 0;
  bool stateChanged = false;
};

// Whether line (without its line end) is a whole sentence: "$" or "!", at
// most KPositionSentenceBytes characters, printable, and a checksum "*HH"
// that verifies.
bool IsWholeSentence(const char* line, size_t length);

// Fixes the feed lost between two fixes, from their times: once two steps
// in a row agree within a quarter (the receiver's rate), a gap of k steps
// (rounded) means k - 1 epochs
// that never reached the service (another reader of the FIFO took them, or
// the writer dropped them). A gap of more than a minute, or a time that
// goes back, is a new start: nothing is counted and the rate is learnt anew.
class CLossEstimate {
 public:
  uint32_t Lost(const TNmeaFix& fix);

 private:
  int64_t last_ = -1;      // time of day of the last fix, ms
  int64_t lastStep_ = -1;  // the step before it
  int64_t interval_ = 0;   // the receiver's, once known
  int same_ = 0;           // steps in a row equal to lastStep_
};

class CPositionPublisher {
 public:
  // ring: the mapped ring, zeroed; the publisher writes its header.
  explicit CPositionPublisher(TPositionRing* ring);

  // The feed's next bytes.
  TPublished Take(const char* bytes, size_t length);
  // The feed has gone (its writer left, or it cannot be opened): the
  // sentence and epoch in hand are dropped (the next writer starts afresh).
  TPublished LoseFeed();
  int State() const;
  const CNmeaReader& Reader() const { return reader_; }

 private:
  void PublishFix(const TNmeaFix& fix, uint32_t lost);
  void PublishSentence(const char* text, size_t length);
  bool SetState(int state);
  void SplitLines(const char* bytes, size_t length, TPublished* published);

  TPositionRing* ring_;
  CNmeaReader reader_;
  CLossEstimate losses_;
  char line_[KPositionSentenceBytes + 2];
  uint32_t counted_ = 0;  // fixes published and lost in the feed
  size_t lineLength_ = 0;
  bool lineTooLong_ = false;
};

}  // namespace positiond
}  // namespace varnix

#endif
