#ifndef KEYRINGSESSION_H
#define KEYRINGSESSION_H

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// A private D-Bus session bus, optionally with an unlocked gnome-keyring serving the Secret
// Service on it, for the life of the object. While it runs, this process's session-bus address,
// HOME and XDG_RUNTIME_DIR point at it; they are restored afterwards. The bus activates nothing
// by itself, so without the keyring there is no Secret Service at all. Works as root and
// without a desktop session.
//
// GLib keeps the first session-bus connection of a process, so a process should start at most
// one session with the keyring, before its first Secret Service call.
class KeyringSession
{
public:
    KeyringSession();
    ~KeyringSession();

    bool start(bool withKeyring = true);
    void stop();
    // Ends the keyring daemon alone: the bus stays, and with nothing to activate on it the
    // Secret Service is gone, as on a desktop whose keyring has stopped.
    void stopKeyring();
    bool isRunning() const;
    QString errorString() const;
    QString busAddress() const;

    // Runs secret-tool against this session; false when it cannot run or exits with a failure.
    bool secretTool(const QStringList &arguments, QByteArray *output = nullptr,
                    const QByteArray &input = QByteArray()) const;
    // The password stored under the attribute "user" = `user`, null when there is none.
    QByteArray lookup(const QString &user) const;

private:
    bool fail(const QString &message);
    bool startBus();
    bool startKeyring();
    bool nameHasOwner(const QString &name) const;
    void setEnvironment(const char *name, const QByteArray &value);
    void restoreEnvironment();

    QTemporaryDir dir;
    std::unique_ptr<QProcess> bus;
    std::unique_ptr<QProcess> keyring;
    QString address;
    QString error;
    QList<QPair<QByteArray, QByteArray>> savedEnvironment;
    QList<QByteArray> unsetEnvironment;
};

#endif // KEYRINGSESSION_H
