#ifndef PAYLOADCONVERTERS_H
#define PAYLOADCONVERTERS_H

#include "jsongadget.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariant>

#include <utility>

// The converters through which a payload record reads and writes its properties of another
// record type T or of QList<T>. JsonGadget finds them by name in the owner's meta-object, so the
// owner declares them as invokable methods; the macros below declare the whole family at once:
//
//     class SelvarineRestApi_2_0_0_workplace : public JsonGadget
//     {
//         Q_GADGET
//         Q_PROPERTY(QList<SelvarineRestApi_2_0_0_transport> transports MEMBER transports)
//         Q_PROPERTY(SelvarineRestApi_2_0_0_group group MEMBER group)
//         ...
//     private:
//         SLVN_PAYLOAD_LIST_CONVERTERS(SelvarineRestApi_2_0_0_transport)
//         SLVN_PAYLOAD_CONVERTERS(SelvarineRestApi_2_0_0_group)
//     };
//
// T must be declared with Q_DECLARE_METATYPE(T) under its class name; QList<T> then registers
// itself as "QList<T>" together with its conversion to a variant list on first use. A derived
// record inherits the converters of its base record.

class PayloadConverters
{
public:
    // "toJsonValue_T": the JSON object of the T held in (or converted from) the variant.
    template <typename T> static QJsonValue toJsonValue(const QVariant &variant)
    {
        return QJsonValue(qvariant_cast<T>(variant).toJson());
    }

    // "fromJsonValue_T": a default T filled from the value, or an invalid variant.
    template <typename T> static QVariant fromJsonValue(const QJsonValue &jsonValue)
    {
        // filled in place, saving a copy of every nested record
        QVariant variant(qMetaTypeId<T>(), nullptr);
        if (!static_cast<T *>(variant.data())->fromJson(jsonValue))
            return QVariant();
        return variant;
    }

    // "fromJsonValue_QList__T": every element of the array converted through the owner's
    // "fromJsonValue_T"; an invalid variant when the value is not an array or any element fails,
    // so that no partial list is ever handed out.
    template <typename T>
    static QVariant fromJsonValueList(const JsonGadget *owner, const QJsonValue &jsonValue)
    {
        if (!jsonValue.isArray())
            return QVariant();
        const int elementType = qMetaTypeId<T>();
        const QString typeName = QString::fromLatin1(QMetaType::typeName(elementType));
        const QJsonArray array = jsonValue.toArray();
        QList<T> list;
        list.reserve(array.size());
        for (const QJsonValue &element : array) {
            QVariant converted = owner->fromJsonValue(element, typeName);
            // a result of any other type means the owner lacks the element converter
            if (converted.isNull() || converted.userType() != elementType)
                return QVariant();
            // moved rather than copied: the variant is the record's only holder
            list.append(T());
            list.last() = std::move(*static_cast<T *>(converted.data()));
        }
        return QVariant::fromValue(list);
    }
};

// "toJsonValue_T" and "fromJsonValue_T" for a property of record type T.
#define SLVN_PAYLOAD_CONVERTERS(T)                                                                 \
    Q_INVOKABLE QJsonValue toJsonValue_##T(const QVariant &variant) const                          \
    {                                                                                              \
        return PayloadConverters::toJsonValue<T>(variant);                                         \
    }                                                                                              \
    Q_INVOKABLE QVariant fromJsonValue_##T(const QJsonValue &jsonValue) const                      \
    {                                                                                              \
        return PayloadConverters::fromJsonValue<T>(jsonValue);                                     \
    }

// The same plus "fromJsonValue_QList__T", for a property of type QList<T>. Declares all three, so
// an owner with properties of both T and QList<T> uses this one alone.
#define SLVN_PAYLOAD_LIST_CONVERTERS(T)                                                            \
    SLVN_PAYLOAD_CONVERTERS(T)                                                                     \
    Q_INVOKABLE QVariant fromJsonValue_QList__##T(const QJsonValue &jsonValue) const               \
    {                                                                                              \
        return PayloadConverters::fromJsonValueList<T>(this, jsonValue);                           \
    }

#endif // PAYLOADCONVERTERS_H
