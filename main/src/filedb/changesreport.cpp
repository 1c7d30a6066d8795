/*
 * Turns a drive's stored history into a tab-separated list of folder size changes, without
 * measuring the disk. run() has parse() fill the options, then lets make() pick two snapshots, the
 * newest one holding the folder and an earlier baseline, and join their folders by stored path.
 * make() only fills strings; run() does the printing, notes and errors to one stream and the
 * report to the other. The snapshot numbers chosen while the history is being read are used again
 * afterwards to index the snapshots it returned.
 */
#include "changesreport.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QVector>

#include "filedb/historybaseline.h"
#include "filedb/historyfile.h"
#include "support/drive.h"
#include "support/fileutil.h"

namespace {

// Also the exit code when the arguments are fine but the history holds nothing to report or to
// compare with.
constexpr int badArguments = 2;

bool writeAll(FILE* stream, const QString& text)
{
    // The count is in UTF-8 bytes, not characters, and the flush comes first so that it happens
    // even after a short write. Buffered output may only fail at the flush. Empty text counts as
    // written, so a report without lines still succeeds.
    const QByteArray bytes = text.toUtf8();
    const bool written = std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream) == size_t(bytes.size());
    return std::fflush(stream) == 0 && written && !std::ferror(stream);
}

qint64 bytesIn(const HistoryValues& v, SizeBasis basis)
{
    // A negative count means the size on that basis is not known; the plain length stands in for
    // it.
    const qint64 b = v.bytes(basis);
    return b < 0 ? v.length : b;
}

// Levels below parent ("" the tree) of relative; 0 when not below it.
int depthBelow(const QString& parent, const QString& relative)
{
    QStringRef rest;
    if (parent.isEmpty()) {
        if (relative.isEmpty())
            return 0;
        rest = QStringRef(&relative);
    } else {
        // The slash check keeps siblings with a common prefix apart: below "a/b", the path "a/bc"
        // gives 0, while "a/b/c/d" leaves "c/d" with one slash and gives 2.
        if (relative.size() <= parent.size() + 1 || !relative.startsWith(parent)
            || relative.at(parent.size()) != QLatin1Char('/'))
            return 0;
        rest = relative.midRef(parent.size() + 1);
    }
    return rest.count(QLatin1Char('/')) + 1;
}

} // namespace

QString ChangesReport::parse(const QStringList& arguments, Options* options)
{
    bool sinceGiven = false;
    bool previousGiven = false;
    QStringList folders;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& arg = arguments.at(i);
        if (arg == QLatin1String("--since")) {
            if (i + 1 >= arguments.size())
                return QStringLiteral("--since には日付 (YYYY-MM-DD) を指定してください");
            options->since = QDate::fromString(arguments.at(++i), QStringLiteral("yyyy-MM-dd"));
            if (!options->since.isValid())
                return QStringLiteral("日付は YYYY-MM-DD の形で指定してください: %1")
                    .arg(printableText(arguments.at(i)));
            sinceGiven = true;
            // Overwritten by whichever of the two options comes last, so the conflict check below
            // relies on the two local flags instead.
            options->previous = false;
        } else if (arg == QLatin1String("--previous")) {
            previousGiven = true;
            options->previous = true;
        } else if (arg == QLatin1String("--depth")) {
            bool ok = false;
            // With no argument left, ok stays false and the error below is returned.
            const int depth = i + 1 < arguments.size() ? arguments.at(i + 1).toInt(&ok) : 0;
            if (!ok || depth < 1)
                return QStringLiteral("--depth には 1 以上の数を指定してください");
            options->depth = depth;
            ++i;
        } else if (arg == QLatin1String("--apparent")) {
            options->basis = SizeBasis::Length;
        } else if (arg == QLatin1String("--")) {
            // Everything after "--" is a folder, even a name that starts with a dash.
            folders += arguments.mid(i + 1);
            break;
        } else if (arg.startsWith(QLatin1Char('-')) && arg != QLatin1String("-")) {
            return QStringLiteral("不明なオプションです: %1").arg(printableText(arg));
        } else {
            folders.append(arg);
        }
    }
    if (sinceGiven && previousGiven)
        return QStringLiteral("--since と --previous はどちらか一つだけ指定してください");
    if (folders.size() != 1)
        return folders.isEmpty() ? QStringLiteral("--report changes には調べるフォルダを指定してください")
                                 : QStringLiteral("フォルダは一つだけ指定してください: %1")
                                       .arg(printableText(folders.join(QLatin1Char(' '))));
    // Records are kept under the real path, the one an analysis stores.
    const QFileInfo info(folders.first());
    // Empty when the folder no longer exists; the absolute path is then used, so a deleted folder
    // can still be looked up in the history.
    const QString canonical = info.canonicalFilePath();
    options->folder = QDir::cleanPath(canonical.isEmpty() ? info.absoluteFilePath() : canonical);
    return QString();
}

