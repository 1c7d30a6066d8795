#include "kindtotals.h"

#include <algorithm>

#include "support/fileutil.h"

void KindTotals::add(const char* name, size_t length, const MeasuredSize& size)
{
    size_t dot = length;
    while (dot > 0 && name[dot - 1] != '.')
        --dot;
    // dot: just past the last '.', 0 when there is none.
    size_t start = length;
    if (dot > 1 && dot < length)
        start = dot;
    const size_t count = length - start;
    // Most extensions are short and lower case already: no copy for them.
    char low[32];
    const char* key = name + start;
    if (count <= sizeof(low)) {
        bool changed = false;
        for (size_t i = 0; i < count; ++i) {
            const char c = key[i];
            low[i] = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
            changed = changed || low[i] != c;
        }
        if (changed)
            key = low;
        const auto it = m_kinds.find(QByteArray::fromRawData(key, int(count)));
        if (it != m_kinds.end()) {
            *it += size;
            return;
        }
        m_kinds.insert(QByteArray(key, int(count)), size);
        return;
    }
    QByteArray longer(key, int(count));
    m_kinds[longer.toLower()] += size;
}

void KindTotals::merge(const KindTotals& other)
{
    for (auto it = other.m_kinds.cbegin(); it != other.m_kinds.cend(); ++it)
        m_kinds[it.key()] += it.value();
}

QVector<KindTotal> KindTotals::list() const
{
    // Bytes that spell the same letters in another case meet here.
    QHash<QString, MeasuredSize> byText;
    for (auto it = m_kinds.cbegin(); it != m_kinds.cend(); ++it)
        byText[fromNativeBytes(it.key()).toLower()] += it.value();
    QVector<KindTotal> kinds;
    kinds.reserve(byText.size());
    for (auto it = byText.cbegin(); it != byText.cend(); ++it)
        kinds.append(KindTotal { it.key(), it.value() });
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
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot + 1 >= fileName.size())
        return QString();
    return fileName.mid(dot + 1).toLower();
}
