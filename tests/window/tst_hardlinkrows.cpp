/*
 * Builds a small tree with hard links in a temporary folder and reads the size tooltips of a
 * running window before any analysis, after one of the whole tree, and after one of a single
 * subfolder. The test slots share one window and one tree and run in the order they are declared:
 * the first needs sizes that are still unmeasured, and the second starts from the folder the first
 * left selected. select() brings the list to a folder, and tip() then reads a row there.
 */
#include <unistd.h>

#include <memory>

#include <QSignalSpy>
#include <QtTest>

#include "app/app.h"
#include "app/config.h"
#include "filedb/filedb.h"
#include "items/itemr.h"
#include "views/treeviewfilebrowse.h"
#include "views/uiviewr.h"
#include "window/uimainwindow.h"
#include "windowfixture.h"
#include "testutil.h"

// Files with several names in the running window: each name's size tooltip
// says whether the analysis counted the file's bytes under it, in its
// folder under another name, or elsewhere; a folder whose total leaves such
// a file out says so.
class TestHardLinkRows : public QObject {
    Q_OBJECT

    std::unique_ptr<testutil::WorkDir> work;
    std::unique_ptr<UIMainWindow> window;
    QTemporaryDir tmp;
    QString root;

    TreeViewFileBrowse* list() const { return window->uiViewR()->fileList(); }

    QString tip(const QString& relative) const
    {
        ItemR* row = list()->folderItem(root + QLatin1Char('/') + relative);
        return row ? row->toolTip(ItemR::SizeColumn) : QStringLiteral("(no row)");
    }

    bool select(const QString& relative)
    {
        const QString path = relative.isEmpty() ? root : root + QLatin1Char('/') + relative;
        emit window->signal_selectPath(path);
        // The path can match while rows are still arriving, and tip() would then miss one, so both
        // are waited for. False after 20 seconds.
        return QTest::qWaitFor([&] { return list()->currentPath() == path && !list()->isReceivingRows(); }, 20000);
    }

    static void link(const QString& from, const QString& to)
    {
        // The leading :: is needed because this method has the system call's name. encodeName()
        // gives the bytes the file system expects.
        QCOMPARE(::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()), 0);
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        App::setupEnvironment();
        work = std::make_unique<testutil::WorkDir>();
        window = windowtest::startedWindow(1000, 700);
        QVERIFY(window);
        // Paths are compared as strings, so a symbolic link in the temporary path is resolved
        // here. The folder has to exist by then: canonicalFilePath() is empty for a missing one.
        root = QFileInfo(testutil::mkdirs(tmp.path(), QStringLiteral("tree"))).canonicalFilePath();
        // "a/one.bin" sorts before "b/two.bin": it carries the bytes.
        const QString one = testutil::mkfilled(root, QStringLiteral("a/one.bin"), 8192);
        testutil::mkdirs(root, QStringLiteral("b"));
        link(one, root + QStringLiteral("/b/two.bin"));
        // Two names in one folder: "p.bin" counts, the folder holds the bytes.
        const QString q = testutil::mkfilled(root, QStringLiteral("c/q.bin"), 4096);
        link(q, root + QStringLiteral("/c/p.bin"));
    }

    void beforeAnyAnalysisTheRuleIsTold()
    {
        QVERIFY(select(QStringLiteral("b")));
        QVERIFY2(tip(QStringLiteral("b/two.bin"))
                     .contains(QStringLiteral("ハードリンク: 2 個 (フォルダの合計では最初の名前で一度だけ数えます)")),
            qPrintable(tip(QStringLiteral("b/two.bin"))));
    }

    void namesTellWhereTheyCounted()
    {
        // Created before the analysis starts, so its end cannot be missed.
        QSignalSpy done(FileDB::instance(), &FileDB::signal_completeAnalize);
        FileDB::analize(root);
        QVERIFY(done.wait(20000));
        // The row already listed learns which name counted.
        QTRY_VERIFY2(tip(QStringLiteral("b/two.bin"))
                         .contains(QStringLiteral("ハードリンク: 2 個 (このフォルダでは数えていません)\n数えた名前: ")
                             + root + QStringLiteral("/a/one.bin")),
            qPrintable(tip(QStringLiteral("b/two.bin"))));
        QVERIFY(select(QStringLiteral("a")));
        QVERIFY2(
            tip(QStringLiteral("a/one.bin")).contains(QStringLiteral("ハードリンク: 2 個 (この名前で数えています)")),
            qPrintable(tip(QStringLiteral("a/one.bin"))));
        QVERIFY(select(QStringLiteral("c")));
        QVERIFY2(tip(QStringLiteral("c/q.bin"))
                     .contains(QStringLiteral("ハードリンク: 2 個 (このフォルダでは「p.bin」の名前で数えています)")),
            qPrintable(tip(QStringLiteral("c/q.bin"))));
        QVERIFY(tip(QStringLiteral("c/p.bin")).contains(QStringLiteral("ハードリンク: 2 個 (この名前で数えています)")));

        // The folders: only "b" leaves the file out of its total.
        QVERIFY(select(QString()));
        const QString leftOut
            = QStringLiteral("ハードリンク: 別の名前で数えたファイル 1 個はこのフォルダの合計に含まれていません");
        QVERIFY2(tip(QStringLiteral("b")).contains(leftOut), qPrintable(tip(QStringLiteral("b"))));
        QVERIFY(!tip(QStringLiteral("a")).contains(QStringLiteral("ハードリンク")));
        QVERIFY(!tip(QStringLiteral("c")).contains(QStringLiteral("ハードリンク")));
        // Both names lead to the same 8192 bytes; "a" gets them all and "b" gets 0, so the root's
        // sum holds them once.
        QCOMPARE(FileDB::sizeInfo(root + QStringLiteral("/b")).total, 0);
        QCOMPARE(FileDB::sizeInfo(root + QStringLiteral("/a")).total, 8192);

        // Analysed alone, "b" counts the file itself.
        FileDB::analize(root + QStringLiteral("/b"));
        // wait() wants a new signal from here on; the one from the first analysis does not satisfy
        // it.
        QVERIFY(done.wait(20000));
        // The list still shows the root, so this checks that its existing row for "b" is refreshed
        // without selecting the folder again.
        QTRY_VERIFY(!tip(QStringLiteral("b")).contains(leftOut));
        QVERIFY(select(QStringLiteral("b")));
        QVERIFY2(
            tip(QStringLiteral("b/two.bin")).contains(QStringLiteral("ハードリンク: 2 個 (この名前で数えています)")),
            qPrintable(tip(QStringLiteral("b/two.bin"))));
    }

    void cleanupTestCase()
    {
        // The window goes first, while its working directory still exists.
        window.reset();
        work.reset();
    }
};

QTEST_MAIN(TestHardLinkRows)
#include "tst_hardlinkrows.moc"
