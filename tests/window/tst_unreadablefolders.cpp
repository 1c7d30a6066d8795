#include <dirent.h>
#include <sys/stat.h>

#include <memory>

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include "app/app.h"
#include "app/config.h"
#include "filedb/filedb.h"
#include "items/itemr.h"
#include "support/shell.h"
#include "views/treeviewfilebrowse.h"
#include "views/uiviewr.h"
#include "window/uimainwindow.h"
#include "window/uistatusbar.h"
#include "window/uiunreadabledialog.h"
#include "dropaccess.h"
#include "testutil.h"

// Folders an analysis could not read, in the running window: their rows
// show a lower bound with a red mark and why, the rows above them a lower
// bound, the completion text counts them and the status bar offers their
// list in a dialog that can be copied. Real folders without permissions,
// with the right to read every folder given up when run as root.
class TestUnreadableFolders : public QObject {
    Q_OBJECT

    std::unique_ptr<testutil::WorkDir> work;
    std::unique_ptr<UIMainWindow> window;
    QTemporaryDir tmp;
    QString root;
    bool accessDropped = false;

    TreeViewFileBrowse* list() const { return window->uiViewR()->fileList(); }
    ItemR* row(const QString& path) const { return list()->folderItem(path); }
    UIStatusBar* statusBar() const { return window->statusBarWidget(); }

    void lock(const QString& relative, mode_t mode)
    {
        QCOMPARE(::chmod(QFile::encodeName(root + QLatin1Char('/') + relative).constData(), mode), 0);
    }

    bool select(const QString& path)
    {
        emit window->signal_selectPath(path);
        return QTest::qWaitFor([&] { return list()->currentPath() == path && !list()->isReceivingRows(); }, 20000);
    }

private slots:
    void initTestCase()
    {
        accessDropped = testutil::dropFileAccessOverride();
        QStandardPaths::setTestModeEnabled(true);
        App::setupEnvironment();
        work = std::make_unique<testutil::WorkDir>();
        Config::instance().reset();
        Config::instance().sizeBasis = SizeBasis::Length;
        QSignalSpy loaded(FileDB::instance(), &FileDB::signal_completeFileLoad);
        window = std::make_unique<UIMainWindow>();
        window->start();
        window->resize(1000, 700);
        window->show();
        QVERIFY(loaded.count() > 0 || loaded.wait(10000));
        root = testutil::mkdirs(tmp.path(), QStringLiteral("tree"));
        testutil::mkfilled(root, QStringLiteral("open/o.bin"), 5000);
        testutil::mkfilled(root, QStringLiteral("outer/locked/x.bin"), 1000);
        testutil::mkfilled(root, QStringLiteral("outer/y.bin"), 3000);
        testutil::mkfilled(root, QStringLiteral("noexec/z.bin"), 2000);
    }

