#include "logs_cli.h"
#include "logs_cli_p.h"

#include <assert.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr int DefaultMaxSize = 10485760;
constexpr int DefaultCloseDelayUs = 10000;
constexpr int DefaultBackups = 3;

constexpr size_t CliPathSize = 4096;
// A backup name appends "." and up to three digits to the path and must fit the same buffer.
constexpr size_t CliMaxPathLength = CliPathSize - 7;
// Backup numbers are taken modulo 256, so a higher count would make the last "backup" the log
// file itself and delete it during rotation.
constexpr int CliMaxBackups = 255;

// Most lines fit here, which spares an allocation per line.
constexpr size_t CliStackLineSize = 2048;

// One record's message is cut after this many bytes written: texts from outside (a broker's names
// and replies) may run to megabytes, and a single record must not carry a file far past its
// rotation size.
constexpr size_t CliMaxMessageBytes = 65536;
// Room for the note that ends a cut message.
constexpr size_t CliCutNoteSize = 64;

// A record's lines are the client's own: a message is one line, and only a record given as a list
// of lines (log_record_lines) has more. Whatever a line holds stays on it: a broker's message, a
// name in a file a peer wrote or a framework's text may carry line breaks, and a line of its own
// that such text starts would read as a record of the client's. Every control character (C0, DEL
// and C1), the line and paragraph separators that some viewers break lines at, and every byte
// that is not part of a well-formed UTF-8 character is written as its number: "\u000a", "\xff".
// A backslash is left as it is, so that text already escaped for the log (escapedForLog) is not
// escaped a second time.
//
// Each line of a record after its first begins with a tab, as a mail header folds its long
// lines: a record begins with "[", and a tab of the text is escaped, so a line that begins with a
// tab is a record's own continuation and nothing else.
constexpr char FoldMark = '\t';

// Longest escape of one input unit: "\u2028" and "\u0085" for three and two bytes, "\u001b" for
// one.
constexpr size_t EscapeGrowth = 6;

