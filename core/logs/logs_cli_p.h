#ifndef LOGS_CLI_P_H
#define LOGS_CLI_P_H

#include <stddef.h>
#include <sys/time.h>

// Internals of the logger that its tests reach for; not part of the logging API.

#ifdef __cplusplus
extern "C" {
#endif

// Writes the CLI-mode line prefix for the moment `tv` in the current time zone. Returns what
// snprintf returns.
int format_cli_prefix(char *buffer, size_t size, const struct timeval *tv, int pid, int level);

// Name of backup number `n` of the log file `basename`: the path itself when the low 8 bits of
// `n` are 0, else the path, "." and those bits in decimal.
int get_backup_filename(char *buffer, size_t size, const char *basename, int n);

// Writes `text[0, length)` into `out` as one line of the log: controls, the line and paragraph
// separators and bytes that are not well-formed UTF-8 as their numbers ("\u000a", "\xff"),
// everything else as it is. Only whole units that fit in `capacity` bytes; returns the bytes
// written and sets `consumed` to how much of `text` they stand for. Six bytes of room per byte of
// text always suffice.
size_t escape_log_text(const char *text, size_t length, char *out, size_t capacity,
                       size_t *consumed);

// Writes the message of a record of `count` lines into `out` as log_record_lines() writes it:
// without the prefix and the final line feed, cut and noted as any record. Returns the bytes
// written, 0 when `capacity` is less than a record of those lengths may need (six bytes a byte of
// text, two a fold and 64 for the note suffice).
size_t format_log_record(const char *const *lines, const size_t *lengths, size_t count, char *out,
                         size_t capacity);

// Stops both modes and forgets that CLI mode was ever chosen, so that one process can start
// the logger afresh in either mode.
void reset_logger_state(void);

#ifdef __cplusplus
}
#endif

#endif // LOGS_CLI_P_H
