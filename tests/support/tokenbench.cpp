/*
 * Puts a shim module in front of SoftHSM tokens and links it into a temporary folder that the
 * token search is pointed at. start() builds this chain in order, and shim() may be used only
 * after it succeeded, since it dereferences the module.
 */
#include "tokenbench.h"

#include "tokenutil.h"

#include <QDir>
#include <QFile>

TokenBench::TokenBench()
    : folder(QDir::tempPath() + QStringLiteral("/slvn-drivers-XXXXXX"))
{
}

TokenBench::~TokenBench()
{
    TokenUtil::setLibraryFoldersForTesting({});
}

bool TokenBench::start(const QList<SoftHsmTokens::Token> &setups)
{
    if (!softhsm.start() || !softhsm.addTokens(setups)) {
        error = softhsm.errorString();
        return false;
    }
    module.reset(new ShimModule(softhsm.modulePath()));
    driver = folder.filePath(QStringLiteral("opensc-pkcs11.so"));
    if (!folder.isValid() || !QFile::link(ShimModule::path(), driver)) {
        error = QStringLiteral("token bench: cannot link %1").arg(driver);
        return false;
    }
    // Comes last, when the link is in place; the destructor's empty list takes the override back.
    TokenUtil::setLibraryFoldersForTesting({(folder.path() + QLatin1Char('/')).toStdString()});
    return true;
}

QString TokenBench::errorString() const
{
    return error;
}

SoftHsmTokens &TokenBench::tokens()
{
    return softhsm;
}

ShimModule &TokenBench::shim()
{
    return *module;
}

QString TokenBench::driverPath() const
{
    return driver;
}

QString TokenBench::folderPath() const
{
    return folder.path();
}
