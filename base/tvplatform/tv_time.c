/* Clocks, calendar conversion and formatting, time-value arithmetic and
 * stopwatches. The monotonic clock is CLOCK_MONOTONIC counted from the first
 * tv_clock_init; the wall clock is CLOCK_REALTIME cut to whole milliseconds. */
#include "tv_time.h"

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tv_log.h"

/* Reads the system clocks into second and microsecond pairs, converts and formats calendar times,
   and builds stopwatches on top. Monotonic readings share one origin, fixed by whichever call
   needs the clock first, so they can be compared with each other but not with wall-clock readings.
   Arithmetic keeps the microsecond part within 0..999999 and turns overflowing sums into
   infinities. A stopwatch takes its time from a callback, by default the same monotonic clock, and
   a mutex-guarded set hands stopwatches out as a stack. */
enum { USEC_PER_SEC = 1000000 };

static pthread_once_t clock_once = PTHREAD_ONCE_INIT;
static int64_t clock_start_ticks; /* monotonic nanoseconds at initialisation */
/* Written once and kept: after a failed first reading, later tv_clock_init calls return the same
   error, because pthread_once does not run the function again. */
static tv_err_t clock_init_err;

static tv_err_t read_monotonic_ns(int64_t* ns) {
    struct timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return tv_err_last();
    *ns = (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
    return TV_OK;
}

/* Once, so threads that read the clock before start-up did cannot race
 * each other into two different origins. */
static void clock_init_once(void) {
    clock_init_err = read_monotonic_ns(&clock_start_ticks);
    if (clock_init_err) tv_log_msg("Error from QueryPerformanceFrequency, error=%d", clock_init_err);
}

tv_err_t tv_clock_init(void) {
    pthread_once(&clock_once, clock_init_once);
    return clock_init_err;
}

tv_err_t tv_clock_get_usec(tv_timeval* out) {
    if (!out) return TV_EINVAL;
    /* Initialises on demand, so no start-up call is required. If this is the first use, the origin
       is set here and the reading is close to zero. */
    tv_err_t err = tv_clock_init();
    if (err) return err;
    int64_t now = 0;
    err = read_monotonic_ns(&now);
    if (err) return err;
    /* A distance of 2500000999 ns gives 2500000 microseconds, which the next lines split into 2
       seconds and 500000. */
    int64_t usec = (now - clock_start_ticks) / 1000;
    out->tv_sec = usec / USEC_PER_SEC;
    out->tv_usec = (int32_t)(usec % USEC_PER_SEC);
    return TV_OK;
}

tv_err_t tv_time_now(tv_timeval* out) {
    if (!out) return TV_EINVAL;
    struct timespec ts;
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return tv_err_last();
    out->tv_sec = (int64_t)ts.tv_sec;
    /* Dividing before multiplying drops the part below a millisecond: 123456789 ns gives 123, then
       123000 microseconds. */
    out->tv_usec = (int32_t)(ts.tv_nsec / 1000000) * 1000;
    return TV_OK;
}

static tv_err_t usec_since(const char* name, const tv_timeval* start, int64_t* out) {
    if (!start || !out) return TV_EINVAL;
    tv_timeval now;
    tv_err_t err = tv_clock_get_usec(&now);
    if (err) return err;
    /* This order test relies on tv_usec being within 0..999999 in both values. The start time has
       to come from tv_clock_get_usec; a tv_time_now value counts from another origin. */
    if (now.tv_sec < start->tv_sec || (now.tv_sec == start->tv_sec && now.tv_usec < start->tv_usec)) {
        tv_log_err("%s (start ticks %lld): big old %lld.%lld > %lld.%lld", name, (long long)clock_start_ticks,
                   (long long)start->tv_sec, (long long)start->tv_usec, (long long)now.tv_sec, (long long)now.tv_usec);
        return TV_EINVAL;
    }
    *out = tv_time_diff_usec(&now, start);
    return TV_OK;
}

tv_err_t get_usec_since(const tv_timeval* start, int64_t* out) { return usec_since("get_usec_since", start, out); }

/* With 64-bit arithmetic the short-interval form needs no separate path. */
tv_err_t get_usec_since_small(const tv_timeval* start, int64_t* out) {
    return usec_since("get_usec_since_small", start, out);
}

int64_t tv_time_diff_usec(const tv_timeval* a, const tv_timeval* b) {
    /* The result is negative when a is earlier than b. For a = 2.100000 and b = 1.900000 it is
       1000000 + 100000 - 900000 = 200000. */
    return (a->tv_sec - b->tv_sec) * USEC_PER_SEC + a->tv_usec - b->tv_usec;
}

tv_err_t tv_filetime_to_unix(int64_t* out, uint64_t filetime) {
    if (!out) return TV_EINVAL;
    *out = ((int64_t)(filetime / 10) - INT64_C(11644473600000000)) / USEC_PER_SEC;
    return TV_OK;
}

tv_err_t tv_time_gmtime(const int64_t* seconds, struct tm* out) {
    if (!seconds || !out) return TV_EINVAL;
    time_t t = (time_t)*seconds;
    errno = 0;
    if (!gmtime_r(&t, out)) return tv_err_last();
    return TV_OK;
}

tv_err_t tv_time_localtime(const int64_t* seconds, struct tm* out) {
    if (!seconds || !out) return TV_EINVAL;
    time_t t = (time_t)*seconds;
    errno = 0;
    if (!localtime_r(&t, out)) return tv_err_last();
    return TV_OK;
}

tv_err_t tv_time_from_tm_utc(const struct tm* tm, int64_t* out) {
    if (!tm || !out) return TV_EINVAL;
    /* timegm normalises the structure it is given, so it works on a copy and the caller's stays
       unchanged. */
    struct tm copy = *tm;
    errno = 0;
    time_t t = timegm(&copy);
    /* -1 is also the valid result for 1969-12-31 23:59:59 UTC, so errno, cleared above, decides
       whether it means failure. */
    if (t == (time_t)-1 && errno) return TV_EINVAL;
    *out = (int64_t)t;
    return TV_OK;
}

/* The offset of local time from UTC now, as "+hhmm" ("-hhmm" for zero or
 * west of UTC). */
static void local_offset_text(char out[8]) {
    time_t now = time(NULL);
    struct tm local;
    long long offset = 0;
    /* Reading the local calendar fields as if they were UTC gives a value that is off by exactly
       the zone offset. At five and a half hours east the difference is 19800, printed as "+0530";
       at -12600 it is "-0330". If localtime_r fails, the offset stays 0. */
    if (localtime_r(&now, &local)) offset = (long long)timegm(&local) - (long long)now;
    long long mag = offset < 0 ? -offset : offset;
    snprintf(out, 8, "%c%02d%02d", offset > 0 ? '+' : '-', (int)(mag / 3600 % 100), (int)(mag % 3600 / 60));
}

tv_err_t tv_time_format(char* buf, size_t size, const char* format, const struct tm* tm) {
    if (!buf || !size || !format || !tm) return TV_EINVAL;
    size_t flen = strlen(format);
    /* "%L" grows to 3 bytes and "%z" to 5: at most 2.5 times the format. */
    char* expanded = malloc(flen * 3 + 1);
    if (!expanded) return TV_ENOMEM;
    char zone[8] = "";
    size_t o = 0;
    for (size_t i = 0; i < flen; i++) {
        /* A lone "%" at the very end has no letter after it and is copied as it is. */
        if (format[i] != '%' || i + 1 == flen) {
            expanded[o++] = format[i];
            continue;
        }
        char c = format[++i];
        if (c == 'L') {
            o += (size_t)sprintf(expanded + o, "%03u", 0u);
        } else if (c == 'z') {
            /* Looked up at the first "%z" and reused, so repeated ones within a call agree. */
            if (!zone[0]) local_offset_text(zone);
            memcpy(expanded + o, zone, strlen(zone));
            o += strlen(zone);
        } else {
            /* Other pairs go to strftime untouched. Taking both characters at once matters for
               "%%L": the "%%" is consumed as a pair, so the "L" stays plain text. */
            expanded[o++] = '%';
            expanded[o++] = c;
        }
    }
    expanded[o] = '\0';
    /* strftime returns 0 both for a result that does not fit and for one that is empty, so the two
       share one error. The buffer content is unspecified when it does not fit, hence the reset
       below. */
    size_t n = o ? strftime(buf, size, expanded, tm) : 0;
    free(expanded);
    if (n == 0) {
        buf[0] = '\0';
        return TV_ERANGE;
    }
    return TV_OK;
}

tv_err_t tv_time_format_utc(char* buf, size_t size, const char* format, const int64_t* seconds) {
    if (!buf || !size || !seconds) return TV_EINVAL;
    struct tm tm;
    tv_err_t err = tv_time_gmtime(seconds, &tm);
    /* A null format is not tested above; tv_time_format rejects it. */
    return err ? err : tv_time_format(buf, size, format, &tm);
}

tv_err_t tv_time_format_local(char* buf, size_t size, const char* format, const int64_t* seconds) {
    if (!buf || !size || !seconds) return TV_EINVAL;
    struct tm tm;
    tv_err_t err = tv_time_localtime(seconds, &tm);
    return err ? err : tv_time_format(buf, size, format, &tm);
}

/* Both fields must match, so the largest second with a smaller tv_usec is still a finite value.
   The minus-infinite test below looks at the seconds alone. */
int tv_time_is_infinite(const tv_timeval* t) { return t && t->tv_sec == TV_TIME_INFINITE_SEC && t->tv_usec == 999999; }

static int is_minus_infinite(const tv_timeval* t) { return t->tv_sec == TV_TIME_MINUS_INFINITE_SEC; }

void tv_time_add(tv_timeval* t, const tv_timeval* delta) {
    if (!t || !delta) return;
    /* Tested before delta, so an infinite t keeps its value even when delta is the opposite
       infinity. */
    if (tv_time_is_infinite(t) || is_minus_infinite(t)) {
        if (tv_log_get_level() > 1) tv_log_dbg("Ignoring request to increment infinite time value");
        return;
    }
    if (tv_time_is_infinite(delta) || is_minus_infinite(delta)) {
        if (tv_log_get_level() > 1)
            tv_log_dbg(tv_time_is_infinite(delta)
                           ? "Incrementing time by infinity.  Setting result to infinity."
                           : "Decrementing time by infinity.  Setting result to minus infinity.");
        *t = *delta;
        return;
    }
    int64_t sec;
    int32_t usec = t->tv_usec + delta->tv_usec;
    int over = __builtin_add_overflow(t->tv_sec, delta->tv_sec, &sec);
    /* Carry: 1.900000 plus 0.200000 gives 1100000, stored as 2.100000. A negative delta of half a
       second is {-1, 500000}, so 3.200000 becomes 2.700000. The borrow branch serves a delta whose
       tv_usec is itself negative. */
    if (usec >= USEC_PER_SEC) {
        usec -= USEC_PER_SEC;
        over |= __builtin_add_overflow(sec, 1, &sec);
    } else if (usec < 0) {
        usec += USEC_PER_SEC;
        over |= __builtin_sub_overflow(sec, 1, &sec);
    }
    if (over) {
        /* Beyond the range of a time value: the nearest infinity. */
        t->tv_sec = delta->tv_sec < 0 ? TV_TIME_MINUS_INFINITE_SEC : TV_TIME_INFINITE_SEC;
        /* 999999 is needed for tv_time_is_infinite to recognise the result. */
        t->tv_usec = delta->tv_sec < 0 ? 0 : 999999;
        return;
    }
    t->tv_sec = sec;
    t->tv_usec = usec;
}

int tv_time_sub(tv_timeval* out, const tv_timeval* a, const tv_timeval* b) {
    if (!out || !a || !b) return 0;
    int negative = a->tv_sec < b->tv_sec || (a->tv_sec == b->tv_sec && a->tv_usec < b->tv_usec);
    int64_t sec = a->tv_sec - b->tv_sec;
    int32_t usec = a->tv_usec - b->tv_usec;
    /* Borrows so that tv_usec stays non-negative: 1.200000 - 2.500000 first gives -1 and -300000,
       then -2 and 700000, which is -1.3 seconds. The result is built in locals, so out may be the
       same object as a or b. */
    if (usec < 0) {
        usec += USEC_PER_SEC;
        sec--;
    }
    out->tv_sec = sec;
    out->tv_usec = usec;
    return negative;
}

static tv_err_t monotonic_source(void* user, int64_t* out) {
    (void)user;
    tv_timeval now;
    tv_err_t err = tv_clock_get_usec(&now);
    if (!err) *out = now.tv_sec * USEC_PER_SEC + now.tv_usec;
    return err;
}

tv_err_t tv_stopwatch_init(tv_stopwatch* sw, void* user, tv_stopwatch_time_fn time_fn) {
    if (!sw) return TV_EINVAL;
    memset(sw, 0, sizeof *sw);
    sw->state = TV_STOPWATCH_NEW;
    /* The default source ignores user. A supplied one must report microseconds, the unit in which
       total is kept. */
    sw->time_fn = time_fn ? time_fn : monotonic_source;
    sw->user = user;
    return TV_OK;
}

tv_err_t tv_stopwatch_start(tv_stopwatch* sw) {
    if (!sw || (sw->state != TV_STOPWATCH_NEW && sw->state != TV_STOPWATCH_STOPPED)) return TV_EINVAL;
    int64_t now;
    /* The clock is read before any field changes, so a failing source leaves the stopwatch in its
       old state and the start can be repeated. */
    tv_err_t err = sw->time_fn(sw->user, &now);
    if (err) return err;
    sw->last_start = now;
    if (sw->starts == 0) sw->first_start = now;
    sw->starts++;
    sw->state = TV_STOPWATCH_RUNNING;
    return TV_OK;
}

tv_err_t tv_stopwatch_stop(tv_stopwatch* sw) {
    if (!sw || sw->state != TV_STOPWATCH_RUNNING) return TV_EINVAL;
    int64_t now;
    tv_err_t err = sw->time_fn(sw->user, &now);
    if (err) return err;
    sw->last_stop = now;
    /* Intervals add up across restarts: running from 100 to 250 and from 400 to 450 gives a total
       of 200. The pause between them is not counted. */
    sw->total += now - sw->last_start;
    sw->state = TV_STOPWATCH_STOPPED;
    return TV_OK;
}

tv_err_t tv_conc_stopwatch_create_ex(tv_conc_stopwatch** out, unsigned capacity, void* user,
                                     tv_stopwatch_time_fn time_fn) {
    if (!out || capacity == 0) return TV_EINVAL;
    *out = NULL;
    tv_conc_stopwatch* set = calloc(1, sizeof *set);
    if (!set) return TV_ENOMEM;
    set->watches = calloc(capacity, sizeof *set->watches);
    if (!set->watches) {
        free(set);
        return TV_ENOMEM;
    }
    for (unsigned i = 0; i < capacity; i++)
        TV_IGNORE_RESULT(tv_stopwatch_init(&set->watches[i], user, time_fn),
                         "fails only for a null argument, never passed here");
    /* The set is handed out after this last step that can fail; until then each failure frees what
       was built and leaves *out NULL. */
    tv_err_t err = tv_mutex_init(&set->mutex);
    if (err) {
        free(set->watches);
        free(set);
        return err;
    }
    set->capacity = capacity;
    *out = set;
    return TV_OK;
}

tv_err_t tv_conc_stopwatch_create(tv_conc_stopwatch** out, unsigned capacity) {
    return tv_conc_stopwatch_create_ex(out, capacity, NULL, NULL);
}

tv_err_t tv_conc_stopwatch_start(tv_conc_stopwatch* set) {
    if (!set) return TV_EINVAL;
    tv_err_t err = tv_mutex_acquire(&set->mutex);
    if (err) return err;
    /* Slots below used are running and the others are new or stopped, so the slot at used can be
       started. A reused slot keeps its earlier total and adds to it. */
    if (set->used < set->capacity) {
        err = tv_stopwatch_start(&set->watches[set->used]);
        if (!err) set->used++;
    } else {
        tv_log_err("tv_conc_stopwatch_start(): Timers exceeded. Cannot start.");
        err = TV_EINVAL;
    }
    TV_IGNORE_RESULT(tv_mutex_release(&set->mutex), "releasing a mutex this thread holds cannot fail");
    return err;
}

tv_err_t tv_conc_stopwatch_stop(tv_conc_stopwatch* set) {
    if (!set) return TV_EINVAL;
    tv_err_t err = tv_mutex_acquire(&set->mutex);
    if (err) return err;
    if (set->used == 0) {
        err = TV_EINVAL;
    } else {
        /* Counted out only once stopped, so a failed stop leaves the stack
         * as it was instead of a running stopwatch in a free slot. */
        err = tv_stopwatch_stop(&set->watches[set->used - 1]);
        if (!err) set->used--;
    }
    TV_IGNORE_RESULT(tv_mutex_release(&set->mutex), "releasing a mutex this thread holds cannot fail");
    return err;
}

/* The caller must make sure that no other thread still uses the set. A null or already cleared
   pointer is ignored, so a second call through the same variable does nothing. */
void tv_conc_stopwatch_destroy(tv_conc_stopwatch** set) {
    if (!set || !*set) return;
    TV_IGNORE_RESULT(tv_mutex_destroy(&(*set)->mutex), "tear-down: nothing is left to do if it fails");
    free((*set)->watches);
    free(*set);
    *set = NULL;
}
