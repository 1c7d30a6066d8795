/*
 * Picks from a drive's history the snapshot a folder is compared with, and tells how folders
 * changed or vanished since then. The newest snapshot covering the folder decides the tree, and
 * the baseline is then sought among that tree's snapshots alone, from the end of the file
 * backwards. Choosing needs only the snapshot heads, so it happens inside the decode callback of
 * HistoryFile::read. A loaded baseline answers from a hash by relative path; vanished folders need
 * the later snapshots too, so they are found by reading the file again.
 */
#include "historybaseline.h"

#include <algorithm>

namespace {

// Thirty of these make 2,592,000,000 ms, more than a 32-bit int holds, so the arithmetic must stay
// in qint64.
constexpr qint64 dayMs = qint64(24) * 60 * 60 * 1000;

// The path of folder below its tree's parent: "a/b" under "a" is "b".
bool directlyIn(const QString& parentRelative, const QString& relative)
{
    if (parentRelative.isEmpty())
        return !relative.isEmpty() && !relative.contains(QLatin1Char('/'));
    // With parent "a", "a/b" passes; "ab/c" fails because no slash follows the "a", and "a/b/c"
    // because a second slash does.
    return relative.size() > parentRelative.size() + 1 && relative.startsWith(parentRelative)
        && relative.at(parentRelative.size()) == QLatin1Char('/')
        && relative.indexOf(QLatin1Char('/'), parentRelative.size() + 1) < 0;
}

} // namespace

qint64 BaselineChoice::targetMs(qint64 nowMs) const
{
    switch (kind) {
    case Kind::Previous:
        return -1;
    case Kind::DayAgo:
        return nowMs - dayMs;
    case Kind::WeekAgo:
        return nowMs - 7 * dayMs;
    case Kind::MonthAgo:
        return nowMs - 30 * dayMs;
    case Kind::At:
        return atMs;
    }
    return -1;
}

int HistoryBaseline::newestFor(const QVector<HistorySnapshot>& heads, const QString& folder)
{
    for (int i = heads.size() - 1; i >= 0; --i) {
        if (heads.at(i).covers(folder))
            return i;
    }
    return -1;
}

int HistoryBaseline::choose(
    const QVector<HistorySnapshot>& heads, const QString& folder, const BaselineChoice& choice, qint64 nowMs)
{
    const int newest = newestFor(heads, folder);
    if (newest < 0)
        return -1;
    const QString& tree = heads.at(newest).tree;
    const qint64 target = choice.targetMs(nowMs);
    // Previous starts below the newest, so the newest is never its own baseline; a time choice may
    // return the newest itself. With times 10, 30, 20 in the file and a target of 25, index 2 is
    // returned, though index 0 is early enough too.
    for (int i = choice.kind == BaselineChoice::Kind::Previous ? newest - 1 : newest; i >= 0; --i) {
        if (heads.at(i).tree != tree)
            continue;
        if (target < 0 || heads.at(i).timeMs <= target)
            return i;
    }
    return -1;
}

HistoryBaseline HistoryBaseline::load(
    const QString& historyPath, const QString& folder, const BaselineChoice& choice, qint64 nowMs)
{
    int chosen = -1;
    int newest = -1;
    const HistoryFile::Contents c
        = HistoryFile::read(historyPath, [&](const QVector<HistorySnapshot>& heads, int index) {
              // HistoryFile::parse asks for index 0 first, with the heads of all snapshots at
              // hand, so both indices are settled before the first answer. An empty history makes
              // no call and leaves them at -1.
              if (index == 0) {
                  chosen = choose(heads, folder, choice, nowMs);
                  newest = newestFor(heads, folder);
              }
              return index == chosen || index == newest;
          });
    HistoryFile::reportProblemOnce(historyPath, c);
    HistoryBaseline b;
    if (newest >= 0 && newest < c.snapshots.size()) {
        const QString& tree = c.snapshots.at(newest).tree;
        for (const HistorySnapshot& s : c.snapshots) {
            if (s.tree == tree)
                b.m_times.append(s.timeMs);
        }
    }
    // A record that fails to decode cuts the list short, so an index chosen from the heads can lie
    // past its end.
    if (chosen < 0 || chosen >= c.snapshots.size() || newest >= c.snapshots.size())
        return b;
    // fromSnapshots builds a fresh object, so the times gathered above are carried over.
    const QVector<qint64> times = b.m_times;
    b = fromSnapshots(c.snapshots.at(chosen), c.snapshots.at(newest));
    b.m_times = times;
    return b;
}

