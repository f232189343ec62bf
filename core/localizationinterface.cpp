/*
 * Passes the translatorsLoaded signal on to the virtual retranslate() through a private QObject,
 * as the mix-in itself is no QObject.
 */
#include "localizationinterface.h"

#include "localization.h"

class LocalizationInterfacePrivate : public QObject
{
    Q_OBJECT

public:
    explicit LocalizationInterfacePrivate(LocalizationInterface *q)
        : q(q)
    {
        // The connection ends when this object is destroyed with its owner.
        connect(Localization::getInstance(), &Localization::translatorsLoaded, this,
                &LocalizationInterfacePrivate::retranslate);
    }

    LocalizationInterface *const q;

public slots:
    void retranslate() { q->retranslate(); }
};

LocalizationInterface::LocalizationInterface()
    : d(new LocalizationInterfacePrivate(this))
{
}

LocalizationInterface::~LocalizationInterface() = default;

// Construction never calls this, so a subclass sets its first texts itself.
void LocalizationInterface::retranslate()
{
}

#include "localizationinterface.moc"
