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

// Stops both modes and forgets that CLI mode was ever chosen, so that one process can start
// the logger afresh in either mode.
void reset_logger_state(void);

#ifdef __cplusplus
}
#endif

#endif // LOGS_CLI_P_H
