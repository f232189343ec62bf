#ifndef PASSTYPEWRAPPER_H
#define PASSTYPEWRAPPER_H

#include "translatabletext.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class PassTypeWrapperPrivate;

// How the password of a server is obtained, and the touch-memory call behind the two types that
// read it from a key. The values are kept in the settings file by key name, so they must never
// be renumbered.
class PassTypeWrapper : public QObject
{
    Q_OBJECT

public:
    enum PassType {
        Keyboard = 0,
        TMOnly = 1,
        TMCombo = 2,
        Undefined = 3,
    };
    Q_ENUM(PassType)

    // Index = value.
    static const QList<TranslatableText> PassTypesListForComboBox;

    // Made on first use and deleted with the application object, while it still exists.
    static PassTypeWrapper *instance();

    // Searches for the vendor libraries at once.
    explicit PassTypeWrapper(QObject *parent = nullptr);
    ~PassTypeWrapper() override;

    // The password to send for a login: 0 with `out` set, or a code of TouchMemory. Blocks the
    // calling thread, which keeps processing events other than user input meanwhile.
    int hashPassViaWinnet(const QString &login, const QString &domainName, const QString &password,
                          int passType, QString &out);

    bool isWinnetLoaded() const;
    bool isVitaminFound() const;

    QStringList getCurrPasstypeList(const QString &serverVersion) const;

    static bool isPassTypeIndexValid(int index);
    static int passTypeToInt(const QString &key);
    static QString passTypeToString(int value);
    static int defaultPassType();

private:
    friend class PassTypeWrapperPrivate;
    const std::unique_ptr<PassTypeWrapperPrivate> d;

    Q_DISABLE_COPY(PassTypeWrapper)
};

#endif // PASSTYPEWRAPPER_H
