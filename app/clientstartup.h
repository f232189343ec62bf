#ifndef CLIENTSTARTUP_H
#define CLIENTSTARTUP_H

#include <functional>

class Application;
class TaskStartApplication;

// The client's process from its start to its exit code, in its fixed order: identity, command
// line, log, Qt's messages, settings, translations, fonts, theme, and the start-up task inside
// the event loop; one exit routine on every way out. The program's main() is run(); the
// start-up tests run the very same order through the hooks.
class ClientStartup
{
public:
    // Test-only seams; the program passes none.
    struct Hooks
    {
        // The start-up task exists and starts 1 ms after the event loop does.
        std::function<void(TaskStartApplication *)> startupTaskCreated;
    };

    static int run(int argc, char **argv, const Hooks &hooks = Hooks());

    // Logs the exit, ends the worker threads, deletes the application object (none where the
    // command line could not be read) and stops the log.
    static void finishApplication(Application *&application, int code);
};

#endif // CLIENTSTARTUP_H
