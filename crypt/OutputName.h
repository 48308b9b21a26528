// Naming a decrypted file: its natural name beside the input, and when that is
// taken, the same name marked "(decrypted)", "(decrypted 2)", "(decrypted 3)"
// and so on. The chosen name is held for the record in this process only,
// never by a file on disk: until the output is whole nothing exists under
// its name, so a run that is killed leaves the name free for the next one.
// Two files decrypted at the same time never share a name, and a file that is
// there already is never written over (OutputFile puts the result in place
// without replacing anything).
//
// Thread rule: any thread; the held names are guarded by one mutex.
#pragma once

#include <QString>

class CryptTask;

struct OutputChoice {
    QString path;                // empty: every name tried was taken
    bool inputRenamed = false;   // the input lacks the encrypted extension
    bool outputRenamed = false;  // the natural name was taken
    bool reserved = false;       // the name is held for the record
};

// The output for the input at path.
OutputChoice chooseOutputName(const QString& path, const QString& encryptedExtension, int maxNames);

// The output name's k-th alternative (k from 1) for a natural name.
QString alternativeOutputName(const QString& natural, int k);

// Gives up the record's hold on its output name, if it has one.
void releaseOutputName(CryptTask& task);
