#include "processlog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <atomic>

namespace {
std::atomic<int> processLogLevel{ProcessLog::defaultLogLevel};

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
