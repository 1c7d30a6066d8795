/*
 * Adds up file sizes by extension in two stores that never share a key: extensions of up to 15
 * bytes go to an open-addressing table keyed by two words, longer ones to a hash. add() folds only
 * ASCII case, because it works on raw bytes; list() decodes the keys and folds the rest, so two
 * entries may become one there. merge() can copy keys as they stand, since both sides packed them
 * the same way. Entries are not removed one by one, which the table's search relies on.
 */
#include "kindtotals.h"

#include <algorithm>
#include <cstring>

#include "support/fileutil.h"

namespace {
quint64 mixKey(quint64 low, quint64 high)
{
    // The table's index comes from the low bits alone, so the shifts bring the high bits down;
    // without them keys that differ only high up would share a start.
    quint64 x = low ^ (high * 0x9e3779b97f4a7c15ULL);
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    return x;
}

// ASCII letters in lower case; every other byte (UTF-8 included) as it is.
inline char lowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}
} // namespace

size_t KindTotals::extensionStart(const char* name, size_t length)
{
    size_t dot = length;
    while (dot > 0 && name[dot - 1] != '.')
        --dot;
    // dot: just past the last '.', 0 when there is none. A dot that begins
    // the name (".profile") or ends it ("name.") makes no extension.
    return dot > 1 && dot < length ? dot : length;
}

void KindTotals::add(const char* name, size_t length, const MeasuredSize& size)
{
    // For "Photo.JPG" start is 6 and count 3, giving the key "jpg"; without an extension start
    // equals length and count is 0.
    const size_t start = extensionStart(name, length);
    const size_t count = length - start;
    const char* key = name + start;
    if (count <= packedMost) {
        unsigned char packed[16] = {};
        for (size_t i = 0; i < count; ++i)
            packed[i] = static_cast<unsigned char>(lowerAscii(key[i]));
        // The unused bytes stay zero and the last one holds the length, so unpack() knows where to
        // stop. No extension at all gives two zero words, which is why a slot needs its own used
        // flag.
        packed[15] = static_cast<unsigned char>(count);
        quint64 low = 0;
        quint64 high = 0;
        std::memcpy(&low, packed, 8);
        std::memcpy(&high, packed + 8, 8);
        addPacked(low, high, size);
        return;
    }
    QByteArray longer(key, int(count));
    for (char& c : longer)
        c = lowerAscii(c);
    m_long[longer] += size;
}

void KindTotals::addPacked(quint64 low, quint64 high, const MeasuredSize& size)
{
    if (m_table.empty())
        m_table.resize(64);
    // The size stays a power of two, 64 doubled by grow(), so the mask can stand in for a
    // remainder.
    size_t mask = m_table.size() - 1;
    for (size_t i = size_t(mixKey(low, high)) & mask;; i = (i + 1) & mask) {
        Slot& slot = m_table[i];
        if (slot.used && slot.low == low && slot.high == high) {
            slot.size += size;
            return;
        }
        if (!slot.used) {
            // Kept at most half full, so a search meets an empty slot soon.
            if ((m_used + 1) * 2 > m_table.size()) {
                // With 64 slots the 33rd key comes here, as 33 * 2 > 64. Growing moves every entry
                // and leaves slot dangling, so the mask and the place are worked out anew.
                grow();
                mask = m_table.size() - 1;
                i = size_t(mixKey(low, high)) & mask;
                while (m_table[i].used)
                    i = (i + 1) & mask;
            }
            Slot& fresh = m_table[i];
            fresh.low = low;
            fresh.high = high;
            fresh.size = size;
            fresh.used = true;
            ++m_used;
            return;
        }
    }
}

void KindTotals::grow()
{
    // After the swap old holds the entries and m_table the empty, doubled slots. The keys are
    // already distinct, so each needs just a free slot, and m_used stays as it is.
    std::vector<Slot> old(m_table.size() * 2);
    old.swap(m_table);
    const size_t mask = m_table.size() - 1;
    for (const Slot& s : old) {
        if (!s.used)
            continue;
        size_t i = size_t(mixKey(s.low, s.high)) & mask;
        while (m_table[i].used)
            i = (i + 1) & mask;
        m_table[i] = s;
    }
}

QByteArray KindTotals::unpack(const Slot& slot)
{
    unsigned char packed[16];
    std::memcpy(packed, &slot.low, 8);
    std::memcpy(packed + 8, &slot.high, 8);
    return QByteArray(reinterpret_cast<const char*>(packed), int(packed[15]));
}

void KindTotals::merge(const KindTotals& other)
{
    for (const Slot& s : other.m_table) {
        if (s.used)
            addPacked(s.low, s.high, s.size);
    }
    for (auto it = other.m_long.cbegin(); it != other.m_long.cend(); ++it)
        m_long[it.key()] += it.value();
}

QVector<KindTotal> KindTotals::list() const
{
    // Bytes that spell the same letters in another case meet here.
    QHash<QString, MeasuredSize> byText;
    for (const Slot& s : m_table) {
        if (s.used)
            byText[fromNativeBytes(unpack(s)).toLower()] += s.size;
    }
    for (auto it = m_long.cbegin(); it != m_long.cend(); ++it)
        byText[fromNativeBytes(it.key()).toLower()] += it.value();
    QVector<KindTotal> kinds;
    kinds.reserve(byText.size());
    for (auto it = byText.cbegin(); it != byText.cend(); ++it)
        kinds.append(KindTotal { it.key(), it.value() });
    // The hash gives its entries in no fixed order; the sort makes the result repeatable.
    sort(kinds, SizeBasis::Allocated);
    return kinds;
}

void KindTotals::sort(QVector<KindTotal>& kinds, SizeBasis basis)
{
    std::sort(kinds.begin(), kinds.end(), [basis](const KindTotal& a, const KindTotal& b) {
        const qint64 x = a.size.bytes(basis);
        const qint64 y = b.size.bytes(basis);
        if (x != y)
            return x > y;
        return a.extension < b.extension;
    });
}

QString KindTotals::extensionOf(const QString& fileName)
{
    // Follows the rule of extensionStart() on decoded text: "a.tar.GZ" gives "gz", while
    // ".profile" and "name." give nothing.
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot + 1 >= fileName.size())
        return QString();
    return fileName.mid(dot + 1).toLower();
}
