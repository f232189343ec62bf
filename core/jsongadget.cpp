#include "jsongadget.h"

#include "jsonmasker.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QVarLengthArray>
#include <QVector>

#include <cmath>
#include <limits>
#include <memory>
#include <unordered_map>

namespace {

struct PropertyEntry
{
    QMetaProperty property;
    QString name;
    QLatin1String key; // the name as the meta-object stores it, for quicker lookups
    int type = QMetaType::UnknownType;
    bool isEnum = false;
    // "fromJsonValue_<type>" of the owner, an absolute method index, or -1
    int fromConverter = -1;
};

// Everything the conversions need to know about one record type, looked up once per type
// rather than by name for every record and every key.
struct TypeInfo
{
    QVector<PropertyEntry> readable;    // readable and stored: written to JSON
    QVector<PropertyEntry> writable;    // writable and stored: read from JSON
    QVector<QMetaProperty> compared;    // every readable property
    QHash<QString, int> fromConverters; // type name as given -> method index or -1
    QHash<int, int> toConverters;       // meta-type id -> method index or -1
};

int findMethod(const QMetaObject *metaObject, const QByteArray &name)
{
    for (int i = 0; i < metaObject->methodCount(); ++i) {
        if (metaObject->method(i).name() == name)
            return i;
    }
    return -1;
}

QByteArray converterTypeName(QString typeName)
{
    typeName.remove(QLatin1Char(' '))
        .remove(QLatin1Char('>'))
        .replace(QLatin1Char('<'), QLatin1String("__"));
    return typeName.toLatin1();
}

// A converter whose signature does not fit could not be invoked; it counts as absent, and the
// value then takes the generic conversion.
int findConverter(const QMetaObject *metaObject, const QByteArray &name, int returnType,
                  int parameterType)
{
    const int index = findMethod(metaObject, name);
    if (index < 0)
        return -1;
    const QMetaMethod method = metaObject->method(index);
    if (method.returnType() != returnType || method.parameterCount() != 1
        || method.parameterType(0) != parameterType) {
        return -1;
    }
    return index;
}

int findFromConverter(const QMetaObject *metaObject, const QString &typeName)
{
    return findConverter(metaObject, "fromJsonValue_" + converterTypeName(typeName),
                         QMetaType::QVariant, QMetaType::QJsonValue);
}

int findToConverter(const QMetaObject *metaObject, int type)
{
    return findConverter(metaObject, QByteArray("toJsonValue_") + QMetaType::typeName(type),
                         QMetaType::QJsonValue, QMetaType::QVariant);
}

// Calls a converter whose signature findConverter checked. This is the call that
// QMetaMethod::invokeOnGadget ends in, without comparing type names on every call.
void invokeConverter(const JsonGadget *owner, const QMetaObject *metaObject, int index,
                     void *result, const void *argument)
{
    const QMetaObject *enclosing = metaObject->method(index).enclosingMetaObject();
    void *argv[] = {result, const_cast<void *>(argument)};
    enclosing->d.static_metacall(reinterpret_cast<QObject *>(const_cast<JsonGadget *>(owner)),
                                 QMetaObject::InvokeMetaMethod, index - enclosing->methodOffset(),
                                 argv);
}

PropertyEntry makeEntry(const QMetaObject *metaObject, const QMetaProperty &property)
{
    PropertyEntry entry;
    entry.property = property;
    entry.name = QString::fromLatin1(property.name());
    entry.key = QLatin1String(property.name());
    entry.type = property.userType();
    entry.isEnum = property.isEnumType();
    entry.fromConverter = findFromConverter(metaObject, QString::fromLatin1(property.typeName()));
    return entry;
}

// The cache lives per thread so that records can be converted on any thread without locking.
TypeInfo &typeInfo(const QMetaObject *metaObject)
{
    thread_local std::unordered_map<const QMetaObject *, std::unique_ptr<TypeInfo>> cache;
    std::unique_ptr<TypeInfo> &slot = cache[metaObject];
    if (slot)
        return *slot;
    slot.reset(new TypeInfo);
    for (int i = 0; i < metaObject->propertyCount(); ++i) {
        const QMetaProperty property = metaObject->property(i);
        if (property.isReadable())
            slot->compared.append(property);
        if (property.isReadable() && property.isStored())
            slot->readable.append(makeEntry(metaObject, property));
        if (property.isWritable() && property.isStored())
            slot->writable.append(makeEntry(metaObject, property));
    }
    return *slot;
}

bool isIntegerType(int type, double *minimum, double *maximum)
{
    switch (type) {
    case QMetaType::Int:
        *minimum = std::numeric_limits<int>::min();
        *maximum = std::numeric_limits<int>::max();
        return true;
    case QMetaType::UInt:
        *minimum = 0;
        *maximum = std::numeric_limits<uint>::max();
        return true;
    case QMetaType::Short:
        *minimum = std::numeric_limits<short>::min();
        *maximum = std::numeric_limits<short>::max();
        return true;
    case QMetaType::UShort:
        *minimum = 0;
        *maximum = std::numeric_limits<ushort>::max();
        return true;
    case QMetaType::Long:
    case QMetaType::LongLong:
        // 2^63 is the first double past the range; the maximum itself is not representable
        *minimum = -9223372036854775808.0;
        *maximum = 9223372036854774784.0;
        return true;
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        *minimum = 0;
        *maximum = 18446744073709549568.0;
        return true;
    default:
        return false;
    }
}

// Converts a value read from JSON to exactly the property's type, by the rules the property's
// write would apply itself, so that the writes that follow cannot fail halfway through a record.
bool prepareForWrite(const PropertyEntry &entry, QVariant *value)
{
    if (entry.type == QMetaType::QVariant)
        return true;
    if (entry.isEnum) {
        const QMetaEnum enumerator = entry.property.enumerator();
        if (value->userType() == QMetaType::QString) {
            const QByteArray key = value->toString().toLatin1();
            bool ok = false;
            const int number = enumerator.isFlag() ? enumerator.keysToValue(key, &ok)
                                                   : enumerator.keyToValue(key, &ok);
            *value = number;
            return ok;
        }
        return value->userType() == QMetaType::Int || value->userType() == QMetaType::UInt
               || value->userType() == entry.type;
    }
    if (value->userType() == entry.type)
        return true;
    double minimum = 0;
    double maximum = 0;
    const int source = value->userType();
    const bool isNumber = source == QMetaType::Double || source == QMetaType::LongLong
                          || source == QMetaType::ULongLong || source == QMetaType::Int
                          || source == QMetaType::UInt;
    if (isNumber && isIntegerType(entry.type, &minimum, &maximum)) {
        // the framework's own conversion wraps or zeroes numbers that do not fit
        const double number = std::round(value->toDouble());
        if (!(number >= minimum && number <= maximum))
            return false;
    }
    return value->convert(entry.type);
}

// Writes a value that already has the property's exact type. This is the call that
// QMetaProperty::writeOnGadget ends in, without its type checks, name lookups and copy of the
// value, which cost a record parse more than all its other steps together.
void writeExact(const PropertyEntry &entry, JsonGadget *gadget, QVariant *value)
{
    if (entry.type == QMetaType::QVariant || entry.isEnum) {
        entry.property.writeOnGadget(gadget, *value);
        return;
    }
    const QMetaObject *owner = entry.property.enclosingMetaObject();
    int status = -1;
    int flags = 0;
    void *argv[] = {value->data(), value, &status, &flags};
    owner->d.static_metacall(reinterpret_cast<QObject *>(gadget), QMetaObject::WriteProperty,
                             entry.property.propertyIndex() - owner->propertyOffset(), argv);
}

bool isJsonGadgetType(int type)
{
    if (!(QMetaType::typeFlags(type) & QMetaType::IsGadget))
        return false;
    const QMetaObject *metaObject = QMetaType::metaObjectForType(type);
    return metaObject && metaObject->inherits(&JsonGadget::staticMetaObject);
}

// Nested records and lists of them would otherwise be compared byte by byte, which tells two
// equal records apart as soon as their strings were allocated separately.
bool variantsEqual(const QVariant &a, const QVariant &b)
{
    const int type = a.userType();
    if (type == b.userType() && type != QMetaType::UnknownType) {
        if (isJsonGadgetType(type)) {
            return static_cast<const JsonGadget *>(a.constData())
                ->isPropertiesEqual(static_cast<const JsonGadget *>(b.constData()));
        }
        if (type == QMetaType::QVariantList
            || (type >= QMetaType::User && a.canConvert<QVariantList>())) {
            const QVariantList listA = a.value<QVariantList>();
            const QVariantList listB = b.value<QVariantList>();
            if (listA.size() != listB.size())
                return false;
            for (int i = 0; i < listA.size(); ++i) {
                if (!variantsEqual(listA.at(i), listB.at(i)))
                    return false;
            }
            return true;
        }
    }
    return a == b;
}

} // namespace

