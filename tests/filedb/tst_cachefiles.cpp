#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <QDataStream>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>
#include <QtConcurrent>
#include <QtTest>

#include "filedb/drivecache.h"
#include "filedb/filedb.h"
#include "support/fileutil.h"
#include "testutil.h"

// This Qt is not built with the thread sanitizer: the test library's watchdog
// thread ends through Qt's own locks, which the sanitizer cannot see (long
// test functions, such as the quitting one here, meet it).
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libQt5Test.so\n";
}

// Hostile cache files in the working folder: FIFOs, links to devices, sparse
// giants. None may block the load or the quitting, or take memory for bytes
// that are not there; each is reported by name in the broken-cache list.
class TestCacheFiles : public QObject {
    Q_OBJECT

private:
    // A cache file with the given counts, followed by `zeros` zero bytes
    // that take no disk (a hole).
    static QString sparseCache(const QString& path, qint32 sizes, qint32 links, qint64 zeros)
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            qFatal("cannot make %s", qPrintable(path));
        QDataStream s(&f);
        s << quint32(0x46464442) << quint32(0x56313031) << sizes;
        if (zeros == 0)
            s << links;
        f.flush();
        if (zeros > 0 && !f.resize(f.size() + zeros))
            qFatal("cannot resize %s", qPrintable(path));
        return path;
    }

    static long maxResidentKb()
    {
        struct rusage usage;
        getrusage(RUSAGE_SELF, &usage);
        return usage.ru_maxrss;
    }

    // Runs the whole load of the working folder and gives the reported names.
    static QStringList loadAll()
    {
        QStringList reported;
        // Queued into this thread, as the window receives them.
        QMetaObject::Connection c = connect(FileDB::instance(), &FileDB::signal_errorCache, FileDB::instance(),
            [&reported](const QString& name) { reported << name; });
        QSignalSpy done(FileDB::instance(), &FileDB::signal_completeFileLoad);
        FileDB::init();
        if (done.isEmpty())
            done.wait(20000);
        QCoreApplication::processEvents();
        disconnect(c);
        return reported;
    }

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Each of these used to block the load (and so the quitting) for good.
    void notARegularFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("listed");
        // A FIFO itself is no file to the folder listing; a link to one is.
        QTest::newRow("FIFO") << "fifo" << false;
        QTest::newRow("link to a FIFO") << "link to fifo" << true;
        QTest::newRow("link to a device") << "link to device" << true;
    }

    void notARegularFile()
    {
        QFETCH(QString, kind);
        QFETCH(bool, listed);
        testutil::WorkDir wd;
        const QString fifo = wd.path() + QStringLiteral("/pipe");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const QString name = QStringLiteral("x_drive.cache");
        if (kind == "fifo")
            QVERIFY(QFile::rename(fifo, name));
        else if (kind == "link to fifo")
            QVERIFY(QFile::link(fifo, name));
        else
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), name));

        QElapsedTimer clock;
        clock.start();
        const QStringList reported = loadAll();
        QVERIFY2(clock.elapsed() < 5000, "the load waited on the file");
        if (listed)
            QCOMPARE(reported, QStringList(name + QStringLiteral(" (通常のファイルではありません)")));
        else
            QCOMPARE(reported, QStringList());
        QVERIFY(FileDB::driveCache(QLatin1Char('x')).isEmpty());
    }

    // Counts that a sparse file only pretends to back: refused, quickly, and
    // without memory for the pretended records.
    void sparseGiant_data()
    {
        QTest::addColumn<qint32>("sizes");
        QTest::addColumn<qint64>("zeros");
        QTest::addColumn<QString>("why");
        QTest::newRow("43 GB for one record")
            << qint32(1) << qint64(43) * 1000 * 1000 * 1000 << QStringLiteral("大きすぎます");
        QTest::newRow("43 GB of zeros for 2^31 records")
            << qint32(0x7fffffff) << qint64(43) * 1000 * 1000 * 1000 << QStringLiteral("空のデータ");
        QTest::newRow("a megabyte after the last link")
            << qint32(0) << qint64(1024) * 1024 << QStringLiteral("余っています");
    }

    void sparseGiant()
    {
        QFETCH(qint32, sizes);
        QFETCH(qint64, zeros);
        QFETCH(QString, why);
        testutil::WorkDir wd;
        const QString file = sparseCache(QStringLiteral("g_drive.cache"), sizes, 0, zeros);
        const long before = maxResidentKb();
        QElapsedTimer clock;
        clock.start();
        const QStringList reported = loadAll();
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY2(maxResidentKb() - before < 100 * 1024, "memory grew with the file's logical size");
        QCOMPARE(reported.size(), 1);
        QVERIFY2(reported.first().startsWith(QStringLiteral("g_drive.cache (")), qPrintable(reported.first()));
        QVERIFY2(reported.first().contains(why), qPrintable(reported.first()));
        QVERIFY(FileDB::driveCache(QLatin1Char('g')).isEmpty());
        Q_UNUSED(file);
    }

    // The limit is said: the size, the count and the largest size accepted.
    void limitIsNamed()
    {
        testutil::WorkDir wd;
        sparseCache(QStringLiteral("h_drive.cache"), 2, 0, qint64(1) << 30);
        const QStringList reported = loadAll();
        QCOMPARE(reported.size(), 1);
        const qint64 size = QFileInfo(QStringLiteral("h_drive.cache")).size();
        QCOMPARE(reported.first(),
            QStringLiteral("h_drive.cache (%1 バイトは記録数 2 件に対して大きすぎます (上限 %2 バイト))")
                .arg(size)
                .arg(cacheFileSizeLimit(2)));
        QVERIFY(size > cacheFileSizeLimit(2));
    }

    // A real cache, well within the limit, still loads; so does one cut
    // short (its counts claim more than is there).
    void plausibleFilesStillLoad()
    {
        testutil::WorkDir wd;
        DriveCache cache;
        for (int i = 0; i < 3000; ++i)
            cache.setSize(QStringLiteral("/d/%1").arg(i), i, 1);
        cache.links.insert(QStringLiteral("/l"), QStringLiteral("/d"));
        QVERIFY(saveBinary(QStringLiteral("k_drive.cache"), [&cache](QDataStream& s) { s << cache; }));
        QByteArray cut = testutil::readBytes(QStringLiteral("k_drive.cache"));
        cut.chop(cut.size() / 2);
        QFile f(QStringLiteral("m_drive.cache"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(cut);
        f.close();
        QVERIFY(loadAll().isEmpty());
        QCOMPARE(FileDB::driveCache(QLatin1Char('k')).sizes.size(), 3000);
        QCOMPARE(FileDB::driveCache(QLatin1Char('k')).links.value(QStringLiteral("/l")), QStringLiteral("/d"));
        const int kept = FileDB::driveCache(QLatin1Char('m')).sizes.size();
        QVERIFY2(kept > 1000 && kept < 3000, qPrintable(QString::number(kept)));
    }

    // Quitting while a huge cache file is still being read ends the load
    // within a second. The file is real data (not zeros), so nothing refuses
    // it early: only the stop can end it soon.
    void quittingStopsTheLoad()
    {
        testutil::WorkDir wd;
        {
            DriveCache cache;
            for (int i = 0; i < 400000; ++i)
                cache.setSize(QStringLiteral("/a/rather/long/folder/path/to/make/the/file/big/%1").arg(i), i, i);
            QVERIFY(saveBinary(QStringLiteral("b_drive.cache"), [&cache](QDataStream& s) { s << cache; }));
        }
        // Several copies make a load of some seconds.
        for (const char* letter : { "c", "d", "e", "f", "n", "o", "p", "q" })
            QVERIFY(QFile::copy(QStringLiteral("b_drive.cache"), QString::fromLatin1(letter) + "_drive.cache"));

        QSignalSpy done(FileDB::instance(), &FileDB::signal_completeFileLoad);
        FileDB::init();
        QElapsedTimer clock;
        QTimer::singleShot(100, qApp, [&clock] {
            clock.start();
            QCoreApplication::quit();
        });
        // The event loop ends with aboutToQuit, as at the program's end.
        QCoreApplication::exec();
        QVERIFY2(done.isEmpty(), "the load ended before the quit; make the files bigger");
        // As the application object does when it goes: wait for the pool.
        QThreadPool::globalInstance()->waitForDone();
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    }
};

QTEST_MAIN(TestCacheFiles)
#include "tst_cachefiles.moc"
