/*
 * Finds PKCS#11 drivers on disk, loads them through libp11 and offers their tokens, together with
 * the virtual tokens of VscManager, as one numbered list for choosing a token and certificate,
 * logging in and signing. The loaded drivers are static and shared: the first TokenUtil loads them
 * and the last one releases them, while the token list and the current choice belong to each
 * instance. Calls follow an order: enumerateTokens, optionally setCurrentToken, then the
 * certificate list, setCertNumber, setUserPin and tryToLogin, and finally signData. When the
 * current token is virtual, these operations are handed to VscManager. Shared pointers keep a slot
 * array and its driver alive while a token still refers to them.
 */
#include "tokenutil.h"

#include "logs_cli.h"
#include "pkcs.h"
#include "vscmanager.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/crypto.h>
#include <openssl/objects.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <unistd.h>

#include <cassert>
#include <limits>

namespace {

// Marks "no index" and "not counted yet". As the largest size_t it can never be a valid position
// in a vector.
constexpr std::size_t None = std::numeric_limits<std::size_t>::max();

// X509_NAME_print_ex flags: the most specific entry first, "; " between entries, UTF-8 kept as
// it is (XN_FLAG_RFC2253 without ASN1_STRFLGS_ESC_MSB, with XN_FLAG_SEP_SPLUS_SPC).
constexpr unsigned long SubjectPrintFlags = 0x1130313;

// The order matters: drivers are loaded in this order, and their tokens appear in the list in the
// same order.
const char *const ModuleNames[] = {"librtpkcs11ecp.so", "libjcPKCS11-2.so", "libtpm2_pkcs11.so",
                                   "opensc-pkcs11.so"};

// Searched from top to bottom for each driver name. The trailing slash is required, because the
// file name is appended directly.
const std::vector<std::string> &systemLibraryFolders()
{
    static const std::vector<std::string> folders = {
        "/usr/lib/",
        "/usr/lib64/",
        "/usr/lib/x86_64-linux-gnu/",
        "/usr/lib/x86_64-linux-gnu/pkcs11/",
        "/usr/lib/x86_64-linux-gnu/engines-1.1/",
        "/usr/lib/x86_64-linux-gnu/engines-3/",
    };
    return folders;
}

// While this list is empty the system folders are used; once filled, it replaces them and is not
// searched in addition. Being a local static, it is constructed on first use.
std::vector<std::string> &testLibraryFolders()
{
    static std::vector<std::string> folders;
    return folders;
}

// Guards against null strings in libp11 structures: building a std::string from a null pointer, or
// printing one with %s, is undefined.
const char *orEmpty(const char *text)
{
    return text ? text : "";
}

} // namespace

// Number of live TokenUtil objects. The change from 0 triggers the loading of drivers, and the
// return to 0 their release.
int TokenUtil::instanceCount = 0;
std::vector<std::string> TokenUtil::foundLibraries;
bool TokenUtil::isContextEnumerated = false;
// Token states keep raw pointers to these elements, so the vector must not grow, shrink or be
// reordered while tokens listed from it are in use.
std::vector<TokenUtil::Context> TokenUtil::contexts;
// Dotted form of the id-pkinit-authData object identifier, which signData sets as the type of the
// signed content.
const char *const TokenUtil::kerberosOid = "1.3.6.1.5.2.3.1";

// The token list of one TokenUtil and the choice made in it. PKCS#11 tokens come first and virtual
// ones after them, so pkcs11Count is both the number of the former and the position of the first
// virtual token.
class TokenUtilPrivate
{
public:
    explicit TokenUtilPrivate(TokenUtil *owner)
        : q(owner)
    {
    }

    // False when no token is chosen, so the callers then go on to their PKCS#11 branch, where a
    // null currentState is caught.
    bool currentIsVirtual() const
    {
        return currentIndex != None && currentIndex < tokens.size()
               && tokens[currentIndex].isMsTpmToken;
    }

    TokenUtil *const q;
    std::vector<TokenUtil::Token> tokens;
    std::size_t pkcs11Count = None;
    std::size_t currentIndex = None;
    // Points into the state owned by tokens[currentIndex]. It is null when nothing is chosen and
    // also for a virtual token, which has no such state.
    TokenUtil::TokenState *currentState = nullptr;
    std::unique_ptr<VscManager> vsc;
};

