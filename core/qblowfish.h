#ifndef QBLOWFISH_H
#define QBLOWFISH_H

#include <QByteArray>

#include <memory>

class QBlowfishPrivate;

// Blowfish in electronic-codebook mode. The key schedule runs on the first use of an object.
class QBlowfish
{
public:
    explicit QBlowfish(const QByteArray &key);
    ~QBlowfish();

    QBlowfish(const QBlowfish &) = delete;
    QBlowfish &operator=(const QBlowfish &) = delete;

    void setPaddingEnabled(bool enabled);
    bool isPaddingEnabled() const;

    // Both return an empty array on failure.
    QByteArray encrypted(const QByteArray &clearText);
    QByteArray decrypted(const QByteArray &cipherText);

private:
    bool init();
    void coreEncrypt(char *block);
    void coreDecrypt(char *block);

    const std::unique_ptr<QBlowfishPrivate> d;
};

#endif // QBLOWFISH_H