JsonGadget::~JsonGadget() = default;

QStringList JsonGadget::optionalProperties() const
{
    return {};
}

QString JsonGadget::arrayProperty() const
{
    return {};
}

const QMetaObject *JsonGadget::metaObject() const
{
    return &staticMetaObject;
}

bool JsonGadget::isPropertiesEqual(const JsonGadget *other) const
{
    const QMetaObject *ownMetaObject = metaObject();
    // reading this type's properties from a record of another type would read foreign memory
    if (!other || !other->metaObject()->inherits(ownMetaObject))
        return false;
    for (const QMetaProperty &property : typeInfo(ownMetaObject).compared) {
        if (!variantsEqual(property.readOnGadget(this), property.readOnGadget(other)))
            return false;
    }
    return true;
}

QJsonObject JsonGadget::toJson() const
{
    QJsonObject object;
    for (const PropertyEntry &entry : typeInfo(metaObject()).readable) {
        const QVariant value = entry.property.readOnGadget(this);
        if (value.isValid())
            object.insert(entry.name, toJsonValue(value));
    }
    return object;
}

bool JsonGadget::fromJson(const QJsonValue &value)
{
    const QMetaObject *ownMetaObject = metaObject();
    const TypeInfo &info = typeInfo(ownMetaObject);

    const auto convert = [&](const PropertyEntry &entry, const QJsonValue &jsonValue,
                             QVariant *result) {
        if (entry.fromConverter >= 0)
            invokeConverter(this, ownMetaObject, entry.fromConverter, result, &jsonValue);
        else
            *result = jsonValue.toVariant();
        return result->isValid() && prepareForWrite(entry, result);
    };

    const QString arrayName = arrayProperty();
    if (!arrayName.isEmpty()) {
        if (!value.isArray())
            return false;
        for (const PropertyEntry &entry : info.writable) {
            if (entry.name != arrayName)
                continue;
            QVariant converted;
            return convert(entry, value, &converted)
                   && entry.property.writeOnGadget(this, converted);
        }
        return optionalProperties().contains(arrayName);
    }

    if (!value.isObject())
        return false;
    const QJsonObject object = value.toObject();
    QVarLengthArray<QVariant, 64> converted(info.writable.size());
    QStringList optional;
    bool optionalKnown = false;
    for (int i = 0; i < info.writable.size(); ++i) {
        const PropertyEntry &entry = info.writable.at(i);
        const auto found = object.constFind(entry.key);
        if (found == object.constEnd()) {
            if (!optionalKnown) {
                optional = optionalProperties();
                optionalKnown = true;
            }
            if (!optional.contains(entry.name))
                return false;
            continue;
        }
        if (!convert(entry, found.value(), &converted[i]))
            return false;
    }

    // Every value now has its property's exact type, and a write of a value of the exact type
    // is never refused: the record changes only here, all at once.
    for (int i = 0; i < info.writable.size(); ++i) {
        if (converted[i].isValid())
            writeExact(info.writable.at(i), this, &converted[i]);
    }
    return true;
}