// --- Context ---------------------------------------------------------------------------------

TokenUtil::Context::Context(Context &&other) noexcept
    : ctx(other.ctx)
    , slotArray(other.slotArray)
    , slotCount(other.slotCount)
    , path(std::move(other.path))
    , ctxOwner(std::move(other.ctxOwner))
    , slotOwner(std::move(other.slotOwner))
{
    // Moving the shared pointers empties them, but the raw pointers and the count are merely
    // copied, so they are cleared by hand to keep the source from referring to objects it no
    // longer owns.
    other.ctx = nullptr;
    other.slotArray = nullptr;
    other.slotCount = 0;
    other.path.clear();
}

TokenUtil::Context &TokenUtil::Context::operator=(Context &&other) noexcept
{
    if (this != &other) {
        // What this object held is given up before the new values arrive. The self-assignment test
        // above matters for this reason: without it, the release would destroy the very content to
        // be kept.
        release();
        ctx = other.ctx;
        slotArray = other.slotArray;
        slotCount = other.slotCount;
        path = std::move(other.path);
        ctxOwner = std::move(other.ctxOwner);
        slotOwner = std::move(other.slotOwner);
        other.ctx = nullptr;
        other.slotArray = nullptr;
        other.slotCount = 0;
        other.path.clear();
    }
    return *this;
}

TokenUtil::Context::~Context()
{
    release();
}

// Slots are dropped before the context they came from. The slot deleter also holds its own
// reference to the context, so the driver cannot be unloaded under a living slot array.
void TokenUtil::Context::release()
{
    slotOwner.reset();
    slotArray = nullptr;
    slotCount = 0;
    // Unloads the module unless tokens listed from it are still alive; the last of them does.
    ctxOwner.reset();
    ctx = nullptr;
}

// On failure the returned object has a null ctx and no owners. Ownership is set up only after a
// successful load, because the deleter unloads the module, which is wrong for a context that never
// loaded one; that case is freed directly.
TokenUtil::Context TokenUtil::Context::createContext(const std::string &path)
{
    Context context;
    PKCS11_CTX *ctx = PKCS11_CTX_new();
    if (!ctx) {
        LOG_ERROR("libP11 : Unable to create pkcs11 context\n");
        return context;
    }
    if (PKCS11_CTX_load(ctx, path.c_str()) != 0) {
        LOG_ERROR("libP11 : Unable to load %s to pkcs11 context\n", path.c_str());
        PKCS11_CTX_free(ctx);
        return context;
    }
    context.ctx = ctx;
    context.ctxOwner.reset(ctx, [](PKCS11_CTX *loaded) {
        // The module has to be unloaded while the context still exists, so freeing comes second.
        PKCS11_CTX_unload(loaded);
        PKCS11_CTX_free(loaded);
    });
    context.path = path;
    return context;
}

// After a failure the array is null and the count 0, so no stale slots remain visible through this
// object.
bool TokenUtil::Context::reEnumerateSlots()
{
    // The previous array goes now unless tokens of another TokenUtil still use it.
    slotOwner.reset();
    slotArray = nullptr;
    slotCount = 0;
    if (!ctx || PKCS11_enumerate_slots(ctx, &slotArray, &slotCount) != 0) {
        slotArray = nullptr;
        slotCount = 0;
        LOG_ERROR("libP11 : Unable to enumerate slots for driver %s\n",
                  orEmpty(ctx ? ctx->manufacturer : nullptr));
        return false;
    }
    const std::shared_ptr<PKCS11_CTX> owner = ctxOwner;
    // Copied because the array must be released with the count it was created with, while the
    // member changes at the next enumeration.
    const unsigned int count = slotCount;
    // Capturing the context's owner makes the order certain: the slots are released first, and
    // only then can the last reference to the context go.
    slotOwner.reset(slotArray, [owner, count](PKCS11_SLOT *slots) {
        PKCS11_release_all_slots(owner.get(), slots, count);
    });
    return true;
}