// The number of bytes of the well-formed UTF-8 character at `text[0, length)`, 0 when none
// starts there. Overlong forms, surrogates and values past U+10FFFF are not well-formed.
size_t utf8CharacterLength(const unsigned char *text, size_t length, unsigned *value)
{
    const unsigned char first = text[0];
    size_t size = 0;
    unsigned lowest = 0;
    if (first >= 0xC2 && first <= 0xDF) {
        size = 2;
        lowest = 0x80;
    } else if (first >= 0xE0 && first <= 0xEF) {
        size = 3;
        lowest = 0x800;
    } else if (first >= 0xF0 && first <= 0xF4) {
        size = 4;
        lowest = 0x10000;
    } else {
        return 0;
    }
    if (length < size)
        return 0;
    unsigned code = first & (0xFF >> (size + 1));
    for (size_t i = 1; i < size; ++i) {
        if ((text[i] & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (text[i] & 0x3F);
    }
    if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    *value = code;
    return size;
}

// Escapes `text[0, length)` into `out`, whole units only, as long as they fit in `capacity`
// bytes. Returns the bytes written; `consumed` is how much of `text` they stand for.
size_t escapeForOneLine(const char *text, size_t length, char *out, size_t capacity,
                        size_t *consumed)
{
    static const char hex[] = "0123456789abcdef";
    const unsigned char *in = reinterpret_cast<const unsigned char *>(text);
    size_t read = 0;
    size_t written = 0;
    while (read < length) {
        char unit[EscapeGrowth];
        size_t unitLength = 0;
        size_t taken = 1;
        const unsigned char byte = in[read];
        unsigned code = byte;
        if (byte >= 0x80) {
            taken = utf8CharacterLength(in + read, length - read, &code);
            if (taken == 0) {
                taken = 1;
                unit[0] = '\\';
                unit[1] = 'x';
                unit[2] = hex[byte >> 4];
                unit[3] = hex[byte & 0x0F];
                unitLength = 4;
            }
        }
        if (unitLength == 0) {
            if (code < 0x20 || code == 0x7F || (code >= 0x80 && code <= 0x9F) || code == 0x2028
                || code == 0x2029) {
                unit[0] = '\\';
                unit[1] = 'u';
                unit[2] = hex[(code >> 12) & 0x0F];
                unit[3] = hex[(code >> 8) & 0x0F];
                unit[4] = hex[(code >> 4) & 0x0F];
                unit[5] = hex[code & 0x0F];
                unitLength = 6;
            } else {
                memcpy(unit, text + read, taken);
                unitLength = taken;
            }
        }
        if (written + unitLength > capacity)
            break;
        memcpy(out + written, unit, unitLength);
        written += unitLength;
        read += taken;
    }
    *consumed = read;
    return written;
}

int effectiveMask(int mask)
{
    return mask == -1 ? LOG_DEFAULT_MASK : mask;
}

std::atomic<int> cliModeChosen{0};

struct PlainState
{
    std::atomic<FILE *> output{nullptr};
    char *path = nullptr;
    std::atomic<int> mask{LOG_DEFAULT_MASK};
    int maxSize = 0;
    int closeDelayUs = 0;
    int backups = 0;
    int leadingNewline = 0;
    int tzOnce = 1;
    int echoStdout = 0;
    int pid = 0;
    char offset[6] = "+0000";
    long long written = 0;
    int rotating = 0;
};

PlainState plain;

struct CliState
{
    std::atomic<bool> initialised{false};
    // Started by init_logger_cli() rather than by the first line, which starts it with its
    // defaults; only such a start is final.
    bool startedExplicitly = false;
    std::atomic<int> mask{LOG_DEFAULT_MASK};
    std::atomic<int> echoStdout{0};
    std::atomic<int> hasFile{0};
    char path[CliPathSize] = {};
    FILE *file = nullptr;
    // Device and inode of `file`, taken once when it is opened: they cannot change while the
    // stream stays open, and every system call counts on the path of each line.
    bool fileIdentityKnown = false;
    dev_t fileDevice = 0;
    ino_t fileInode = 0;
    int maxSize = DefaultMaxSize;
    int backups = DefaultBackups;
    // Statically initialised and never destroyed: a lazy start in one thread cannot race with
    // the creation of the lock it is about to use.
    std::mutex mutex;
    int pid = 0;
    char scratch[CliPathSize] = {};
};

CliState cli;

void closePlainOutput()
{
    FILE *output = plain.output.exchange(nullptr);
    if (output && output != stdout)
        fclose(output);
    free(plain.path);
    plain.path = nullptr;
}

// A log holds tickets, user names and session identifiers: its folders and files are its
// owner's alone whatever the umask, as the client's other files are.
constexpr mode_t LogFolderMode = 0700;
constexpr mode_t LogFileMode = 0600;

// Creates one folder of the log's path. A folder made here gets exactly LogFolderMode, which a
// umask could only have made narrower than its owner needs. Returns mkdir's result.
int makeLogFolder(const char *path)
{
    const int made = mkdir(path, LogFolderMode);
    if (made == 0)
        chmod(path, LogFolderMode);
    return made;
}

// Opens the log for appending, made with LogFileMode when missing. One of this user that an
// older run or the umask left open to others, or without its owner's right to write, is set to
// its owner's reading and writing alone.
FILE *openLogForAppending(const char *path)
{
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, LogFileMode);
    if (fd < 0)
        return nullptr;
    struct stat info;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid()) {
        const mode_t mode = info.st_mode & 07777;
        const mode_t wanted = (mode & ~mode_t(077)) | LogFileMode;
        if (mode != wanted)
            fchmod(fd, wanted);
    }
    FILE *file = fdopen(fd, "a");
    if (!file)
        close(fd);
    return file;
}

// Creates the missing folders of `path`. Returns 0 or a negative errno value.
int createPlainFolders(const char *path)
{
    char *walk = strdup(path);
    if (!walk)
        return -ENOMEM;
    int result = 0;
    char *first = *walk ? walk + 1 : walk;
    for (char *slash = strchr(first, '/'); slash; slash = strchr(slash + 1, '/')) {
        *slash = '\0';
        struct stat info;
        if (stat(walk, &info) != 0) {
            if (errno != ENOENT || makeLogFolder(walk) != 0) {
                result = -errno;
                break;
            }
        }
        *slash = '/';
    }
    free(walk);
    return result;
}

