/*
 * A file-based exchange in a run directory: each message is a "from.to.pid.id.message" file
 * followed by a matching ".finished" marker, and inotify on the directory tells each side when a
 * marker appears. A client posts a request, then blocks on its own watch until the server's marker
 * for the same pid and id shows up, and takes the reply. The server answers every request marker
 * with the same fixed reply. Taking a message reads it and unlinks both files, so each exchange
 * leaves the directory as it found it.
 */
#define _GNU_SOURCE
#include "plain_exchange.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <unistd.h>

static const char server_name[] = "VarnixNavigationServer";
static const char marker_bytes[8] = {'f', 'i', 'n', 'i', 's', 'h', '\n', 0};
static const char position_reply[] = "0|52090000|5110400|50|90|8|";

struct plain_client {
  char dir[512];
  char name[128];
  unsigned pid;
  unsigned id;
  int watch;
};

static int write_synced(const char* path, const void* bytes, size_t n) {
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return 0;
  /* A short write counts as failure, and so does a failed fsync or close; the call returns 1 only
     when all three succeed. */
  int ok = write(fd, bytes, n) == (ssize_t)n && fsync(fd) == 0;
  return close(fd) == 0 && ok;
}

/* Writes a message and then its marker. */
static int post(const char* dir, const char* from, const char* to, unsigned pid, unsigned id, const char* text) {
  char path[1024];
  /* The directory is joined to the name with no separator, so it must end in one, e.g. "/run/x/"
     with pid 7 and id 3 gives "/run/x/A.B.7.3.message". */
  snprintf(path, sizeof path, "%s%s.%s.%u.%u.message", dir, from, to, pid, id);
  /* The text is stored with its terminating NUL. */
  if (!write_synced(path, text, strlen(text) + 1)) return 0;
  snprintf(path, sizeof path, "%s%s.%s.%u.%u.finished", dir, from, to, pid, id);
  /* The marker comes only after the message is synced, so a reader that waits for the marker finds
     the message complete. */
  return write_synced(path, marker_bytes, sizeof marker_bytes);
}

/* Reads a message into buffer and removes marker and message; the bytes
 * read, or -1. */
static ssize_t take(const char* dir, const char* from, const char* to, unsigned pid, unsigned id, char* buffer,
                    size_t size) {
  char marker[1024], message[1024];
  snprintf(marker, sizeof marker, "%s%s.%s.%u.%u.finished", dir, from, to, pid, id);
  snprintf(message, sizeof message, "%s%s.%s.%u.%u.message", dir, from, to, pid, id);
  ssize_t n = -1;
  int fd = open(message, O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    /* A single read of at most size - 1 bytes leaves room for the NUL added below. */
    n = read(fd, buffer, size - 1);
    close(fd);
  }
  /* Both files are unlinked even when the message could not be opened. */
  unlink(marker);
  unlink(message);
  if (n >= 0) buffer[n] = 0;
  return n;
}

static int open_watch(const char* dir) {
  int fd = inotify_init1(IN_CLOEXEC);
  if (fd >= 0 && inotify_add_watch(fd, dir, IN_CREATE | IN_MOVED_TO) < 0) {
    close(fd);
    fd = -1;
  }
  return fd;
}

struct plain_client* plain_client_open(const char* run_dir, const char* name, unsigned pid) {
  struct plain_client* client = calloc(1, sizeof *client);
  if (client == NULL) return NULL;
  snprintf(client->dir, sizeof client->dir, "%s", run_dir);
  snprintf(client->name, sizeof client->name, "%s", name);
  client->pid = pid;
  client->watch = open_watch(run_dir);
  if (client->watch < 0) {
    free(client);
    return NULL;
  }
  return client;
}

int plain_client_call(struct plain_client* client, const char* call) {
  char request[256];
  snprintf(request, sizeof request, "%s|", call);
  /* calloc zeroed id, so the first call uses id 1. */
  unsigned id = ++client->id;
  if (!post(client->dir, client->name, server_name, client->pid, id, request)) return 0;
  char marker[256];
  /* No directory here: inotify event names are relative to the watched directory. */
  snprintf(marker, sizeof marker, "%s.%s.%u.%u.finished", server_name, client->name, client->pid, id);
  /* The watch is open from before the request went out: the answer's marker
   * cannot appear unseen. */
  char events[4096] __attribute__((aligned(8)));
  for (int seen = 0; !seen;) {
    ssize_t n = read(client->watch, events, sizeof events);
    if (n < 0 && errno == EINTR) continue;
    /* The read blocks; end of file or an error fails the call. */
    if (n <= 0) return 0;
    for (char* p = events; p < events + n;) {
      struct inotify_event* event = (struct inotify_event*)p;
      if (event->len > 0 && strcmp(event->name, marker) == 0) seen = 1;
      p += sizeof *event + event->len;
    }
  }
  char reply[1024];
  ssize_t n = take(client->dir, server_name, client->name, client->pid, id, reply, sizeof reply);
  /* A reply of "0|" followed by text counts as success; anything else is a failure code. */
  return n > 1 && reply[0] == '0' && reply[1] == '|';
}

void plain_client_close(struct plain_client* client) {
  if (client == NULL) return;
  close(client->watch);
  free(client);
}

/* "sender.VarnixNavigationServer.pid.id.finished" -> its parts. */
static int parse_call(const char* name, char* sender, size_t size, unsigned* pid, unsigned* id) {
  size_t length = strlen(name);
  const char* suffix = ".finished";
  /* Names without the marker suffix, including the ".message" files, are ignored. */
  if (length < strlen(suffix) || strcmp(name + length - strlen(suffix), suffix) != 0) return 0;
  const char* at = strstr(name, ".VarnixNavigationServer.");
  /* The sender must fit in the buffer along with its NUL. */
  if (at == NULL || (size_t)(at - name) >= size) return 0;
  memcpy(sender, name, (size_t)(at - name));
  sender[at - name] = 0;
  return sscanf(at + strlen(".VarnixNavigationServer."), "%u.%u.finished", pid, id) == 2;
}

static void answer(const char* run_dir, const char* name) {
  char sender[256], request[1024];
  unsigned pid, id;
  if (!parse_call(name, sender, sizeof sender, &pid, &id)) return;
  if (take(run_dir, sender, server_name, pid, id, request, sizeof request) < 0) return;
  post(run_dir, server_name, sender, pid, id, position_reply);
}

int plain_server_run(const char* run_dir, volatile sig_atomic_t* stop) {
  int watch = open_watch(run_dir);
  if (watch < 0) return 1;
  /* Calls that came before the watch. */
  DIR* listing = opendir(run_dir);
  if (listing != NULL) {
    for (struct dirent* entry = readdir(listing); entry != NULL; entry = readdir(listing)) answer(run_dir, entry->d_name);
    closedir(listing);
  }
  char events[4096] __attribute__((aligned(8)));
  while (!*stop) {
    struct pollfd entry = {watch, POLLIN, 0};
    /* A signal interrupts poll, and the loop then checks stop again. */
    if (poll(&entry, 1, -1) <= 0) continue;
    ssize_t n = read(watch, events, sizeof events);
    if (n <= 0) continue;
    for (char* p = events; p < events + n;) {
      struct inotify_event* event = (struct inotify_event*)p;
      /* The pointer moves past the whole record, name included, before answering. */
      p += sizeof *event + event->len;
      if (event->len > 0) answer(run_dir, event->name);
    }
  }
  close(watch);
  return 0;
}