// Lists the tokens through libp11 and asks Pkcs about each of them, matching the two views by slot
// description. The result is empty if the slots cannot be enumerated or the module cannot be
// opened directly.
std::vector<TokenUtil::Token> TokenUtil::Context::getTokens()
{
    std::vector<Token> result;
    if (!reEnumerateSlots())
        return result;

    // libp11 does not tell whether a token offers any mechanism; ask the module directly. It is
    // the module libp11 already initialised: loading it again only returns the same handle.
    Pkcs pkcs(path);
    if (!pkcs.isValid())
        return result;
    // The result is not needed: if this fails, setCurrentSlot finds nothing, checkTokenMechanisms
    // answers 3, and the tokens are still listed, without being marked as supported.
    pkcs.enumerateSlots();

    PKCS11_SLOT *slot = nullptr;
    // Passing the previous slot continues the search behind it; the initial null starts at the
    // beginning of the array.
    while ((slot = PKCS11_find_next_token(ctx, slotArray, slotCount, slot)) != nullptr) {
        // A token that was never initialised is left out of the list.
        if (!slot->token || !slot->token->initialized)
            continue;
        Token token;
        token.name = orEmpty(slot->description);
        token.state = std::make_shared<TokenState>();
        token.state->slot = slot;
        // Sharing the owner keeps the raw slot pointer valid even after this Context has
        // enumerated again and dropped its own reference.
        token.state->slotOwner = slotOwner;
        // A plain pointer that keeps nothing alive, used by getDriverPath to read the driver's
        // path. It holds as long as this Context is neither moved nor destroyed.
        token.state->context = this;

        pkcs.setCurrentSlot(token.name.c_str());
        // Answers 1 and 3 mean the question could not be settled; like 2, they do not mark the
        // token as supported, but just 2 is logged here.
        const int mechanisms = pkcs.checkTokenMechanisms();
        if (mechanisms == 0)
            token.supported = true;
        else if (mechanisms == 2)
            LOG_WARNING("OpenSSL : Token \"%s\" don't support any cryptographic mechanisms\n",
                        token.name.c_str());
        result.push_back(std::move(token));
    }
    return result;
}

// Overwrites the PIN before the string frees its memory. OPENSSL_cleanse is used because a plain
// memset on memory about to be freed may be optimised away.
TokenUtil::TokenState::~TokenState()
{
    if (!pin.empty())
        OPENSSL_cleanse(&pin[0], pin.size());
}

// --- TokenUtil -------------------------------------------------------------------------------

TokenUtil::TokenUtil()
    : d(new TokenUtilPrivate(this))
{
    // Drivers are searched for and loaded once for all instances; later objects find the contexts
    // ready.
    if (instanceCount == 0) {
        searchAvaliableLibraries();
        OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
        OPENSSL_init_ssl(0, nullptr);
        enumeratePkcs11Context();
    }
    ++instanceCount;
    d->vsc.reset(new VscManager);
}

TokenUtil::~TokenUtil()
{
    --instanceCount;
    // Tokens go before the contexts, since their states point to Context objects and share the
    // slot arrays. With these references gone, clearing the contexts can really unload the
    // drivers.
    clearTokens();
    if (instanceCount <= 0 && isContextEnumerated)
        releasePkcs11Context();
    d->vsc.reset();
}

// Takes at most one file per driver name, from the first folder where it is readable. If
// "/usr/lib/" and "/usr/lib64/" both hold opensc-pkcs11.so, the one in "/usr/lib/" is recorded.
// Returns 7 when nothing was found.
int TokenUtil::searchAvaliableLibraries()
{
    foundLibraries.clear();
    const std::vector<std::string> &folders =
        testLibraryFolders().empty() ? systemLibraryFolders() : testLibraryFolders();
    for (const char *name : ModuleNames) {
        for (const std::string &folder : folders) {
            const std::string path = folder + name;
            if (access(path.c_str(), R_OK) == 0) {
                foundLibraries.push_back(path);
                // Stops at the first hit, so that a driver installed in several folders is not
                // loaded twice.
                break;
            }
        }
    }
    if (foundLibraries.empty()) {
        LOG_WARNING("No smartcard drivers found\n");
        return 7;
    }
    LOG_DEBUG("Found drivers for smartcards : \n");
    for (const std::string &path : foundLibraries)
        LOG_DEBUG("%s \n", path.c_str());
    return 0;
}

