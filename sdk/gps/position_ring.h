#ifndef VARNIX_GPS_POSITION_RING_H
#define VARNIX_GPS_POSITION_RING_H

/// @file
/// What varnix-positiond shares with its clients (not installed): the name of
/// its socket and the layout of its ring, a sealed memory file that the
/// service writes and every client maps read-only.
///
/// The ring holds the last KPositionFixSlots fixes and the last
/// KPositionSentenceSlots sentences, each numbered from 0 as published. A
/// slot's sequence word is 2n+1 while record n is written into it and 2n+2
/// once it is whole; a reader copies the record and takes it only when the
/// word was 2n+2 before and after the copy. The heads count the records
/// published. Numbers wrap at 2^32; every comparison is of differences.
///
/// A client trusts nothing it reads here: slot indexes are its own numbers
/// modulo the slot counts, lengths are checked against the slot, and every
/// loop over the ring is bounded by its size.

#include <stdint.h>
#include <sys/un.h>

#include "gps/nmea_reader.h"

namespace varnix {

/// The service's socket, below the host root.
const char KPositionSocketPath[] = "/var/run/positionsock";
const char KPositionSocketName[] = "positionsock";  // its name in the run-time directory

/// The socket address of name in the run-time directory below the host
/// root. A socket's address holds 108 bytes: below a longer root the name
/// is reached through the run-time directory's descriptor,
/// "/proc/self/fd/N/name" (the process's own descriptors, not a device
/// file, so not below the root); *directory is that descriptor, which the
/// caller closes once it has bound or connected, else -1. 1, or 0 when no
/// address can be made.
int PositionSocketAddress(const char* name, struct sockaddr_un* address, int* directory);

/// Whether something listens at name in the run-time directory, accepting
/// or with its queue full (a socket file left by a service that has ended
/// refuses connections). It never waits for the connection.
int PositionSocketAnswers(const char* name);

const uint32_t KPositionRingMagic = 0x52505856u;  // "VXPR"
const uint32_t KPositionRingLayout = 1;
const uint32_t KPositionFixSlots = 64;
const uint32_t KPositionSentenceSlots = 256;
/// A sentence as handed on: "$" to the checksum, without the line end.
const uint32_t KPositionSentenceBytes = 124;

/// What the service sends a client first: one byte with the ring's
/// descriptor. What a client sends the service: one byte, fixes only or
/// sentences too. Every later byte the service sends is a wake-up.
const char KPositionRingByte = 'P';
const char KPositionFixesByte = 'F';
const char KPositionSentencesByte = 'R';

struct TPositionRingHeader {
  uint32_t magic;
  uint32_t layout;
  uint32_t fixSlots;
  uint32_t sentenceSlots;
  uint32_t fixSlotSize;
  uint32_t sentenceSlotSize;
  uint32_t state;         ///< TPositionState
  uint32_t fixHead;       ///< fixes published
  uint32_t sentenceHead;  ///< sentences published
  uint32_t spare[7];
};

struct TPositionFixSlot {
  uint32_t sequence;
  uint32_t counted;  ///< the fix's number counting those the feed lost
  TNmeaFix fix;
};

struct TPositionSentenceSlot {
  uint32_t sequence;
  uint32_t length;
  char text[KPositionSentenceBytes];
};

struct TPositionRing {
  TPositionRingHeader header;
  TPositionFixSlot fixes[KPositionFixSlots];
  TPositionSentenceSlot sentences[KPositionSentenceSlots];
};

}  // namespace varnix

#endif
