#ifndef SECURESTORAGELIBSECRET_P_H
#define SECURESTORAGELIBSECRET_P_H

typedef struct _GError GError;

// The store's error code for a libsecret or GLib error, told by its domain as well as its code.
int secretErrorToCode(const GError *error);

#endif // SECURESTORAGELIBSECRET_P_H
