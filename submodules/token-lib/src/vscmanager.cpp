/*
 * Answers each virtual smart-card request as a manager with no cards: listing tokens succeeds with
 * nothing found, while choosing a token, logging in, signing and the certificate calls return
 * fixed non-zero codes. No method changes the object, so the answers do not depend on the order of
 * calls.
 */
#include "vscmanager.h"

class VscManagerPrivate
{
public:
    explicit VscManagerPrivate(VscManager *owner)
        : q(owner)
    {
    }

    VscManager *const q;
    bool hasCurrentToken = false;
    bool hasCurrentCertificate = false;
    std::string pin;
};

VscManager::VscManager()
    : d(new VscManagerPrivate(this))
{
}

// Defaulted here, where VscManagerPrivate is complete, since unique_ptr needs the full type to
// delete it.
VscManager::~VscManager() = default;

int VscManager::enumerateTokens(std::size_t &count)
{
    count = 0;
    return 0;
}

std::vector<std::wstring> VscManager::getTokenList() const
{
    return {};
}

int VscManager::setCurrentToken(std::size_t)
{
    return 2;
}

int VscManager::enumerateCertificates(int &count)
{
    count = 0;
    return 6;
}

int VscManager::getCertificatesList(std::vector<std::string> &names)
{
    names.clear();
    return 6;
}

int VscManager::setCertNumber(std::size_t)
{
    return 6;
}

int VscManager::getCert(std::vector<unsigned char> &der)
{
    // Emptied so that bytes from an earlier call cannot pass for a certificate if the caller
    // overlooks the code.
    der.clear();
    return 6;
}

int VscManager::setUserPin(const std::string &)
{
    // No card to give it to: the PIN is not kept.
    return 0;
}

int VscManager::tryToLogin()
{
    return 2;
}

std::string VscManager::getTokenDescription() const
{
    return std::string();
}

std::string VscManager::getDriverPath() const
{
    return std::string();
}

std::string VscManager::getTokenSerialNum() const
{
    return std::string();
}

int VscManager::signData(const unsigned char *, int, std::vector<unsigned char> &out)
{
    out.clear();
    return 2;
}

std::string VscManager::wideToUtf8(const std::wstring &)
{
    return std::string();
}
