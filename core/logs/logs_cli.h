#ifndef LOGS_CLI_H
#define LOGS_CLI_H

#include <stdio.h>

// The process-wide logger. Plain functions with C linkage so that every module, C or C++,
// writes through the same state.

#ifdef __cplusplus
extern "C" {
#endif

enum {
    LOG_LEVEL_CRITICAL = 1,
    LOG_LEVEL_ERROR = 2,
    LOG_LEVEL_WARNING = 4,
    LOG_LEVEL_INFO8 = 8,
    LOG_LEVEL_INFO = 16,
    LOG_LEVEL_DEBUG = 1024,
    LOG_LEVEL_INFO2048 = 2048,
};

#define LOG_DEFAULT_MASK 23

typedef struct log_params
{
    const char *path;
    int mask;
    int max_size;
    int close_delay_us;
    int backups;
    int leading_newline;
    int tz_once;
    int cli_mode;
    int echo_stdout;
} log_params;

log_params *get_default_log_params(log_params *params);
// 0 once the given settings are in effect, else a negative errno value: -EALREADY when the CLI
// logger was started before (lines logged before any start do not count as one).
int init_logger(const log_params *params);
void deinit_logger(void);
void set_log_level(int mask);
int is_log_cli_mode(void);
int check_log_level(int level);
int log_prefix(char *buffer, size_t size, int level);
FILE *get_log_output(void);
int check_log_rotate(long bytes);
int log_calc_args(int level, ...);
int is_log_echo_stdout(void);
const char *log_level(int level);
int cli_log(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
// One record of several lines, in either mode: `lines[i]` of `lengths[i]` bytes each, the first
// after the prefix and each further one on a line that begins with a tab. Whatever a line holds
// is written on it, its controls escaped as in any record, so only the list makes lines.
int log_record_lines(int level, const char *const *lines, const size_t *lengths, size_t count);
int init_logger_cli(const log_params *params);
void set_log_level_cli(int mask);
void deinit_logger_cli(void);

#ifdef __cplusplus
}
#endif

// One log statement: CLI mode formats and writes under the logger's lock; plain mode filters,
// writes prefix and message with one fprintf and counts the bytes for rotation; a filtered
// plain-mode statement still evaluates its arguments.
#define LOG_MSG(level, fmt, ...)                                                                   \
    do {                                                                                           \
        if (is_log_cli_mode()) {                                                                   \
            cli_log((level), fmt, ##__VA_ARGS__);                                                  \
        } else if (check_log_level(level)) {                                                       \
            char log_prefix_buffer_[100];                                                          \
            log_prefix(log_prefix_buffer_, sizeof(log_prefix_buffer_), (level));                   \
            int log_written_ =                                                                     \
                fprintf(get_log_output(), "%s" fmt, log_prefix_buffer_, ##__VA_ARGS__);            \
            check_log_rotate(log_written_ > 0 ? log_written_ : 0);                                 \
        } else {                                                                                   \
            log_calc_args((level), ##__VA_ARGS__);                                                 \
        }                                                                                          \
    } while (0)

#define LOG_CRITICAL(fmt, ...) LOG_MSG(LOG_LEVEL_CRITICAL, fmt, ##__VA_ARGS__)
#define LOG_ERROR(fmt, ...) LOG_MSG(LOG_LEVEL_ERROR, fmt, ##__VA_ARGS__)
#define LOG_WARNING(fmt, ...) LOG_MSG(LOG_LEVEL_WARNING, fmt, ##__VA_ARGS__)
#define LOG_INFO(fmt, ...) LOG_MSG(LOG_LEVEL_INFO, fmt, ##__VA_ARGS__)
#define LOG_DEBUG(fmt, ...) LOG_MSG(LOG_LEVEL_DEBUG, fmt, ##__VA_ARGS__)

// A fixed text, never taken as a format.
#define LOG_TEXT(level, text) LOG_MSG((level), "%s\n", (text))

#endif // LOGS_CLI_H
