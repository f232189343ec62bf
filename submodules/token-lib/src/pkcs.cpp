/*
 * Loads a PKCS#11 shared library with dlopen and calls it through its own function table, which
 * the constructor obtains from the exported C_GetFunctionList. The calls build on one another:
 * enumerateSlots fills the slot ids and their information records, setCurrentSlot turns a
 * description into an index into both, and checkTokenMechanisms asks the module about the slot at
 * that index. Their shared state sits in PkcsPrivate, and a failed load leaves an object whose
 * queries report failure instead of calling through a null table. The static helpers wrap the
 * dynamic loader and turn return codes into text for the log.
 */
#include "pkcs.h"

#include "logs_cli.h"

#include <p11-kit/pkcs11.h>

#include <dlfcn.h>
#include <string.h>

#include <vector>

// State carried from one query to the next. The function table belongs to the loaded module, so
// nothing may be called through it once the module handle has been closed.
class PkcsPrivate
{
public:
    explicit PkcsPrivate(Pkcs *owner)
        : q(owner)
    {
    }

    Pkcs *const q;
    // Set as the constructor's last step, so true means that both the library handle and the
    // function table were obtained.
    bool valid = false;
    void *module = nullptr;
    CK_FUNCTION_LIST_PTR functions = nullptr;
    // Ids as the module reported them; slotCount is the number of usable entries, which can be
    // lower than the number allocated.
    std::unique_ptr<CK_SLOT_ID[]> slots;
    CK_ULONG slotCount = 0;
    // Index into slots and slotInfos, not a PKCS#11 slot id; -1 means no slot is chosen.
    int currentSlot = -1;
    // Index-aligned with `slots`; an entry whose information could not be read stays empty.
    std::vector<std::shared_ptr<CK_SLOT_INFO>> slotInfos;
};

// Each failure returns early with valid still false. The object stays usable in that state:
// enumerateSlots and checkTokenMechanisms test the function table before calling it.
Pkcs::Pkcs(const std::string &path)
    : d(new PkcsPrivate(this))
{
    d->module = loadLibrary(path);
    if (!d->module) {
        LOG_ERROR("PKCS11 : Unable to load %s\n", path.c_str());
        return;
    }
    // C_GetFunctionList is the entry point looked up by name; the other module functions are
    // reached through the table it hands out.
    const auto getFunctionList =
        reinterpret_cast<CK_C_GetFunctionList>(GetProcAddress(d->module, "C_GetFunctionList"));
    if (!getFunctionList) {
        LOG_ERROR("PKCS11 : Unable to get C_GetFunctionList() address\n");
        return;
    }
    // A module that answers CKR_OK without a list has refused it all the same.
    if (getFunctionList(&d->functions) != CKR_OK || !d->functions) {
        // A module may have written the pointer and still returned an error. Clearing it keeps the
        // null tests in the query methods meaningful.
        d->functions = nullptr;
        LOG_ERROR("PKCS11 : Unable to get functions list\n");
        return;
    }
    d->valid = true;
}

Pkcs::~Pkcs()
{
    d->slots.reset();
    // dlclose gives up one reference to the library. If libp11 has the same file loaded, the
    // module stays in memory for it.
    if (d->module && !FreeLibrary(d->module))
        LOG_WARNING("PKCS11 : FreeLibrary/dlclose failed\n");
    d->slotInfos.clear();
}

bool Pkcs::isValid() const
{
    return d->valid;
}

