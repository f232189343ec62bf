/*
 * Turns the text of a connection URL into user, password, host, port and ordered query items. A
 * plain "rdp" text goes straight to readRdp(); a "slvn" text is first reduced to its one "data"
 * item, which ParamsCipher::decrypt() opens into an inner "rdp" URL for the same readRdp(). QUrl
 * checks validity and supplies the authority, while the query is cut from the raw text. A failure
 * leaves its reason in error.
 */
#include "rdpconnectionurl.h"

#include "maskfileforlog.h"
#include "paramscipher.h"

#include <QUrl>

namespace {

// Only "%XX" sequences are decoded: a "+" stays a plus and does not become a space.
QString decoded(const QString &text)
{
    return QUrl::fromPercentEncoding(text.toUtf8());
}

// The query of a URL text, without the fragment; null when there is no "?".
QString rawQuery(const QString &text)
{
    const int question = text.indexOf(QLatin1Char('?'));
    if (question < 0)
        return QString();
    const int hash = text.indexOf(QLatin1Char('#'), question);
    return hash < 0 ? text.mid(question + 1) : text.mid(question + 1, hash - question - 1);
}

QList<RdpConnectionUrl::Item> splitQuery(const QString &query)
{
    QList<RdpConnectionUrl::Item> items;
    // The split comes before the decoding, so an escaped separator stays part of its value:
    // "a=b%3Dc" gives the key "a" and the value "b=c".
    const QStringList parts = query.split(QLatin1Char('&'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        RdpConnectionUrl::Item item;
        const int equals = part.indexOf(QLatin1Char('='));
        if (equals < 0) {
            item.key = decoded(part);
            item.kind = RdpConnectionUrl::Item::Kind::Bare;
        } else {
            item.key = decoded(part.left(equals));
            item.value = decoded(part.mid(equals + 1));
            // The kind alone tells "key=" from "key", since both end with an empty value.
            item.kind = item.value.isEmpty() ? RdpConnectionUrl::Item::Kind::Flag
                                             : RdpConnectionUrl::Item::Kind::Value;
        }
        items.append(item);
    }
    return items;
}

// QUrl's reason quotes the whole input, password and all, and may quote one of its characters:
// the reason is kept up to either, and the input is told masked as one address.
QString notValid(const QUrl &url, const QString &text)
{
    QString reason = url.errorString();
    for (const QLatin1String &quote : {QLatin1String(" ("), QLatin1String(";")}) {
        const int at = reason.indexOf(quote);
        if (at >= 0)
            reason.truncate(at);
    }
    return QStringLiteral("the connection URL is not valid: %1; source was \"%2\"")
        .arg(reason, maskProxyForLog(text));
}

} // namespace

// Starts from a fresh object, so nothing of an earlier text survives a second call or a failure.
bool RdpConnectionUrl::read(const QString &text)
{
    *this = RdpConnectionUrl();
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) {
        error = notValid(url, text);
        return false;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("rdp"))
        return readRdp(text);
    if (scheme != QLatin1String("slvn")) {
        error = QStringLiteral("the connection URL has the unsupported scheme \"%1\"").arg(scheme);
        return false;
    }

    const QList<Item> outer = splitQuery(rawQuery(text));
    // Empty parts were skipped by splitQuery(), so "data=x&" still counts as one item.
    if (url.host() != QLatin1String("viewer") || outer.size() != 1
        || outer.first().key != QLatin1String("data")) {
        error = QStringLiteral("the \"slvn\" URL is not of the form slvn://viewer?data=...");
        return false;
    }
    const QPair<QByteArray, QString> opened = ParamsCipher::decrypt(outer.first().value.toUtf8());
    if (!opened.second.isEmpty()) {
        error = QStringLiteral("the connection data does not decode: %1").arg(opened.second);
        return false;
    }
    const QString inner = QString::fromUtf8(opened.first);
    // Only "rdp" is accepted here, so a container cannot hold another "slvn" URL.
    if (QUrl(inner).scheme().toLower() != QLatin1String("rdp")) {
        error = QStringLiteral("the connection data holds no \"rdp\" URL");
        return false;
    }
    const bool ok = readRdp(inner);
    // Set even when readRdp() failed, as it tells the form of the text and not the outcome.
    enciphered = true;
    return ok;
}

// Relies on read() for the scheme check and the reset; the fields are filled only after both
// checks here have passed.
bool RdpConnectionUrl::readRdp(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) {
        error = notValid(url, text);
        return false;
    }
    if (url.host().isEmpty()) {
        error = QStringLiteral("the connection URL names no host");
        return false;
    }
    user = url.userName(QUrl::FullyDecoded);
    password = url.password(QUrl::FullyDecoded);
    hostName = url.host(QUrl::FullyDecoded);
    portNumber = url.port(-1);
    queryItems = splitQuery(rawQuery(text));
    return true;
}

QString RdpConnectionUrl::errorString() const
{
    return error;
}

bool RdpConnectionUrl::wasEnciphered() const
{
    return enciphered;
}

QString RdpConnectionUrl::userName() const
{
    return user;
}

QString RdpConnectionUrl::authorityPassword() const
{
    return password;
}

QString RdpConnectionUrl::host() const
{
    return hostName;
}

int RdpConnectionUrl::port() const
{
    return portNumber;
}

const QList<RdpConnectionUrl::Item> &RdpConnectionUrl::items() const
{
    return queryItems;
}

QString RdpConnectionUrl::value(const QString &key) const
{
    for (const Item &item : queryItems) {
        // The value of a bare item was never set and is null; it is returned as an empty, non-null
        // text, so that isNull() means an absent key.
        if (item.key == key)
            return item.value.isNull() ? QStringLiteral("") : item.value;
    }
    return QString();
}
