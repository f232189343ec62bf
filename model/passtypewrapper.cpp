/*
 * Supplies the password that goes out with a login, either as typed or as worked out by
 * TouchMemory, and converts password types between enum values, setting names and combo-box texts.
 * For a touch-memory type the UTF-8 copies of the login data go to a worker thread, which makes
 * the blocking call while the calling thread keeps processing events; the result comes back
 * through locals shared by reference. The same TouchMemory object also answers whether the library
 * was loaded, and that decides which types are offered.
 */
#include "passtypewrapper.h"
#include "passtypewrapper_p.h"

#include "applicationsingleton.h"
#include "logs_cli.h"
#include "selvarinerestapi.h"
#include "touchmemory.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaEnum>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <string>
#include <system_error>

// The order follows the enum, 0 to 2, and Undefined has no entry. The first entry doubles as the
// fallback of getCurrPasstypeList, so Keyboard has to stay at the front.
const QList<TranslatableText> PassTypeWrapper::PassTypesListForComboBox = {
    TranslatableText("PassTypeWrapper", QT_TRANSLATE_NOOP("PassTypeWrapper", "Keyboard Password")),
    TranslatableText("PassTypeWrapper",
                     QT_TRANSLATE_NOOP("PassTypeWrapper", "Touch Memory Password")),
    TranslatableText("PassTypeWrapper",
                     QT_TRANSLATE_NOOP("PassTypeWrapper", "Touch Memory Password (Combo)")),
};

// The std::thread constructor throws std::system_error when no thread can be made, and
// hashPassViaWinnet catches that. A replacement must either throw the same type or return a
// joinable thread that runs the work, because the caller waits for the work to finish.
PassTypeWrapperPrivate::ThreadStarter PassTypeWrapperPrivate::threadStarter =
    [](std::function<void()> work) { return std::thread(std::move(work)); };

PassTypeWrapperPrivate::PassTypeWrapperPrivate(PassTypeWrapper *owner)
    : q(owner)
    , touchMemory(new TouchMemory())
{
}

// Defined here because the private header only forward-declares TouchMemory, and unique_ptr needs
// the complete type to delete it.
PassTypeWrapperPrivate::~PassTypeWrapperPrivate() = default;

PassTypeWrapper *PassTypeWrapper::instance()
{
    return ApplicationSingleton<PassTypeWrapper>::instance();
}

PassTypeWrapper::PassTypeWrapper(QObject *parent)
    : QObject(parent)
    , d(new PassTypeWrapperPrivate(this))
{
}

PassTypeWrapper::~PassTypeWrapper() = default;

int PassTypeWrapper::hashPassViaWinnet(const QString &login, const QString &domainName,
                                       const QString &password, int passType, QString &out)
{
    // A typed password needs neither the library nor a thread, so this type works even where
    // WinNET is absent.
    if (passType == Keyboard) {
        out = password;
        return 0;
    }
    if (!isWinnetLoaded()) {
        LOG_MSG(LOG_LEVEL_ERROR, "PassTypeWrapper : WinNET library is not loaded\n");
        return 11;
    }

    // The worker gets its own byte strings and touches no QString of the caller. It captures them
    // by reference, so they must outlive it, which the join below ensures.
    std::string loginBytes = login.toUtf8().toStdString();
    std::string domainBytes = domainName.toUtf8().toStdString();
    // With TMOnly the typed password is withheld and an empty one is passed; TMCombo passes what
    // the user typed along with the key.
    std::string passwordBytes =
        passType == TMOnly ? std::string() : password.toUtf8().toStdString();
    std::string result;
    int code = 10;
    // Publishes code and result: the worker writes both before setting the flag, and this thread
    // reads them only after seeing it set, so neither needs a lock.
    std::atomic<bool> done(false);
    TouchMemory *touchMemory = d->touchMemory.get();

    std::thread worker;
    try {
        worker = PassTypeWrapperPrivate::threadStarter([&] {
            code = touchMemory->getPassword(loginBytes, domainBytes, passwordBytes, result, false);
            done.store(true, std::memory_order_seq_cst);
        });
    } catch (const std::system_error &error) {
        // Without a worker the key cannot be read; the login reports a failed authentication
        // rather than the process ending on an unhandled exception.
        LOG_MSG(LOG_LEVEL_ERROR, "PassTypeWrapper : cannot start the WinNET call: %s\n",
                error.what());
        std::fill(passwordBytes.begin(), passwordBytes.end(), '\0');
        return 10;
    }

    // Timers, repaints and queued signals still run here, so their handlers can execute in the
    // middle of this call. User input is held back, and the 1 ms sleep keeps the loop from
    // spinning.
    while (!done.load(std::memory_order_seq_cst)) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        QThread::msleep(1);
    }
    // The flag is set from inside the worker, which may still be returning. Destroying a
    // std::thread that was not joined would end the process.
    worker.join();

    // On any other code `out` keeps the caller's value. The explicit length carries the whole
    // result over, even past a zero byte.
    if (code == 0)
        out = QString::fromUtf8(result.data(), int(result.size()));
    std::fill(result.begin(), result.end(), '\0');
    std::fill(passwordBytes.begin(), passwordBytes.end(), '\0');
    return code;
}

