#include "remoteviewerselvarinerdp.h"

#include "logs_cli.h"
#include "settings.h"
#include "translatabletext.h"

#include <QScopedPointer>
#include <QSettings>

RemoteViewerSelvarineRDP::RemoteViewerSelvarineRDP()
{
    executableName = QStringLiteral("Selvarine Viewer");
    queryVersion = true;
    versionArguments = QStringList{QStringLiteral("--version")};
}

RemoteViewerSelvarineRDP::~RemoteViewerSelvarineRDP() = default;

TranslatableText RemoteViewerSelvarineRDP::getViewerName() const
{
    return TranslatableText("RemoteViewerSelvarineRDP",
                            QT_TRANSLATE_NOOP("RemoteViewerSelvarineRDP", "Selvarine Viewer"));
}

bool RemoteViewerSelvarineRDP::prepare()
{
    if (prepared)
        return true;
    return refuseToPrepare("RemoteViewerSelvarineRDP");
}

QString rdpSoundFromSettings(const QString &defaultValue, bool zolt)
{
    const QString key = Settings::globalGroup() + QLatin1Char('/')
                        + (zolt ? Settings::RDPSoundZOLT() : Settings::RDPSound());
    QScopedPointer<QSettings> settings;
    Settings::init(settings);
    if (!settings->contains(key))
        return defaultValue;
    const QString value = settings->value(key).toString().trimmed();
    const char *kind = zolt ? " ZOLT" : "";
    LOG_INFO("RDP%s sound from settings [%s]\n", kind, value.toUtf8().constData());
    if (value != defaultValue)
        LOG_WARNING("RDP%s sound changed from [%s] to [%s]\n", kind,
                    defaultValue.toUtf8().constData(), value.toUtf8().constData());
    return value;
}
