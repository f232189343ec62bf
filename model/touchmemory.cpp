#include "touchmemory.h"
#include "touchmemory_p.h"

#include "logs_cli.h"

#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

const char *const WinnetConfigFile = "/etc/infocrypt/winnetlinux.cfg";
const char *const VitaminConfigFile = "/etc/infocrypt/vitaminlclient.cfg";
const char *const WinnetKey = "[WINNET_LIB_PATHNAME]";
const char *const VitaminKey = "[VITAMIN_CLIENT_FREERDP_LIB_PATHNAME]";
const char *const WinnetName = "Winnet library";
const char *const VitaminName = "Vitamin library";

// The vendor writes the password into the buffer and never learns its size, so the buffer is
// generous; what it leaves there is a password and must not outlive the call.
const size_t MinPasswordBuffer = 256;

QString configuredWinnetFile;
QString configuredVitaminFile;
TouchMemoryConfig::BufferReleaseObserver releaseObserver = nullptr;

void wipe(char *buffer, size_t size)
{
    if (!buffer)
        return;
    volatile char *p = buffer;
    while (size--)
        *p++ = 0;
}

void wipeAndFree(char *buffer, size_t size)
{
    wipe(buffer, size);
    if (buffer && releaseObserver)
        releaseObserver(buffer, size);
    free(buffer);
}

char *zeroFilledCopy(const std::string &text, size_t size)
{
    auto *buffer = static_cast<char *>(calloc(size, 1));
    if (buffer)
        memcpy(buffer, text.data(), std::min(text.size(), size - 1));
    return buffer;
}

QString readCfgFile(const QString &path, const QString &key, const char *libraryName)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        LOG_MSG(LOG_LEVEL_WARNING, "%s is not installed\n", libraryName);
        return QString();
    }
    while (!file.atEnd()) {
        const QString line = QString::fromLocal8Bit(file.readLine()).trimmed();
        if (!line.startsWith(key))
            continue;
        const int equals = line.indexOf(QLatin1Char('='));
        return equals < 0 ? line : line.mid(equals + 1).trimmed();
    }
    return QString();
}

bool checkFileAvailableness(const QString &path, const char *libraryName)
{
    const QFileInfo info(path);
    const QByteArray printable = path.toLocal8Bit();
    if (info.exists() && info.isFile()) {
        if (info.isReadable()) {
            LOG_MSG(LOG_LEVEL_INFO, "Found %s at \"%s\"\n", libraryName, printable.constData());
            return true;
        }
        LOG_MSG(LOG_LEVEL_WARNING, "User have no permission to read %s \"%s\"\n", libraryName,
                printable.constData());
        return false;
    }
    LOG_MSG(LOG_LEVEL_WARNING, "%s \"%s\" did not found\n", libraryName, printable.constData());
    return false;
}

} // namespace

namespace TouchMemoryConfig {

QString winnetFile()
{
    return configuredWinnetFile.isEmpty() ? QString::fromLatin1(WinnetConfigFile)
                                          : configuredWinnetFile;
}

QString vitaminFile()
{
    return configuredVitaminFile.isEmpty() ? QString::fromLatin1(VitaminConfigFile)
                                           : configuredVitaminFile;
}

void setFilesForTesting(const QString &winnetFile, const QString &vitaminFile)
{
    configuredWinnetFile = winnetFile;
    configuredVitaminFile = vitaminFile;
}

void resetFiles()
{
    configuredWinnetFile.clear();
    configuredVitaminFile.clear();
}

void setBufferReleaseObserverForTesting(BufferReleaseObserver observer)
{
    releaseObserver = observer;
}

} // namespace TouchMemoryConfig

TouchMemory::TouchMemory()
{
    loadWinnetDll();
    isVitaminFound = checkVitamin();
}

TouchMemory::~TouchMemory()
{
    closeWinnetDll();
}

bool TouchMemory::getIsWinnetLoaded() const
{
    return isWinnetLoaded;
}

bool TouchMemory::getIsVitaminFound() const
{
    return isVitaminFound;
}

int TouchMemory::closeWinnetDll()
{
    if (!library)
        return 0;
    const int result = dlclose(library);
    library = nullptr;
    setPasswd = nullptr;
    getPasswd = nullptr;
    setPasswdExt = nullptr;
    getPasswdExt = nullptr;
    isWinnetLoaded = false;
    version = -1;
    return result;
}

QString TouchMemory::checkWinnet() const
{
    const QString path =
        readCfgFile(TouchMemoryConfig::winnetFile(), QString::fromLatin1(WinnetKey), WinnetName);
    if (path.isEmpty() || !checkFileAvailableness(path, WinnetName))
        return QString();
    return path;
}

