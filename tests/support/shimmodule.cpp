/*
 * Steers a PKCS#11 module through SLVN_SHIM_ environment variables and files in one temporary
 * folder. Variable changes go through setVariable(), which notes the earlier state of each name,
 * and the destructor puts that state back.
 */
#include "shimmodule.h"

#include <QDir>
#include <QFile>

ShimModule::ShimModule(const QString &targetModule)
    : dir(QDir::tempPath() + QStringLiteral("/slvn-shim-XXXXXX"))
{
    setVariable("SLVN_SHIM_TARGET", QFile::encodeName(targetModule));
    setVariable("SLVN_SHIM_CALL_LOG", QFile::encodeName(dir.filePath(QStringLiteral("calls"))));
}

ShimModule::~ShimModule()
{
    for (const auto &entry : saved)
        qputenv(entry.first.constData(), entry.second);
    for (const QByteArray &name : unset)
        qunsetenv(name.constData());
}

QString ShimModule::path()
{
    return QStringLiteral(SLVN_PKCS11_SHIM);
}

QString ShimModule::pathWithoutEntryPoint()
{
    return QStringLiteral(SLVN_PKCS11_SHIM_NO_ENTRY);
}

void ShimModule::set(const char *name, const QString &value)
{
    setVariable(QByteArray("SLVN_SHIM_") + name, value.toUtf8());
}

void ShimModule::hideTokensUntilPlugged()
{
    setVariable("SLVN_SHIM_PLUG_MARKER",
                QFile::encodeName(dir.filePath(QStringLiteral("plugged"))));
}

void ShimModule::plugIn()
{
    QFile marker(dir.filePath(QStringLiteral("plugged")));
    marker.open(QIODevice::WriteOnly);
}

int ShimModule::calls(const char *function) const
{
    QFile log(dir.filePath(QStringLiteral("calls")));
    // No log file means that no call was logged, or that clearCalls() removed it, so the count is
    // 0.
    if (!log.open(QIODevice::ReadOnly))
        return 0;
    // Whole lines are compared, so "C_Login" does not count a line that merely starts with it.
    return log.readAll().split('\n').count(QByteArray(function));
}

void ShimModule::clearCalls()
{
    QFile::remove(dir.filePath(QStringLiteral("calls")));
}

void ShimModule::setVariable(const QByteArray &name, const QByteArray &value)
{
    // Only the first change of a name is noted. Noting a second one would save the object's own
    // value as the one to restore.
    bool known = false;
    for (const auto &entry : saved)
        known = known || entry.first == name;
    known = known || unset.contains(name);
    if (!known) {
        if (qEnvironmentVariableIsSet(name.constData()))
            saved.append(qMakePair(name, qgetenv(name.constData())));
        else
            unset.append(name);
    }
    qputenv(name.constData(), value);
}
