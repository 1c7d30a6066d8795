#include "filenamecodec.h"

#include <mutex>

#include "support/fileutil.h"

namespace {

// How many bytes the sequence led by c takes, 0 for no lead byte.
int sequenceLength(unsigned char c)
{
    if (c >= 0xC2 && c <= 0xDF)
        return 2;
    if (c >= 0xE0 && c <= 0xEF)
        return 3;
    if (c >= 0xF0 && c <= 0xF4)
        return 4;
    return 0;
}

// The range the second byte of a sequence led by c must be in.
bool validSecond(unsigned char c, unsigned char second)
{
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (c == 0xE0)
        lo = 0xA0;
    else if (c == 0xED)
        hi = 0x9F;
    else if (c == 0xF0)
        lo = 0x90;
    else if (c == 0xF4)
        hi = 0x8F;
    return second >= lo && second <= hi;
}

// Bytes at the end of `bytes` that begin a valid sequence not yet complete:
// they wait for the next piece of a stream.
int openTail(const QByteArray& bytes)
{
    const int size = bytes.size();
    for (int back = 1; back <= 3 && back <= size; ++back) {
        const auto lead = static_cast<unsigned char>(bytes.at(size - back));
        if (lead < 0x80)
            return 0;
        if (lead < 0xC0)
            continue; // a continuation byte: the lead is further back
        const int length = sequenceLength(lead);
        if (length <= back)
            return 0;
        if (back >= 2 && !validSecond(lead, static_cast<unsigned char>(bytes.at(size - back + 1))))
            return 0;
        for (int i = size - back + 2; i < size; ++i) {
            const auto c = static_cast<unsigned char>(bytes.at(i));
            if (c < 0x80 || c > 0xBF)
                return 0;
        }
        return back;
    }
    return 0;
}

} // namespace

void FileNameCodec::install()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    static std::once_flag installed;
    std::call_once(installed, [] { QTextCodec::setCodecForLocale(new FileNameCodec); });
#endif
}

QByteArray FileNameCodec::name() const
{
    return QByteArrayLiteral("UTF-8 (file names)");
}

int FileNameCodec::mibEnum() const
{
    // Not UTF-8's own number (106): Qt's directory listing leaves out every
    // name that is not valid UTF-8 when the locale's codec says it is UTF-8.
    // With a number of its own, the listing asks this codec instead, which
    // decodes every name.
    return -10106;
}

QString FileNameCodec::convertToUnicode(const char* in, int length, ConverterState* state) const
{
    if (!state)
        return fromNativeBytes(QByteArray::fromRawData(in, length));
    QByteArray bytes;
    if (state && state->remainingChars > 0) {
        // The bytes a previous piece ended with, kept in the state.
        for (int i = 0; i < state->remainingChars; ++i)
            bytes += char((state->state_data[0] >> (8 * i)) & 0xFF);
        state->remainingChars = 0;
        state->state_data[0] = 0;
    }
    bytes.append(in, length);
    if (state) {
        // A stream's byte-order mark is no text.
        if (!(state->flags & IgnoreHeader) && !state->state_data[2]) {
            if (bytes.size() < 3 && QByteArrayLiteral("\xEF\xBB\xBF").startsWith(bytes)) {
                state->remainingChars = bytes.size();
                for (int i = 0; i < bytes.size(); ++i)
                    state->state_data[0] |= int(static_cast<unsigned char>(bytes.at(i))) << (8 * i);
                return QString();
            }
            if (bytes.startsWith("\xEF\xBB\xBF"))
                bytes.remove(0, 3);
            state->state_data[2] = 1;
        }
        // A name is decoded whole (the directory listing asks with
        // IgnoreHeader); a stream's last bytes may wait for the next piece.
        const int tail = (state->flags & IgnoreHeader) ? 0 : openTail(bytes);
        for (int i = 0; i < tail; ++i)
            state->state_data[0] |= int(static_cast<unsigned char>(bytes.at(bytes.size() - tail + i))) << (8 * i);
        state->remainingChars = tail;
        bytes.chop(tail);
    }
    return fromNativeBytes(bytes);
}

QByteArray FileNameCodec::convertFromUnicode(const QChar* in, int length, ConverterState* state) const
{
    if (!state)
        return toNativeBytes(QString::fromRawData(in, length));
    QString text;
    if (state && state->remainingChars > 0) {
        // The first half of a surrogate pair the previous piece ended with.
        text += QChar(ushort(state->state_data[0]));
        state->remainingChars = 0;
        state->state_data[0] = 0;
    }
    text.append(in, length);
    if (state && !text.isEmpty() && text.at(text.size() - 1).isHighSurrogate()) {
        state->state_data[0] = text.at(text.size() - 1).unicode();
        state->remainingChars = 1;
        text.chop(1);
    }
    return toNativeBytes(text);
}
