// A decrypted file on its way to its name: written to a file with no name of
// its own (or, where the folder's file system cannot make one, a hidden
// temporary name) in the output's folder, and given the output's name only
// when it is whole, without ever replacing a file there. Until then nothing
// exists under the output's name, whatever ends the process; a kill leaves
// at most the hidden temporary file of the fallback.
//
// The file is created with the permission bits asked for, less the
// process's umask, as any newly created file is. The first open() into a
// folder in a process removes what killed runs left there
// (removeLeftoverParts).
//
// Thread rule: one thread at a time; the object is not shared. Objects on
// several threads may open at once: the folders already cleared are
// shared under a lock.
#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

// Renames from to to, the names' bytes as they are, never replacing a file
// under to: 0, or the system's error number (EEXIST when to is taken).
int renameWithoutReplacing(const QByteArray& from, const QByteArray& to);

// Removes from the folder the hidden temporary files of the fallback that a
// killed run left: only regular files of this user whose names are exactly
// ".NAME.part-HEX" as the fallback makes them, and only when no live
// OutputFile holds them (each holds a lock on its file while it writes).
// The number removed.
int removeLeftoverParts(const QByteArray& folder);

class OutputFile {
public:
    OutputFile(const QString& target, mode_t mode);
    ~OutputFile();  // a file not committed is discarded
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // False when the folder refuses the file.
    bool open();
    bool write(const char* data, size_t length);
    // Flushes the bytes to the disk and gives the file the target's name;
    // false when that failed or the name was taken meanwhile (the file is
    // discarded then, and whatever is under the name stays as it was).
    bool commit();
    void discard();

private:
    bool openUnnamed(const QByteArray& folder);
    bool openNamed(const QByteArray& folder);
    bool linkUnnamed();

    QByteArray _target;
    QByteArray _temporary;  // the fallback's name; empty for an unnamed file
    mode_t _mode;
    int _fd = -1;
};
