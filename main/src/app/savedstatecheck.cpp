#include "savedstatecheck.h"

#include <QString>

namespace {

// Reads big-endian fields and remembers whether the bytes ran out.
class StateReader final {
public:
    explicit StateReader(const QByteArray& bytes)
        : m_bytes(bytes)
    {
    }

    bool ok() const { return m_ok; }
    bool atEnd() const { return m_pos == m_bytes.size(); }

    qint32 i32()
    {
        if (m_bytes.size() - m_pos < 4) {
            m_ok = false;
            return 0;
        }
        const auto* p = reinterpret_cast<const uchar*>(m_bytes.constData() + m_pos);
        m_pos += 4;
        return qint32((quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]));
    }

    // A QDataStream bool: one byte, 0 or 1.
    bool flag()
    {
        if (m_bytes.size() - m_pos < 1) {
            m_ok = false;
            return false;
        }
        const char c = m_bytes.at(m_pos++);
        if (c != 0 && c != 1)
            m_ok = false;
        return c == 1;
    }

    void skip(qint64 n)
    {
        if (n < 0 || m_bytes.size() - m_pos < n) {
            m_ok = false;
            return;
        }
        m_pos += int(n);
    }

    // A count that must leave room for at least bytesEach bytes per element.
    qint32 count(int bytesEach)
    {
        const qint32 n = i32();
        if (n < 0 || n > SavedStateCheck::maxParts || qint64(n) * bytesEach > m_bytes.size() - m_pos)
            m_ok = false;
        return m_ok ? n : 0;
    }

    void fail() { m_ok = false; }

private:
    const QByteArray& m_bytes;
    int m_pos = 0;
    bool m_ok = true;
};

bool inRange(qint32 v, qint32 low, qint32 high)
{
    return v >= low && v <= high;
}

} // namespace

bool SavedStateCheck::hexText(const QString& text)
{
    if (text.size() % 2 != 0)
        return false;
    for (const QChar c : text) {
        const bool digit = (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
        if (!digit)
            return false;
    }
    return true;
}

bool SavedStateCheck::splitterState(const QByteArray& state)
{
    StateReader in(state);
    if (in.i32() != 0xff)
        return false;
    const qint32 version = in.i32();
    if (!inRange(version, 0, 1))
        return false;
    const qint32 parts = in.count(4);
    for (qint32 i = 0; i < parts && in.ok(); ++i) {
        if (!inRange(in.i32(), 0, maxPartSize))
            in.fail();
    }
    in.flag(); // children collapsible
    // The handle width becomes part of the window's minimum size.
    if (!inRange(in.i32(), -1, 64))
        in.fail();
    in.flag(); // opaque resize
    if (!inRange(in.i32(), Qt::Horizontal, Qt::Vertical))
        in.fail();
    if (version >= 1)
        in.flag(); // opaque resize set
    return in.ok() && in.atEnd();
}

bool SavedStateCheck::headerState(const QByteArray& state)
{
    StateReader in(state);
    if (in.i32() != 0xff || in.i32() != 0)
        return false;
    if (!inRange(in.i32(), Qt::Horizontal, Qt::Vertical)) // orientation
        return false;
    if (!inRange(in.i32(), Qt::AscendingOrder, Qt::DescendingOrder))
        return false;
    if (!inRange(in.i32(), -1, maxParts)) // sort indicator section
        return false;
    in.flag(); // sort indicator shown
    const qint32 visual = in.count(4);
    for (qint32 i = 0; i < visual && in.ok(); ++i) {
        if (!inRange(in.i32(), 0, maxParts))
            in.fail();
    }
    const qint32 logical = in.count(4);
    for (qint32 i = 0; i < logical && in.ok(); ++i) {
        if (!inRange(in.i32(), 0, maxParts))
            in.fail();
    }
    const qint32 hiddenBits = in.count(0);
    in.skip((qint64(hiddenBits) + 7) / 8);
    const qint32 hiddenSizes = in.count(8);
    for (qint32 i = 0; i < hiddenSizes && in.ok(); ++i) {
        in.i32();
        if (!inRange(in.i32(), 0, maxPartSize))
            in.fail();
    }
    const qint32 length = in.i32();
    if (!inRange(length, 0, maxParts * maxPartSize))
        return false;
    if (!inRange(in.i32(), 0, maxParts)) // section count
        return false;
    for (int i = 0; i < 5; ++i)
        in.flag(); // movable, clickable, highlight, stretch last, cascading
    if (!inRange(in.i32(), 0, maxParts)) // stretch sections
        return false;
    if (!inRange(in.i32(), 0, maxParts)) // contents sections
        return false;
    if (!inRange(in.i32(), -1, maxPartSize)) // default section size
        return false;
    if (!inRange(in.i32(), -1, maxPartSize)) // minimum section size
        return false;
    in.i32(); // alignment
    if (!inRange(in.i32(), 0, 3)) // resize mode
        return false;
    // Each item holds a size, the number of sections it stands for and a
    // resize mode; together they must add up to the length.
    const qint32 items = in.count(12);
    qint64 sections = 0;
    qint64 total = 0;
    for (qint32 i = 0; i < items && in.ok(); ++i) {
        const qint32 size = in.i32();
        const qint32 span = in.i32();
        if (!inRange(size, 0, maxPartSize) || !inRange(span, 1, maxParts) || !inRange(in.i32(), 0, 3)) {
            in.fail();
            break;
        }
        sections += span;
        // Qt shares an item's size among the sections it stands for.
        total += qint64(size / span) * span;
    }
    if (!in.ok() || sections > maxParts || total != length)
        return false;
    if (in.atEnd())
        return true;
    // Later Qt versions add three fields.
    in.i32(); // resize contents precision
    in.flag(); // custom default section size
    if (!inRange(in.i32(), 0, maxPartSize)) // last section size
        return false;
    return in.ok() && in.atEnd();
}