void rotatePlain()
{
    const std::string path = plain.path;
    const std::string zero = path + ".0";
    if (rename(path.c_str(), zero.c_str()) != 0)
        return;
    FILE *fresh = openLogForAppending(path.c_str());
    if (!fresh) {
        // The old stream goes on writing into the renamed file; giving it its name back lets
        // the next line rotate it properly instead of growing ".0" without bound.
        rename(zero.c_str(), path.c_str());
        return;
    }
    setvbuf(fresh, nullptr, _IONBF, 0);
    FILE *old = plain.output.exchange(fresh);
    plain.written = 0;
    // Other threads may still be inside an fprintf on the old stream; give them time to finish.
    if (plain.closeDelayUs > 0)
        usleep(static_cast<useconds_t>(plain.closeDelayUs));
    fclose(old);

    for (int i = plain.backups; i >= 1; --i) {
        const std::string from = path + "." + std::to_string(i - 1);
        const std::string to = path + "." + std::to_string(i);
        if (i == plain.backups)
            remove(to.c_str());
        rename(from.c_str(), to.c_str());
    }
}

// Repeats the write until everything is written; only an interrupted call is worth repeating.
// Both targets are written through their descriptors: the file stream is unbuffered anyway, and
// a buffered stdio stream would drop its buffer when an interrupted flush fails.
void writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written <= 0) {
            if (written < 0 && errno == EINTR)
                continue;
            return;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
}

bool canOpenForReading(const char *name)
{
    FILE *probe = fopen(name, "re");
    if (!probe)
        return false;
    fclose(probe);
    return true;
}

void rotateCli()
{
    if (cli.file) {
        fclose(cli.file);
        cli.file = nullptr;
    }
    char source[CliPathSize];
    char target[CliPathSize];
    for (int d = cli.backups; d >= 1; --d) {
        get_backup_filename(source, sizeof(source), cli.path, d - 1);
        get_backup_filename(target, sizeof(target), cli.path, d);
        if (canOpenForReading(target) && remove(target) != 0)
            fprintf(stderr, "ERROR: logger: Failed to remove file: `%s`\n", target);
        if (canOpenForReading(source) && rename(source, target) != 0)
            fprintf(stderr, "ERROR: logger: Failed to rename file: `%s` -> `%s`\n", source, target);
    }
}

// Creates the missing folders of the CLI log path.
bool createCliFolders()
{
    snprintf(cli.scratch, sizeof(cli.scratch), "%s", cli.path);
    if (!strchr(cli.scratch, '/'))
        return false;
    // The first character is skipped so that an absolute path does not try to create "/", while
    // the first folder of a relative path is still created.
    for (char *slash = strchr(cli.scratch + 1, '/'); slash; slash = strchr(slash + 1, '/')) {
        *slash = '\0';
        const bool failed = makeLogFolder(cli.scratch) != 0 && errno != EEXIST;
        *slash = '/';
        if (failed)
            return false;
    }
    return true;
}

FILE *openCliFile()
{
    FILE *file = openLogForAppending(cli.path);
    if (!file) {
        if (!createCliFolders())
            return nullptr;
        file = openLogForAppending(cli.path);
        if (!file)
            return nullptr;
    }
    // Lines go straight to the descriptor; the stream must hold nothing back.
    setvbuf(file, nullptr, _IONBF, 0);
    struct stat opened;
    cli.fileIdentityKnown = fstat(fileno(file), &opened) == 0;
    cli.fileDevice = cli.fileIdentityKnown ? opened.st_dev : 0;
    cli.fileInode = cli.fileIdentityKnown ? opened.st_ino : 0;
    return file;
}

