/*
 * Puts a pipe in place of descriptor 1 and filters what arrives on a second thread. read_lines
 * cuts the bytes into lines, and take_line counts a length line or sends any other to the saved
 * descriptor. The counters are atomic because library_output_lengths may read them while the
 * thread runs. library_output_stop ends the thread and frees the watch, so the pointer must not be
 * used afterwards.
 */
#include "library_output.h"

#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const char length_line[] = "USB_CAMERA_DATA_LEN_ERROR\tRECEIVE_LENGTH:";

struct library_output {
    int saved_stdout; /* the real standard output */
    int pipe_read;
    pthread_t reader;
    atomic_long length_errors;
    atomic_long last_length;
};

static void pass_on(int fd, const char* text, size_t length) {
    /* write may take fewer bytes than asked, hence the loop; on an error the rest is dropped. */
    while (length > 0) {
        const ssize_t n = write(fd, text, length);
        if (n <= 0) return;
        text += n;
        length -= (size_t)n;
    }
}

static void take_line(struct library_output* w, const char* line, size_t length) {
    const size_t prefix = sizeof length_line - 1;
    if (length > prefix && strncmp(line, length_line, prefix) == 0) {
        /* Stored before the count goes up, so whoever sees the first error counted also finds its
           length. */
        atomic_store(&w->last_length, strtol(line + prefix, NULL, 10));
        atomic_fetch_add(&w->length_errors, 1);
        return;
    }
    pass_on(w->saved_stdout, line, length);
}

static void* read_lines(void* arg) {
    struct library_output* w = arg;
    char line[512];
    size_t used = 0;
    for (;;) {
        const ssize_t n = read(w->pipe_read, line + used, sizeof line - used);
        if (n <= 0) break;
        used += (size_t)n;
        size_t start = 0;
        for (size_t i = 0; i < used; ++i) {
            if (line[i] != '\n') continue;
            take_line(w, line + start, i + 1 - start);
            start = i + 1;
        }
        /* The unfinished line moves to the front and the next read appends to it: after "ab\ncd",
           "cd" stays and used is 2. */
        memmove(line, line + start, used - start);
        used -= start;
        if (used == sizeof line) { /* a line longer than the buffer: as it is */
            pass_on(w->saved_stdout, line, used);
            used = 0;
        }
    }
    if (used > 0) take_line(w, line, used);
    return NULL;
}

struct library_output* library_output_watch(void) {
    struct library_output* w = calloc(1, sizeof *w);
    if (w == NULL) return NULL;
    int fds[2];
    if (pipe(fds) != 0) {
        free(w);
        return NULL;
    }
    /* Text buffered so far is flushed while descriptor 1 is still the real output. */
    fflush(stdout);
    setvbuf(stdout, NULL, _IOLBF, 0);
    w->saved_stdout = dup(STDOUT_FILENO);
    w->pipe_read = fds[0];
    if (w->saved_stdout < 0 || dup2(fds[1], STDOUT_FILENO) < 0) {
        if (w->saved_stdout >= 0) close(w->saved_stdout);
        close(fds[0]);
        close(fds[1]);
        free(w);
        return NULL;
    }
    /* Descriptor 1 must be the only write end left here; with this one open, the reader would not
       see the pipe's end and the join on stopping would hang. */
    close(fds[1]);
    if (pthread_create(&w->reader, NULL, read_lines, w) != 0) {
        dup2(w->saved_stdout, STDOUT_FILENO);
        close(w->saved_stdout);
        close(w->pipe_read);
        free(w);
        return NULL;
    }
    return w;
}

void library_output_lengths(const struct library_output* w, struct length_report* seen) {
    seen->errors = w != NULL ? atomic_load(&w->length_errors) : 0;
    seen->last_length = w != NULL ? atomic_load(&w->last_length) : 0;
}

void library_output_stop(struct library_output* w, struct length_report* seen) {
    if (seen != NULL) memset(seen, 0, sizeof *seen);
    if (w == NULL) return;
    /* The pipe's last writer goes with the old descriptor 1: the reader then
     * sees its end. */
    fflush(stdout);
    dup2(w->saved_stdout, STDOUT_FILENO);
    close(w->saved_stdout);
    /* Joined before the counters are read and the pipe is closed, so lines still in the pipe are
       counted too. */
    pthread_join(w->reader, NULL);
    close(w->pipe_read);
    if (seen != NULL) library_output_lengths(w, seen);
    free(w);
}
