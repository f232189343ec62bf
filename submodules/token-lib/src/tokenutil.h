#ifndef TOKENUTIL_H
#define TOKENUTIL_H

#include <libp11.h>
#include <openssl/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class VscManager;

// Everything the smart-card login needs of a card: the PKCS#11 modules present, the tokens
// plugged in, the certificates on a token with a readable name for each, login with the PIN, the
// chosen certificate and a PKINIT signature made on the card. Failures are log lines and plain
// result codes; nothing is shown to the user here.
//
// The modules are process-wide: the first TokenUtil searches and loads them, the last one
// unloads them. Single-threaded; the statics are not guarded.
class TokenUtilPrivate;
class TokenUtil
{
public:
    struct Token;

    // One loaded PKCS#11 module. It owns its libp11 handles, so it can be moved but never
    // copied: two owners of the same handles would unload and free the module twice.
    class Context
    {
    public:
        Context() = default;
        Context(Context &&other) noexcept;
        Context &operator=(Context &&other) noexcept;
        Context(const Context &) = delete;
        Context &operator=(const Context &) = delete;
        ~Context();

        // A loaded context, or an empty one (isValid() false) when the module cannot be loaded.
        static Context createContext(const std::string &path);

        bool isValid() const { return ctx != nullptr; }
        bool reEnumerateSlots();
        std::vector<Token> getTokens();

        PKCS11_CTX *ctx = nullptr;
        PKCS11_SLOT *slotArray = nullptr;
        unsigned int slotCount = 0;
        std::string path;

    private:
        friend class TokenUtil;
        void release();

        // Own `ctx` and `slotArray`. The token states listed from the array hold it too, and the
        // array holds the libp11 context: listing the slots again for another TokenUtil, or
        // unloading, never frees what a live token still uses.
        std::shared_ptr<PKCS11_CTX> ctxOwner;
        std::shared_ptr<PKCS11_SLOT> slotOwner;
    };

    // Shared by every copy of one token entry.
    struct TokenState
    {
        ~TokenState();

        PKCS11_SLOT *slot = nullptr;
        // Keeps the slot array that `slot` points into alive.
        std::shared_ptr<PKCS11_SLOT> slotOwner;
        Context *context = nullptr;
        bool loggedIn = false;
        std::string pin;
        PKCS11_CERT *certs = nullptr;
        unsigned int certCount = 0;
        PKCS11_CERT *currentCert = nullptr;
    };

    struct Token
    {
        std::string name;
        std::wstring wideName;
        bool supported = false;
        bool isMsTpmToken = false;
        std::shared_ptr<TokenState> state;
    };

    TokenUtil();
    ~TokenUtil();

    static int searchAvaliableLibraries();
    static int enumeratePkcs11Context();
    static void releasePkcs11Context();
    static int initialize();
    static int deinitialize();

    void clearTokens();
    int enumerateTokens(int &count);
    int setCurrentToken(std::size_t index);
    std::vector<std::string> getTokensList() const;
    bool isCurrentTokenMsToken() const;
    bool isTokenSupported(std::size_t index) const;

    int enumerateCertificates(int &count);
    int getCertificatesList(std::vector<std::string> &names);
    int setCertNumber(unsigned int number);
    int getCert(std::vector<unsigned char> &der);

    int setUserPin(const std::string &pin);
    int tryToLogin();

    std::string getDriverPath() const;
    std::string getTokenDescription() const;
    std::string getTokenSerialNum() const;
    EVP_PKEY *getPrivateKey();
    int signData(const unsigned char *data, int length, std::vector<unsigned char> &out);

    // Test-only: the folders the module search walks, in place of the system's library folders;
    // an empty list restores them. The module file names are never replaced.
    static void setLibraryFoldersForTesting(const std::vector<std::string> &folders);

    static int instanceCount;
    static std::vector<std::string> foundLibraries;
    static bool isContextEnumerated;
    static std::vector<Context> contexts;
    static const char *const kerberosOid;

private:
    TokenUtil(const TokenUtil &) = delete;
    TokenUtil &operator=(const TokenUtil &) = delete;

    const std::unique_ptr<TokenUtilPrivate> d;
};

std::string print_x509_name(X509_NAME *name);
std::string parseSubjectName(const std::string &text);
std::string getFullUserName(X509 *certificate);

#endif // TOKENUTIL_H