// Asks for the number of slots, allocates, then asks again for the ids, as PKCS#11 prescribes for
// lists. The arrays are rebuilt here, so an index chosen earlier must be chosen again with
// setCurrentSlot afterwards.
int Pkcs::enumerateSlots()
{
    d->slotInfos.clear();
    if (!d->functions) {
        LOG_WARNING("PKCS11 : functionsList is NULL\n");
        return 1;
    }
    // CK_TRUE limits the answer to slots with a token present; the null list makes the module
    // return the count alone.
    CK_RV rv = d->functions->C_GetSlotList(CK_TRUE, nullptr, &d->slotCount);
    if (rv != CKR_OK) {
        d->slotCount = 0;
        LOG_ERROR("PKCS11 : C_GetTokenList failed : %s\n", rvToStr(rv));
        return 1;
    }
    if (d->slotCount == 0)
        return 1;

    d->slots.reset(new CK_SLOT_ID[d->slotCount]());
    // The second call overwrites slotCount, so the allocated size is remembered to bound it. With
    // room for 2 and a reported 3, the count is cut back to 2; with a reported 1, the loop below
    // visits just that one.
    const CK_ULONG allocated = d->slotCount;
    rv = d->functions->C_GetSlotList(CK_TRUE, d->slots.get(), &d->slotCount);
    if (rv != CKR_OK) {
        LOG_ERROR("PKCS11 : C_GetSlotsList failed : %s\n", rvToStr(rv));
        d->slots.reset();
        d->slotCount = 0;
        return 1;
    }
    // A module that reports more on the second call than it had room for has written nothing
    // sensible; never read past what was allocated.
    if (d->slotCount > allocated)
        d->slotCount = allocated;

    // One slot that cannot be read does not fail the enumeration: the error is logged and the
    // remaining slots are still queried.
    for (CK_ULONG i = 0; i < d->slotCount; ++i) {
        auto info = std::make_shared<CK_SLOT_INFO>();
        memset(info.get(), 0, sizeof(CK_SLOT_INFO));
        rv = d->functions->C_GetSlotInfo(d->slots[i], info.get());
        if (rv != CKR_OK) {
            LOG_ERROR("PKCS11 : C_GetSlotInfo failed : %s\n", rvToStr(rv));
            info.reset();
        }
        // Pushed even when empty, because position i here must describe the id at slots[i].
        // Skipping a failed entry would shift the later ones onto the wrong slot.
        d->slotInfos.push_back(info);
    }
    return 0;
}

// Compares just the bytes of the name, so the blank padding after the description does not matter:
// "Reader 0" compares 8 bytes and ignores the rest of the field. If several slots share that
// beginning, the one listed first is taken.
int Pkcs::setCurrentSlot(const char *name)
{
    // Cleared before the search, so a failed lookup leaves no earlier choice behind and
    // checkTokenMechanisms then answers 3.
    d->currentSlot = -1;
    if (!d->slots) {
        LOG_WARNING("SLots isn't enumerated\n");
        return 1;
    }
    // The description is a blank-padded field without a terminator: a longer name can never
    // match, and comparing its length would read past the field.
    const size_t length = name ? strlen(name) : 0;
    if (!name || length > sizeof(CK_SLOT_INFO::slotDescription))
        return 1;
    for (size_t i = 0; i < d->slotInfos.size(); ++i) {
        const std::shared_ptr<CK_SLOT_INFO> &info = d->slotInfos[i];
        // An entry whose information could not be read is null and is passed over.
        if (info && memcmp(info->slotDescription, name, length) == 0) {
            d->currentSlot = static_cast<int>(i);
            return 0;
        }
    }
    return 1;
}

// The current index came from slotInfos, which runs parallel to slots, so it can be used on slots
// directly.
int Pkcs::checkTokenMechanisms()
{
    if (d->currentSlot < 0 || !d->functions) {
        LOG_WARNING("Current slot is't set\n");
        return 3;
    }
    CK_ULONG count = 0;
    // With a null list the module returns the number of mechanisms, which is enough to tell none
    // from some.
    const CK_RV rv = d->functions->C_GetMechanismList(d->slots[d->currentSlot], nullptr, &count);
    if (rv != CKR_OK) {
        LOG_ERROR("PKCS11 : C_GetMechanismList failed : %s\n", rvToStr(rv));
        return 1;
    }
    return count == 0 ? 2 : 0;
}

// RTLD_NOW resolves undefined function symbols while loading, so a module with a missing
// dependency fails here and not in the middle of a later call. The result is null on failure.
void *Pkcs::loadLibrary(const std::string &path)
{
    return dlopen(path.c_str(), RTLD_NOW);
}

