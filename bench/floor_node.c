/* The least a chat node has to do, as a yardstick for the door: a writer that
 * publishes its record on every key, and a reader woken by inotify that reads
 * all ten records and writes what changed to its terminal. The two run as a
 * pair of processes on one terminal (stdin and stdout).
 *
 *   floor_node FILE NODE      FILE holds ten records of 1084 bytes
 *
 * Record: byte 0 active, bytes 1-2 a sequence number, byte 3 the length of
 * the line being typed, then its characters. Enter empties the line. The
 * reader shows node n's line on row n + 1: a new tail when the line grew,
 * else the whole line and an erase to the end of the row. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <unistd.h>

enum { RECORD = 1084, NODES = 10, LINE = 100 };

static void die(const char *what) {
  perror(what);
  exit(1);
}

static void write_all(int fd, const char *b, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, b, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      exit(0); /* the caller hung up */
    }
    b += w;
    n -= (size_t)w;
  }
}

static void reader(int db, int node, int watch) {
  static unsigned char all[RECORD * NODES], shown[NODES][1 + LINE];
  char events[4096], out[NODES * (LINE + 32)];
  memset(shown, 0, sizeof shown);
  write_all(1, "\x1b[2J\x1b[H", 7);
  for (;;) {
    /* One read drains every change notice that piled up. */
    if (read(watch, events, sizeof events) < 0) {
      if (errno == EINTR) continue;
      die("inotify read");
    }
    if (pread(db, all, sizeof all, 0) != (ssize_t)sizeof all) die("pread");
    size_t n = 0;
    for (int i = 0; i < NODES; i++) {
      if (i == node) continue;
      const unsigned char *r = all + (size_t)i * RECORD;
      unsigned len = r[3] > LINE ? LINE : r[3];
      unsigned old = shown[i][0];
      if (len == old && memcmp(shown[i] + 1, r + 4, len) == 0) continue;
      if (len > old && memcmp(shown[i] + 1, r + 4, old) == 0) {
        n += (size_t)sprintf(out + n, "\x1b[%d;%uH", i + 1, old + 1);
        memcpy(out + n, r + 4 + old, len - old);
        n += len - old;
      } else {
        n += (size_t)sprintf(out + n, "\x1b[%d;1H", i + 1);
        memcpy(out + n, r + 4, len);
        n += len;
        memcpy(out + n, "\x1b[K", 3);
        n += 3;
      }
      shown[i][0] = (unsigned char)len;
      memcpy(shown[i] + 1, r + 4, len);
    }
    if (n > 0) write_all(1, out, n);
  }
}

static void writer(int db, int node) {
  unsigned char rec[RECORD];
  memset(rec, 0, sizeof rec);
  rec[0] = 1;
  unsigned seq = 0;
  char keys[256];
  for (;;) {
    ssize_t got = read(0, keys, sizeof keys);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    for (ssize_t k = 0; k < got; k++) {
      if (keys[k] == '\r') {
        rec[3] = 0;
      } else if (rec[3] < LINE) {
        rec[4 + rec[3]] = (unsigned char)keys[k];
        rec[3]++;
      }
      seq = seq % 30000 + 1;
      rec[1] = (unsigned char)(seq & 0xff);
      rec[2] = (unsigned char)(seq >> 8);
      if (pwrite(db, rec, sizeof rec, (off_t)node * RECORD) != (ssize_t)sizeof rec) die("pwrite");
    }
  }
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: floor_node FILE NODE\n");
    return 2;
  }
  int node = atoi(argv[2]);
  if (node < 0 || node >= NODES) {
    fprintf(stderr, "node %d outside 0 to 9\n", node);
    return 2;
  }
  int db = open(argv[1], O_RDWR);
  if (db < 0) die(argv[1]);
  /* The watch exists before the first key can arrive. */
  int watch = inotify_init1(IN_CLOEXEC);
  if (watch < 0 || inotify_add_watch(watch, argv[1], IN_MODIFY) < 0) die("inotify");
  pid_t child = fork();
  if (child < 0) die("fork");
  if (child == 0) {
    close(0);
    reader(db, node, watch);
    return 0;
  }
  close(watch);
  writer(db, node);
  kill(child, SIGTERM);
  return 0;
}
