#ifndef SHIMMODULE_H
#define SHIMMODULE_H

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QTemporaryDir>

// The test PKCS#11 module that forwards to SoftHSM2 and misbehaves on request (see
// pkcs11shim/pkcs11shim.cpp). The object sets the module's environment variables for its life and
// restores them afterwards; the module reads them whenever its function list is asked for, so set
// them before a module is loaded. Calls of C_Initialize, C_Finalize, C_Login and C_Logout are
// counted in a file of its own.
class ShimModule
{
public:
    explicit ShimModule(const QString &targetModule);
    ~ShimModule();

    static QString path();
    static QString pathWithoutEntryPoint();

    // One of the module's variables without its "SLVN_SHIM_" prefix, e.g. "FAIL_SIGN".
    void set(const char *name, const QString &value);
    // Tokens stay hidden until plugIn() is called.
    void hideTokensUntilPlugged();
    void plugIn();
    int calls(const char *function) const;
    void clearCalls();

private:
    void setVariable(const QByteArray &name, const QByteArray &value);

    QTemporaryDir dir;
    QList<QPair<QByteArray, QByteArray>> saved;
    QList<QByteArray> unset;
};

#endif // SHIMMODULE_H