// Called with the lock held: rotation, identity check, reopening and the write of one line.
void writeCliFile(const char *line, size_t length)
{
    struct stat atPath;
    const bool pathKnown = stat(cli.path, &atPath) == 0;
    const off_t size = pathKnown ? atPath.st_size : 0;

    // A limit of 0 or less means the file is never rotated.
    if (cli.maxSize > 0 && size >= cli.maxSize)
        rotateCli();

    if (cli.file) {
        if (!pathKnown || !cli.fileIdentityKnown || cli.fileDevice != atPath.st_dev
            || cli.fileInode != atPath.st_ino) {
            // Another program (or another process's rotation) replaced or removed the file.
            fclose(cli.file);
            cli.file = nullptr;
        }
    }

    if (!cli.file)
        cli.file = openCliFile();
    if (!cli.file)
        return;

    writeAll(fileno(cli.file), line, length);
}

// Called with the lock held. A line logged before the logger was started starts it `lazily`
// with the defaults, which write nowhere; the real start then replaces them. A second real start
// cannot take effect and says so.
int startCli(const log_params *params, bool lazily)
{
    if (cli.initialised.load()) {
        if (lazily)
            return 0;
        if (cli.startedExplicitly)
            return -EALREADY;
    }

    log_params defaults;
    if (!params) {
        get_default_log_params(&defaults);
        defaults.cli_mode = 1;
        params = &defaults;
    }
    // A longer path could not be copied whole, nor given its backup names.
    if (params->path && strlen(params->path) > CliMaxPathLength)
        return -ENOMEM;

    if (cli.file) {
        fclose(cli.file);
        cli.file = nullptr;
    }
    cli.mask = effectiveMask(params->mask);
    cli.echoStdout = params->echo_stdout;
    cli.hasFile = 0;
    cli.path[0] = '\0';
    if (params->path) {
        if (snprintf(cli.path, sizeof(cli.path), "%s", params->path) < 0)
            return -ENOMEM;
        cli.hasFile = 1;
    }
    cli.maxSize = params->max_size;
    cli.backups = params->backups < 0               ? 0
                  : params->backups > CliMaxBackups ? CliMaxBackups
                                                    : params->backups;
    cli.pid = getpid();
    cli.startedExplicitly = !lazily;
    cli.initialised.store(true, std::memory_order_release);
    return 0;
}

// One line of a record's text, not yet escaped.
struct RecordLine
{
    const char *text;
    size_t length;
};

// The most bytes that the message of a record of these lines takes when written, before the note
// of a cut.
size_t recordBound(const RecordLine *lines, size_t count)
{
    size_t bound = 0;
    for (size_t i = 0; i < count; ++i) {
        if (lines[i].length >= CliMaxMessageBytes)
            return CliMaxMessageBytes;
        bound += lines[i].length * EscapeGrowth + (i > 0 ? 2 : 0);
        if (bound >= CliMaxMessageBytes)
            return CliMaxMessageBytes;
    }
    return bound;
}

// Writes the message of one record into `out`, which holds recordBound() and CliCutNoteSize
// bytes: each line escaped, each after the first folded. At most CliMaxMessageBytes are written
// before a note of the bytes left out, `beyond` counting those that never reached `lines`.
// Returns the bytes written.
size_t writeRecordText(const RecordLine *lines, size_t count, size_t beyond, char *out)
{
    size_t written = 0;
    size_t leftOut = beyond;
    size_t i = 0;
    for (; i < count; ++i) {
        if (i > 0) {
            if (written + 2 > CliMaxMessageBytes)
                break;
            out[written++] = '\n';
            out[written++] = FoldMark;
        }
        size_t consumed = 0;
        written += escapeForOneLine(lines[i].text, lines[i].length, out + written,
                                    CliMaxMessageBytes - written, &consumed);
        if (consumed < lines[i].length) {
            leftOut += lines[i].length - consumed;
            ++i;
            break;
        }
    }
    for (; i < count; ++i)
        leftOut += lines[i].length;
    if (leftOut > 0) {
        const int note =
            snprintf(out + written, CliCutNoteSize, " ... [%zu bytes left out]", leftOut);
        if (note > 0)
            written += static_cast<size_t>(note) < CliCutNoteSize ? note : CliCutNoteSize - 1;
    }
    return written;
}

