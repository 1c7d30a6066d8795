// `Dirkeep --report changes FOLDER`: what grew below a folder, from the
// stored history alone, run as a real process after two real analyses; and
// the report's choices (--since, --depth, --apparent) on a history written
// here, line for line.

#include <sys/stat.h>

#include <QDateTime>
#include <QProcess>
#include <QProcessEnvironment>
#include <QtTest>

#include "filedb/changesreport.h"
#include "filedb/historyfile.h"
#include "support/cachefilelock.h"
#include "testutil.h"

namespace {

struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// Length and blocks of every entry below path that is not a folder.
QPair<qint64, qint64> walk(const QString& path)
{
    QPair<qint64, qint64> sum { 0, 0 };
    const QFileInfoList entries
        = QDir(path).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& e : entries) {
        struct stat st;
        if (::lstat(QFile::encodeName(e.filePath()).constData(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            const QPair<qint64, qint64> below = walk(e.filePath());
            sum.first += below.first;
            sum.second += below.second;
        } else {
            sum.first += st.st_size;
            sum.second += qint64(st.st_blocks) * 512;
        }
    }
    return sum;
}

bool append(const QString& work, const QString& tree, const QVector<HistoryFolder>& folders, qint64 ms)
{
    CacheFileLock lock(work);
    return lock.acquire(10000)
        && HistoryFile::append(work + QLatin1Char('/') + HistoryFile::fileName(QLatin1Char('/')), tree, folders, ms);
}

HistoryFolder folder(const QString& path, qint64 length, qint64 allocated)
{
    return HistoryFolder { path, HistoryValues { length, allocated, 1 } };
}

qint64 msAt(int year, int month, int day, int hour)
{
    return QDateTime(QDate(year, month, day), QTime(hour, 0)).toMSecsSinceEpoch();
}

} // namespace

class TestChangesReport : public QObject {
    Q_OBJECT

    QString program;

