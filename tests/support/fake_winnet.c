/* A stand-in for the touch-memory vendor library. FAKE_WINNET_GENERATION picks the entry points
 * it exports: 1 the first generation, 2 both generations, 0 a broken build with "getPasswd" only.
 * The test steers each call through the environment:
 *   FAKE_WINNET_RECORD   file to which every call appends
 *                        "<entry>|<login>|<domain>|<password>|<flag>|<dirty tail bytes>\n"
 *   FAKE_WINNET_CODE     the vendor code to return (default 0)
 *   FAKE_WINNET_OUTPUT   text written into the buffer, with its terminator
 *   FAKE_WINNET_FILL     number of 'x' written into the buffer, without a terminator
 *   FAKE_WINNET_WAIT_FOR file whose appearance the call waits for (at most 10 s, then code 99)
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#define EXPORT __attribute__((visibility("default")))

/* The client promises a zero-filled buffer of at least this size. */
#define PROMISED_BUFFER 256

static int fake_call(const char *entry, char *login, char *domain, char *buffer, int flag)
{
    const char *record = getenv("FAKE_WINNET_RECORD");
    const char *code = getenv("FAKE_WINNET_CODE");
    const char *output = getenv("FAKE_WINNET_OUTPUT");
    const char *fill = getenv("FAKE_WINNET_FILL");
    const char *waitFor = getenv("FAKE_WINNET_WAIT_FOR");

    if (record && *record) {
        size_t length = strlen(buffer);
        int dirty = 0;
        for (size_t i = length; i < PROMISED_BUFFER; ++i)
            dirty += buffer[i] != 0;
        FILE *file = fopen(record, "a");
        if (file) {
            fprintf(file, "%s|%s|%s|%s|%d|%d\n", entry, login, domain, buffer, flag, dirty);
            fclose(file);
        }
    }

    if (waitFor && *waitFor) {
        struct stat info;
        int waited = 0;
        const struct timespec step = {0, 1000000};
        while (stat(waitFor, &info) != 0) {
            if (++waited > 10000)
                return 99;
            nanosleep(&step, NULL);
        }
    }

    if (fill && *fill)
        memset(buffer, 'x', (size_t)atoi(fill));
    else if (output)
        strcpy(buffer, output);
    return code && *code ? atoi(code) : 0;
}

EXPORT int getPasswd(char *login, char *domain, char *buffer)
{
    return fake_call("getPasswd", login, domain, buffer, -1);
}

#if FAKE_WINNET_GENERATION != 0
EXPORT int setPasswd(char *login, char *domain, char *buffer)
{
    return fake_call("setPasswd", login, domain, buffer, -1);
}
#endif

#if FAKE_WINNET_GENERATION == 2
EXPORT int getPasswdExt(char *login, char *domain, char *buffer, int flag)
{
    return fake_call("getPasswdExt", login, domain, buffer, flag);
}

EXPORT int setPasswdExt(char *login, char *domain, char *buffer, int flag)
{
    return fake_call("setPasswdExt", login, domain, buffer, flag);
}
#endif