// The whole record, the prefix first and a line feed last, in `stack` when it fits there and
// otherwise in memory the caller frees; null when that cannot be had.
char *buildRecord(const char *prefix, size_t prefixLength, const RecordLine *lines, size_t count,
                  size_t beyond, char *stack, size_t stackSize, size_t *length)
{
    // Room for the note of a cut, the final new line and the terminator.
    const size_t needed = prefixLength + recordBound(lines, count) + CliCutNoteSize + 2;
    char *record = stack;
    if (needed > stackSize) {
        record = static_cast<char *>(malloc(needed));
        if (!record)
            return nullptr;
    }
    memcpy(record, prefix, prefixLength);
    size_t written = prefixLength + writeRecordText(lines, count, beyond, record + prefixLength);
    record[written++] = '\n';
    record[written] = '\0';
    *length = written;
    return record;
}

// Whether a CLI-mode record at `level` goes anywhere; starts the logger with its defaults when
// nothing started it yet.
bool cliWillWrite(int level)
{
    if (!cli.initialised.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(cli.mutex);
        startCli(nullptr, true);
    }
    if ((level & ~cli.mask.load(std::memory_order_relaxed)) != 0)
        return false;
    return cli.echoStdout.load(std::memory_order_relaxed)
           || cli.hasFile.load(std::memory_order_relaxed);
}

void writeCliRecord(int level, const RecordLine *lines, size_t count, size_t beyond)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    char prefix[160];
    int prefixLength = format_cli_prefix(prefix, sizeof(prefix), &tv, cli.pid, level);
    if (prefixLength < 0)
        return;
    if (static_cast<size_t>(prefixLength) >= sizeof(prefix))
        prefixLength = sizeof(prefix) - 1;

    char stackLine[CliStackLineSize];
    size_t length = 0;
    char *line = buildRecord(prefix, static_cast<size_t>(prefixLength), lines, count, beyond,
                             stackLine, sizeof(stackLine), &length);
    if (!line)
        return;
    {
        std::lock_guard<std::mutex> lock(cli.mutex);
        if (cli.echoStdout) {
            // Whatever others left in the stdio buffer goes out first, keeping the order.
            fflush(stdout);
            writeAll(STDOUT_FILENO, line, length);
        }
        if (cli.hasFile)
            writeCliFile(line, length);
    }
    if (line != stackLine)
        free(line);
}

} // namespace

extern "C" {

log_params *get_default_log_params(log_params *params)
{
    if (!params)
        return params;
    params->path = nullptr;
    params->mask = LOG_DEFAULT_MASK;
    params->max_size = DefaultMaxSize;
    params->close_delay_us = DefaultCloseDelayUs;
    params->backups = DefaultBackups;
    params->leading_newline = 0;
    params->tz_once = 1;
    params->cli_mode = 0;
    params->echo_stdout = 0;
    return params;
}

int init_logger(const log_params *params)
{
    if (!params)
        return -EINVAL;
    if (params->cli_mode) {
        cliModeChosen = 1;
        return init_logger_cli(params);
    }

    // A second start must not leak the stream of the first.
    closePlainOutput();
    plain.echoStdout = 0;
    plain.written = 0;
    plain.rotating = 0;
    plain.maxSize = 0;
    plain.closeDelayUs = 0;
    plain.backups = 0;
    plain.leadingNewline = 0;
    plain.tzOnce = 1;

    FILE *output = stdout;
    if (params->path) {
        char *path = strdup(params->path);
        if (!path)
            return -errno;
        struct stat info;
        if (stat(path, &info) == 0) {
            plain.written = info.st_size;
        } else {
            const int result = createPlainFolders(path);
            if (result != 0) {
                free(path);
                return result;
            }
        }
        output = openLogForAppending(path);
        if (!output) {
            const int error = errno;
            free(path);
            return -error;
        }
        plain.path = path;
    }
    setvbuf(output, nullptr, _IONBF, 0);

    plain.mask = effectiveMask(params->mask);
    plain.maxSize = params->max_size < 0 ? 0 : params->max_size;
    plain.closeDelayUs = params->close_delay_us < 0 ? 0 : params->close_delay_us;
    plain.backups = params->backups;
    plain.leadingNewline = params->leading_newline;
    plain.tzOnce = params->tz_once;
    plain.echoStdout = output == stdout ? 0 : params->echo_stdout;

    const time_t now = time(nullptr);
    struct tm local;
    strcpy(plain.offset, "+0000");
    if (localtime_r(&now, &local)
        && strftime(plain.offset, sizeof(plain.offset), "%z", &local) == 0)
        strcpy(plain.offset, "+0000");
    plain.pid = getpid();
    plain.output = output;
    return 0;
}

void deinit_logger(void)
{
    if (cliModeChosen)
        deinit_logger_cli();
    closePlainOutput();
}

void set_log_level(int mask)
{
    if (cliModeChosen)
        set_log_level_cli(mask);
    else
        plain.mask = effectiveMask(mask);
}

int is_log_cli_mode(void)
{
    return cliModeChosen;
}

int check_log_level(int level)
{
    // Nothing to write to before the logger is started or after it is stopped.
    if (!plain.output.load())
        return 0;
    return (level & ~plain.mask.load()) == 0 ? level : 0;
}

int log_prefix(char *buffer, size_t size, int level)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    const time_t seconds = tv.tv_sec;
    struct tm local;
    if (!localtime_r(&seconds, &local))
        memset(&local, 0, sizeof(local));

    char current[6] = "+0000";
    const char *offset = plain.offset;
    if (!plain.tzOnce) {
        if (strftime(current, sizeof(current), "%z", &local) == 0)
            strcpy(current, "+0000");
        offset = current;
    }

    const int written =
        snprintf(buffer, size, "%s[%04d-%02d-%02d %02d:%02d:%02d.%03ld %s] [PID:%d] [%s] ",
                 plain.leadingNewline ? "\n" : "", local.tm_year + 1900, local.tm_mon + 1,
                 local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                 static_cast<long>(tv.tv_usec / 1000), offset, plain.pid, log_level(level));
    return written < 0 ? 0 : written;
}