    Run run(const QStringList& arguments, const QString& workDir)
    {
        QProcess process;
        QProcessEnvironment env;
        const QProcessEnvironment mine = QProcessEnvironment::systemEnvironment();
        for (const char* keep : { "PATH", "ASAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS" }) {
            if (mine.contains(QString::fromLatin1(keep)))
                env.insert(QString::fromLatin1(keep), mine.value(QString::fromLatin1(keep)));
        }
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(workDir);
        process.start(program, arguments);
        Run result;
        if (!process.waitForFinished(60000))
            return result;
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = QString::fromUtf8(process.readAllStandardOutput());
        result.err = QString::fromUtf8(process.readAllStandardError());
        return result;
    }

private Q_SLOTS:
    void initTestCase()
    {
        program = QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../main/Dirkeep"));
        QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program + " is not built"));
    }

    // Two analyses by the program, a grown, a shrunk, a new and a gone
    // folder between: the report's lines are the walk's differences.
    void afterTwoAnalyses()
    {
        QTemporaryDir work;
        QTemporaryDir treeDir;
        const QString top = QFileInfo(treeDir.path()).canonicalFilePath() + QStringLiteral("/top");
        testutil::mkfilled(top, QStringLiteral("grow/f"), 10000);
        testutil::mkfilled(top, QStringLiteral("shrink/g"), 300000);
        testutil::mkfilled(top, QStringLiteral("gone/h"), 5000);
        testutil::mkfilled(top, QStringLiteral("same/deep/i"), 700);
        QCOMPARE(run({ QStringLiteral("--analyze"), top }, work.path()).exitCode, 0);

        // Nothing to compare with yet.
        Run once = run({ QStringLiteral("--report"), QStringLiteral("changes"), top }, work.path());
        QCOMPARE(once.exitCode, 2);
        QVERIFY2(once.err.contains(top), qPrintable(once.err));
        QVERIFY(once.out.isEmpty());

        QHash<QString, QPair<qint64, qint64>> before;
        for (const QString& name : QStringList { "grow", "shrink", "gone", "same" })
            before.insert(name, walk(top + QLatin1Char('/') + name));
        testutil::mkfilled(top, QStringLiteral("grow/f2"), 200000);
        QVERIFY(QFile::resize(top + QStringLiteral("/shrink/g"), 1000));
        QVERIFY(QDir(top + QStringLiteral("/gone")).removeRecursively());
        testutil::mkfilled(top, QStringLiteral("new/k"), 40000);
        QCOMPARE(run({ QStringLiteral("--analyze"), top }, work.path()).exitCode, 0);
        QHash<QString, QPair<qint64, qint64>> after;
        for (const QString& name : QStringList { "grow", "shrink", "same", "new" })
            after.insert(name, walk(top + QLatin1Char('/') + name));

        for (const bool apparent : { false, true }) {
            struct Line {
                qint64 change, now;
                QString path;
            };
            QVector<Line> lines;
            for (const QString& name : QStringList { "grow", "shrink", "gone", "same", "new" }) {
                const auto pick = [apparent](const QPair<qint64, qint64>& p) { return apparent ? p.first : p.second; };
                const qint64 now = after.contains(name) ? pick(after.value(name)) : 0;
                const qint64 then = before.contains(name) ? pick(before.value(name)) : 0;
                lines.append(Line { now - then, now, top + QLatin1Char('/') + name });
            }
            std::sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) {
                return std::abs(a.change) != std::abs(b.change) ? std::abs(a.change) > std::abs(b.change)
                                                                : a.path < b.path;
            });
            QString expected;
            for (const Line& l : lines)
                expected += QStringLiteral("%1\t%2\t%3\n").arg(l.change).arg(l.now).arg(l.path);
            QStringList arguments { QStringLiteral("--report"), QStringLiteral("changes"), top };
            if (apparent)
                arguments << QStringLiteral("--apparent");
            const Run r = run(arguments, work.path());
            QCOMPARE(r.exitCode, 0);
            QCOMPARE(r.out, expected);
            QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
        }

        // Nothing stored for a folder never analysed.
        const Run none = run({ QStringLiteral("--report"), QStringLiteral("changes"), treeDir.path() }, work.path());
        QCOMPARE(none.exitCode, 2);
        QVERIFY2(none.err.contains(QFileInfo(treeDir.path()).canonicalFilePath()), qPrintable(none.err));
        QVERIFY(none.out.isEmpty());
    }

    // The choices, on a history of three snapshots written here.
    void choices_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::newRow("previous by default")
            << QStringList { "/d/t" } << 0 << "-300\t700\t/d/t/b\n50\t150\t/d/t/a\n0\t9\t/d/t/c\n"
            << "";
        QTest::newRow("--previous") << QStringList { "--previous", "/d/t" } << 0
                                    << "-300\t700\t/d/t/b\n50\t150\t/d/t/a\n0\t9\t/d/t/c\n"
                                    << "";
        QTest::newRow("--since the second day")
            << QStringList { "/d/t", "--since", "2026-03-02" } << 0
            << "-300\t700\t/d/t/b\n100\t150\t/d/t/a\n-100\t0\t/d/t/gone\n9\t9\t/d/t/c\n"
            << "";
        QTest::newRow("--since the third day") << QStringList { "--since", "2026-03-03", "/d/t" } << 0
                                               << "-300\t700\t/d/t/b\n50\t150\t/d/t/a\n0\t9\t/d/t/c\n"
                                               << "";
        QTest::newRow("--since before all") << QStringList { "--since", "2025-01-01", "/d/t" } << 0
                                            << "-300\t700\t/d/t/b\n100\t150\t/d/t/a\n-100\t0\t/d/t/gone\n9\t9\t/d/t/c\n"
                                            << "2025-01-01 より前の記録がないため";
        QTest::newRow("--depth 2") << QStringList { "/d/t", "--depth", "2" } << 0
                                   << "-300\t700\t/d/t/b\n50\t150\t/d/t/a\n40\t40\t/d/t/a/x\n0\t9\t/d/t/c\n"
                                   << "";
        QTest::newRow("a sub-folder") << QStringList { "/d/t/a" } << 0 << "40\t40\t/d/t/a/x\n"
                                      << "";
        QTest::newRow("--apparent") << QStringList { "/d/t", "--apparent" } << 0
                                    << "-3\t7\t/d/t/b\n0\t1\t/d/t/a\n0\t0\t/d/t/c\n"
                                    << "";
        QTest::newRow("nothing stored") << QStringList { "/d/u" } << 2 << ""
                                        << "/d/u";
        QTest::newRow("bad date") << QStringList { "/d/t", "--since", "3/3/2026" } << 2 << ""
                                  << "YYYY-MM-DD";
        QTest::newRow("both baselines") << QStringList { "/d/t", "--since", "2026-03-03", "--previous" } << 2 << ""
                                        << "どちらか一つ";
        QTest::newRow("bad depth") << QStringList { "/d/t", "--depth", "0" } << 2 << ""
                                   << "--depth";
        QTest::newRow("no folder") << QStringList {} << 2 << ""
                                   << "フォルダを指定";
    }
    void choices()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QTemporaryDir work;
        const QString t = QStringLiteral("/d/t");
        // Allocated as bytes, length as bytes / 100.
        const auto f = [](const QString& p, qint64 bytes) { return folder(p, bytes / 100, bytes); };
        QVERIFY(append(work.path(), t,
            { f(t, 500), f(t + "/a", 50), f(t + "/b", 1000), f(t + "/gone", 100), f(t + "/gone/z", 100) },
            msAt(2026, 3, 1, 12)));
        QVERIFY(append(
            work.path(), t, { f(t, 1200), f(t + "/a", 100), f(t + "/b", 1000), f(t + "/c", 9) }, msAt(2026, 3, 2, 12)));
        QVERIFY(append(work.path(), QStringLiteral("/d/other"), { f("/d/other", 1) }, msAt(2026, 3, 2, 13)));
        QVERIFY(
            append(work.path(), t, { f(t, 900), f(t + "/a", 150), f(t + "/a/x", 40), f(t + "/b", 700), f(t + "/c", 9) },
                msAt(2026, 3, 3, 12)));

        ChangesReport::Options options;
        const QString parseError = ChangesReport::parse(arguments, &options);
        QString text;
        QString note;
        const int code = parseError.isEmpty() ? ChangesReport::make(options,
                             work.path() + QLatin1Char('/') + HistoryFile::fileName(QLatin1Char('/')), &text, &note)
                                              : 2;
        if (!parseError.isEmpty())
            note = parseError;
        QCOMPARE(code, exitCode);
        QCOMPARE(text, out);
        if (err.isEmpty())
            QVERIFY2(note.isEmpty(), qPrintable(note));
        else
            QVERIFY2(note.contains(err), qPrintable(note));

        // The program says the same.
        const Run r
            = run(QStringList { QStringLiteral("--report"), QStringLiteral("changes") } + arguments, work.path());
        QCOMPARE(r.exitCode, exitCode);
        QCOMPARE(r.out, out);
        if (!err.isEmpty())
            QVERIFY2(r.err.contains(err), qPrintable(r.err));
    }
};

QTEST_GUILESS_MAIN(TestChangesReport)
#include "tst_changesreport.moc"
