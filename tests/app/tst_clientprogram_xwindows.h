#ifndef TST_CLIENTPROGRAM_XWINDOWS_H
#define TST_CLIENTPROGRAM_XWINDOWS_H

#include <QByteArray>

#include <sys/types.h>

struct xcb_connection_t;

// Another X client on the program's display that does what a user does to its windows: closes
// the main window through the window manager's protocol and answers a question box with the
// Return key. It finds the program's windows by their _NET_WM_PID.
class XWindows
{
public:
    explicit XWindows(const QByteArray &display);
    ~XWindows();

    bool isValid() const;
    // The program's visible window of the normal type; 0 while none.
    unsigned mainWindow(pid_t pid) const;
    // Its visible dialog that stands over `owner`; 0 while none.
    unsigned dialogOver(pid_t pid, unsigned owner) const;
    void close(unsigned window);
    void pressReturn(unsigned window);

private:
    unsigned atom(const char *name) const;
    unsigned cardinal(unsigned window, unsigned property, unsigned type) const;
    unsigned findWindow(pid_t pid, unsigned type, unsigned owner) const;

    xcb_connection_t *connection = nullptr;
    unsigned root = 0;
};

#endif // TST_CLIENTPROGRAM_XWINDOWS_H
