#include "localization.h"

#include "applicationsingleton.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <memory>

class LocalizationPrivate
{
public:
    explicit LocalizationPrivate(Localization *owner)
        : q(owner)
    {
    }

    Localization *const q;
    QString language;
    // Replaced whole on each switch, never loaded again in place: other threads translate too
    // (the network's error texts), and a reload would free the texts under them, where
    // installing and removing waits for them.
    std::unique_ptr<QTranslator> appTranslator = std::make_unique<QTranslator>();
    std::unique_ptr<QTranslator> qtTranslator = std::make_unique<QTranslator>();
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
        QCoreApplication::removeTranslator(d->appTranslator.get());
        QCoreApplication::removeTranslator(d->qtTranslator.get());
    }
}

void Localization::init()
{
    if (d->initialized)
        return;
    d->initialized = true;
    QCoreApplication::installTranslator(d->appTranslator.get());
    QCoreApplication::installTranslator(d->qtTranslator.get());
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
        auto appTranslator = std::make_unique<QTranslator>();
        auto qtTranslator = std::make_unique<QTranslator>();
        appTranslator->load(info.qmPath, QString(), QString(), QString());
        qtTranslator->load(QStringLiteral("qt_%1").arg(name),
                           QLibraryInfo::location(QLibraryInfo::TranslationsPath));
        // the new ones first, in the same order, so that no text is ever without its language
        if (d->initialized) {
            QCoreApplication::installTranslator(appTranslator.get());
            QCoreApplication::installTranslator(qtTranslator.get());
            QCoreApplication::removeTranslator(d->appTranslator.get());
            QCoreApplication::removeTranslator(d->qtTranslator.get());
        }
        d->appTranslator = std::move(appTranslator);
        d->qtTranslator = std::move(qtTranslator);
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
