/* Stamps what one caller's terminal receives, for the benchmark: reads the
 * pseudo-terminal's master side on standard input and writes each read to
 * standard output as a frame, the CLOCK_MONOTONIC time right after the read
 * (8 bytes), the length (4 bytes, both in this machine's byte order) and the
 * bytes. One stamper per caller, so that no caller's bytes wait while the
 * benchmark's loop handles another's. Ends when the terminal ends. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

enum { HEAD = 12, MOST = 65536 };

int main(void) {
  static char frame[HEAD + MOST];
  for (;;) {
    ssize_t got = read(0, frame + HEAD, MOST);
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return 0; /* EIO: every program on the terminal has ended */
    uint64_t at = (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
    uint32_t len = (uint32_t)got;
    memcpy(frame, &at, 8);
    memcpy(frame + 8, &len, 4);
    const char *p = frame;
    size_t left = HEAD + (size_t)got;
    while (left > 0) {
      ssize_t w = write(1, p, left);
      if (w < 0) {
        if (errno == EINTR) continue;
        return 0; /* the benchmark stopped reading */
      }
      p += w;
      left -= (size_t)w;
    }
  }
}
