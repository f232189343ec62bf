#ifndef LOCALIZATION_H
#define LOCALIZATION_H

#include <QList>
#include <QObject>
#include <QString>

#include <memory>

class LocalizationPrivate;
template <typename T> class ApplicationSingleton;

// The languages the client can show, and the two translators (ours and Qt's) that make the
// loaded one visible.
class Localization : public QObject
{
    Q_OBJECT

public:
    struct Info
    {
        QString name;
        QString displayName;
        QString qmPath;
    };

    // Made on first use and deleted with the application object, while it still exists.
    static Localization *getInstance();
    ~Localization() override;

    void init();
    void registerInfo(const Info &info);
    bool load(const QString &name);
    bool loadSystemLocale();
    bool hasLocalization(const QString &name) const;
    QString getLoadedLocalization() const;
    QList<Info> getLocalizations() const;

    bool eventFilter(QObject *object, QEvent *event) override;

signals:
    void translatorsLoaded();
    void languageChanged();
    void localeChanged();

private:
    friend class ApplicationSingleton<Localization>;
    Localization();
    Q_DISABLE_COPY(Localization)

    const std::unique_ptr<LocalizationPrivate> d;
};

Q_DECLARE_METATYPE(Localization::Info)

#endif // LOCALIZATION_H
