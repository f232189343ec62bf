#ifndef RDPCONNECTIONURL_H
#define RDPCONNECTIONURL_H

#include <QList>
#include <QString>

// The "rdp" URL of the own RDP viewer, read item by item, after the "slvn://viewer?data=" form
// has been unpacked. The query keeps its order and the three kinds of item the client writes:
// "key=value", the flag item "key=" and the bare item "key".
class RdpConnectionUrl
{
public:
    struct Item
    {
        enum class Kind { Value, Flag, Bare };

        QString key;
        // empty for flag and bare items
        QString value;
        Kind kind = Kind::Value;
    };

    // Reads "rdp://..." or "slvn://viewer?data=<container>"; false with errorString() when the
    // text is neither or does not decode.
    bool read(const QString &text);

    QString errorString() const;
    // whether the text was the enciphered "slvn" form
    bool wasEnciphered() const;

    QString userName() const;
    // the password of the authority (older clients put it there); empty when absent
    QString authorityPassword() const;
    QString host() const;
    // -1 when absent
    int port() const;
    const QList<Item> &items() const;
    // the value of the first item with this key; a null text when there is none
    QString value(const QString &key) const;

private:
    bool readRdp(const QString &text);

    QString error;
    bool enciphered = false;
    QString user;
    QString password;
    QString hostName;
    int portNumber = -1;
    QList<Item> queryItems;
};

#endif // RDPCONNECTIONURL_H
