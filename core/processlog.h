#ifndef PROCESSLOG_H
#define PROCESSLOG_H

#include <QString>

// What belongs to the log of the whole process: the log-level mask that decides, among other
// things, whether a viewer program is started with its debug switch, and the path of the log
// file. The application object answers the same through its own statics; the viewers and the
// technical information lie below the application and ask here.
class ProcessLog
{
public:
    // critical, error, warning, information and the second information bit
    static constexpr int defaultLogLevel = 2071;
    static constexpr int debugLogLevel = 1024;

    static void setLogLevel(int mask);
    static int getLogLevel();
    // True when every bit of the mask lies in the process mask; so always for 0.
    static bool testLogLevel(int mask);

    // The folder of the settings file, then "logs" and "<application name>.log", with native
    // separators. The settings file is found as the settings service finds it, so the log lies
    // beside it whichever of the two is asked first.
    static QString getLogFilePath();
    // The same for another program's log that lies beside the client's (the own viewer's).
    static QString getLogFilePath(const QString &programName);

    // Sets the mask and starts the process's logger on that file, with the rotation both
    // programs keep (10 MiB, three backups); `echo` repeats every line on standard output. The
    // folder is made first. A logger that cannot start is said on standard error and the
    // program goes on without its file; the result tells which.
    static bool startLogger(const QString &logFilePath, int mask, bool echo);
};

#endif // PROCESSLOG_H
