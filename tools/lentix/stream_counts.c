/*
 * Accumulates the statistics of successive streams into one running total and prints it as a
 * single line. Each stream's figures must be added once, since they are summed and not replaced.
 * Error codes share a fixed table filled in the order they are first met; what does not fit goes
 * into one common count.
 */
#include "stream_counts.h"

#include "error_names.h"

static void add_error(struct stream_counts* sum, Uint32 code, unsigned long long n) {
    for (unsigned k = 0; k < sum->kinds; ++k) {
        if (sum->errors[k].code == code) {
            sum->errors[k].count += n;
            return;
        }
    }
    /* A full table still counts the codes it holds; only new codes end up here. */
    if (sum->kinds == STREAM_COUNT_CODES) {
        sum->other_errors += n;
        return;
    }
    sum->errors[sum->kinds].code = code;
    sum->errors[sum->kinds].count = n;
    ++sum->kinds;
}

void stream_counts_add(struct stream_counts* sum, const LentixStreamStats* stats) {
    sum->frames += stats->u64Frames;
    sum->bytes += stats->u64Bytes;
    sum->lost += stats->u64Lost;
    sum->overwritten += stats->u64Overwritten;
    sum->wrong_lengths += stats->u64WrongLengths;
    /* Clamped to the array's size so that the loop never reads past astErrors. */
    const Uint32 kinds = stats->u32ErrorKinds < LENTIX_STREAM_ERROR_KINDS
                             ? stats->u32ErrorKinds
                             : LENTIX_STREAM_ERROR_KINDS;
    for (Uint32 k = 0; k < kinds; ++k)
        add_error(sum, stats->astErrors[k].u32Code, stats->astErrors[k].u64Count);
    const int halted =
        stats->u32State == LENTIX_STREAM_UNPLUGGED || stats->u32State == LENTIX_STREAM_FAILED;
    if (halted && stats->u32HaltCode != 0) add_error(sum, stats->u32HaltCode, 1);
}

/* Gives 0 also for a code that came after the table was full, as its steps are in other_errors. */
unsigned long long stream_counts_errors(const struct stream_counts* counts, Uint32 code) {
    for (unsigned k = 0; k < counts->kinds; ++k) {
        if (counts->errors[k].code == code) return counts->errors[k].count;
    }
    return 0;
}

void stream_counts_print(FILE* out, const struct stream_counts* counts, double elapsed,
                         const char* lead, const char* end) {
    /* Megabytes are decimal: 300 frames of 307200 bytes in 10 s print as 30.0 fps and 9.2 MB/s. An
       elapsed time of 0 prints zero rates instead of dividing. */
    const double mb = (double)counts->bytes / 1e6;
    fprintf(out, "%sframes %llu  fps %.1f  MB/s %.1f", lead, counts->frames,
            elapsed > 0 ? (double)counts->frames / elapsed : 0.0, elapsed > 0 ? mb / elapsed : 0.0);
    if (counts->lost > 0) fprintf(out, "  lost %llu", counts->lost);
    if (counts->overwritten > 0) fprintf(out, "  overwritten %llu", counts->overwritten);
    fprintf(out, "  errors:");
    for (unsigned k = 0; k < counts->kinds; ++k) {
        const char* name = lentix_error_name(counts->errors[k].code);
        if (name != NULL) {
            fprintf(out, " %s=%llu", name, counts->errors[k].count);
        } else {
            fprintf(out, " 0x%04X=%llu", (unsigned)counts->errors[k].code, counts->errors[k].count);
        }
    }
    if (counts->other_errors > 0) fprintf(out, " other=%llu", counts->other_errors);
    fprintf(out, "%s%s", counts->kinds == 0 && counts->other_errors == 0 ? " none" : "", end);
    /* Shows the line at once even when `end` has no newline. */
    fflush(out);
}