HistoryBaseline HistoryBaseline::fromSnapshots(const HistorySnapshot& baseline, const HistorySnapshot& newest)
{
    Q_UNUSED(newest);
    HistoryBaseline b;
    if (!baseline.decoded)
        return b;
    b.m_valid = true;
    b.m_tree = baseline.tree;
    b.m_timeMs = baseline.timeMs;
    b.m_sequence = baseline.sequence;
    b.m_values.reserve(baseline.paths.size());
    for (int i = 0; i < baseline.paths.size(); ++i)
        b.m_values.insert(baseline.paths.at(i), baseline.values.at(i));
    return b;
}

bool HistoryBaseline::valuesOf(const QString& path, HistoryValues* values) const
{
    QString relative;
    if (!m_valid || !HistorySnapshot::relativePath(m_tree, path, &relative))
        return false;
    const auto it = m_values.constFind(relative);
    if (it == m_values.cend())
        return false;
    *values = *it;
    return true;
}

FolderChange HistoryBaseline::change(const QString& path, qint64 length, qint64 allocated, SizeBasis basis) const
{
    FolderChange c;
    QString relative;
    if (!m_valid || !HistorySnapshot::relativePath(m_tree, path, &relative))
        return c;
    const qint64 now = basis == SizeBasis::Allocated ? allocated : length;
    if (now < 0)
        return c;
    c.sinceMs = m_timeMs;
    const auto it = m_values.constFind(relative);
    if (it == m_values.cend()) {
        c.state = FolderChange::State::New;
        c.bytes = now;
        return c;
    }
    const qint64 then = it->bytes(basis);
    // The baseline's own size can be unknown as well; the state then stays Unknown although
    // sinceMs is set.
    if (then < 0)
        return c;
    c.state = FolderChange::State::Changed;
    c.then = then;
    c.bytes = now - then;
    return c;
}

QVector<VanishedFolder> HistoryBaseline::vanished(
    const QString& historyPath, const QString& folder, const BaselineChoice& choice, qint64 nowMs, SizeBasis basis)
{
    int chosen = -1;
    int newest = -1;
    QString tree;
    // Every snapshot of the tree from the baseline on: a folder's last size
    // is in the newest one that still held it.
    const HistoryFile::Contents c
        = HistoryFile::read(historyPath, [&](const QVector<HistorySnapshot>& heads, int index) {
              if (index == 0) {
                  chosen = choose(heads, folder, choice, nowMs);
                  newest = newestFor(heads, folder);
                  if (newest >= 0)
                      tree = heads.at(newest).tree;
              }
              return chosen >= 0 && index >= chosen && index <= newest && heads.at(index).tree == tree;
          });
    HistoryFile::reportProblemOnce(historyPath, c);
    QVector<VanishedFolder> out;
    if (chosen < 0 || newest >= c.snapshots.size())
        return out;
    QString parent;
    if (!HistorySnapshot::relativePath(tree, folder, &parent))
        return out;
    const HistorySnapshot& last = c.snapshots.at(newest);
    const HistorySnapshot& base = c.snapshots.at(chosen);
    for (int k = 0; k < base.paths.size(); ++k) {
        const QString& rel = base.paths.at(k);
        // The binary search relies on the order HistoryFile::append writes, sorted by path.
        if (!directlyIn(parent, rel) || std::binary_search(last.paths.cbegin(), last.paths.cend(), rel))
            continue;
        VanishedFolder v;
        v.path = base.absolutePath(rel);
        // Back from just before the newest, whose list lacks the folder. The search ends at the
        // baseline at the latest, because the folder came from there. Snapshots of other trees in
        // between were not decoded and are passed over.
        for (int i = newest - 1; i >= chosen; --i) {
            const HistorySnapshot& s = c.snapshots.at(i);
            if (!s.decoded)
                continue;
            const auto at = std::lower_bound(s.paths.cbegin(), s.paths.cend(), rel);
            if (at != s.paths.cend() && *at == rel) {
                const HistoryValues& values = s.values.at(int(at - s.paths.cbegin()));
                // Where the size in the asked basis is unknown, the length stands in for it.
                v.lastBytes = std::max<qint64>(0, values.bytes(basis) < 0 ? values.length : values.bytes(basis));
                v.lastMs = s.timeMs;
                break;
            }
        }
        out.append(v);
    }
    return out;
}
