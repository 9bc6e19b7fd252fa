/* What each child of the wizard's bench reports in the same units: the
   moment of a frame as nanoseconds of CLOCK_MONOTONIC, which the bench reads
   on the same clock, and its peak resident memory in KiB. Plain C, so that
   the bare client links nothing beyond libwayland-client. */
#ifndef TAVIX_BENCH_CHILD_H
#define TAVIX_BENCH_CHILD_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static inline long long now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

static inline long peak_kib(void) {
    FILE* f = fopen("/proc/self/status", "r");
    char line[256];
    long kib = -1;
    if (!f) return -1;
    while (fgets(line, sizeof line, f))
        if (strncmp(line, "VmHWM:", 6) == 0) kib = strtol(line + 6, NULL, 10);
    fclose(f);
    return kib;
}

#endif
