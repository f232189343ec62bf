#ifndef VSCMANAGER_H
#define VSCMANAGER_H

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// Platform virtual smart cards (TPM-based tokens). This platform has none: every query answers
// that there is nothing, with the fixed codes the token library expects of an empty manager.
class VscManagerPrivate;
class VscManager
{
public:
    VscManager();
    ~VscManager();

    int enumerateTokens(std::size_t &count);
    std::vector<std::wstring> getTokenList() const;
    int setCurrentToken(std::size_t index);
    int enumerateCertificates(int &count);
    int getCertificatesList(std::vector<std::string> &names);
    int setCertNumber(std::size_t number);
    int getCert(std::vector<unsigned char> &der);
    int setUserPin(const std::string &pin);
    int tryToLogin();
    std::string getTokenDescription() const;
    std::string getDriverPath() const;
    std::string getTokenSerialNum() const;
    int signData(const unsigned char *data, int length, std::vector<unsigned char> &out);

    static std::string wideToUtf8(const std::wstring &wide);

private:
    VscManager(const VscManager &) = delete;
    VscManager &operator=(const VscManager &) = delete;

    const std::unique_ptr<VscManagerPrivate> d;
};

#endif // VSCMANAGER_H
