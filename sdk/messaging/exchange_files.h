#ifndef VARNIX_MESSAGING_EXCHANGE_FILES_H
#define VARNIX_MESSAGING_EXCHANGE_FILES_H

// The files of the message-file exchange: their names and how they are
// written, tested and read. Every message is a pair of files in the run-time
// directory, named sender.receiver.processid.messageid.kind:
//   ...message    the argument text and its zero byte
//   ...finished   the 8-byte marker "finish\n\0", created only once the
//                 message is complete and synced
//   ...withdrawn  left by a requester that gave up on a call the peer had
//                 already taken, so that the late answer is never taken for
//                 the answer to a later call of the same names and ids
// Files are opened without following a link and without blocking, so that a
// link, a FIFO or a socket planted under an exchange name can neither
// redirect a write nor hold up a reader.

#include <stdint.h>

#include "messaging/arguments.h"

// Only the library's own sources include this header: what it declares stays
// out of the shared library's interface.
#pragma GCC visibility push(hidden)

namespace varnix {

enum TExchangeKind { EKindMessage, EKindFinished, EKindWithdrawn };

/// The full path of one file in the run-time directory below the host root.
class CExchangePath {
 public:
  /// Holds the longest host root, "/var/run/" and the longest file name.
  static const int KPathSize = 512;

  /// The file of one message. False when the file name would be longer than
  /// a file name may be (255 characters): it is never cut, since the two
  /// sides would no longer agree on it.
  bool Set(TExchangeKind kind, const char* sender, const char* receiver, int32_t processId, uint32_t messageId);
  /// Any file of the directory by its name; "" gives the directory itself
  /// (ending in "/"). False for a name longer than 255 characters.
  bool SetName(const char* name);
  const char* Text() const { return path; }
  /// The file name, without the directory.
  const char* Name() const { return path + nameOffset; }

 private:
  // Writes the directory's path and returns the room left for a name.
  int32_t SetDirectory();

  char path[KPathSize];
  int32_t nameOffset;
};

/// What a failure to write means for the file written so far.
enum TWriteRule {
  EWholeOrNothing,   ///< a file not written whole is removed again
  EExistenceCounts,  ///< once created the file stands, whatever was written
};

/// Writes length bytes as a new file at path, synced to the medium, with
/// the mode 0644 reduced by the umask. Whatever stood at the name before (a
/// file, a link, a FIFO) is removed, never written through. 0, or -1 when the
/// file could not be created (nothing is left) or, under EWholeOrNothing,
/// not written whole.
int32_t WriteExchangeFile(const char* path, const void* bytes, int32_t length, TWriteRule rule);

/// 1 when path names a regular file; a link, a FIFO, a socket or a directory
/// is never ready.
int32_t ExchangeFileReady(const char* path);

/// 1 when something stands at path (a link is not followed).
int32_t ExchangeFileExists(const char* path);

/// 1 when a regular file stands at path (a link is not followed).
int32_t ExchangeFileIsRegular(const char* path);

/// Removes the marker and then the message of one message; a file that is
/// not there is no failure.
void RemoveExchangeMessage(const char* sender, const char* receiver, int32_t processId, uint32_t messageId);

/// Clears the run-time directory of what ended processes left under
/// localName: every message, marker and note from or to localName whose
/// process id is that of no running process. Messages and markers of the two
/// names with the process id ownProcess (the caller's own: an earlier
/// process had it) go too; notes of theirs stay (they still tell a late
/// answer from the answer to this process's call of that id). True when such
/// a note stands.
bool RemoveWhatEndedProcessesLeft(const char* localName, const char* peerName, int32_t ownProcess);

/// The same for one file name seen in the directory: the answer to localName
/// from an ended process other than ownProcess is removed.
void RemoveIfAnswerToEndedProcess(const char* name, const char* localName, int32_t ownProcess);

/// Replies and requests larger than this are not loaded: the reader then
/// sees no field, and no memory of the file's size is asked for.
const int32_t KMaxMessageBytes = 262144;

/// Loads the message at path into list: up to its first line feed, at most
/// KMaxMessageBytes, split into fields. 0 loaded (a FIFO or a directory at
/// the name loads no field); -1 when nothing can be opened there without
/// following a link (the list is left as it was), or the message is too
/// large or no regular file (the list is emptied).
int32_t LoadExchangeMessage(const char* path, MArguments* list);

}  // namespace varnix

#pragma GCC visibility pop

#endif
