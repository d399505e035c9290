#ifndef VARNIX_MESSAGING_CALL_TABLE_H
#define VARNIX_MESSAGING_CALL_TABLE_H

/// @file
/// The macros that expand the request-field lists of the navigator call
/// table (navigator_calls.inc) into the operations of navigator_calls.h.

// VARNIX_REQUEST_FIELDS(M, (Text(a, "..."), Integer(b, "..."))) expands to
// M(Text(a, "..."), 1) M(Integer(b, "..."), 2); (None) gives M(None, 1). The
// request lists of the table have 1 to 5 entries.
#define VARNIX_REQUEST_FIELDS(M, request) VARNIX_REQUEST_APPLY(M, VARNIX_REQUEST_UNPAREN request)
#define VARNIX_REQUEST_UNPAREN(...) __VA_ARGS__
#define VARNIX_REQUEST_APPLY(M, ...)                                                                 \
  VARNIX_REQUEST_PICK(__VA_ARGS__, VARNIX_REQUEST_5, VARNIX_REQUEST_4, VARNIX_REQUEST_3, VARNIX_REQUEST_2, \
                      VARNIX_REQUEST_1, unused)                                                      \
  (M, __VA_ARGS__)
#define VARNIX_REQUEST_PICK(f1, f2, f3, f4, f5, chosen, ...) chosen
#define VARNIX_REQUEST_1(M, f1) M(f1, 1)
#define VARNIX_REQUEST_2(M, f1, f2) M(f1, 1) M(f2, 2)
#define VARNIX_REQUEST_3(M, f1, f2, f3) M(f1, 1) M(f2, 2) M(f3, 3)
#define VARNIX_REQUEST_4(M, f1, f2, f3, f4) M(f1, 1) M(f2, 2) M(f3, 3) M(f4, 4)
#define VARNIX_REQUEST_5(M, f1, f2, f3, f4, f5) M(f1, 1) M(f2, 2) M(f3, 3) M(f4, 4) M(f5, 5)

// The kind of a request field (Text, Integer or None), for expansions that
// need its place n as well: VARNIX_REQUEST_KIND_AT(M, field, n) gives
// M_Text(n), M_Integer(n) or M_None(n) when M_ is the prefix.
#define VARNIX_REQUEST_KIND(field) VARNIX_REQUEST_KIND_##field
#define VARNIX_REQUEST_KIND_None None
#define VARNIX_REQUEST_KIND_Text(name, meaning) Text
#define VARNIX_REQUEST_KIND_Integer(name, meaning) Integer
#define VARNIX_REQUEST_KIND_AT(prefix, field, n) VARNIX_REQUEST_KIND_PASTE(prefix, VARNIX_REQUEST_KIND(field), n)
#define VARNIX_REQUEST_KIND_PASTE(prefix, kind, n) VARNIX_REQUEST_KIND_PASTE2(prefix, kind, n)
#define VARNIX_REQUEST_KIND_PASTE2(prefix, kind, n) prefix##kind(n)

// Parameters of a request field: ", const char* street", ", int32_t
// latitude", or nothing for None.
#define VARNIX_REQUEST_PARAMETER(field, n) VARNIX_REQUEST_PARAMETER_##field
#define VARNIX_REQUEST_PARAMETER_None
#define VARNIX_REQUEST_PARAMETER_Text(name, meaning) , const char* name
#define VARNIX_REQUEST_PARAMETER_Integer(name, meaning) , int32_t name

// The same fields as arguments of a call: ", latitude".
#define VARNIX_REQUEST_ARGUMENT(field, n) VARNIX_REQUEST_ARGUMENT_##field
#define VARNIX_REQUEST_ARGUMENT_None
#define VARNIX_REQUEST_ARGUMENT_Text(name, meaning) , name
#define VARNIX_REQUEST_ARGUMENT_Integer(name, meaning) , name

// The output parameter of the blocking operation and the receive half.
#define VARNIX_OUTPUT_PARAMETER(shape, type) VARNIX_OUTPUT_PARAMETER_##shape(type)
#define VARNIX_OUTPUT_PARAMETER_Code(type)
#define VARNIX_OUTPUT_PARAMETER_Integer(value) , int32_t* output
#define VARNIX_OUTPUT_PARAMETER_Record(type) , type* output
#define VARNIX_OUTPUT_PARAMETER_CoordinateList(type) , type* output
#define VARNIX_OUTPUT_PARAMETER_TextList(type) , type* output

#define VARNIX_OUTPUT_ARGUMENT(shape) VARNIX_OUTPUT_ARGUMENT_##shape
#define VARNIX_OUTPUT_ARGUMENT_Code
#define VARNIX_OUTPUT_ARGUMENT_Integer , output
#define VARNIX_OUTPUT_ARGUMENT_Record , output
#define VARNIX_OUTPUT_ARGUMENT_CoordinateList , output
#define VARNIX_OUTPUT_ARGUMENT_TextList , output

#endif
