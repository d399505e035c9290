#ifndef VARNIX_STORAGE_CARD_WATCH_H
#define VARNIX_STORAGE_CARD_WATCH_H

/// @file
/// Tells an application that the memory card went away or came back: a
/// descriptor for its poll, epoll or select loop, or a blocking wait with a
/// deadline. The card is in while its directory, "/mnt/sdcard/" below the
/// host root, is there; the state is read afresh at every look, never taken
/// from the cached "sdcard" property (HasSdCard).
///
/// The kernel's directory watch does the watching (base/directory_watch.h):
/// the card's directory while it is there (only its going wakes the
/// descriptor, not the files written on the card), the directory above it
/// while it is not. Nothing wakes while nothing happens. Where the kernel
/// cannot watch, the descriptor becomes readable every 100 ms and each look
/// compares the directory with the one last seen (present, and which
/// directory: a card put in in place of another is told too); a card taken
/// out and put back within one tick is then not seen.
///
/// Whatever happens, Take tells it as a removal and an insertion, one at a
/// time and in order, so that an owner suspends its card files
/// (COpenFileRegistry::Suspend) on ECardRemoved and resumes them on
/// ECardInserted. A card taken out and put back, or replaced, between two
/// looks gives both. Used by one thread at a time.

#include <stdint.h>

#include "base/directory_watch.h"

namespace varnix {

/// What Take and Wait tell.
enum TCardChange {
  ECardUnchanged = 0,  ///< nothing since the last change told
  ECardRemoved = 1,    ///< the card went away (or went before another came)
  ECardInserted = 2,   ///< a card came
};

class CCardWatch {
 public:
  VARNIX_HEAP_OPERATORS
  CCardWatch();
  CCardWatch(const CCardWatch&) = delete;
  CCardWatch& operator=(const CCardWatch&) = delete;

  /// Starts watching (closing an earlier watch) and reads the card's state
  /// (Present). 1: the kernel watches; 0: the 100 ms fallback timer; -1:
  /// neither (Descriptor is -1; Take still reads the state, and Wait
  /// looks every 100 ms).
  int32_t Open();
  /// Gives the descriptor back; the destructor does it too.
  void Close() { watch.Close(); }

  /// Readable when the card may have changed: Take then tells what. The
  /// same descriptor while the kernel watches; see CDirectoryWatch for the
  /// fallback. -1 when not open.
  int Descriptor() const { return watch.Descriptor(); }
  /// True while the kernel watches.
  bool Watching() const { return watch.Watching(); }

  /// 1 when the card was in at Open or at the last change told, else 0.
  int32_t Present() const { return present; }

  /// Empties the descriptor and looks at the card afresh. ECardUnchanged,
  /// or the next change: call it again until it gives ECardUnchanged, since
  /// a card taken out and put back gives ECardRemoved and then
  /// ECardInserted. Never blocks.
  int32_t Take();

  /// Take, waiting for a change at most milliseconds (KWaitForever: no
  /// bound). The change, or ECardUnchanged when the time ran out. A signal
  /// does not end the wait; a loop that must see signals waits on the
  /// descriptor itself.
  int32_t Wait(int32_t milliseconds);

 private:
  CDirectoryWatch watch;
  int32_t present;
  uint32_t departures;  // the watch's count when last looked
  uint64_t device;      // the directory told as the card
  uint64_t inode;
};

}  // namespace varnix

#endif
