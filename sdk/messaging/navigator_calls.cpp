/*
 * Defines the send half, the receive half and, for calls marked Plain, the blocking form of each
 * call in navigator_calls.inc, by expanding that catalogue through VARNIX_NAVIGATOR_CALL. A send
 * half builds a CRequest named after the call, adds the request fields in catalogue order and
 * returns the session from its Send. A receive half passes that session to the decoder for the
 * call's reply shape. Record replies are decoded through layouts built here from
 * navigator_records.inc, one slot per field.
 */
#include "messaging/navigator_calls.h"

#include <stddef.h>

#include "messaging/call_proxy.h"

// The three operations of every call, expanded from navigator_calls.inc.

namespace varnix {
namespace {

// Where the replies put their fields, from navigator_records.inc: inside
// each TSlotsOf... the record is R, so the field lines can take its offsets.
#define VARNIX_INTEGER(name, meaning) {offsetof(R, name), 0},
// A text slot carries the field's capacity, while an integer slot above carries 0.
#define VARNIX_TEXT(name, capacity, meaning) {offsetof(R, name), capacity},
// A renamed field is laid out under its current name; the old name plays no part in the layout.
#define VARNIX_INTEGER_WAS(name, old, meaning) VARNIX_INTEGER(name, meaning)
#define VARNIX_TEXT_WAS(name, old, capacity, meaning) VARNIX_TEXT(name, capacity, meaning)
// Each record gets a TSlotsOf struct holding its slot list and a KReplyOf layout holding that list
// and its length. The length is worked out as sizeof of the list over sizeof(TReplySlot), so a
// record of three fields gives a count of 3.
#define VARNIX_RECORD(type, fields)                                                   \
  struct TSlotsOf##type {                                                             \
    typedef type R;                                                                   \
    static_assert(sizeof(R) <= UINT16_MAX, "every offset and capacity fits 16 bits"); \
    static constexpr TReplySlot KList[] = {fields};                                   \
  };                                                                                  \
  const TReplyLayout KReplyOf##type = {TSlotsOf##type::KList,                         \
                                       sizeof TSlotsOf##type::KList / sizeof(TReplySlot)};
#include "messaging/navigator_records.inc"
#undef VARNIX_RECORD
#undef VARNIX_TEXT_WAS
#undef VARNIX_INTEGER_WAS
#undef VARNIX_TEXT
#undef VARNIX_INTEGER

// A bare integer reply is one slot at offset 0 with capacity 0, so its value lands at the very
// start of output.
const TReplySlot KOneInteger[] = {{0, 0}};
const TReplyLayout KReplyOfInteger = {KOneInteger, 1};

}  // namespace

// Pastes the field kind onto the name. None expands to nothing, so a call without request fields
// adds none; Text and Integer both add the parameter by its name.
#define VARNIX_ADD_REQUEST_FIELD(field, n) VARNIX_ADD_REQUEST_FIELD_##field
#define VARNIX_ADD_REQUEST_FIELD_None
#define VARNIX_ADD_REQUEST_FIELD_Text(name, meaning) outgoing.Add(name);
#define VARNIX_ADD_REQUEST_FIELD_Integer(name, meaning) outgoing.Add(name);

// The shape picks the decoder. Code replies take no output, and Integer replies reuse the record
// decoder with the one-slot layout.
#define VARNIX_RECEIVE_Code(type) ReceiveCodeReply(context, session, error)
#define VARNIX_RECEIVE_Integer(value) ReceiveRecordReply(context, session, error, KReplyOfInteger, output)
#define VARNIX_RECEIVE_Record(type) ReceiveRecordReply(context, session, error, KReplyOf##type, output)
#define VARNIX_RECEIVE_CoordinateList(type) ReceiveCoordinateListReply(context, session, error, output)
#define VARNIX_RECEIVE_TextList(type) ReceiveTextListReply(context, session, error, output)

// The blocking form: the send half, then the receive half with its session.
// Own: written by the library itself (navigator_library.cpp).
#define VARNIX_BLOCKING_Own(name, request, shape, type)
// When the send half gives no session, *error and the result are both KErrNoSession and nothing is
// awaited. Otherwise the result is whatever the receive half returns.
#define VARNIX_BLOCKING_Plain(name, request, shape, type)                                          \
  int32_t name(TCallContext* context, int32_t* error VARNIX_OUTPUT_PARAMETER(shape, type)          \
                   VARNIX_REQUEST_FIELDS(VARNIX_REQUEST_PARAMETER, request)) {                     \
    *error = 0;                                                                                    \
    MVarnixSession* session = Send##name(context VARNIX_REQUEST_FIELDS(VARNIX_REQUEST_ARGUMENT, request)); \
    if (session == nullptr) {                                                                      \
      *error = KErrNoSession;                                                                      \
      return KErrNoSession;                                                                        \
    }                                                                                              \
    return Receive##name(context, session, error VARNIX_OUTPUT_ARGUMENT(shape));                   \
  }

// Send##name and Receive##name are emitted for every entry; the third form depends on the entry's
// blocking kind.
#define VARNIX_NAVIGATOR_CALL(name, request, shape, type, blocking)                                \
  MVarnixSession* Send##name(TCallContext* context VARNIX_REQUEST_FIELDS(VARNIX_REQUEST_PARAMETER, request)) { \
    CRequest outgoing(context, #name);                                                               \
    VARNIX_REQUEST_FIELDS(VARNIX_ADD_REQUEST_FIELD, request)                                       \
    return outgoing.Send();                                                                        \
  }                                                                                                \
  int32_t Receive##name(TCallContext* context, MVarnixSession* session,                            \
                        int32_t* error VARNIX_OUTPUT_PARAMETER(shape, type)) {                     \
    return VARNIX_RECEIVE_##shape(type);                                                           \
  }                                                                                                \
  VARNIX_BLOCKING_##blocking(name, request, shape, type)

#include "messaging/navigator_calls.inc"

}  // namespace varnix