// Repeated calls do nothing once a driver has been loaded. The flag stays false when none could be
// loaded, so a later call tries again.
int TokenUtil::enumeratePkcs11Context()
{
    if (isContextEnumerated)
        return 0;
    for (const std::string &path : foundLibraries) {
        Context context = Context::createContext(path);
        // A driver that fails to load is skipped and the others remain usable. Adding to the
        // vector may move earlier elements, which is acceptable here because no tokens point to
        // them yet.
        if (context.isValid())
            contexts.push_back(std::move(context));
    }
    if (contexts.empty())
        return 7;
    isContextEnumerated = true;
    return 0;
}

void TokenUtil::releasePkcs11Context()
{
    if (!isContextEnumerated)
        return;
    contexts.clear();
    isContextEnumerated = false;
}

// Loads the drivers from the paths found by the last search and does not search again. It returns
// 0 even if none could be loaded; enumerateTokens is where that shows up, as code 7.
int TokenUtil::initialize()
{
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    OPENSSL_init_ssl(0, nullptr);
    enumeratePkcs11Context();
    return 0;
}

int TokenUtil::deinitialize()
{
    releasePkcs11Context();
    return 0;
}

// Has an effect on searches made afterwards, and the constructor searches when no other TokenUtil
// exists, so the folders must be set before the first object. Each needs a trailing slash, and an
// empty list restores the system folders.
void TokenUtil::setLibraryFoldersForTesting(const std::vector<std::string> &folders)
{
    testLibraryFolders() = folders;
}

// currentState points into the states owned by the tokens, so it has to be reset together with
// them.
void TokenUtil::clearTokens()
{
    d->tokens.clear();
    d->pkcs11Count = None;
    d->currentIndex = None;
    d->currentState = nullptr;
}

// Rebuilds the list and chooses its first token. Returns 7 if no driver is loaded and there are no
// virtual tokens, in which case count is not written, and 2 if the list came out empty.
int TokenUtil::enumerateTokens(int &count)
{
    clearTokens();
    std::size_t virtualCount = 0;
    d->vsc->enumerateTokens(virtualCount);
    if (!isContextEnumerated && virtualCount == 0)
        return 7;

    for (Context &context : contexts) {
        std::vector<Token> found = context.getTokens();
        for (Token &token : found)
            d->tokens.push_back(std::move(token));
    }
    // Taken between the two groups: with 2 driver tokens and 1 virtual one it is 2, and index 2 is
    // the first virtual token.
    d->pkcs11Count = d->tokens.size();

    for (const std::wstring &name : d->vsc->getTokenList()) {
        Token token;
        token.wideName = name;
        token.supported = true;
        token.isMsTpmToken = true;
        d->tokens.push_back(std::move(token));
    }

    count = static_cast<int>(d->tokens.size());
    if (d->tokens.empty())
        return 2;

    if (d->pkcs11Count != 0) {
        d->currentIndex = 0;
        d->currentState = d->tokens[0].state.get();
    } else {
        assert(d->tokens[0].isMsTpmToken);
        // currentIndex is set only if VscManager accepts the choice. Otherwise the call still
        // returns 0, with the list filled but no current token.
        if (d->vsc->setCurrentToken(0) == 0)
            d->currentIndex = 0;
    }
    return 0;
}

// The old choice is dropped first, so after any failure no token is current. An index beyond the
// list gives 3; a refusal by VscManager passes on its own code.
int TokenUtil::setCurrentToken(std::size_t index)
{
    d->currentIndex = None;
    d->currentState = nullptr;
    if (index >= d->tokens.size())
        return 3;
    if (index >= d->pkcs11Count) {
        assert(d->tokens[index].isMsTpmToken);
        // VscManager counts its tokens from 0, so the PKCS#11 tokens in front are subtracted: with
        // pkcs11Count 2, list index 3 becomes its token 1.
        const int result = d->vsc->setCurrentToken(index - d->pkcs11Count);
        if (result != 0)
            return result;
    }
    d->currentIndex = index;
    d->currentState = d->tokens[index].state.get();
    return 0;
}

// Names come in list order, so a position here is the index that setCurrentToken and
// isTokenSupported expect.
std::vector<std::string> TokenUtil::getTokensList() const
{
    std::vector<std::string> names;
    names.reserve(d->tokens.size());
    for (const Token &token : d->tokens)
        names.push_back(token.isMsTpmToken ? VscManager::wideToUtf8(token.wideName) : token.name);
    return names;
}

bool TokenUtil::isCurrentTokenMsToken() const
{
    return d->currentIsVirtual();
}