void TouchMemory::loadWinnetDll()
{
    isWinnetLoaded = false;
    version = 0;

    const QString path = checkWinnet();
    if (path.isEmpty())
        return;

    library = dlopen(path.toUtf8().constData(), RTLD_LAZY);
    if (!library) {
        LOG_MSG(LOG_LEVEL_WARNING, "Unable to load Winnet library\n");
        return;
    }

    getPasswdExt = reinterpret_cast<PasswdExtFunc>(dlsym(library, "getPasswdExt"));
    setPasswdExt = reinterpret_cast<PasswdExtFunc>(dlsym(library, "setPasswdExt"));
    if (getPasswdExt && setPasswdExt) {
        version = 2;
        isWinnetLoaded = true;
        LOG_MSG(LOG_LEVEL_INFO, "Found WinNet library version 2 or newer\n");
        return;
    }

    getPasswd = reinterpret_cast<PasswdFunc>(dlsym(library, "getPasswd"));
    setPasswd = reinterpret_cast<PasswdFunc>(dlsym(library, "setPasswd"));
    if (!getPasswd)
        LOG_MSG(LOG_LEVEL_ERROR, "WinNet::getPasswd function not found\n");
    if (!setPasswd)
        LOG_MSG(LOG_LEVEL_ERROR, "WinNet::setPasswd function not found\n");
    if (getPasswd && setPasswd) {
        isWinnetLoaded = true;
        version = 1;
        LOG_MSG(LOG_LEVEL_INFO, "Found WinNet library version 1 or older\n");
    }
}

bool TouchMemory::checkVitamin() const
{
    const QString path =
        readCfgFile(TouchMemoryConfig::vitaminFile(), QString::fromLatin1(VitaminKey), VitaminName);
    if (path.isEmpty() || !checkFileAvailableness(path, VitaminName))
        return false;
    void *handle = dlopen(path.toLocal8Bit().constData(), RTLD_LAZY);
    if (!handle)
        return false;
    dlclose(handle);
    return true;
}

int TouchMemory::getPassword(std::string &login, std::string &domain, std::string &password,
                             std::string &out, bool)
{
    return callPasswd(true, login, domain, password, out);
}

int TouchMemory::setPassword(std::string &login, std::string &domain, std::string &password,
                             std::string &out, bool)
{
    return callPasswd(false, login, domain, password, out);
}

int TouchMemory::callPasswd(bool get, std::string &login, std::string &domain,
                            std::string &password, std::string &out)
{
    if (!isWinnetLoaded) {
        LOG_MSG(LOG_LEVEL_ERROR, "WinNet library did not loaded%c\n", ' ');
        return 11;
    }

    const size_t loginSize = login.size() + 1;
    const size_t domainSize = domain.size() + 1;
    const size_t bufferSize = std::max(MinPasswordBuffer, password.size() + 1);
    char *loginCopy = zeroFilledCopy(login, loginSize);
    char *domainCopy = zeroFilledCopy(domain, domainSize);
    char *buffer = zeroFilledCopy(password, bufferSize);
    if (!loginCopy || !domainCopy || !buffer) {
        LOG_MSG(LOG_LEVEL_ERROR, "WinNet: Memory allocation error\n");
        wipeAndFree(loginCopy, loginSize);
        wipeAndFree(domainCopy, domainSize);
        wipeAndFree(buffer, bufferSize);
        return 10;
    }

    int vendorCode;
    if (version >= 2) {
        PasswdExtFunc call = get ? getPasswdExt : setPasswdExt;
        vendorCode = call(loginCopy, domainCopy, buffer, 1);
    } else {
        PasswdFunc call = get ? getPasswd : setPasswd;
        vendorCode = call(loginCopy, domainCopy, buffer);
    }

    // A vendor that fills the buffer to its end leaves no terminator: never read past it.
    out.assign(buffer, strnlen(buffer, bufferSize));
    wipeAndFree(loginCopy, loginSize);
    wipeAndFree(domainCopy, domainSize);
    wipeAndFree(buffer, bufferSize);

    if (vendorCode == 0)
        return 0;
    const int code = convertWinNetError(vendorCode);
    const QByteArray text = errorToString(code).toLocal8Bit();
    if (get)
        LOG_MSG(LOG_LEVEL_ERROR, "WinNet getPassword return error: %s\n", text.constData());
    else
        LOG_MSG(LOG_LEVEL_ERROR, "WinNet setPasswd return error: %s\n", text.constData());
    return code;
}

QString TouchMemory::errorToString(int code)
{
    switch (code) {
    case 0:
        return QStringLiteral("No error");
    case 1:
        return QStringLiteral("User or Domain is invalid");
    case 2:
        return QStringLiteral("TM USB reader not found");
    case 3:
        return QStringLiteral("Reading TM error");
    case 4:
        return QStringLiteral("TM read/write error");
    case 5:
        return QStringLiteral("TM not intended for work with WinNet");
    case 6:
        return QStringLiteral("Password not found on TM");
    case 7:
        return QStringLiteral("Password unit not found on TM");
    case 8:
        return QStringLiteral("Usb device driver not installed in OS");
    case 9:
        return QStringLiteral("Function not avaliable for current system");
    case 10:
        return QStringLiteral("General error");
    case 11:
        return QStringLiteral("WinNet library did not loaded");
    default:
        return QStringLiteral("%1 error code unrecognized").arg(code);
    }
}

int TouchMemory::convertWinNetError(int vendorCode)
{
    switch (vendorCode) {
    case 0:
        return 0;
    case 2:
        return 6;
    case 3:
        return 4;
    case 7:
        return 7;
    case 8:
        return 8;
    case 9:
        return 5;
    default:
        return 10;
    }
}

QString getWinnetVersion()
{
    return QString();
}