bool PassTypeWrapper::isWinnetLoaded() const
{
    return d->touchMemory->getIsWinnetLoaded();
}

bool PassTypeWrapper::isVitaminFound() const
{
    return d->touchMemory->getIsVitaminFound();
}

// Offers all three types only when the library is loaded and the server version supports touch
// memory; otherwise the keyboard type alone. The warning is logged only for a known version that
// is too old.
QStringList PassTypeWrapper::getCurrPasstypeList(const QString &serverVersion) const
{
    QStringList list;
    if (isWinnetLoaded()) {
        if (SelvarineRestApi(serverVersion).isSupported(SelvarineRestApi::TouchMemoryFeature)) {
            for (const TranslatableText &text : PassTypesListForComboBox)
                list.append(text.tr());
            return list;
        }
        if (!serverVersion.isEmpty()) {
            const QByteArray from =
                SelvarineRestApi::getInfo(SelvarineRestApi::TouchMemoryFeature).from.toUtf8();
            LOG_MSG(LOG_LEVEL_WARNING,
                    "Use of the WinNET library is only avalible with server version %s and "
                    "above\n",
                    from.constData());
        }
    }
    list.append(PassTypesListForComboBox.first().tr());
    return list;
}

bool PassTypeWrapper::isPassTypeIndexValid(int index)
{
    return index == Keyboard || index == TMOnly || index == TMCombo;
}

// Resolves a key name through the meta-object, so "TMOnly" gives 1. An unknown name is logged and
// gives Undefined, which isPassTypeIndexValid rejects.
int PassTypeWrapper::passTypeToInt(const QString &key)
{
    const int index = staticMetaObject.indexOfEnumerator("PassType");
    if (index < 0) {
        LOG_MSG(LOG_LEVEL_CRITICAL, "FAILED PassTypeWrapper::PassType indexOfEnumerator\n");
        return Undefined;
    }
    const QByteArray bytes = key.toLocal8Bit();
    bool ok = false;
    const int value = staticMetaObject.enumerator(index).keyToValue(bytes.constData(), &ok);
    if (!ok) {
        LOG_MSG(LOG_LEVEL_CRITICAL,
                "FAILED PassTypeWrapper::PassType keyToValue index %d, key %s\n", index,
                bytes.constData());
        return Undefined;
    }
    return value;
}

// The reverse lookup: 2 gives "TMCombo", while a number outside the enum, such as 7, is logged and
// gives "Undefined".
QString PassTypeWrapper::passTypeToString(int value)
{
    const int index = staticMetaObject.indexOfEnumerator("PassType");
    if (index < 0) {
        LOG_MSG(LOG_LEVEL_CRITICAL, "FAILED PassTypeWrapper::PassType indexOfEnumerator\n");
        return QStringLiteral("Undefined");
    }
    const char *key = staticMetaObject.enumerator(index).valueToKey(value);
    if (!key) {
        LOG_MSG(LOG_LEVEL_CRITICAL,
                "FAILED PassTypeWrapper::PassType valueToKey index %d, value %d\n", index, value);
        return QStringLiteral("Undefined");
    }
    return QString::fromLatin1(key);
}

int PassTypeWrapper::defaultPassType()
{
    return Keyboard;
}
