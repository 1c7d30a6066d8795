#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "filedb/filedb.h"
#include "testutil.h"

// signal_totalsChanged: the folders a view follows, sent with their values
// when they change (an analysis, an entry gone), before the signal of the
// event, and nothing of folders that did not change or are not followed.
class TestTotalsFeed : public QObject {
    Q_OBJECT

    static bool initAndWait()
    {
        QSignalSpy loaded(FileDB::instance(), &FileDB::signal_completeFileLoad);
        FileDB::init();
        return loaded.wait(20000);
    }

    static bool analyseAndWait(const QString& folder)
    {
        QSignalSpy done(FileDB::instance(), &FileDB::signal_completeAnalize);
        FileDB::analize(folder);
        return done.wait(20000);
    }

    // Every emission's folders and values, path by path, the last one kept.
    static QHash<QString, FolderTotals> sent(const QSignalSpy& spy)
    {
        QHash<QString, FolderTotals> result;
        for (const QList<QVariant>& call : spy) {
            const auto totals = call.at(0).value<QVector<FolderTotals>>();
            for (const FolderTotals& folder : totals)
                result.insert(folder.path, folder);
        }
        return result;
    }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<QVector<FolderTotals>>();
        QStandardPaths::setTestModeEnabled(true);
    }

    void analysisRemovalAndUnfollowing()
    {
        testutil::WorkDir work;
        QTemporaryDir treeDir;
        const QString base = QFileInfo(treeDir.path()).canonicalFilePath();
        const QString top = base + QStringLiteral("/top");
        const QString sub = top + QStringLiteral("/sub");
        const QString other = base + QStringLiteral("/other");
        testutil::mkfile(top, QStringLiteral("own.bin"), 10);
        testutil::mkfile(top, QStringLiteral("sub/a.bin"), 300);
        testutil::mkfile(top, QStringLiteral("sub/b.bin"), 40);
        testutil::mkfile(other, QStringLiteral("c.bin"), 5);
        QVERIFY(initAndWait());
        QObject view;

        // Followed before any record: sent soon as unknown.
        QSignalSpy totals(FileDB::instance(), &FileDB::signal_totalsChanged);
        FileDB::followTotals(&view, { top, sub });
        QVERIFY(totals.wait(5000));
        QVERIFY(sent(totals).contains(sub));
        QVERIFY(!sent(totals).value(sub).size.known);

        // The analysis's end: both with their totals, before the completion.
        totals.clear();
        int sentBeforeCompletion = -1;
        QObject listener;
        connect(FileDB::instance(), &FileDB::signal_completeAnalize, &listener,
            [&] { sentBeforeCompletion = totals.count(); });
        QVERIFY(analyseAndWait(top));
        QVERIFY(sentBeforeCompletion >= 1);
        QHash<QString, FolderTotals> values = sent(totals);
        QCOMPARE(values.size(), 2);
        QVERIFY(values.value(sub).size.known);
        QCOMPARE(values.value(sub).size.total, qint64(340));
        QCOMPARE(values.value(sub).size.files, qint64(340));
        QCOMPARE(values.value(top).size.total, qint64(350));
        QCOMPARE(values.value(top).size.files, qint64(10));
        disconnect(FileDB::instance(), nullptr, &listener, nullptr);

        // Another folder measured: nothing of the followed ones changed.
        totals.clear();
        QVERIFY(analyseAndWait(other));
        QVERIFY(!sent(totals).contains(top));
        QVERIFY(!sent(totals).contains(sub));

        // A file gone: once its folder is measured again, the new totals.
        totals.clear();
        QSignalSpy sizes(FileDB::instance(), &FileDB::signal_sizesChanged);
        QVERIFY(QFile::remove(sub + QStringLiteral("/a.bin")));
        FileDB::removeEntry(sub + QStringLiteral("/a.bin"), false);
        QVERIFY(sizes.wait(20000));
        QVERIFY(totals.count() > 0);
        values = sent(totals);
        QCOMPARE(values.value(sub).size.total, qint64(40));
        QCOMPARE(values.value(top).size.total, qint64(50));

        // Followed no more: a change sends nothing.
        FileDB::followTotals(&view, {});
        totals.clear();
        sizes.clear();
        QVERIFY(QFile::remove(sub + QStringLiteral("/b.bin")));
        FileDB::removeEntry(sub + QStringLiteral("/b.bin"), false);
        QVERIFY(sizes.wait(20000));
        QCOMPARE(FileDB::sizeInfo(sub).total, qint64(0));
        QCOMPARE(totals.count(), 0);
    }

    // A folder followed with its values as the follower read them (a listing
    // on a worker) is not sent back; a change is; the values are the
    // registry's; unfollowed, nothing more comes.
    void followedAsRead()
    {
        testutil::WorkDir work;
        QTemporaryDir treeDir;
        const QString base = QFileInfo(treeDir.path()).canonicalFilePath();
        const QString top = base + QStringLiteral("/top");
        const QString sub = top + QStringLiteral("/sub");
        testutil::mkfile(top, QStringLiteral("sub/a.bin"), 300);
        testutil::mkfile(top, QStringLiteral("sub/b.bin"), 40);
        QVERIFY(initAndWait());
        QVERIFY(analyseAndWait(top));
        QObject view;
        QObject other;

        const FolderTotals read = FileDB::followFolder(&view, sub);
        QCOMPARE(read.path, sub);
        QVERIFY(read.size.known);
        QCOMPARE(read.size.total, FileDB::sizeInfo(sub).total);
        QCOMPARE(read.size.total, qint64(340));
        QCOMPARE(read.linkedLeftOut, FileDB::linkedFilesLeftOut(sub));

        // Another follower's new folder is sent; the one read is not.
        QSignalSpy totals(FileDB::instance(), &FileDB::signal_totalsChanged);
        FileDB::followTotals(&other, { top });
        QVERIFY(totals.wait(5000));
        QVERIFY(sent(totals).contains(top));
        QVERIFY(!sent(totals).contains(sub));

        // A change: sent, with the registry's values.
        totals.clear();
        QSignalSpy sizes(FileDB::instance(), &FileDB::signal_sizesChanged);
        QVERIFY(QFile::remove(sub + QStringLiteral("/a.bin")));
        FileDB::removeEntry(sub + QStringLiteral("/a.bin"), false);
        QVERIFY(sizes.wait(20000));
        QCOMPARE(sent(totals).value(sub).size.total, qint64(40));

        // Unfollowed: a change sends nothing of it.
        FileDB::unfollowTotals(&view, { sub });
        FileDB::followTotals(&other, {});
        totals.clear();
        sizes.clear();
        QVERIFY(QFile::remove(sub + QStringLiteral("/b.bin")));
        FileDB::removeEntry(sub + QStringLiteral("/b.bin"), false);
        QVERIFY(sizes.wait(20000));
        QCOMPARE(FileDB::sizeInfo(sub).total, qint64(0));
        QVERIFY(!sent(totals).contains(sub));
    }
};

QTEST_MAIN(TestTotalsFeed)
#include "tst_totalsfeed.moc"