// An index outside the list is reported as unsupported.
bool TokenUtil::isTokenSupported(std::size_t index) const
{
    return index < d->tokens.size()
           && (d->tokens[index].isMsTpmToken || d->tokens[index].supported);
}

// For a PKCS#11 token the result is 3 without a current token or when libp11 fails, 2 when the
// slot has no token and 6 when there are no certificates; count is 0 in those cases.
int TokenUtil::enumerateCertificates(int &count)
{
    if (d->currentIsVirtual())
        return d->vsc->enumerateCertificates(count);
    count = 0;
    TokenState *state = d->currentState;
    if (!state) {
        LOG_WARNING("libP11 : Unable to get certificates, current smartcard not set\n");
        return 3;
    }
    // currentCert points into the old array, so the chosen certificate is forgotten along with it.
    // After a new enumeration setCertNumber has to be called again.
    state->certs = nullptr;
    state->certCount = 0;
    state->currentCert = nullptr;
    if (!state->slot || !state->slot->token) {
        LOG_ERROR("libP11 : No valid smartcard found\n");
        return 2;
    }
    PKCS11_CERT *certs = nullptr;
    unsigned int certCount = 0;
    if (PKCS11_enumerate_certs(state->slot->token, &certs, &certCount) != 0) {
        LOG_ERROR("libP11 : Unable to enumerate certs on token\n");
        return 3;
    }
    if (certCount == 0 || !certs) {
        LOG_ERROR("libP11 : No certs found on token\n");
        return 6;
    }
    // The array stays under libp11's control and is not freed here; the state just refers to it.
    state->certs = certs;
    state->certCount = certCount;
    count = static_cast<int>(certCount);
    return 0;
}

// The name comes from the certificate's alternative name if possible, otherwise from the common
// name in its subject. For a PKCS#11 token, an array already enumerated is reused, which also
// preserves the chosen certificate.
int TokenUtil::getCertificatesList(std::vector<std::string> &names)
{
    names.clear();
    if (d->currentIsVirtual()) {
        int count = 0;
        const int result = d->vsc->enumerateCertificates(count);
        if (result != 0 || count == 0)
            return result;
        return d->vsc->getCertificatesList(names);
    }
    TokenState *state = d->currentState;
    if (!state) {
        LOG_WARNING("libP11 : Unable to get certificates, current smartcard not set\n");
        return 3;
    }
    if (!state->certs) {
        int count = 0;
        const int result = enumerateCertificates(count);
        if (result != 0)
            return result;
    }
    for (unsigned int i = 0; i < state->certCount; ++i) {
        X509 *x509 = state->certs[i].x509;
        std::string name = getFullUserName(x509);
        if (name.empty()) {
            const int number = static_cast<int>(i);
            LOG_WARNING("OpenSSL : can't read full user name for certificate number [%d], "
                        "CommonName will be used\n",
                        number);
            X509_NAME *subject = x509 ? X509_get_subject_name(x509) : nullptr;
            std::string printed;
            if (!subject)
                LOG_ERROR("OpenSSL : Get X509_NAME of certificate number [%d] failed\n", number);
            else
                printed = print_x509_name(subject);
            if (printed.empty())
                LOG_ERROR("Get subject string of certificate number [%d] failed\n", number);
            name = parseSubjectName(printed);
        }
        // An empty name keeps its place: the list index is the certificate number.
        names.push_back(name);
    }
    return 0;
}

// The number is the position in the list from getCertificatesList. A number out of range also
// clears the earlier choice, so a later signature cannot silently use the previous certificate.
int TokenUtil::setCertNumber(unsigned int number)
{
    if (d->currentIsVirtual())
        return d->vsc->setCertNumber(number);
    TokenState *state = d->currentState;
    if (!state) {
        LOG_WARNING("libP11 : Unable to set certificate number, current smartcard not set\n");
        return 3;
    }
    if (number < state->certCount && state->certs) {
        state->currentCert = &state->certs[number];
        return 0;
    }
    LOG_ERROR("Certificate number is too big, found only %u certificates on token\n",
              state->certCount);
    state->currentCert = nullptr;
    return 3;
}

