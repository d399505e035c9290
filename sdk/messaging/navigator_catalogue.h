#ifndef VARNIX_MESSAGING_NAVIGATOR_CATALOGUE_H
#define VARNIX_MESSAGING_NAVIGATOR_CATALOGUE_H

// The navigator call table (navigator_calls.inc, navigator_records.inc) as
// data, with every field's name and meaning: what tools, simulators and
// tests print and check. It is a library of its own (varnix_catalogue), not
// part of the runtime: an application makes its calls through
// navigator_calls.h and never needs the names and meanings on the device.
// Built from the same tables as the operations and the runtime's reply
// decoding, so the three cannot disagree.

#include <stdint.h>

#include "messaging/navigator_records.h"

namespace varnix {

/// How a reply is read (field 0 is always the server's result code):
///   EReplyCode            exactly 1 field
///   EReplyInteger         1 field, or 2: field 1 fills one integer
///   EReplyRecord          1 field, or exactly layout count + 1: a record
///   EReplyCoordinateList  code, count, pairs of integers: TRouteCoordinates
///   EReplyTextList        code, count, texts: TCustomUIResult
enum TReplyShape { EReplyCode, EReplyInteger, EReplyRecord, EReplyCoordinateList, EReplyTextList };

enum TRecordFieldType { EFieldInteger, EFieldText };

/// One field of an output record, in reply order.
struct TRecordField {
  const char* name;
  TRecordFieldType type;
  uint32_t offset;         ///< bytes from the start of the record
  uint32_t capacity;       ///< text fields: bytes, terminator included
  const char* meaning;     ///< one line: what the field carries
  const char* formerName;  ///< the deprecated alias of a renamed field, or null
};

struct TRecordLayout {
  const char* name;
  const TRecordField* fields;
  int32_t count;  ///< a full reply has count + 1 fields
};

/// TRecordTraits<T>::KLayout for every record of navigator_records.h, and
/// for the single integer (int32_t) that the integer replies fill.
template <class T>
struct TRecordTraits;

#define VARNIX_RECORD(type, fields)     \
  template <>                           \
  struct TRecordTraits<type> {          \
    static const TRecordLayout KLayout; \
  };
#include "messaging/navigator_records.inc"
#undef VARNIX_RECORD

template <>
struct TRecordTraits<int32_t> {
  static const TRecordLayout KLayout;
};

/// One request field: its name (the parameter's name in the call's
/// operations), its type and one line on what it carries.
struct TRequestField {
  const char* name;
  TRecordFieldType type;
  const char* meaning;
};

/// One row of the table.
struct TNavigatorCall {
  const char* name;             ///< as it travels
  const char* request;          ///< one letter per request field: 't' text, 'i' integer
  TReplyShape shape;
  const char* output;           ///< the output's type name; "" for code-only calls
  const TRecordLayout* layout;  ///< integer and record shapes (the reply's fields after the code); null otherwise
  const TRequestField* fields;  ///< the request fields, as many as request has letters
};

#define VARNIX_NAVIGATOR_CALL(name, request, shape, output, blocking) +1
const int KNavigatorCallCount = 0
#include "messaging/navigator_calls.inc"
    ;
#undef VARNIX_NAVIGATOR_CALL

/// The calls in the library's order.
extern const TNavigatorCall KNavigatorCalls[KNavigatorCallCount];

/// The row whose name equals name exactly, or null.
const TNavigatorCall* FindNavigatorCall(const char* name);

}  // namespace varnix

#endif
