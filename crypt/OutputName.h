// Naming a decrypted file: its natural name beside the input, and when that is
// taken, the same name marked "(decrypted)", "(decrypted 2)", "(decrypted 3)"
// and so on. The chosen name is taken at once by creating an empty file there
// exclusively, so two files decrypted at the same time never share a name and
// a file already there is never written over.
#pragma once

#include <QString>

class CryptTask;

struct OutputChoice {
    QString path;                // empty: every name tried was taken
    bool inputRenamed = false;   // the input lacks the encrypted extension
    bool outputRenamed = false;  // the natural name was taken
    bool reserved = false;       // an empty file now holds the name
};

// The output for the input at path. A name that cannot be created for any
// reason but being taken (a folder that refuses writing) is returned without
// a reservation: writing there fails and says why.
OutputChoice chooseOutputName(const QString& path, const QString& encryptedExtension, int maxNames);

// The output name's k-th alternative (k from 1) for a natural name.
QString alternativeOutputName(const QString& natural, int k);

// Removes the empty file that held the record's output name, if it is still
// there and still empty, and clears the reservation.
void releaseOutputName(CryptTask& task);