FILE *get_log_output(void)
{
    return plain.output;
}

int check_log_rotate(long bytes)
{
    FILE *output = plain.output;
    if (!output || output == stdout || plain.maxSize == 0 || !plain.path)
        return 0;
    plain.written += bytes;
    if (plain.written >= plain.maxSize && !plain.rotating) {
        plain.rotating = 1;
        rotatePlain();
        plain.rotating = 0;
    }
    return 0;
}

int log_calc_args(int level, ...)
{
    (void)level;
    return 0;
}

int is_log_echo_stdout(void)
{
    return plain.echoStdout;
}

const char *log_level(int level)
{
    switch (level) {
    case LOG_LEVEL_CRITICAL:
        return "CRITICAL";
    case LOG_LEVEL_ERROR:
        return "ERROR";
    case LOG_LEVEL_WARNING:
        return "WARNING";
    case LOG_LEVEL_INFO8:
    case LOG_LEVEL_INFO:
    case LOG_LEVEL_INFO2048:
        return "INFO";
    case LOG_LEVEL_DEBUG:
        return "DEBUG";
    default:
        return "UNKNOWN";
    }
}

int get_backup_filename(char *buffer, size_t size, const char *basename, int n)
{
    assert(size >= strlen(basename) + 7);
    const int number = n & 0xff;
    if (number == 0)
        return snprintf(buffer, size, "%s", basename);
    return snprintf(buffer, size, "%s.%d", basename, number);
}

int format_cli_prefix(char *buffer, size_t size, const struct timeval *tv, int pid, int level)
{
    const time_t seconds = tv->tv_sec;
    struct tm local;
    if (!localtime_r(&seconds, &local))
        memset(&local, 0, sizeof(local));
    // The breakdown's own offset includes daylight saving; comparing mktime of the local and the
    // UTC breakdowns would not, since mktime reads the UTC breakdown as local standard time.
    const long offset = local.tm_gmtoff;
    const long magnitude = offset < 0 ? -offset : offset;
    return snprintf(buffer, size, "[%04d-%02d-%02d %02d:%02d:%02d.%03ld %c%02d%02d] [PID:%d] [%s] ",
                    local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                    local.tm_min, local.tm_sec, static_cast<long>(tv->tv_usec / 1000),
                    offset >= 0 ? '+' : '-', static_cast<int>(magnitude / 3600),
                    static_cast<int>(magnitude % 3600 / 60), pid, log_level(level));
}

