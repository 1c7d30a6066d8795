#pragma once

#include <QTextCodec>

// UTF-8 that keeps every byte of a name: a byte that is not part of a valid
// UTF-8 sequence becomes the lone code unit U+DC80 + (byte - 0x80) and turns
// back into that byte (fromNativeBytes and toNativeBytes, support/fileutil.h).
// Installed as the locale's codec, it is what Qt's file classes decode and
// encode names with: a folder listing gives such names, and the same path
// opens, renames and removes the entry, as the analysis does with the bytes.
// Streams read in pieces keep a sequence cut between two pieces whole; a
// conversion asked with IgnoreHeader (a name) is whole as it stands.
class FileNameCodec final : public QTextCodec {
public:
    // Makes it the locale's codec where names are bytes (POSIX); once per
    // process, Qt owns the codec from then on.
    static void install();

    QByteArray name() const override;
    int mibEnum() const override;

protected:
    QString convertToUnicode(const char* in, int length, ConverterState* state) const override;
    QByteArray convertFromUnicode(const QChar* in, int length, ConverterState* state) const override;
};
