#ifndef TOUCHMEMORY_H
#define TOUCHMEMORY_H

#include <QString>

#include <string>

// Access to the WinNet vendor library, which reads passwords from a touch-memory key. The
// library is not part of the client: its path comes from the vendor's configuration file and
// it is loaded at run time. Also tells whether the Vitamin add-on of the RDP client is present.
class TouchMemory
{
public:
    TouchMemory();
    ~TouchMemory();

    TouchMemory(const TouchMemory &) = delete;
    TouchMemory &operator=(const TouchMemory &) = delete;

    bool getIsWinnetLoaded() const;
    bool getIsVitaminFound() const;

    // Both return a code of errorToString(), 0 on success; `out` receives what the vendor wrote.
    // The bool argument has no effect.
    int getPassword(std::string &login, std::string &domain, std::string &password,
                    std::string &out, bool);
    int setPassword(std::string &login, std::string &domain, std::string &password,
                    std::string &out, bool);

    int closeWinnetDll();

    static QString errorToString(int code);
    static int convertWinNetError(int vendorCode);

private:
    typedef int (*PasswdFunc)(char *login, char *domain, char *buffer);
    typedef int (*PasswdExtFunc)(char *login, char *domain, char *buffer, int flag);

    void loadWinnetDll();
    QString checkWinnet() const;
    bool checkVitamin() const;
    int callPasswd(bool get, std::string &login, std::string &domain, std::string &password,
                   std::string &out);

    bool isWinnetLoaded = false;
    bool isVitaminFound = false;
    void *library = nullptr;
    PasswdFunc setPasswd = nullptr;
    PasswdFunc getPasswd = nullptr;
    PasswdExtFunc setPasswdExt = nullptr;
    PasswdExtFunc getPasswdExt = nullptr;
    int version = -1;
};

// The vendor library's own version is not queried.
QString getWinnetVersion();

#endif // TOUCHMEMORY_H
