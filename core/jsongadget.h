#ifndef JSONGADGET_H
#define JSONGADGET_H

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <type_traits>

// Base of every JSON payload record. A record is a plain value class whose Q_PROPERTYs are its
// JSON keys, so converting, comparing and dumping it needs nothing but declarations:
//
//     class SelvarineRestApi_2_0_0_transport : public JsonGadget
//     {
//         Q_GADGET
//         Q_PROPERTY(QString id MEMBER id)
//         Q_PROPERTY(QString name MEMBER name)
//         Q_PROPERTY(QString type MEMBER type)
//     public:
//         SLVN_JSON_GADGET_METAOBJECT
//         QStringList optionalProperties() const override { return {QStringLiteral("type")}; }
//
//         QString id;
//         QString name;
//         QString type;
//     };
//     Q_DECLARE_METATYPE(SelvarineRestApi_2_0_0_transport)
//
// Property declaration order is the order keys are read in. Properties of another record type T,
// or of QList<T>, need the invokable converters "toJsonValue_T", "fromJsonValue_T" and
// "fromJsonValue_QList__T" in the owner (see restapi/payloadconverters.h for ready-made ones).
//
// A record must derive from JsonGadget through single, non-virtual inheritance: properties and
// converters are reached through the record's address taken as a JsonGadget pointer.
//
// A failed fromJson / fromText / fromString leaves the record exactly as it was before the call:
// every key is converted first and the properties are written only when all of them succeeded.
class JsonGadget
{
    Q_GADGET

public:
    JsonGadget() = default;
    JsonGadget(const JsonGadget &) = default;
    JsonGadget &operator=(const JsonGadget &) = default;
    virtual ~JsonGadget();

    // Names of properties whose keys may be missing from a JSON object.
    virtual QStringList optionalProperties() const;
    // Name of the list property that holds the document when the document is a top-level array;
    // empty when the document is an object.
    virtual QString arrayProperty() const;
    virtual const QMetaObject *metaObject() const;
    virtual bool isPropertiesEqual(const JsonGadget *other) const;
    virtual QJsonObject toJson() const;
    virtual bool fromJson(const QJsonValue &value);

    QByteArray toText(bool indented) const;
    bool fromText(const QByteArray &text);
    bool fromString(const QString &text);

    QJsonValue toJsonValue(const QVariant &value) const;
    QVariant fromJsonValue(const QJsonValue &value, const QString &typeName) const;

    // The text with the values of the named keys replaced by the mask, for logging; the text is
    // read as JsonMasker reads it, and what cannot be read is masked to its end.
    static QString hideFields(const QString &text, const QStringList &fields, const QString &mask);
};

// Records compare by their properties. MEMBER properties need this to be written at all, and
// lists of records to be compared.
template <typename T, typename = std::enable_if_t<std::is_base_of<JsonGadget, T>::value>>
bool operator==(const T &a, const T &b)
{
    return a.isPropertiesEqual(&b);
}

template <typename T, typename = std::enable_if_t<std::is_base_of<JsonGadget, T>::value>>
bool operator!=(const T &a, const T &b)
{
    return !a.isPropertiesEqual(&b);
}

// The metaObject() override every record needs; without it the base sees no properties.
#define SLVN_JSON_GADGET_METAOBJECT                                                                \
    const QMetaObject *metaObject() const override                                                 \
    {                                                                                              \
        return &staticMetaObject;                                                                  \
    }

#endif // JSONGADGET_H