// Returns the chosen certificate in DER form. For a PKCS#11 token, der is emptied first, so it
// holds no old data when the call fails.
int TokenUtil::getCert(std::vector<unsigned char> &der)
{
    if (d->currentIsVirtual())
        return d->vsc->getCert(der);
    der.clear();
    TokenState *state = d->currentState;
    if (!state) {
        LOG_WARNING("libP11 : Unable to get certificate, current smartcard not set\n");
        return 3;
    }
    if (!state->currentCert) {
        LOG_ERROR("Certificate number is not set\n");
        return 3;
    }
    X509 *x509 = state->currentCert->x509;
    if (!x509) {
        LOG_ERROR("OpenSSL : Certificate hasn't x509 valid tree\n");
        return 3;
    }
    unsigned char *buffer = nullptr;
    // Given a null buffer pointer, i2d_X509 allocates the memory itself. It must be released with
    // OPENSSL_free, which also accepts null on the failure path.
    const int length = i2d_X509(x509, &buffer);
    if (length <= 0 || !buffer) {
        OPENSSL_free(buffer);
        LOG_ERROR("OpenSSL : Unable to convert certificate object to DER tree\n");
        return 3;
    }
    der.assign(buffer, buffer + length);
    OPENSSL_free(buffer);
    return 0;
}

int TokenUtil::setUserPin(const std::string &pin)
{
    if (d->currentIsVirtual())
        return d->vsc->setUserPin(pin);
    if (!d->currentState) {
        LOG_WARNING("libP11 : Unable to set user pin, current smartcard not set\n");
        return 3;
    }
    std::string &kept = d->currentState->pin;
    // The old PIN is wiped before the assignment, because assigning could move to a new buffer, or
    // leave the tail of a longer PIN behind a shorter one.
    if (!kept.empty())
        OPENSSL_cleanse(&kept[0], kept.size());
    kept = pin;
    return 0;
}

// Uses the PIN stored by setUserPin. Returns 5 without a usable current token, 3 if the logout
// before a repeated login fails and 10 if the token rejects the login.
int TokenUtil::tryToLogin()
{
    if (d->currentIsVirtual())
        return d->vsc->tryToLogin();
    TokenState *state = d->currentState;
    if (!state || !state->slot)
        return 5;
    // An existing login is ended first, so that success means the stored PIN was accepted now and
    // not during an earlier call.
    if (state->loggedIn && PKCS11_logout(state->slot) != 0) {
        LOG_ERROR("libP11 : Unable to logout from smartcard\n");
        state->loggedIn = false;
        return 3;
    }
    state->loggedIn = false;
    // The 0 selects the normal user instead of the security officer.
    if (PKCS11_login(state->slot, 0, state->pin.c_str()) != 0) {
        LOG_ERROR("libP11 : Unable to login to smartcard with user pin\n");
        return 10;
    }
    state->loggedIn = true;
    return 0;
}

std::string TokenUtil::getDriverPath() const
{
    if (d->currentIsVirtual())
        return d->vsc->getDriverPath();
    if (!d->currentState || !d->currentState->context) {
        LOG_ERROR("Token-lib : Current token unavailable or broken, return empty driver path\n");
        return std::string();
    }
    return d->currentState->context->path;
}

// For a PKCS#11 token the text is empty until tryToLogin has succeeded, although the slot
// description itself was already read during enumeration.
std::string TokenUtil::getTokenDescription() const
{
    if (d->currentIsVirtual())
        return d->vsc->getTokenDescription();
    const TokenState *state = d->currentState;
    if (!state || !state->loggedIn || !state->slot)
        return std::string();
    return orEmpty(state->slot->description);
}

std::string TokenUtil::getTokenSerialNum() const
{
    if (d->currentIsVirtual())
        return d->vsc->getTokenSerialNum();
    const TokenState *state = d->currentState;
    if (!state || !state->loggedIn || !state->slot || !state->slot->token)
        return std::string();
    return orEmpty(state->slot->token->serialnr);
}

// Needs a PKCS#11 token, a successful login and a chosen certificate; otherwise the result is
// null. libp11 looks for the key that belongs to the certificate. The caller has to free the
// result, as signData does.
EVP_PKEY *TokenUtil::getPrivateKey()
{
    TokenState *state = d->currentState;
    if (d->currentIsVirtual() || !state || !state->loggedIn)
        return nullptr;
    if (!state->currentCert) {
        LOG_ERROR("OpenSSL : Certificate number isn't set\n");
        return nullptr;
    }
    PKCS11_KEY *key = PKCS11_find_key(state->currentCert);
    if (!key)
        return nullptr;
    return PKCS11_get_private_key(key);
}

