// A text for the log that holds JSON, as the masking of every request's dump reads it. Whatever
// the text, the masking ends; when the text is a JSON document, the masked text reads as the same
// document with the value of every secret member replaced, at any depth, whatever its type and
// however its key is written, and nothing else changed.

#include "fuzzsupport.h"
#include "jsonmasker.h"
#include "maskfileforlog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

bool isSecret(const QString &key)
{
    return key.contains(QLatin1String("token"));
}

// The document as the masking is to leave it: "0" for a secret string, 0 for any other secret
// value (the mask "0" stands bare there); an empty string, true, false and null stay.
QJsonValue expected(const QJsonValue &value)
{
    if (value.isArray()) {
        QJsonArray array;
        for (const QJsonValue &element : value.toArray())
            array.append(expected(element));
        return array;
    }
    if (!value.isObject())
        return value;
    QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QJsonValue member = it.value();
        if (!isSecret(it.key()))
            it.value() = expected(member);
        else if (member.isString() && !member.toString().isEmpty())
            it.value() = QStringLiteral("0");
        else if (!member.isNull() && !member.isString() && !member.isBool())
            it.value() = 0;
    }
    return object;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = Fuzz::bytes(data, size);
    const QString text = QString::fromUtf8(input);

    // the log's own masking, with its file and URL rules, on any text: a dump's, a file's, an
    // address's
    maskJsonForLog(text, {QStringLiteral("result")});
    maskFileForLog(text);
    maskAddressForLog(text);

    const QString masked = JsonMasker(isSecret, QStringLiteral("0")).mask(text);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(input, &error);
    if (error.error != QJsonParseError::NoError || input.contains('\0'))
        return 0;
    // The client's parser takes control characters inside a string as they are; the masking
    // does not, and masks from there: such a document is not compared.
    QByteArray blanked = input;
    for (char &c : blanked) {
        if (uchar(c) < 0x20 && c != '\n' && c != '\r' && c != '\t')
            return 0;
        if (c == '\n' || c == '\r' || c == '\t')
            c = ' ';
    }
    if (QJsonDocument::fromJson(blanked) != document)
        return 0;
    const QJsonDocument shown = QJsonDocument::fromJson(masked.toUtf8(), &error);
    FUZZ_CHECK(error.error == QJsonParseError::NoError);
    if (document.isObject())
        FUZZ_CHECK(shown.object() == expected(document.object()).toObject());
    else
        FUZZ_CHECK(shown.array() == expected(document.array()).toArray());
    return 0;
}
