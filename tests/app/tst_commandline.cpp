#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QtTest>

#include "app/commandline.h"
#include "dirkeepversion.h"
#include "filedb/drivecache.h"
#include "filedb/historyfile.h"
#include "filedb/largestfilesstore.h"
#include "support/cachefilelock.h"
#include "support/drive.h"
#include "smalldisk.h"
#include "support/fileutil.h"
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
    static QProcessEnvironment cleanEnvironment()
    {
        QProcessEnvironment env;
        const QProcessEnvironment mine = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PATH"), mine.value(QStringLiteral("PATH")));
        for (const char* keep : { "ASAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS" }) {
            if (mine.contains(QString::fromLatin1(keep)))
                env.insert(QString::fromLatin1(keep), mine.value(QString::fromLatin1(keep)));
        }
        return env;
    }

    Run run(const QStringList& arguments, const QString& workDir)
    {
        QProcess process;
        process.setProcessEnvironment(cleanEnvironment());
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
        testutil::SmallDisk::ownMountNamespace();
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
        // The folder of --analyze may start with a dash, after "--" too.
        QTest::newRow("analyze a dash name") << QStringList { "--analyze", "-rf" } << M::Analyze << "-rf";
        QTest::newRow("analyze -- dash name") << QStringList { "--analyze", "--", "-rf" } << M::Analyze << "-rf";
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
        QTest::newRow("folder of --analyze")
            << QStringList { "--analyze", "-rf", "-reverse" } << QStringList { "--analyze", "-rf" };
        QTest::newRow("--analyze --") << QStringList { "--analyze", "--", "-rf" }
                                      << QStringList { "--analyze", "--", "-rf" };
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
        // The build's version, with the repository's commit count at its end.
        QCOMPARE(version.out, QStringLiteral("Dirkeep " DIRKEEP_VERSION "\n"));
        QVERIFY2(QRegularExpression(QStringLiteral("^1\\.0\\.\\d+$")).match(QStringLiteral(DIRKEEP_VERSION)).hasMatch(),
            DIRKEEP_VERSION);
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

        // The space on the disk: every entry but the folders, by its blocks.
        qint64 onDisk = 0;
        for (const char* name : { "top.bin", "a/one.bin", "a/b/two.bin", "a/.hidden/three.bin", "link" }) {
            struct stat st { };
            QCOMPARE(::lstat(QFile::encodeName(data + "/" + name).constData(), &st), 0);
            onDisk += qint64(st.st_blocks) * 512;
        }

        const Run r = run({ "--analyze", "../data" }, work);
        QCOMPARE(r.exitCode, 0);
        const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 7);
        QCOMPARE(lines.at(0), QStringLiteral("フォルダ容量の計算が完了しました: ") + data);
        QCOMPARE(lines.at(1), QStringLiteral("フォルダ: 5")); // data, a, a/b, a/.hidden, empty
        QCOMPARE(lines.at(2), QStringLiteral("リンク: 1"));
        QCOMPARE(lines.at(3), QStringLiteral("読み取れないフォルダ: 0"));
        QCOMPARE(lines.at(4), QStringLiteral("合計: %1 バイト").arg(1820 + linkBytes));
        QCOMPARE(lines.at(5), QStringLiteral("ディスク上: %1 バイト").arg(onDisk));
        QVERIFY2(QRegularExpression(QStringLiteral("^時間: \\d+\\.\\d\\d 秒$")).match(lines.at(6)).hasMatch(),
            qPrintable(lines.at(6)));
        // Not a terminal: no progress lines.
        QCOMPARE(r.err, QString());

        // The cache file of the working folder, as the window writes it, and
        // the second file beside it, the largest files and kinds, the sizes'
        // history, and the lock file its writes take turns on.
        QStringList written = filesIn(work);
        written.sort();
        QStringList expected = { CacheFileLock::lockFileName(), allocFileName(defaultDrive()),
            cacheFileName(defaultDrive()), largestFileName(defaultDrive()), HistoryFile::fileName(defaultDrive()) };
        expected.sort();
        QCOMPARE(written, expected);
        DriveCache cache;
        loadCache(cache, work + "/" + cacheFileName(defaultDrive()));
        QCOMPARE(cache.sizeOf(data).total, 1820 + linkBytes);
        QCOMPARE(cache.sizeOf(data).files, 300 + linkBytes);
        QCOMPARE(cache.sizeOf(data + "/a").total, qint64(1520));
        QCOMPARE(cache.links.value(data + "/link"), data + "/a");
        QCOMPARE(cache.sizeOf(QStringLiteral("/elsewhere")).total, qint64(7));
    }

    // Folders that cannot be read are named on the error output, at most
    // twenty, control characters escaped; the analysis still succeeds.
    void analyzeNamesUnreadableFolders()
    {
        if (!unreadableForChildren)
            QSKIP("run as root without the right to give up reading every folder");
        const QString data = testutil::mkdirs(T, "data-named");
        testutil::mkfile(data, "open/o.bin", 10);
        QStringList locked;
        for (int i = 0; i < 24; ++i)
            locked.append(testutil::mkdirs(data, QStringLiteral("locked%1").arg(i, 2, 10, QLatin1Char('0'))));
        locked.append(testutil::mkdirs(data, QStringLiteral("0 new\nline")));
        for (const QString& path : qAsConst(locked))
            QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions()));
        const QString work = testutil::mkdirs(T, "work-named");
        const Run r = run({ "--analyze", data }, work);
        for (const QString& path : qAsConst(locked))
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.out.contains(QStringLiteral("合計: 10 バイト\n")), qPrintable(r.out));
        const QStringList lines = r.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 22);
        QCOMPARE(lines.at(0), QStringLiteral("Dirkeep: 読み取れないフォルダ: 25 (合計は下限です)"));
        // Sorted by path: the escaped name first.
        QCOMPARE(lines.at(1), QStringLiteral("  %1/0 new\\nline (アクセスが拒否されました)").arg(data));
        QCOMPARE(lines.at(2), QStringLiteral("  %1/locked00 (アクセスが拒否されました)").arg(data));
        QCOMPARE(lines.at(20), QStringLiteral("  %1/locked18 (アクセスが拒否されました)").arg(data));
        QCOMPARE(lines.at(21), QStringLiteral("  … 他 5 件"));
    }

    // The summary counts the folders that could not be read.
    void unreadableFoldersAreCounted()
    {
        if (!unreadableForChildren)
            QSKIP("run as root without the right to give up reading every folder");
        const QString data = testutil::mkdirs(T, "data-locked");
        testutil::mkfile(data, "open/x.bin", 10);
        testutil::mkfile(data, "locked/y.bin", 20);
        testutil::mkfile(data, "deep/also-locked/z.bin", 30);
        const QString work = testutil::mkdirs(T, "work-locked");
        for (const char* locked : { "locked", "deep/also-locked" })
            QFile::setPermissions(data + "/" + locked, QFileDevice::Permissions());
        const Run r = run({ "--analyze", data }, work);
        for (const char* locked : { "locked", "deep/also-locked" })
            QFile::setPermissions(
                data + "/" + locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.out.contains(QStringLiteral("\n読み取れないフォルダ: 2\n")), qPrintable(r.out));
        QVERIFY2(r.out.contains(QStringLiteral("\n合計: 10 バイト\n")), qPrintable(r.out));
    }

    // A full disk under the working folder: the numbers are measured but
    // cannot be kept. Said on standard error, with its own exit code; the
    // summary does not call it done, and the earlier cache file stays.
    void cacheThatCannotBeWritten()
    {
        testutil::SmallDisk disk;
        const QString data = testutil::mkdirs(T, "data-full");
        testutil::mkfile(data, "a/one.bin", 1000);
        const QString work = disk.path();
        DriveCache earlier;
        earlier.setSize(QStringLiteral("/elsewhere"), 7, 7);
        QDir::setCurrent(work);
        QVERIFY(saveCache(earlier, defaultDrive()));
        QDir::setCurrent(T);
        const QString cacheFile = work + "/" + cacheFileName(defaultDrive());
        const QByteArray before = testutil::readBytes(cacheFile);

        disk.fill();
        const Run r = run({ "--analyze", data }, work);
        disk.unfill();
        QCOMPARE(r.exitCode, 4);
        const QString reason = disk.isTmpfs() ? QStringLiteral("ディスクの空き容量が足りません")
                                              : QStringLiteral("ファイルが大きすぎます");
        QVERIFY2(r.err.contains(QStringLiteral("Dirkeep: キャッシュを保存できませんでした: %1 (%2)\n")
                                    .arg(cacheFileName(defaultDrive()), reason)),
            qPrintable(r.err));
        QVERIFY2(
            r.out.startsWith(QStringLiteral("フォルダ容量を計算しましたが、キャッシュファイルに保存できませんでした: ")
                + data + "\n"),
            qPrintable(r.out));
        QVERIFY(!r.out.contains(QStringLiteral("完了")));
        QCOMPARE(testutil::readBytes(cacheFile), before);
    }

    // A cache file that cannot be read is kept aside before the new one
    // replaces it, and standard error says so.
    void refusedCacheIsKeptAside_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("random bytes") << "random";
        QTest::newRow("unreadable") << "unreadable";
    }

    void refusedCacheIsKeptAside()
    {
        QFETCH(QString, kind);
        if (kind == QLatin1String("unreadable") && !unreadableForChildren)
            QSKIP("run as root without the right to give up reading every folder");
        const QString data = testutil::mkdirs(T, "data-aside");
        testutil::mkfile(data, "f.bin", 40);
        const QString work = testutil::mkdirs(T, "work-aside-" + kind);
        const QString name = cacheFileName(defaultDrive());
        const QString cacheFile = work + "/" + name;
        QByteArray bytes;
        if (kind == QLatin1String("random")) {
            for (int i = 0; i < 4096; ++i)
                bytes.append(char(QRandomGenerator::global()->bounded(256)));
            // Not the cache format's magic.
            bytes[0] = 'x';
            QFile f(cacheFile);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
        } else {
            DriveCache earlier;
            earlier.setSize(QStringLiteral("/elsewhere"), 7, 7);
            QDir::setCurrent(work);
            QVERIFY(saveCache(earlier, defaultDrive()));
            QDir::setCurrent(T);
            bytes = testutil::readBytes(cacheFile);
            QFile::setPermissions(cacheFile, QFileDevice::Permissions());
        }

        for (const QString& aside : { name + ".broken", name + ".2.broken" }) {
            const Run r = run({ "--analyze", data }, work);
            QCOMPARE(r.exitCode, 0);
            QVERIFY2(
                r.err.contains(QStringLiteral("Dirkeep: キャッシュファイル %1 を読み込めないため、%2 として残しました")
                                   .arg(name, aside)),
                qPrintable(r.err));
            QFile::setPermissions(work + "/" + aside, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            QCOMPARE(testutil::readBytes(work + "/" + aside), bytes);
            DriveCache fresh;
            QVERIFY(loadCache(fresh, cacheFile));
            QCOMPARE(fresh.sizeOf(data).total, qint64(40));
            // Once more with a broken file: the one kept first stays.
            QFile f(cacheFile);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
            f.close();
            if (kind == QLatin1String("unreadable"))
                QFile::setPermissions(cacheFile, QFileDevice::Permissions());
        }
        QVERIFY(QFileInfo::exists(work + "/" + name + ".broken"));
    }

    // The summary that cannot reach standard output (closed, or a full
    // device) is a failure: said on standard error, exit code 5. The cache
    // file is written all the same.
    void summaryThatCannotBeWritten_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("said");
        QTest::newRow("closed") << "closed"
                                << "Dirkeep: 標準出力が閉じられているため、結果を出力できませんでした\n";
        QTest::newRow("full") << "/dev/full"
                              << "Dirkeep: 結果を標準出力に書き込めませんでした (ディスクの空き容量が足りません)\n";
    }

    void summaryThatCannotBeWritten()
    {
        QFETCH(QString, output);
        QFETCH(QString, said);
        if (output != QLatin1String("closed") && !QFileInfo::exists(output))
            QSKIP("no /dev/full here");
        const QString data = testutil::mkdirs(T, "data-out");
        testutil::mkfile(data, "f.bin", 40);
        const QString work = testutil::mkdirs(T, "work-out-" + output.section('/', -1));
        QProcess process;
        process.setProcessEnvironment(cleanEnvironment());
        process.setWorkingDirectory(work);
        if (output == QLatin1String("closed")) {
            process.start(QStringLiteral("/bin/sh"),
                { QStringLiteral("-c"), QStringLiteral("exec \"$0\" \"$@\" >&-"), program, QStringLiteral("--analyze"),
                    data });
        } else {
            process.setStandardOutputFile(output);
            process.start(program, { QStringLiteral("--analyze"), data });
        }
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        const QString err = QString::fromUtf8(process.readAllStandardError());
        QVERIFY2(process.exitCode() == 5, qPrintable(err));
        QVERIFY2(err.endsWith(said), qPrintable(err));
        DriveCache written;
        QVERIFY(loadCache(written, work + "/" + cacheFileName(defaultDrive())));
        QCOMPARE(written.sizeOf(data).total, qint64(40));
    }

    // Folder names as the system has them: a leading dash, bytes that are
    // not UTF-8, terminal escape sequences. The program gets the name's bytes
    // (through the shell's printf), finds the folder, and prints the name
    // with control characters and undecodable bytes escaped.
    void folderNamesFromTheCommandLine_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QString>("printfFormat");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("printed");
        QTest::newRow("dash") << QByteArray("-rf") << "-rf" << QStringList { "--analyze" } << "-rf";
        QTest::newRow("dash after --") << QByteArray("-rf") << "-rf" << QStringList { "--analyze", "--" } << "-rf";
        QTest::newRow("not UTF-8") << QByteArray("nu\xe9") << "nu\\351" << QStringList { "--analyze" } << "nu\\xe9";
        QTest::newRow("escape sequences") << QByteArray("t\x1b]0;title\x07\x1b[2Jx") << "t\\033]0;title\\007\\033[2Jx"
                                          << QStringList { "--analyze" } << "t\\x1b]0;title\\x07\\x1b[2Jx";
    }

    void folderNamesFromTheCommandLine()
    {
        QFETCH(QByteArray, name);
        QFETCH(QString, printfFormat);
        QFETCH(QStringList, options);
        QFETCH(QString, printed);
        const QString work = testutil::mkdirs(T, QStringLiteral("names-%1").arg(QTest::currentDataTag()));
        const QByteArray folder = QFile::encodeName(work) + '/' + name;
        QCOMPARE(::mkdir(folder.constData(), 0755), 0);

        // sh -c 'p=$(printf -- "$1"); shift; exec "$0" "$@" "$p"' program format options...
        QStringList arguments { QStringLiteral("-c"),
            QStringLiteral("p=$(printf -- \"$1\"); shift; exec \"$0\" \"$@\" \"$p\""), program, printfFormat };
        arguments += options;
        QProcess process;
        QProcessEnvironment env;
        env.insert(QStringLiteral("PATH"), QProcessEnvironment::systemEnvironment().value(QStringLiteral("PATH")));
        for (const char* keep : { "ASAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS" }) {
            if (QProcessEnvironment::systemEnvironment().contains(QString::fromLatin1(keep)))
                env.insert(QString::fromLatin1(keep),
                    QProcessEnvironment::systemEnvironment().value(QString::fromLatin1(keep)));
        }
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(work);
        process.start(QStringLiteral("/bin/sh"), arguments);
        QVERIFY(process.waitForFinished(60000));
        const QByteArray out = process.readAllStandardOutput();
        const QByteArray err = process.readAllStandardError();
        QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0, err.constData());
        const QString firstLine = QString::fromUtf8(out).section(QLatin1Char('\n'), 0, 0);
        QCOMPARE(firstLine, QStringLiteral("フォルダ容量の計算が完了しました: ") + work + QLatin1Char('/') + printed);
        for (const char c : out + err)
            QVERIFY2(c == '\n' || uchar(c) >= 0x20, qPrintable(QString::fromUtf8(out.toHex(' '))));
        // The records are under the folder's own bytes.
        DriveCache cache;
        loadCache(cache, work + "/" + cacheFileName(defaultDrive()));
        QVERIFY(cache.sizes.contains(fromNativeBytes(folder)));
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
        QCOMPARE(
            filesIn(work), QStringList({ "plain.txt", allocFileName(defaultDrive()), cacheFileName(defaultDrive()) }));
        QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
};

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