// dlclose reports success as 0; this turns it into true.
bool Pkcs::FreeLibrary(void *handle)
{
    return dlclose(handle) == 0;
}

void *Pkcs::GetProcAddress(void *handle, const char *name)
{
    return dlsym(handle, name);
}

// The # operator takes the argument before macro expansion, so the text is the constant's name,
// such as "CKR_OK", while the case label expands to its number. The semicolon is left to the place
// of use.
#define SLVN_RV_NAME(name)                                                                         \
    case name:                                                                                     \
        return #name

// Returns string literals, so the result needs no freeing and can go straight into a log call.
const char *Pkcs::rvToStr(unsigned long rv)
{
    switch (rv) {
        SLVN_RV_NAME(CKR_OK);
        SLVN_RV_NAME(CKR_CANCEL);
        SLVN_RV_NAME(CKR_HOST_MEMORY);
        SLVN_RV_NAME(CKR_SLOT_ID_INVALID);
        SLVN_RV_NAME(CKR_GENERAL_ERROR);
        SLVN_RV_NAME(CKR_FUNCTION_FAILED);
        SLVN_RV_NAME(CKR_ARGUMENTS_BAD);
        SLVN_RV_NAME(CKR_NO_EVENT);
        SLVN_RV_NAME(CKR_NEED_TO_CREATE_THREADS);
        SLVN_RV_NAME(CKR_CANT_LOCK);
        SLVN_RV_NAME(CKR_ATTRIBUTE_READ_ONLY);
        SLVN_RV_NAME(CKR_ATTRIBUTE_SENSITIVE);
        SLVN_RV_NAME(CKR_ATTRIBUTE_TYPE_INVALID);
        SLVN_RV_NAME(CKR_ATTRIBUTE_VALUE_INVALID);
        SLVN_RV_NAME(CKR_DATA_INVALID);
        SLVN_RV_NAME(CKR_DATA_LEN_RANGE);
        SLVN_RV_NAME(CKR_DEVICE_ERROR);
        SLVN_RV_NAME(CKR_DEVICE_MEMORY);
        SLVN_RV_NAME(CKR_DEVICE_REMOVED);
        SLVN_RV_NAME(CKR_ENCRYPTED_DATA_INVALID);
        SLVN_RV_NAME(CKR_ENCRYPTED_DATA_LEN_RANGE);
        SLVN_RV_NAME(CKR_FUNCTION_CANCELED);
        SLVN_RV_NAME(CKR_FUNCTION_NOT_PARALLEL);
        SLVN_RV_NAME(CKR_FUNCTION_NOT_SUPPORTED);
        SLVN_RV_NAME(CKR_KEY_HANDLE_INVALID);
        SLVN_RV_NAME(CKR_KEY_SIZE_RANGE);
        SLVN_RV_NAME(CKR_KEY_TYPE_INCONSISTENT);
        SLVN_RV_NAME(CKR_KEY_NOT_NEEDED);
        SLVN_RV_NAME(CKR_KEY_CHANGED);
        SLVN_RV_NAME(CKR_KEY_NEEDED);
        SLVN_RV_NAME(CKR_KEY_INDIGESTIBLE);
        SLVN_RV_NAME(CKR_KEY_FUNCTION_NOT_PERMITTED);
        SLVN_RV_NAME(CKR_KEY_NOT_WRAPPABLE);
        SLVN_RV_NAME(CKR_KEY_UNEXTRACTABLE);
        SLVN_RV_NAME(CKR_MECHANISM_INVALID);
        SLVN_RV_NAME(CKR_MECHANISM_PARAM_INVALID);
        SLVN_RV_NAME(CKR_OBJECT_HANDLE_INVALID);
        SLVN_RV_NAME(CKR_OPERATION_ACTIVE);
        SLVN_RV_NAME(CKR_OPERATION_NOT_INITIALIZED);
        SLVN_RV_NAME(CKR_PIN_INCORRECT);
        SLVN_RV_NAME(CKR_PIN_INVALID);
        SLVN_RV_NAME(CKR_PIN_LEN_RANGE);
        SLVN_RV_NAME(CKR_PIN_EXPIRED);
        SLVN_RV_NAME(CKR_PIN_LOCKED);
        SLVN_RV_NAME(CKR_SESSION_CLOSED);
        SLVN_RV_NAME(CKR_SESSION_COUNT);
        SLVN_RV_NAME(CKR_SESSION_HANDLE_INVALID);
        SLVN_RV_NAME(CKR_SESSION_PARALLEL_NOT_SUPPORTED);
        SLVN_RV_NAME(CKR_SESSION_READ_ONLY);
        SLVN_RV_NAME(CKR_SESSION_EXISTS);
        SLVN_RV_NAME(CKR_SESSION_READ_ONLY_EXISTS);
        SLVN_RV_NAME(CKR_SESSION_READ_WRITE_SO_EXISTS);
        SLVN_RV_NAME(CKR_SIGNATURE_INVALID);
        SLVN_RV_NAME(CKR_SIGNATURE_LEN_RANGE);
        SLVN_RV_NAME(CKR_TEMPLATE_INCOMPLETE);
        SLVN_RV_NAME(CKR_TEMPLATE_INCONSISTENT);
        SLVN_RV_NAME(CKR_TOKEN_NOT_PRESENT);
        SLVN_RV_NAME(CKR_TOKEN_NOT_RECOGNIZED);
        SLVN_RV_NAME(CKR_TOKEN_WRITE_PROTECTED);
        SLVN_RV_NAME(CKR_UNWRAPPING_KEY_HANDLE_INVALID);
        SLVN_RV_NAME(CKR_UNWRAPPING_KEY_SIZE_RANGE);
        SLVN_RV_NAME(CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT);
        SLVN_RV_NAME(CKR_USER_ALREADY_LOGGED_IN);
        SLVN_RV_NAME(CKR_USER_NOT_LOGGED_IN);
        SLVN_RV_NAME(CKR_USER_PIN_NOT_INITIALIZED);
        SLVN_RV_NAME(CKR_USER_TYPE_INVALID);
        SLVN_RV_NAME(CKR_USER_ANOTHER_ALREADY_LOGGED_IN);
        SLVN_RV_NAME(CKR_USER_TOO_MANY_TYPES);
        SLVN_RV_NAME(CKR_WRAPPED_KEY_INVALID);
        SLVN_RV_NAME(CKR_WRAPPED_KEY_LEN_RANGE);
        SLVN_RV_NAME(CKR_WRAPPING_KEY_HANDLE_INVALID);
        SLVN_RV_NAME(CKR_WRAPPING_KEY_SIZE_RANGE);
        SLVN_RV_NAME(CKR_WRAPPING_KEY_TYPE_INCONSISTENT);
        SLVN_RV_NAME(CKR_RANDOM_SEED_NOT_SUPPORTED);
        SLVN_RV_NAME(CKR_RANDOM_NO_RNG);
        SLVN_RV_NAME(CKR_DOMAIN_PARAMS_INVALID);
        SLVN_RV_NAME(CKR_BUFFER_TOO_SMALL);
        SLVN_RV_NAME(CKR_SAVED_STATE_INVALID);
        SLVN_RV_NAME(CKR_INFORMATION_SENSITIVE);
        SLVN_RV_NAME(CKR_STATE_UNSAVEABLE);
        SLVN_RV_NAME(CKR_CRYPTOKI_NOT_INITIALIZED);
        SLVN_RV_NAME(CKR_CRYPTOKI_ALREADY_INITIALIZED);
        SLVN_RV_NAME(CKR_MUTEX_BAD);
        SLVN_RV_NAME(CKR_MUTEX_NOT_LOCKED);
    // Codes outside the list, vendor-defined ones included, end here, so the result is never null.
    default:
        return "Unknown error";
    }
}
