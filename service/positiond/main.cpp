// varnix-positiond: the device's position service.

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "position_service.h"

namespace {

// Printed to standard output by --help or -h, which ends the program with status 0 before any
// later argument is checked.
const char KHelp[] =
    "Usage: varnix-positiond [--any-user] [--ready-fd N]\n"
    "\n"
    "The device's position service: the one reader of the GPS feed\n"
    "/var/run/gpsfeed (below the host root, VARNIX_ROOT), which it decodes\n"
    "with the runtime's NMEA reader, serving every application that opens a\n"
    "position stream (Varnix::gps, CPositionStream) on the local socket\n"
    "/var/run/positionsock.\n"
    "\n"
    "Each client gets every fix and, when it asks, every whole sentence with\n"
    "a valid checksum, in order. The service keeps the last 64 fixes and 256\n"
    "sentences in a sealed memory file that each client maps read-only; a\n"
    "client that falls further behind loses its own oldest and is told how\n"
    "many. The service never waits for a client: a slow or stopped one slows\n"
    "no one. A gap in the fixes' times that the receiver's rate does not\n"
    "explain (another reader of the FIFO took epochs) is counted as fixes\n"
    "lost too. A client sends one byte; a connection that sends more than 64\n"
    "is closed, and at most 256 clients are served.\n"
    "\n"
    "States: \"no feed\" (the feed is missing, is no FIFO or character device,\n"
    "or its writer has gone; the service waits for the next writer without\n"
    "waking), \"no fix\" (the feed speaks, the receiver has no position),\n"
    "\"fix\". Each change is a line on standard error. The service wakes only\n"
    "for the feed's bytes, a client, or a signal: never while the feed is\n"
    "silent.\n"
    "\n"
    "At start a stale socket (nothing answers on it) is replaced; when another\n"
    "service answers there, or the path is not a socket, it does not start\n"
    "(exit status 1). SIGINT or SIGTERM stop it: it closes every client and\n"
    "removes its socket if the name still holds it, and exits with status 0.\n"
    "\n"
    "Options:\n"
    "  --any-user    any local user may connect (socket mode 0666); by\n"
    "                default only the service's own user may (0600)\n"
    "  --ready-fd N  once it serves, write one line of JSON to descriptor N and\n"
    "                close it: {\"program\",\"pid\",\"view\",\"control\"}\n"
    "  --help        this text\n";

// Reports a bad command line on standard error; main returns the 2 as the exit status without
// creating the service.
int UsageError(const char* problem, const char* what) {
  fprintf(stderr, "varnix-positiond: %s %s; see --help\n", problem, what);
  return 2;
}

}  // namespace

// Options are read left to right; the first bad one ends the program, and a repeated --ready-fd
// leaves the last value.
int main(int argc, char** argv) {
  varnix::positiond::TServiceOptions options;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
      fputs(KHelp, stdout);
      return 0;
    }
    if (strcmp(argv[i], "--any-user") == 0) {
      options.anyUser = true;
    } else if (strcmp(argv[i], "--ready-fd") == 0) {
      // --ready-fd given as the last argument has no value to read.
      if (i + 1 == argc) return UsageError("no value for", argv[i]);
      char* end = nullptr;
      long fd = strtol(argv[++i], &end, 10);
      // The value must parse wholly as a decimal number, so "7x" stops at 'x' and an empty value
      // leaves nothing parsed; both are refused. It must also lie between 3 and 65535, which keeps
      // out standard input, output and error, and fcntl must find it open.
      if (*argv[i] == 0 || *end != 0 || fd < 3 || fd > 65535 || fcntl(static_cast<int>(fd), F_GETFD) < 0)
        return UsageError("not an open descriptor:", argv[i]);
      // The range check above makes this narrowing conversion exact.
      options.readyFd = static_cast<int>(fd);
    } else {
      return UsageError("unknown option", argv[i]);
    }
  }
  varnix::positiond::CPositionService service(options);
  // A nonzero status from Start becomes the exit status and Run is never called; otherwise Run's
  // result is the exit status.
  int status = service.Start();
  if (status != 0) return status;
  return service.Run();
}
