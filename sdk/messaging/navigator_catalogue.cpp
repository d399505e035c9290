/*
 * Builds the catalogue's data from the same macro tables the runtime uses. navigator_records.inc
 * becomes one TRecordLayout per record, with each field's offset taken by offsetof.
 * navigator_calls.inc is expanded twice: first into each call's request field array and, for
 * integer calls, its value layout, then into the KNavigatorCalls rows that point at them by name.
 * That order is required, since a row can only refer to arrays already defined. FindNavigatorCall
 * looks rows up by exact name.
 */
#include "messaging/navigator_catalogue.h"

#include <stddef.h>

#include "messaging/call_table.h"
#include "messaging/text_helpers.h"

namespace varnix {

// The layouts of the output records, from navigator_records.inc: inside each
// TFieldsOf... the record is R, so the field lines can take its offsets.
#define VARNIX_FIELD(name, type, capacity, meaning, old) \
  {#name, type, static_cast<uint32_t>(offsetof(R, name)), static_cast<uint32_t>(capacity), meaning, old},
// Integer fields carry capacity 0, and plain fields carry no former name; the _WAS forms store the
// old name as text through #old.
#define VARNIX_INTEGER(name, meaning) VARNIX_FIELD(name, EFieldInteger, 0, meaning, nullptr)
#define VARNIX_TEXT(name, capacity, meaning) VARNIX_FIELD(name, EFieldText, capacity, meaning, nullptr)
#define VARNIX_INTEGER_WAS(name, old, meaning) VARNIX_FIELD(name, EFieldInteger, 0, meaning, #old)
#define VARNIX_TEXT_WAS(name, old, capacity, meaning) VARNIX_FIELD(name, EFieldText, capacity, meaning, #old)
// Each record's field list is expanded inside a local struct whose typedef R lets VARNIX_FIELD's
// offsetof name the record. The count is the array's byte size divided by one TRecordField.
#define VARNIX_RECORD(type, fields)                                                   \
  namespace {                                                                         \
  struct TFieldsOf##type {                                                            \
    typedef type R;                                                                   \
    static constexpr TRecordField KList[] = {fields};                                 \
  };                                                                                  \
  }                                                                                   \
  const TRecordLayout TRecordTraits<type>::KLayout = {                                \
      #type, TFieldsOf##type::KList,                                                  \
      static_cast<int32_t>(sizeof TFieldsOf##type::KList / sizeof(TRecordField))};
#include "messaging/navigator_records.inc"
#undef VARNIX_RECORD
#undef VARNIX_TEXT
#undef VARNIX_INTEGER
#undef VARNIX_TEXT_WAS
#undef VARNIX_INTEGER_WAS
#undef VARNIX_FIELD

namespace {
const TRecordField KIntegerField[] = {{"value", EFieldInteger, 0, 0, "the reply's one integer", nullptr}};
}  // namespace

// The generic layout for integer replies is one integer field named value at offset 0.
const TRecordLayout TRecordTraits<int32_t>::KLayout = {"int32_t", KIntegerField, 1};

// For every call: its request fields, and for the integer calls the named
// layout of their one integer.
#define VARNIX_REQUEST_ENTRY(field, n) VARNIX_REQUEST_ENTRY_##field
#define VARNIX_REQUEST_ENTRY_None
// Each request field becomes one TRequestField, and None expands to nothing.
#define VARNIX_REQUEST_ENTRY_Text(name, meaning) {#name, EFieldText, meaning},
#define VARNIX_REQUEST_ENTRY_Integer(name, meaning) {#name, EFieldInteger, meaning},
#define VARNIX_VALUE_LAYOUT_Code(call, output)
#define VARNIX_VALUE_LAYOUT_Record(call, output)
#define VARNIX_VALUE_LAYOUT_CoordinateList(call, output)
#define VARNIX_VALUE_LAYOUT_TextList(call, output)
// Only integer-shaped calls get a value layout. The extra macro level expands
// VARNIX_VALUE_##output into its name and meaning before they are split into two arguments.
#define VARNIX_VALUE_LAYOUT_Integer(call, output) VARNIX_VALUE_LAYOUT_OF(call, VARNIX_VALUE_##output)
#define VARNIX_VALUE_Value(name, meaning) #name, meaning
#define VARNIX_VALUE_LAYOUT_OF(call, value) VARNIX_VALUE_LAYOUT_OF2(call, value)
#define VARNIX_VALUE_LAYOUT_OF2(call, name, meaning)                                  \
  const TRecordField KValueOf##call[] = {{name, EFieldInteger, 0, 0, meaning, nullptr}}; \
  const TRecordLayout KValueLayoutOf##call = {"int32_t", KValueOf##call, 1};
// The trailing {} keeps KRequestOf##name non-empty even for a call whose request is None.
#define VARNIX_NAVIGATOR_CALL(name, request, shape, output, blocking)                              \
  const TRequestField KRequestOf##name[] = {VARNIX_REQUEST_FIELDS(VARNIX_REQUEST_ENTRY, request){}}; \
  VARNIX_VALUE_LAYOUT_##shape(name, output)
namespace {
#include "messaging/navigator_calls.inc"
}  // namespace
#undef VARNIX_NAVIGATOR_CALL

// The same request list gives the letter string: "" "t" "i" concatenates to "ti", and a call
// without fields gets "".
#define VARNIX_REQUEST_LETTER(field, n) VARNIX_REQUEST_LETTER_##field
#define VARNIX_REQUEST_LETTER_None
#define VARNIX_REQUEST_LETTER_Text(name, meaning) "t"
#define VARNIX_REQUEST_LETTER_Integer(name, meaning) "i"
// Per shape, code calls get "" and no layout, integer calls their own value layout, records their
// TRecordTraits layout, and lists a type name but no layout.
#define VARNIX_CALL_OUTPUT_Code(call, output) "", nullptr
#define VARNIX_CALL_OUTPUT_Integer(call, output) "int32_t", &KValueLayoutOf##call
#define VARNIX_CALL_OUTPUT_Record(call, output) #output, &TRecordTraits<output>::KLayout
#define VARNIX_CALL_OUTPUT_CoordinateList(call, output) #output, nullptr
#define VARNIX_CALL_OUTPUT_TextList(call, output) #output, nullptr
#define VARNIX_NAVIGATOR_CALL(name, request, shape, output, blocking)                                   \
  {#name, "" VARNIX_REQUEST_FIELDS(VARNIX_REQUEST_LETTER, request), EReply##shape,                       \
   VARNIX_CALL_OUTPUT_##shape(name, output), KRequestOf##name},

// Sized by KNavigatorCallCount, which the header counts from the same file.
const TNavigatorCall KNavigatorCalls[KNavigatorCallCount] = {
#include "messaging/navigator_calls.inc"
};

#undef VARNIX_NAVIGATOR_CALL

const TNavigatorCall* FindNavigatorCall(const char* name) {
  if (name == nullptr) return nullptr;
  // A linear scan that returns the first match, so a repeated name resolves to the earlier row.
  for (int i = 0; i < KNavigatorCallCount; ++i)
    if (TextCompare(KNavigatorCalls[i].name, name) == 0) return &KNavigatorCalls[i];
  return nullptr;
}

}  // namespace varnix
