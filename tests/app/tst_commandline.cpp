#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QtTest>

#include "app/commandline.h"
#include "filedb/drivecache.h"
#include "support/cachefilelock.h"
#include "support/drive.h"
#include "testutil.h"

Q_DECLARE_METATYPE(CommandLine::Mode)

namespace {
// Root reads every folder. Taking the right out of the bounding set makes
// the programs this test starts read folders as anyone else would (this
// process keeps its own rights). True when they do.
bool childrenReadLikeAnyone()
{
    if (::geteuid() != 0)
        return true;
    return ::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) == 0
        && ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) == 0;
}

struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};
} // namespace

// The command line: what it asks for, and the program run as a real process
// in a clean environment (no display, no platform chosen): help, version,
// bad arguments, and the analysis without a window.
class TestCommandLine : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    QString T, program;
    bool unreadableForChildren = false;

    // The program in a working folder, with nothing of this test's
    // environment but the search path (and the sanitizers' options).
    Run run(const QStringList& arguments, const QString& workDir)
    {
        QProcess process;
        QProcessEnvironment env;
        const QProcessEnvironment mine = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PATH"), mine.value(QStringLiteral("PATH")));
        for (const char* keep : { "ASAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS" }) {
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

    static QStringList filesIn(const QString& dir) { return QDir(dir).entryList(QDir::Files | QDir::Hidden); }

private Q_SLOTS:
    void initTestCase()
    {
        unreadableForChildren = childrenReadLikeAnyone();
        QVERIFY(tmp.isValid());
        T = QDir(tmp.path()).canonicalPath();
        program = QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../main/Dirkeep"));
        QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program + " is not built"));
    }

    void parse_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<CommandLine::Mode>("mode");
        QTest::addColumn<QString>("path");
        using M = CommandLine::Mode;
        QTest::newRow("nothing") << QStringList() << M::Window << "";
        QTest::newRow("a folder") << QStringList { "/a/b" } << M::Window << "/a/b";
        QTest::newRow("a relative folder") << QStringList { "a b" } << M::Window << "a b";
        QTest::newRow("after --") << QStringList { "--", "--help" } << M::Window << "--help";
        QTest::newRow("analyze") << QStringList { "--analyze", "/x" } << M::Analyze << "/x";
        QTest::newRow("analyze=") << QStringList { "--analyze=/x y" } << M::Analyze << "/x y";
        QTest::newRow("help") << QStringList { "--help" } << M::Help << "";
        QTest::newRow("-h beside a folder") << QStringList { "/a", "-h" } << M::Help << "";
        QTest::newRow("version") << QStringList { "--version" } << M::Version << "";
        QTest::newRow("-v") << QStringList { "-v" } << M::Version << "";
        QTest::newRow("unknown option") << QStringList { "--bogus" } << M::Error << "";
        QTest::newRow("two folders") << QStringList { "/a", "/b" } << M::Error << "";
        QTest::newRow("analyze without folder") << QStringList { "--analyze" } << M::Error << "";
        QTest::newRow("analyze and a second folder") << QStringList { "--analyze", "/a", "/b" } << M::Error << "";
    }

    void parse()
    {
        QFETCH(QStringList, arguments);
        QFETCH(CommandLine::Mode, mode);
        QFETCH(QString, path);
        const CommandLine command = CommandLine::parse(arguments);
        QCOMPARE(command.mode, mode);
        QCOMPARE(command.path, path);
        QCOMPARE(command.error.isEmpty(), mode != CommandLine::Mode::Error);
    }

    void qtOptionsAreLeftToQt_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("rest");
        QTest::newRow("platform with value") << QStringList { "-platform", "offscreen", "/a" } << QStringList { "/a" };
        QTest::newRow("style= and -reverse")
            << QStringList { "-style=Fusion", "-reverse", "--analyze", "/a" } << QStringList { "--analyze", "/a" };
        QTest::newRow("after --") << QStringList { "--", "-style", "x" } << QStringList { "--", "-style", "x" };
        QTest::newRow("-h stays ours") << QStringList { "-h" } << QStringList { "-h" };
    }

    void qtOptionsAreLeftToQt()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, rest);
        QCOMPARE(CommandLine::withoutQtOptions(arguments), rest);
    }

    void helpAndVersion()
    {
        const QString work = testutil::mkdirs(T, "hv");
        const Run help = run({ "--help" }, work);
        QCOMPARE(help.exitCode, 0);
        QVERIFY2(help.out.contains(QStringLiteral("--analyze フォルダ")), qPrintable(help.out));
        QVERIFY(help.out.startsWith(QStringLiteral("使い方: Dirkeep")));
        QCOMPARE(help.err, QString());
        const Run version = run({ "--version" }, work);
        QCOMPARE(version.exitCode, 0);
        QCOMPARE(version.out, QStringLiteral("Dirkeep 1.0\n"));
        QCOMPARE(filesIn(work), QStringList());
    }

    void badArgumentsNeedNoDisplay_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("named");
        QTest::newRow("unknown option") << QStringList { "--bogus" } << "--bogus";
        QTest::newRow("two folders") << QStringList { "/tmp", "/usr" } << "/usr";
        QTest::newRow("analyze without folder") << QStringList { "--analyze" } << "--analyze";
    }

    void badArgumentsNeedNoDisplay()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, named);
        const QString work = testutil::mkdirs(T, "bad");
        const Run r = run(arguments, work);
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.err.startsWith(QStringLiteral("Dirkeep: ")) && r.err.contains(named), qPrintable(r.err));
        QCOMPARE(r.out, QString());
        // No settings file: nothing was started.
        QCOMPARE(filesIn(work), QStringList());
    }

    void analyzeWithoutWindow()
    {
        const QString data = testutil::mkdirs(T, "data");
        testutil::mkfile(data, "top.bin", 300);
        testutil::mkfile(data, "a/one.bin", 1000);
        testutil::mkfile(data, "a/b/two.bin", 500);
        testutil::mkfile(data, "a/.hidden/three.bin", 20);
        testutil::mkdirs(data, "empty");
        testutil::mklink(data + "/a", data, "link");
        const QString work = testutil::mkdirs(T, "work-ok");

        // An earlier cache with a record elsewhere: loaded first, kept.
        DriveCache earlier;
        earlier.setSize(QStringLiteral("/elsewhere"), 7, 7);
        QDir::setCurrent(work);
        saveCache(earlier, defaultDrive());
        QDir::setCurrent(T);

        // The link counts its own bytes: the length of its target text.
        struct stat linkStat { };
        QCOMPARE(::lstat(QFile::encodeName(data + "/link").constData(), &linkStat), 0);
        const qint64 linkBytes = linkStat.st_size;
        QVERIFY(linkBytes > 0);

        const Run r = run({ "--analyze", "../data" }, work);
        QCOMPARE(r.exitCode, 0);
        const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 5);
        QCOMPARE(lines.at(0), QStringLiteral("フォルダ容量の計算が完了しました: ") + data);
        QCOMPARE(lines.at(1), QStringLiteral("フォルダ: 5")); // data, a, a/b, a/.hidden, empty
        QCOMPARE(lines.at(2), QStringLiteral("リンク: 1"));
        QCOMPARE(lines.at(3), QStringLiteral("合計: %1 バイト").arg(1820 + linkBytes));
        QVERIFY2(QRegularExpression(QStringLiteral("^時間: \\d+\\.\\d\\d 秒$")).match(lines.at(4)).hasMatch(),
            qPrintable(lines.at(4)));
        // Not a terminal: no progress lines.
        QCOMPARE(r.err, QString());

        // The cache file of the working folder, as the window writes it, and
        // the lock file its writes take turns on.
        QStringList written = filesIn(work);
        written.sort();
        QCOMPARE(written, QStringList({ CacheFileLock::lockFileName(), cacheFileName(defaultDrive()) }));
        DriveCache cache;
        loadCache(cache, work + "/" + cacheFileName(defaultDrive()));
        QCOMPARE(cache.sizeOf(data).total, 1820 + linkBytes);
        QCOMPARE(cache.sizeOf(data).files, 300 + linkBytes);
        QCOMPARE(cache.sizeOf(data + "/a").total, qint64(1520));
        QCOMPARE(cache.links.value(data + "/link"), data + "/a");
        QCOMPARE(cache.sizeOf(QStringLiteral("/elsewhere")).total, qint64(7));
    }

    void refusedPathTouchesNoCache_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing") << "nothing/here"
                                 << "フォルダが見つかりません: ";
        QTest::newRow("a file") << "plain.txt"
                                << "フォルダではありません: ";
        QTest::newRow("unreadable") << "locked"
                                    << "フォルダを読めません: ";
    }

    void refusedPathTouchesNoCache()
    {
        QFETCH(QString, path);
        QFETCH(QString, reason);
        const QString work = testutil::mkdirs(T, "work-refused-" + QString::number(QTest::currentDataTag()[0]));
        testutil::mkfile(work, "plain.txt", 4);
        const QString locked = testutil::mkdirs(work, "locked");
        QFile::setPermissions(locked, QFileDevice::Permissions());
        if (path == QLatin1String("locked") && !unreadableForChildren)
            QSKIP("run as root without the right to give up reading every folder");
        DriveCache earlier;
        earlier.setSize(QStringLiteral("/elsewhere"), 7, 7);
        QDir::setCurrent(work);
        saveCache(earlier, defaultDrive());
        QDir::setCurrent(T);
        const QString cacheFile = work + "/" + cacheFileName(defaultDrive());
        const QByteArray before = testutil::readBytes(cacheFile);
        const QDateTime modified = QFileInfo(cacheFile).lastModified();

        const Run r = run({ "--analyze", path }, work);
        QCOMPARE(r.exitCode, 2);
        QCOMPARE(r.err, QStringLiteral("Dirkeep: ") + reason + path + "\n");
        QCOMPARE(r.out, QString());
        QCOMPARE(testutil::readBytes(cacheFile), before);
        QCOMPARE(QFileInfo(cacheFile).lastModified(), modified);
        QCOMPARE(filesIn(work), QStringList({ "plain.txt", cacheFileName(defaultDrive()) }));
        QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
};

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