int cli_log(int level, const char *format, ...)
{
    if (!cliWillWrite(level))
        return 0;

    // The message as formatted, at most the bytes a record keeps of it.
    char stackMessage[CliStackLineSize];
    char *message = stackMessage;
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int messageLength = vsnprintf(stackMessage, sizeof(stackMessage), format, args);
    va_end(args);
    if (messageLength < 0) {
        va_end(again);
        return 0;
    }
    const size_t held = static_cast<size_t>(messageLength) > CliMaxMessageBytes
                            ? CliMaxMessageBytes
                            : static_cast<size_t>(messageLength);
    if (held >= sizeof(stackMessage)) {
        message = static_cast<char *>(malloc(held + 1));
        if (!message) {
            va_end(again);
            return 0;
        }
        vsnprintf(message, held + 1, format, again);
    }
    va_end(again);

    // The one line end of a whole message is the record's own; every other one is escaped.
    const bool whole = held == static_cast<size_t>(messageLength);
    const size_t body = whole && held > 0 && message[held - 1] == '\n' ? held - 1 : held;
    const size_t content = static_cast<size_t>(messageLength) - (held - body);

    const RecordLine line = {message, body};
    writeCliRecord(level, &line, 1, content - body);
    if (message != stackMessage)
        free(message);
    return 0;
}

int log_record_lines(int level, const char *const *lines, const size_t *lengths, size_t count)
{
    std::vector<RecordLine> record(count > 0 ? count : 1, RecordLine{"", 0});
    for (size_t i = 0; i < count; ++i)
        record[i] = RecordLine{lines[i], lengths[i]};

    if (is_log_cli_mode()) {
        if (cliWillWrite(level))
            writeCliRecord(level, record.data(), record.size(), 0);
        return 0;
    }
    if (!check_log_level(level)) {
        log_calc_args(level);
        return 0;
    }
    char prefix[100];
    int prefixLength = log_prefix(prefix, sizeof(prefix), level);
    if (static_cast<size_t>(prefixLength) >= sizeof(prefix))
        prefixLength = sizeof(prefix) - 1;
    size_t length = 0;
    char stackLine[CliStackLineSize];
    char *text = buildRecord(prefix, static_cast<size_t>(prefixLength), record.data(),
                             record.size(), 0, stackLine, sizeof(stackLine), &length);
    if (!text)
        return 0;
    FILE *output = get_log_output();
    const size_t written = output ? fwrite(text, 1, length, output) : 0;
    check_log_rotate(static_cast<long>(written));
    if (text != stackLine)
        free(text);
    return 0;
}

size_t format_log_record(const char *const *lines, const size_t *lengths, size_t count, char *out,
                         size_t capacity)
{
    std::vector<RecordLine> record(count);
    for (size_t i = 0; i < count; ++i)
        record[i] = RecordLine{lines[i], lengths[i]};
    if (capacity < recordBound(record.data(), count) + CliCutNoteSize)
        return 0;
    return writeRecordText(record.data(), count, 0, out);
}

size_t escape_log_text(const char *text, size_t length, char *out, size_t capacity,
                       size_t *consumed)
{
    return escapeForOneLine(text, length, out, capacity, consumed);
}

int init_logger_cli(const log_params *params)
{
    std::lock_guard<std::mutex> lock(cli.mutex);
    return startCli(params, false);
}

void set_log_level_cli(int mask)
{
    cli.mask = effectiveMask(mask);
}

void deinit_logger_cli(void)
{
    // The lock keeps a line still being written in another thread from losing its stream.
    std::lock_guard<std::mutex> lock(cli.mutex);
    if (cli.file) {
        fclose(cli.file);
        cli.file = nullptr;
    }
    cli.hasFile = 0;
    cli.echoStdout = 0;
    cli.path[0] = '\0';
    cli.startedExplicitly = false;
    cli.initialised.store(false, std::memory_order_release);
}

void reset_logger_state(void)
{
    deinit_logger_cli();
    closePlainOutput();
    cliModeChosen = 0;
    plain.mask = LOG_DEFAULT_MASK;
    cli.mask = LOG_DEFAULT_MASK;
}

} // extern "C"