int ChangesReport::make(const Options& options, const QString& historyPath, QString* out, QString* err)
{
    const QString shown = printableText(options.folder);
    int chosen = -1;
    int newest = -1;
    int oldest = -1;
    BaselineChoice choice;
    if (!options.previous) {
        choice.kind = BaselineChoice::Kind::At;
        // The last millisecond before the day begins in local time: for 2024-03-05 that is
        // 23:59:59.999 on 4 March.
        choice.atMs = QDateTime(options.since, QTime(0, 0)).toMSecsSinceEpoch() - 1;
    }
    const HistoryFile::Contents c
        = HistoryFile::read(historyPath, [&](const QVector<HistorySnapshot>& heads, int index) {
              // Both choices are made from the heads at the first call, before its return value is
              // worked out, because that value already depends on them.
              if (index == 0) {
                  newest = HistoryBaseline::newestFor(heads, options.folder);
                  chosen = HistoryBaseline::choose(heads, options.folder, choice, QDateTime::currentMSecsSinceEpoch());
                  // Only snapshots of the same tree ahead of the newest qualify. If there is none,
                  // oldest stays -1 and the missing baseline is reported below.
                  for (int i = 0; newest >= 0 && i < newest && oldest < 0; ++i) {
                      if (heads.at(i).tree == heads.at(newest).tree)
                          oldest = i;
                  }
                  // Before the first snapshot: compared with the oldest there is.
                  if (chosen < 0 && !options.previous)
                      chosen = oldest;
              }
              return index == chosen || index == newest;
          });
    if (!c.usable()) {
        *err = HistoryFile::problemText(historyPath, c) + QLatin1Char('\n');
        *err += QStringLiteral("フォルダの記録がありません: %1\n").arg(shown);
        return badArguments;
    }
    // Still -1 when no snapshot holds the folder; the upper bound guards the indexing below.
    if (newest < 0 || newest >= c.snapshots.size()) {
        *err = QStringLiteral("フォルダの記録がありません: %1\n").arg(shown);
        return badArguments;
    }
    if (chosen < 0 || chosen >= c.snapshots.size()) {
        *err = QStringLiteral("比べる前の記録がありません (計算は 1 回だけです): %1\n").arg(shown);
        return badArguments;
    }
    const HistorySnapshot& now = c.snapshots.at(newest);
    const HistorySnapshot& then = c.snapshots.at(chosen);
    // Reached when the fallback to the oldest snapshot was taken. This is a note, not a failure:
    // the report is still made and the result is 0.
    if (!options.previous && then.timeMs >= QDateTime(options.since, QTime(0, 0)).toMSecsSinceEpoch())
        *err = QStringLiteral("%1 より前の記録がないため、最も古い記録 (%2) と比べます\n")
                   .arg(options.since.toString(QStringLiteral("yyyy-MM-dd")),
                       QDateTime::fromMSecsSinceEpoch(then.timeMs).toString(QStringLiteral("yyyy/MM/dd HH:mm")));

    QString parent;
    // Stored paths are relative to the analysed tree, which may lie above the requested folder, so
    // depth is counted from the folder's place in that tree.
    HistorySnapshot::relativePath(now.tree, options.folder, &parent);
    struct Line {
        QString path;
        qint64 now = 0;
        qint64 then = 0;
    };
    QHash<QString, Line> lines;
    const auto gather = [&](const HistorySnapshot& s, bool isNow) {
        for (int i = 0; i < s.paths.size(); ++i) {
            const int depth = depthBelow(parent, s.paths.at(i));
            if (depth < 1 || depth > options.depth)
                continue;
            // The first access creates a line with both sizes 0, so a folder found in one snapshot
            // only keeps 0 on the other side: 500 bytes then and none now gives -500.
            Line& line = lines[s.paths.at(i)];
            line.path = s.absolutePath(s.paths.at(i));
            (isNow ? line.now : line.then) = bytesIn(s.values.at(i), options.basis);
        }
    };
    gather(now, true);
    gather(then, false);
    QVector<Line> sorted;
    sorted.reserve(lines.size());
    for (const Line& line : qAsConst(lines))
        sorted.append(line);
    // The hash has no fixed order, so equal changes are ordered by path to keep the output
    // repeatable. A change of -500 comes before +300.
    std::sort(sorted.begin(), sorted.end(), [](const Line& a, const Line& b) {
        const qint64 da = std::abs(a.now - a.then);
        const qint64 db = std::abs(b.now - b.then);
        return da != db ? da > db : a.path < b.path;
    });
    // The path is filled in last, so a "%1" within a folder name is not taken for a placeholder.
    for (const Line& line : qAsConst(sorted))
        *out += QStringLiteral("%1\t%2\t%3\n").arg(line.now - line.then).arg(line.now).arg(printableText(line.path));
    return 0;
}

int ChangesReport::run(const QStringList& arguments, FILE* out, FILE* err)
{
    Options options;
    const QString error = parse(arguments, &options);
    if (!error.isEmpty()) {
        writeAll(err, QStringLiteral("Dirkeep: %1\n").arg(error));
        return badArguments;
    }
    QString text;
    QString note;
    const int code = make(options, HistoryFile::fileName(driveOf(options.folder)), &text, &note);
    // Printed before the code is looked at, since a successful report may carry a note too.
    if (!note.isEmpty())
        writeAll(err, note);
    if (code != 0)
        return code;
    // As the analysis: 5 when the lines could not be written.
    return writeAll(out, text) ? 0 : 5;
}
