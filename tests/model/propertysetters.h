#ifndef PROPERTYSETTERS_H
#define PROPERTYSETTERS_H

#include <QMetaProperty>
#include <QObject>
#include <QSignalSpy>
#include <QStringList>
#include <QVariantMap>
#include <QtTest>

// Walks every writable property of a model object through its setter: a new value signals once
// with the stored value, the same value again signals nothing, and no other property moves.
// A setter wired to the wrong field or the wrong signal fails here. `always` names properties
// that signal even an unchanged value, `inert` those whose setter does nothing.
namespace PropertySetters {

inline QVariant otherValue(const QVariant &value)
{
    switch (value.userType()) {
    case QMetaType::Bool:
        return !value.toBool();
    case QMetaType::Int:
        return value.toInt() + 7;
    case QMetaType::QString:
        return value.toString() + QStringLiteral("x");
    default:
        return QVariant();
    }
}

inline QVariantMap readAll(const QObject *object)
{
    QVariantMap values;
    const QMetaObject *meta = object->metaObject();
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i)
        values.insert(QString::fromLatin1(meta->property(i).name()),
                      meta->property(i).read(object));
    return values;
}

inline void check(QObject *object, const QStringList &always = {}, const QStringList &inert = {})
{
    const QMetaObject *meta = object->metaObject();
    int checked = 0;
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        const QString name = QString::fromLatin1(property.name());
        if (!property.isWritable())
            continue;
        QVERIFY2(property.hasNotifySignal(), qPrintable(name));
        const QVariant newValue = otherValue(property.read(object));
        QVERIFY2(newValue.isValid(), qPrintable(name + " has an unexpected type"));

        const QVariantMap before = readAll(object);
        QSignalSpy spy(object, QByteArray("2") + property.notifySignal().methodSignature());
        QVERIFY2(property.write(object, newValue), qPrintable(name));
        QVariantMap after = readAll(object);

        if (inert.contains(name)) {
            QVERIFY2(after == before, qPrintable(name + " changed something"));
            QVERIFY2(spy.isEmpty(), qPrintable(name + " signalled"));
            ++checked;
            continue;
        }
        QVERIFY2(after.value(name) != before.value(name), qPrintable(name + " kept its value"));
        QCOMPARE(spy.count(), 1);
        if (!spy.at(0).isEmpty())
            QVERIFY2(spy.at(0).at(0) == after.value(name),
                     qPrintable(name + " signalled another value than it stored"));
        // only the property itself moved (the address parts also move the full address)
        after.insert(name, before.value(name));
        if (before.contains(QStringLiteral("fullUrl")))
            after.insert(QStringLiteral("fullUrl"), before.value(QStringLiteral("fullUrl")));
        QVERIFY2(after == before, qPrintable(name + " changed another property"));

        QVERIFY(property.write(object, property.read(object)));
        QVERIFY2(spy.count() == (always.contains(name) ? 2 : 1),
                 qPrintable(name + ": wrong signal count for an unchanged value"));
        ++checked;
    }
    QVERIFY(checked > 0);
}

} // namespace PropertySetters

#endif // PROPERTYSETTERS_H
