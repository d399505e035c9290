#ifndef VARNIX_MESSAGING_NAVIGATOR_RECORDS_H
#define VARNIX_MESSAGING_NAVIGATOR_RECORDS_H

/// @file
/// What a navigator call works with: the call context and the records that
/// replies fill.

#include <stdint.h>

namespace varnix {

class MVarnixCommunicationLayerInterface;
class MVarnixSession;

/// The first argument of every navigator call. The application creates it,
/// owns it and keeps it alive while it makes calls: `endpoint` is its client
/// endpoint (CreateFileLayer with its own name and "VarnixNavigationServer"),
/// which it creates and deletes itself. Every integer argument is written
/// into `numberText` just before it is added to a request.
struct TCallContext {
  MVarnixCommunicationLayerInterface* endpoint;
  char numberText[16];
};

/// List records. The receive half allocates `items` (and each text of a
/// TCustomUIResult) with malloc; they belong to the caller, who releases each
/// text and then the array with FreeMemory before the record is used again.
struct TCoordinatePair {
  int32_t first;
  int32_t second;
};

struct TRouteCoordinates {
  int32_t count;
  TCoordinatePair* items;
};

struct TCustomUIResult {
  int32_t count;
  char** items;
};

// The fixed output records, from navigator_records.inc. A renamed field
// shares its place with its first name, kept as a deprecated alias: code
// written against `position.integer1` still builds, and the compiler's
// warning names `latitude`.
#define VARNIX_INTEGER(name, meaning) int32_t name;
#define VARNIX_TEXT(name, capacity, meaning) char name[capacity];
#define VARNIX_INTEGER_WAS(name, old, meaning) \
  union {                                      \
    int32_t name;                              \
    [[deprecated("renamed " #name)]] int32_t old; \
  };
#define VARNIX_TEXT_WAS(name, old, capacity, meaning) \
  union {                                             \
    char name[capacity];                              \
    [[deprecated("renamed " #name)]] char old[capacity]; \
  };
#define VARNIX_RECORD(type, fields) \
  struct type {                     \
    fields                          \
  };
#include "messaging/navigator_records.inc"
#undef VARNIX_RECORD
#undef VARNIX_TEXT_WAS
#undef VARNIX_INTEGER_WAS
#undef VARNIX_TEXT
#undef VARNIX_INTEGER

}  // namespace varnix

#endif
