/*
 * Keeps the process's log mask, derives log paths from the place of the settings file, and starts
 * the logger. Starting first makes the folder and narrows the files already there, then stores the
 * mask and hands the settings to the C logger.
 */
#include "processlog.h"

#include "logs_cli.h"
#include "privatefiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <atomic>
#include <cstdio>

namespace {
// Atomic, so that threads can read and set the mask without a lock.
std::atomic<int> processLogLevel{ProcessLog::defaultLogLevel};

// The QSettings object serves only to work out the path; nothing is read from it or written to it.
QString settingsFileName()
{
    QString organization = QCoreApplication::organizationName();
    if (organization.isEmpty())
        organization = QCoreApplication::organizationDomain();
    return QSettings(QSettings::IniFormat, QSettings::UserScope, organization,
                     QCoreApplication::applicationName())
        .fileName();
}
} // namespace

void ProcessLog::setLogLevel(int mask)
{
    processLogLevel = mask;
}

int ProcessLog::getLogLevel()
{
    return processLogLevel;
}

bool ProcessLog::testLogLevel(int mask)
{
    // Comparing with the mask itself demands all its bits: with 2071 set, 3 passes, while 1024
    // gives 0 and fails.
    return (processLogLevel & mask) == mask;
}

QString ProcessLog::getLogFilePath()
{
    return getLogFilePath(QCoreApplication::applicationName());
}

QString ProcessLog::getLogFilePath(const QString &programName)
{
    const QString folder = QDir::toNativeSeparators(QFileInfo(settingsFileName()).absolutePath());
    return folder + QDir::separator() + QStringLiteral("logs") + QDir::separator() + programName
           + QStringLiteral(".log");
}

bool ProcessLog::startLogger(const QString &logFilePath, int mask, bool echo)
{
    // The folder of the settings file, above the logs, is the client's as well. The log and its
    // backups of an older run may be readable to others; the logger makes new ones private.
    PrivateFiles::makeFolder(QFileInfo(logFilePath).absolutePath(),
                             QFileInfo(settingsFileName()).absolutePath());
    const int backups = 3;
    PrivateFiles::narrow(logFilePath);
    // The backups carry the suffixes ".1" to ".3".
    for (int backup = 1; backup <= backups; ++backup)
        PrivateFiles::narrow(logFilePath + QLatin1Char('.') + QString::number(backup));
    const QByteArray path = QFile::encodeName(logFilePath);
    log_params params;
    get_default_log_params(&params);
    // Points into the bytes of `path`, which therefore must outlive the call of init_logger.
    params.path = path.constData();
    params.mask = mask;
    params.max_size = 10485760;
    params.close_delay_us = 10000;
    params.backups = backups;
    params.leading_newline = 0;
    params.tz_once = 0;
    params.cli_mode = 1;
    params.echo_stdout = echo ? 1 : 0;
    // Set before the logger starts, so the mask holds even when that fails.
    setLogLevel(mask);
    if (init_logger(&params) == 0)
        return true;
    std::fprintf(stderr, "Failed to init logger: %s\n", path.constData());
    return false;
}
