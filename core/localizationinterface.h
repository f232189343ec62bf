#ifndef LOCALIZATIONINTERFACE_H
#define LOCALIZATIONINTERFACE_H

#include <QObject>

class LocalizationInterfacePrivate;

// Mix-in for widgets and dialogs: retranslate() runs each time new translations have been
// loaded, and the user sets all its visible texts again there.
class LocalizationInterface
{
    Q_GADGET

public:
    LocalizationInterface();
    virtual ~LocalizationInterface();

    Q_INVOKABLE virtual void retranslate();

private:
    Q_DISABLE_COPY(LocalizationInterface)

    LocalizationInterfacePrivate *d;
};

#endif // LOCALIZATIONINTERFACE_H
