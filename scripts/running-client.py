#!/usr/bin/env python3
"""Whether a start of the client with the given arguments would find a client of this user
running, asked the way the client's single-instance peer asks (app/qtlocalpeer.cpp), without
taking or making anything:
  - the deciding lock in the home folder that the user database names, held by any process;
  - where the home folder cannot tell (no lock file there, or its locks fail), the lock file in
    the user's folder in /tmp, or in /tmp itself where another user took that folder's name,
    held by a process of this user.
A start that names a workplace (--workplace-name) makes no peer and runs beside another client.

    python3 scripts/running-client.py [CLIENT ARGUMENTS...]

Exits with 0 and prints the held lock file when a client runs, with 1 when none does.
"""

import fcntl
import os
import pwd
import stat
import struct
import sys

# the application name the client gives its peer; the lock files are named after it
APPLICATION_NAME = "Selvarine Client"
# struct flock: type, whence, start, length, pid (the kernel fills in the holder)
FLOCK = "hhqqi"


def checksum(data):
    """Qt's qChecksum (CRC-16 of ISO 3309), which names the client's socket and lock files."""
    crc = 0xFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0x8408 if crc & 1 else crc >> 1
    return ~crc & 0xFFFF


def socket_name():
    letters = "".join(c for c in APPLICATION_NAME if c.isascii() and c.isalpha())[:6]
    return "qtsingleapp-%s-%x-%x" % (
        letters,
        checksum(APPLICATION_NAME.encode()),
        os.getuid(),
    )


def holder(path):
    """The process that holds a lock on the user's own lock file at `path` (0 when it lies outside
    this process's view), or None when nothing holds one or no such file stands there. Raises
    OSError when the lock cannot be asked about."""
    try:
        opened = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC)
    except (FileNotFoundError, NotADirectoryError):
        return None
    except OSError:
        # a link or another user's file at the name: not this user's client's
        return None
    try:
        info = os.fstat(opened)
        if not stat.S_ISREG(info.st_mode) or info.st_uid != os.getuid() or info.st_nlink != 1:
            return None
        request = struct.pack(FLOCK, fcntl.F_WRLCK, os.SEEK_SET, 0, 0, 0)
        found = struct.unpack(FLOCK, fcntl.fcntl(opened, fcntl.F_GETLK, request))
        return None if found[0] == fcntl.F_UNLCK else found[4]
    finally:
        os.close(opened)


def process_user(pid):
    """The user of a process, real and effective alike; None when it cannot tell."""
    try:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                if line.startswith("Uid:"):
                    ids = line.split()[1:3]
                    return int(ids[0]) if len(ids) == 2 and ids[0] == ids[1] else None
    except (OSError, ValueError):
        return None
    return None


def names_workplace(arguments):
    for argument in arguments:
        if argument == "--":
            return False
        if argument == "--workplace-name" or argument.startswith("--workplace-name="):
            return True
    return False


def running_client():
    name = socket_name() + "-lockfile"
    home = pwd.getpwuid(os.getuid()).pw_dir
    deciding = os.path.join(home, ".qtsingleapp", name)
    try:
        if holder(deciding) is not None:
            return deciding
    except OSError:
        pass
    # the user's folder in /tmp, or /tmp itself where another user took that folder's name
    for in_tmp in ("/tmp/qtsingleapp-%x/%s" % (os.getuid(), name), "/tmp/" + name):
        try:
            pid = holder(in_tmp)
        except OSError:
            continue
        if pid and process_user(pid) == os.getuid():
            return in_tmp
    return None


def main():
    if names_workplace(sys.argv[1:]):
        return 1
    found = running_client()
    if found is None:
        return 1
    print(found)
    return 0


if __name__ == "__main__":
    sys.exit(main())