QByteArray JsonGadget::toText(bool indented) const
{
    QJsonDocument document;
    const QString arrayName = arrayProperty();
    if (arrayName.isEmpty())
        document.setObject(toJson());
    else
        document.setArray(toJson().value(arrayName).toArray());
    return document.toJson(indented ? QJsonDocument::Indented : QJsonDocument::Compact);
}

bool JsonGadget::fromText(const QByteArray &text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError)
        return false;
    if (arrayProperty().isEmpty()) {
        if (!document.isObject())
            return false;
        return fromJson(document.object());
    }
    if (!document.isArray())
        return false;
    return fromJson(document.array());
}

bool JsonGadget::fromString(const QString &text)
{
    return fromText(text.toUtf8());
}

QJsonValue JsonGadget::toJsonValue(const QVariant &value) const
{
    if (value.canConvert<QVariantList>()) {
        QJsonArray array;
        const QVariantList elements = value.value<QVariantList>();
        for (const QVariant &element : elements)
            array.append(toJsonValue(element));
        return array;
    }

    const QMetaObject *ownMetaObject = metaObject();
    TypeInfo &info = typeInfo(ownMetaObject);
    const int type = value.userType();
    // copied out: the converter may convert records of this same type and grow the cache
    int method = info.toConverters.value(type, -2);
    if (method == -2) {
        method = findToConverter(ownMetaObject, type);
        info.toConverters.insert(type, method);
    }
    if (method >= 0) {
        QJsonValue result;
        invokeConverter(this, ownMetaObject, method, &result, &value);
        if (!result.isNull())
            return result;
    }
    return QJsonValue::fromVariant(value);
}

QVariant JsonGadget::fromJsonValue(const QJsonValue &value, const QString &typeName) const
{
    const QMetaObject *ownMetaObject = metaObject();
    TypeInfo &info = typeInfo(ownMetaObject);
    int method = info.fromConverters.value(typeName, -2);
    if (method == -2) {
        method = findFromConverter(ownMetaObject, typeName);
        info.fromConverters.insert(typeName, method);
    }
    if (method < 0)
        return value.toVariant();
    QVariant result;
    invokeConverter(this, ownMetaObject, method, &result, &value);
    return result;
}

QString JsonGadget::hideFields(const QString &text, const QStringList &fields, const QString &mask)
{
    if (fields.isEmpty())
        return text;
    return JsonMasker([&fields](const QString &key) { return fields.contains(key); }, mask)
        .mask(text);
}
