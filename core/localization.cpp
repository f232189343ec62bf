#include "localization.h"

#include "applicationsingleton.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

class LocalizationPrivate
{
public:
    explicit LocalizationPrivate(Localization *owner)
        : q(owner)
    {
    }

    Localization *const q;
    QString language;
    QTranslator appTranslator;
    QTranslator qtTranslator;
    QList<Localization::Info> infos;
    bool initialized = false;
};

Localization *Localization::getInstance()
{
    return ApplicationSingleton<Localization>::instance();
}

Localization::Localization()
    : d(new LocalizationPrivate(this))
{
    // The compiled translations live in the static core library; referencing them here keeps
    // the linker from dropping them from any program that switches languages.
    Q_INIT_RESOURCE(client_translations);
}

Localization::~Localization()
{
    if (QCoreApplication::instance()) {
        QCoreApplication::removeTranslator(&d->appTranslator);
        QCoreApplication::removeTranslator(&d->qtTranslator);
    }
}

void Localization::init()
{
    if (d->initialized)
        return;
    d->initialized = true;
    QCoreApplication::installTranslator(&d->appTranslator);
    QCoreApplication::installTranslator(&d->qtTranslator);
    if (QCoreApplication *app = QCoreApplication::instance())
        app->installEventFilter(this);
}

void Localization::registerInfo(const Info &info)
{
    for (int i = d->infos.size() - 1; i >= 0; --i) {
        if (d->infos.at(i).name == info.name)
            d->infos.removeAt(i);
    }
    d->infos.append(info);
}

bool Localization::load(const QString &name)
{
    for (const Info &info : qAsConst(d->infos)) {
        if (info.name != name)
            continue;
        d->language = name;
        QLocale::setDefault(QLocale(name));
        // A missing file leaves that translator empty and texts in their source language;
        // the switch itself still happened.
        d->appTranslator.load(info.qmPath, QString(), QString(), QString());
        d->qtTranslator.load(QStringLiteral("qt_%1").arg(name),
                             QLibraryInfo::location(QLibraryInfo::TranslationsPath));
        emit translatorsLoaded();
        return true;
    }
    return false;
}

bool Localization::loadSystemLocale()
{
    if (d->infos.isEmpty())
        return false;
    const QString systemName = QLocale::system().name();
    if (hasLocalization(systemName))
        return load(systemName);
    const QString language = systemName.section(QLatin1Char('_'), 0, 0);
    if (hasLocalization(language))
        return load(language);
    return load(d->infos.first().name);
}

bool Localization::hasLocalization(const QString &name) const
{
    for (const Info &info : qAsConst(d->infos)) {
        if (info.name == name)
            return true;
    }
    return false;
}

QString Localization::getLoadedLocalization() const
{
    return d->language;
}

QList<Localization::Info> Localization::getLocalizations() const
{
    return d->infos;
}

bool Localization::eventFilter(QObject *object, QEvent *event)
{
    if (object == QCoreApplication::instance()) {
        if (event->type() == QEvent::LocaleChange)
            emit localeChanged();
        else if (event->type() == QEvent::LanguageChange)
            emit languageChanged();
    }
    return QObject::eventFilter(object, event);
}
