#include "base/diagnostics.h"

#include <stdio.h>

namespace varnix {
namespace {

// Zero-initialised: standard output until an application says otherwise.
TDiagnosticSink gSink;
void* gSinkContext;

const int KMaxDiagnosticLine = 512;

// Flushed at once, so that a line is not lost when the process ends abruptly.
void PrintLine(const char* line) {
  fputs(line, stdout);
  fputc('\n', stdout);
  fflush(stdout);
}

}  // namespace

void SetDiagnosticSink(TDiagnosticSink sink, void* context) {
  gSink = sink;
  gSinkContext = context;
}

void DiscardDiagnostic(const char*, void*) {}

void VDiagnostic(const char* format, va_list arguments) {
  char line[KMaxDiagnosticLine];
  if (vsnprintf(line, sizeof line, format, arguments) < 0) line[0] = 0;
  if (gSink != nullptr)
    gSink(line, gSinkContext);
  else
    PrintLine(line);
}

void Diagnostic(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  VDiagnostic(format, arguments);
  va_end(arguments);
}

}  // namespace varnix
