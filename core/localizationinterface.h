#ifndef LOCALIZATIONINTERFACE_H
#define LOCALIZATIONINTERFACE_H

#include <QObject>

#include <memory>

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

    const std::unique_ptr<LocalizationInterfacePrivate> d;
};

#endif // LOCALIZATIONINTERFACE_H
