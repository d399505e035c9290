/* The floor's server: the navigation server's side of the exchange in plain
 * C (support/plain_exchange.c), for the round-trip benchmarks.
 *
 *   varnix_bench_plain_server RUNDIR/
 *
 * SIGTERM or SIGINT stop it. */
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include "support/plain_exchange.h"

static volatile sig_atomic_t stop_requested;

static void on_stop(int signal_number) {
  (void)signal_number;
  stop_requested = 1;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fputs("usage: varnix_bench_plain_server RUNDIR/\n", stderr);
    return 2;
  }
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = on_stop;
  sigaction(SIGTERM, &action, NULL);
  sigaction(SIGINT, &action, NULL);
  return plain_server_run(argv[1], &stop_requested);
}
