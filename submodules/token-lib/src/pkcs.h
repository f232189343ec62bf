#ifndef PKCS_H
#define PKCS_H

#include <memory>
#include <string>

// Direct binding to one PKCS#11 module file, for the questions libp11 does not answer: the raw
// list of slots holding a token with their information records, and whether a token offers any
// mechanism at all. The module must already be initialised by a libp11 context for the same
// file; this class never initialises or finalises it. Not copyable, not shared.
class PkcsPrivate;
class Pkcs
{
public:
    explicit Pkcs(const std::string &path);
    ~Pkcs();

    bool isValid() const;
    // 0 when at least one slot with a token was listed, 1 otherwise.
    int enumerateSlots();
    // Chooses the first slot whose description begins with `name`: 0 when found, 1 otherwise.
    int setCurrentSlot(const char *name);
    // 0 some mechanism, 2 none, 1 the question failed, 3 no current slot.
    int checkTokenMechanisms();

    static const char *rvToStr(unsigned long rv);

    static void *loadLibrary(const std::string &path);
    static bool FreeLibrary(void *handle);
    static void *GetProcAddress(void *handle, const char *name);

private:
    Pkcs(const Pkcs &) = delete;
    Pkcs &operator=(const Pkcs &) = delete;

    const std::unique_ptr<PkcsPrivate> d;
};

#endif // PKCS_H