    void unreadableFoldersShownAndListed()
    {
        lock(QStringLiteral("outer/locked"), 0);
        lock(QStringLiteral("noexec"), 0444);
        // access() would ask with the permitted rights, not the effective ones.
        DIR* opened = ::opendir(QFile::encodeName(root + QStringLiteral("/outer/locked")).constData());
        if (opened)
            ::closedir(opened);
        if (!accessDropped || opened)
            QSKIP("cannot give up the right to read every folder");
        QVERIFY(!statusBar()->unreadableButton()->isVisible());
        QSignalSpy done(FileDB::instance(), &FileDB::signal_completeAnalize);
        FileDB::analize(root);
        QVERIFY(done.wait(20000));
        // The completion text counts them.
        QTRY_VERIFY2(
            statusBar()->text().contains(QStringLiteral("読み取れないフォルダ: 2")), qPrintable(statusBar()->text()));

        // The rows: the unreadable folder red, marked and a lower bound, with why.
        QVERIFY(select(root + QStringLiteral("/outer")));
        ItemR* locked = row(root + QStringLiteral("/outer/locked"));
        QVERIFY(locked);
        QCOMPARE(locked->text(ItemR::SizeColumn), ItemR::unreadableMark() + QStringLiteral("≥ ") + sizeText(0));
        QCOMPARE(locked->foreground(ItemR::SizeColumn).color(), QColor(0xc0, 0x1c, 0x1c));
        QVERIFY2(locked->toolTip(ItemR::SizeColumn).contains(QStringLiteral("アクセスが拒否されました")),
            qPrintable(locked->toolTip(ItemR::SizeColumn)));
        QVERIFY(locked->toolTip(ItemR::SizeColumn).startsWith(QStringLiteral("≥ ")));
        // A file beside it is what it is.
        QCOMPARE(row(root + QStringLiteral("/outer/y.bin"))->text(ItemR::SizeColumn), sizeText(3000));
        // The folder above: a lower bound, not itself unreadable.
        QVERIFY(select(root));
        ItemR* outer = row(root + QStringLiteral("/outer"));
        QVERIFY(outer);
        QCOMPARE(outer->text(ItemR::SizeColumn), QStringLiteral("≥ ") + sizeText(3000));
        QCOMPARE(outer->foreground(ItemR::SizeColumn).style(), Qt::NoBrush);
        ItemR* noexec = row(root + QStringLiteral("/noexec"));
        QVERIFY(noexec->text(ItemR::SizeColumn).startsWith(ItemR::unreadableMark() + QStringLiteral("≥ ")));
        ItemR* open = row(root + QStringLiteral("/open"));
        QCOMPARE(open->text(ItemR::SizeColumn), sizeText(5000));

        // The status bar offers the list.
        QAbstractButton* button = statusBar()->unreadableButton();
        QTRY_VERIFY(button->isVisible());
        QCOMPARE(button->text(), QStringLiteral("⚠ 読み取れないフォルダ: 2"));
        QTest::mouseClick(button, Qt::LeftButton);
        UIUnreadableDialog* dialog = statusBar()->unreadableDialog();
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->isVisible());
        QCOMPARE(dialog->windowTitle(), QStringLiteral("読み取れないフォルダ"));
        const QString expected = root + QStringLiteral("/noexec\tアクセスが拒否されました\n") + root
            + QStringLiteral("/outer/locked\tアクセスが拒否されました\n");
        QCOMPARE(dialog->listView()->toPlainText(), expected);
        QVERIFY(dialog->listView()->isReadOnly());
        QGuiApplication::clipboard()->clear();
        QTest::mouseClick(dialog->copyButton(), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), expected);
        dialog->close();
        QTRY_VERIFY(!statusBar()->unreadableDialog());

        // Read whole again: no mark, no offer.
        lock(QStringLiteral("outer/locked"), 0755);
        lock(QStringLiteral("noexec"), 0755);
        FileDB::analize(root);
        QVERIFY(done.wait(20000));
        QTRY_VERIFY(!button->isVisible());
        QTRY_COMPARE(row(root + QStringLiteral("/outer"))->text(ItemR::SizeColumn), sizeText(4000));
        QCOMPARE(row(root + QStringLiteral("/noexec"))->text(ItemR::SizeColumn), sizeText(2000));
    }

    // The list's text: one folder a line with why, control characters of a
    // name written out so that a line stays a line.
    void listTextKeepsOneLinePerFolder()
    {
        const QVector<UnreadableFolder> folders { { QStringLiteral("/a/b"), EACCES,
                                                      QStringLiteral("アクセスが拒否されました") },
            { QStringLiteral("/a/new\nline"), EIO, QStringLiteral("入出力エラー") } };
        QCOMPARE(UIUnreadableDialog::listText(folders),
            QStringLiteral("/a/b\tアクセスが拒否されました\n/a/new\\x0aline\t入出力エラー\n"));
        UIUnreadableDialog dialog(folders);
        QVERIFY(dialog.findChild<QLabel*>(QStringLiteral("intro"))->text().contains(QStringLiteral("2 個")));
    }

    void cleanupTestCase()
    {
        if (!root.isEmpty()) {
            ::chmod(QFile::encodeName(root + QStringLiteral("/outer/locked")).constData(), 0755);
            ::chmod(QFile::encodeName(root + QStringLiteral("/noexec")).constData(), 0755);
        }
        window.reset();
        work.reset();
    }
};

QTEST_MAIN(TestUnreadableFolders)
#include "tst_unreadablefolders.moc"
