#ifndef TOKENBENCH_H
#define TOKENBENCH_H

#include "shimmodule.h"
#include "softhsmtokens.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>

// Fresh SoftHSM2 tokens behind the test PKCS#11 module, which the token library's module search
// finds as "opensc-pkcs11.so" in a folder of its own: while the bench lives, that folder replaces
// the system's library folders. Start it before the first TokenUtil of a test.
class TokenBench
{
public:
    TokenBench();
    ~TokenBench();

    // False with errorString() naming what is missing or what failed.
    bool start(const QList<SoftHsmTokens::Token> &setups);
    QString errorString() const;

    SoftHsmTokens &tokens();
    ShimModule &shim();
    // The module path the search finds.
    QString driverPath() const;
    QString folderPath() const;

private:
    SoftHsmTokens softhsm;
    std::unique_ptr<ShimModule> module;
    QTemporaryDir folder;
    QString driver;
    QString error;
};

#endif // TOKENBENCH_H