// Produces a DER-encoded CMS SignedData structure that contains the data itself, signed with the
// key of the chosen certificate. Returns 5 without a login and 3 for other failures; once the
// login check has passed, out is empty whenever the call fails.
int TokenUtil::signData(const unsigned char *data, int length, std::vector<unsigned char> &out)
{
    if (d->currentIsVirtual())
        return d->vsc->signData(data, length, out);
    TokenState *state = d->currentState;
    if (!state || !state->loggedIn)
        return 5;
    out.clear();
    if (!state->currentCert) {
        LOG_ERROR("Certificate number is not set\n");
        return 3;
    }
    const char *label = orEmpty(state->currentCert->label);
    EVP_PKEY *key = getPrivateKey();
    if (!key) {
        LOG_ERROR("OpenSSL : Unable to get private key for certificate : %s\n", label);
        return 3;
    }

    // CMS_PARTIAL postpones the signature until CMS_final, which leaves time to add the signer and
    // change the content type. CMS_BINARY keeps the bytes as they are, without converting line
    // endings.
    constexpr unsigned int flags = CMS_PARTIAL | CMS_BINARY;
    BIO *input = nullptr;
    BIO *output = nullptr;
    CMS_ContentInfo *cms = nullptr;
    ASN1_OBJECT *oid = nullptr;
    int result = 3;
    // Each failure below leaves the loop; everything made so far is freed after it.
    do {
        input = BIO_new(BIO_s_mem());
        if (!input) {
            LOG_ERROR("OpenSSL : Unable to create IO object for unsigned data\n");
            break;
        }
        const int written = BIO_write(input, data, length);
        // Empty data ends here as well, since writing 0 bytes does not give a positive result.
        if (written < 1) {
            LOG_ERROR("OpenSSL : BIO_write return error code %d\n", written);
            break;
        }
        // With no signer and CMS_PARTIAL this just creates the structure; the input is read later,
        // by CMS_final.
        cms = CMS_sign(nullptr, nullptr, nullptr, input, flags);
        if (!cms) {
            LOG_ERROR("OpenSSL : Unable to start signing data\n");
            break;
        }
        // The signer takes its own references to certificate and key, so the key is still freed
        // below, and the certificate remains with libp11.
        if (!CMS_add1_signer(cms, state->currentCert->x509, key, EVP_sha1(), flags)) {
            LOG_ERROR("OpenSSL : Unable to sign data with certificate : %s\n", label);
            break;
        }
        // The 1 makes OpenSSL accept the dotted form alone and not look the text up as a name.
        oid = OBJ_txt2obj(kerberosOid, 1);
        if (!oid) {
            LOG_ERROR("OpenSSL : Unable to convert pkinit OID to ASN1 object\n");
            break;
        }
        // Has to come before CMS_final, because the content type is among the attributes covered
        // by the signature. The identifier is copied, so oid is still freed below.
        if (CMS_set1_eContentType(cms, oid) != 1) {
            LOG_ERROR("OpenSSL : Unable to set pkinit OID content type to CMS package\n");
            break;
        }
        if (CMS_final(cms, input, nullptr, flags) != 1) {
            LOG_ERROR("OpenSSL : Unable to finalize signing data process\n");
            break;
        }
        output = BIO_new(BIO_s_mem());
        if (!output) {
            LOG_ERROR("OpenSSL : Unable to create IO object for unsigned data\n");
            break;
        }
        if (i2d_CMS_bio(output, cms) != 1) {
            LOG_ERROR("OpenSSL : Unable to write signed data to IO object\n");
            break;
        }
        // The number of bytes waiting in the memory BIO is the exact size of the encoded result,
        // so one read must deliver them in full.
        const unsigned long pending = static_cast<unsigned long>(BIO_pending(output));
        out.resize(pending);
        const int read = pending ? BIO_read(output, out.data(), static_cast<int>(pending)) : 0;
        if (read < 0 || static_cast<unsigned long>(read) != pending) {
            LOG_ERROR("OpenSSL : Read signed data from IO object failed. Read %d of %lu bytes\n",
                      read, pending);
            out.clear();
            break;
        }
        result = 0;
    } while (false);

    // Pointers not reached before a failure are still null, which these functions accept, so one
    // cleanup serves both success and failure.
    ASN1_OBJECT_free(oid);
    CMS_ContentInfo_free(cms);
    BIO_free(output);
    BIO_free(input);
    EVP_PKEY_free(key);
    return result;
}

