#ifndef VARNIX_BENCH_SUPPORT_PLAIN_EXCHANGE_H
#define VARNIX_BENCH_SUPPORT_PLAIN_EXCHANGE_H

/* The floor of the message-file exchange: the same exchange as the runtime
 * and the navigation server make it (per message a message file and its
 * marker, each written and synced; the reader reads the message and removes
 * marker and message), written in plain C with nothing but system calls,
 * and woken by the kernel (inotify) instead of polling. Both sides keep one
 * directory watch open for their whole life, the least a waiting side can
 * do. */

#include <signal.h>

#ifdef __cplusplus
extern "C" {
#endif

struct plain_client;

/* A client named name in process pid, talking to "VarnixNavigationServer"
 * in run_dir (ending in "/"); null on failure. */
struct plain_client* plain_client_open(const char* run_dir, const char* name, unsigned pid);
/* One call with a request of the one field call; 1 when its answer came and
 * begins with the code 0. */
int plain_client_call(struct plain_client* client, const char* call);
void plain_client_close(struct plain_client* client);

/* Serves "VarnixNavigationServer" in run_dir until *stop is set: every call
 * is answered with a fixed reply of GetCurrentPositionV01's shape. 0 when
 * it stopped, 1 when it could not start. */
int plain_server_run(const char* run_dir, volatile sig_atomic_t* stop);

#ifdef __cplusplus
}
#endif

#endif
