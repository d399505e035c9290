#ifndef VARNIX_BASE_DIAGNOSTICS_H
#define VARNIX_BASE_DIAGNOSTICS_H

/// @file
/// Where the runtime's diagnostic lines go ("GetProcInt: Unable to open ...",
/// "Opening in MASTER mode", the launcher client's lines, the boot loader
/// version, ...). By default each line is printed on standard output,
/// followed by a line feed, and flushed. An application whose standard output
/// is a user interface or data (JSON, a pipe) installs a sink of its own, or
/// silences them:
///
///     void ToLog(const char* line, void* log) { AppendToLog(log, line); }
///     varnix::SetDiagnosticSink(ToLog, &myLog);
///     varnix::SetDiagnosticSink(varnix::DiscardDiagnostic, nullptr);  // silence
///     varnix::SetDiagnosticSink(nullptr, nullptr);                    // standard output again
///
/// The sink is process-wide and called in the thread that meets the
/// condition; it must not call back into the runtime.

#include <stdarg.h>

namespace varnix {

/// Receives one diagnostic line: its exact text without the final line feed,
/// terminated, valid only during the call; and the context given with the
/// sink.
typedef void (*TDiagnosticSink)(const char* line, void* context);

/// Installs sink (null: standard output, the default) with its context.
void SetDiagnosticSink(TDiagnosticSink sink, void* context);

/// A sink that drops every line.
void DiscardDiagnostic(const char* line, void* context);

/// One diagnostic line, formatted as printf does (the library's own lines
/// carry no line feed); lines longer than 511 characters are cut.
void Diagnostic(const char* format, ...) __attribute__((format(printf, 1, 2)));
void VDiagnostic(const char* format, va_list arguments);

}  // namespace varnix

#endif