// --- certificate names -----------------------------------------------------------------------

std::string print_x509_name(X509_NAME *name)
{
    BIO *bio = BIO_new(BIO_s_mem());
    if (!bio) {
        LOG_ERROR("OpenSSL : error creation IO object\n");
        return std::string();
    }
    X509_NAME_print_ex(bio, name, 0, SubjectPrintFlags);
    char *bytes = nullptr;
    // The pointer refers to the BIO's own buffer, which has no terminating zero. The text is
    // therefore copied by length, and before the BIO is freed.
    const long length = BIO_get_mem_data(bio, &bytes);
    std::string text;
    if (length > 0 && bytes)
        text.assign(bytes, static_cast<std::size_t>(length));
    BIO_free(bio);
    return text;
}

// Expects the format of print_x509_name, with "; " between entries. From "OU=Sales; CN=user7;
// O=Org", "CN=" is found at 10, the rest is "user7; O=Org" and its separator is at 5, which gives
// "user7". Without a "CN=" the result is empty.
std::string parseSubjectName(const std::string &text)
{
    const std::size_t start = text.find("CN=");
    if (start == std::string::npos)
        return std::string();
    const std::string rest = text.substr(start + 3);
    const std::size_t end = rest.find("; ");
    // No separator means the common name was the last entry, so the whole rest belongs to it.
    return end == std::string::npos ? rest : rest.substr(0, end);
}

// Reads the subjectAltName extension and prefers a user principal name to an email address,
// whichever comes first in the certificate. An empty result tells getCertificatesList to fall back
// to the subject.
std::string getFullUserName(X509 *certificate)
{
    if (!certificate) {
        LOG_WARNING("OpenSSL : X509 certificate object is null\n");
        return std::string();
    }
    // Decodes the extension into a new structure owned by this function, hence the
    // GENERAL_NAMES_free after the loop; upn and email are copies and outlive it.
    auto *names = static_cast<GENERAL_NAMES *>(
        X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    if (!names) {
        LOG_WARNING("OpenSSL : X509 certificate didn't contains valid %s structure\n",
                    "subjectAltName");
        return std::string();
    }
    std::string upn;
    std::string email;
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME *entry = sk_GENERAL_NAME_value(names, i);
        if (entry->type == GEN_OTHERNAME) {
            const OTHERNAME *other = entry->d.otherName;
            if (!other || OBJ_obj2nid(other->type_id) != NID_ms_upn || !other->value)
                continue;
            // The value is a union, and asn1_string may be read only when the type is a string
            // type. Other types are ignored.
            switch (other->value->type) {
            case V_ASN1_UTF8STRING:
            case V_ASN1_PRINTABLESTRING:
            case V_ASN1_T61STRING:
            case V_ASN1_IA5STRING:
            case V_ASN1_UNIVERSALSTRING:
            case V_ASN1_BMPSTRING: {
                unsigned char *utf8 = nullptr;
                // Converts from whichever string type was used, including two-byte BMPString, to
                // UTF-8. A negative length signals failure and leaves upn as it was; if several
                // entries convert, the last one wins.
                const int length = ASN1_STRING_to_UTF8(&utf8, other->value->value.asn1_string);
                if (length >= 0 && utf8)
                    upn.assign(reinterpret_cast<const char *>(utf8),
                               static_cast<std::size_t>(length));
                OPENSSL_free(utf8);
                break;
            }
            default:
                break;
            }
        } else if (entry->type == GEN_EMAIL && entry->d.rfc822Name) {
            const ASN1_IA5STRING *mail = entry->d.rfc822Name;
            // Copied by its stored length, since an ASN.1 string is not guaranteed to end with a
            // zero byte.
            email.assign(reinterpret_cast<const char *>(ASN1_STRING_get0_data(mail)),
                         static_cast<std::size_t>(ASN1_STRING_length(mail)));
        }
    }
    GENERAL_NAMES_free(names);
    if (!upn.empty())
        return upn;
    if (!email.empty())
        return email;
    LOG_ERROR("OpenSSL : X509 certificate didn't contains valid userPrincipalName or email\n");
    return std::string();
}
