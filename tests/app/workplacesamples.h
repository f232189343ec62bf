#ifndef WORKPLACESAMPLES_H
#define WORKPLACESAMPLES_H

#include "localization.h"
#include "workplacetransport.h"

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QString>

// Small fixtures of the workplace table and tile tests.

// "tr-0", "tr-1", ... named after `nameFormat` with the number.
inline QList<WorkplaceTransport> sampleTransports(int count,
                                                  const QString &nameFormat = "Transport %1")
{
    QList<WorkplaceTransport> list;
    for (int i = 0; i < count; ++i)
        list.append(WorkplaceTransport(QStringLiteral("tr-%1").arg(i), nameFormat.arg(i),
                                       QStringLiteral("RDPTransport")));
    return list;
}

// A square picture of one colour, as a broker serves it.
inline QByteArray samplePng(const QColor &colour, int size)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Loads the client's translations of `name` ("en" or "ru"), as the application registers them.
inline bool loadClientLanguage(const QString &name)
{
    Localization *localization = Localization::getInstance();
    localization->init();
    localization->registerInfo({"en", "English", ":/translations/client-qt_en.qm"});
    localization->registerInfo({"ru", QStringLiteral("Русский"), ":/translations/client-qt_ru.qm"});
    return localization->load(name);
}

#endif // WORKPLACESAMPLES_H
