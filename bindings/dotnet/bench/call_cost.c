/*
 * The direct C side of the binding's call-cost benchmark: the same calls,
 * on the same templates, in the same order as CallCost.cs, timed with the
 * monotonic clock and the thread's processor time. Prints the medians over
 * the repetitions of the time per kvFingerMatch256 call and per gallery
 * search (one search thread: the caller's), wall clock and processor time.
 *   call_cost TEMPLATES.bin REPETITIONS
 */
#define _POSIX_C_SOURCE 200809L
#include "kvoptical.h"
#include "kvoptical_gallery.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* These counts are the divisors that turn each timed loop's total into a per-call time: a match
   loop's elapsed nanoseconds are divided by 2000, a search loop's by 50. */
#define PAIRS 2000
#define SEARCHES 50
#define GALLERY_SIZE 5000
#define CANDIDATES 10

/* The seconds and nanoseconds fields are joined into one double in nanoseconds, so the monotonic
   clock and the thread's processor clock can be subtracted alike. */
static double now_ns(clockid_t clock) {
    struct timespec t;
    clock_gettime(clock, &t);
    return (double)t.tv_sec * 1e9 + (double)t.tv_nsec;
}

/* The result is -1, 0 or 1, found by comparison rather than subtraction; `x > y` gives 1 or 0. */
static int compare(const void *a, const void *b) {
    double x = *(const double *)a, y = *(const double *)b;
    return x < y ? -1 : x > y;
}

/* The values are sorted in place, so the array is reordered. For an even count the two middle
   values are averaged: with 4 values the result is (values[1] + values[2]) / 2. */
static double median(double *values, int count) {
    qsort(values, (size_t)count, sizeof *values, compare);
    return count % 2 ? values[count / 2] : (values[count / 2 - 1] + values[count / 2]) / 2;
}

int main(int argc, char **argv) {
    FILE *file;
    long size;
    unsigned char *templates;
    int count, repetitions, r, k, matches = 0;
    double *match_ns, *search_us, *match_cpu_ns, *search_cpu_us;
    KvGallery *gallery;
    unsigned int ids[CANDIDATES];
    int scores[CANDIDATES];
    if (argc != 3) {
        fprintf(stderr, "usage: %s TEMPLATES.bin REPETITIONS\n", argv[0]);
        return 2;
    }
    repetitions = atoi(argv[2]);
    file = fopen(argv[1], "rb");
    if (!file || fseek(file, 0, SEEK_END) != 0 || (size = ftell(file)) < KV_TEMPLATE_BYTES || repetitions < 1) {
        fprintf(stderr, "call_cost: cannot read %s\n", argv[1]);
        return 1;
    }
    rewind(file);
    /* Bytes past the last whole template are never read: a 600-byte file gives 2 templates and
       leaves 88 bytes. */
    count = (int)(size / KV_TEMPLATE_BYTES);
    templates = malloc((size_t)count * KV_TEMPLATE_BYTES);
    match_ns = malloc((size_t)repetitions * sizeof *match_ns);
    search_us = malloc((size_t)repetitions * sizeof *search_us);
    match_cpu_ns = malloc((size_t)repetitions * sizeof *match_cpu_ns);
    search_cpu_us = malloc((size_t)repetitions * sizeof *search_cpu_us);
    if (!templates || !match_ns || !search_us || !match_cpu_ns || !search_cpu_us ||
        fread(templates, KV_TEMPLATE_BYTES, (size_t)count, file) != (size_t)count)
        return 1;
    fclose(file);

    gallery = kvGalleryCreate(1);
    /* With fewer than 5000 templates, `k % count` enrols the same templates again under new ids,
       so the gallery always holds 5000 entries. */
    for (k = 0; k < GALLERY_SIZE; ++k) kvGalleryAdd(gallery, (unsigned int)k, templates + (size_t)(k % count) * KV_TEMPLATE_BYTES);

    for (r = 0; r < repetitions; ++r) {
        double start = now_ns(CLOCK_MONOTONIC), cpu = now_ns(CLOCK_THREAD_CPUTIME_ID);
        /* Template k is matched against template (7k + 1) % count: with 10 templates, k = 3 pairs
           templates 3 and 2. */
        for (k = 0; k < PAIRS; ++k)
            matches += kvFingerMatch256(templates + (size_t)(k % count) * KV_TEMPLATE_BYTES,
                                        templates + (size_t)((k * 7 + 1) % count) * KV_TEMPLATE_BYTES, 0) == 0;
        match_ns[r] = (now_ns(CLOCK_MONOTONIC) - start) / PAIRS;
        match_cpu_ns[r] = (now_ns(CLOCK_THREAD_CPUTIME_ID) - cpu) / PAIRS;
        start = now_ns(CLOCK_MONOTONIC);
        cpu = now_ns(CLOCK_THREAD_CPUTIME_ID);
        for (k = 0; k < SEARCHES; ++k)
            matches += kvGalleryIdentify(gallery, templates + (size_t)((k * 13) % count) * KV_TEMPLATE_BYTES, 3,
                                         CANDIDATES, ids, scores);
        /* The elapsed nanoseconds are divided by the 50 searches and by 1000, giving microseconds
           per search. */
        search_us[r] = (now_ns(CLOCK_MONOTONIC) - start) / SEARCHES / 1000;
        search_cpu_us[r] = (now_ns(CLOCK_THREAD_CPUTIME_ID) - cpu) / SEARCHES / 1000;
    }
    kvGalleryDestroy(gallery);
    /* `matches` counts the accepted pairs plus the candidates each search returned, over all
       repetitions. */
    printf("C   match %8.0f ns (cpu %8.0f)   search of %d %9.1f us (cpu %9.1f)   [%d]\n", median(match_ns, repetitions),
           median(match_cpu_ns, repetitions), GALLERY_SIZE, median(search_us, repetitions),
           median(search_cpu_us, repetitions), matches);
    free(templates);
    free(match_ns);
    free(search_us);
    free(match_cpu_ns);
    free(search_cpu_us);
    return 0;
}
