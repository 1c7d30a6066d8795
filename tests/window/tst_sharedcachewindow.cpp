// The window next to a timer's `Dirkeep --analyze` on the same working
// folder: the sizes the other process measured show in the file list
// without a restart or a refresh.

#include <memory>

#include <QApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QtTest>

#include "app/app.h"
#include "app/config.h"
#include "filedb/filedb.h"
#include "items/itemfileinfo.h"
#include "support/shell.h"
#include "views/orvtreewidget.h"
#include "views/treeviewfilebrowse.h"
#include "views/uiviewl.h"
#include "views/uiviewr.h"
#include "window/uimainwindow.h"
#include "testutil.h"
#include "windowfixture.h"

// The project is listed before anything has measured it, then a child process analyses it. The
// test itself starts no analysis and no refresh, so a size that appears in the rows can only come
// from the child's work.
class TestSharedCacheWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        App::setupEnvironment();
    }

    void rowsFollowAnotherProcessAnalysis()
    {
        // The program is found relative to the test's own binary, in the sibling folder "main" of
        // the build tree.
        const QString program
            = QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../main/Dirkeep"));
        QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program + " is not built"));
        testutil::WorkDir work;
        QTemporaryDir data;
        // Symbolic links in the temporary path are resolved first, so the window, the child and
        // the comparisons use one spelling.
        const QString project = testutil::mkdirs(QFileInfo(data.path()).canonicalFilePath(), "project");
        testutil::mkfile(project, "a/one.bin", 10 * 1024);
        testutil::mkfile(project, "b/c/two.bin", 20 * 1024);

        Config::instance().reset();
        Config::instance().load();
        // The files here are sparse (made by length): their rows are read in length.
        Config::instance().sizeBasis = SizeBasis::Length;
        QSignalSpy loaded(FileDB::instance(), &FileDB::signal_completeFileLoad);
        auto window = std::make_unique<UIMainWindow>();
        window->start();
        window->show();
        // Loading may finish during start() or show(). wait() only notices a further signal, so
        // the count is looked at first.
        QVERIFY(loaded.count() > 0 || loaded.wait(10000));
        TreeViewFileBrowse* list = window->uiViewR()->fileList();
        emit window->signal_selectPath(project);
        QTRY_COMPARE(windowtest::treePath(*window), project);
        QTRY_VERIFY(!list->isReceivingRows());
        // Both sizes must be blank here, or the later checks would prove nothing about the child.
        QCOMPARE(windowtest::sizeShown(list, "a"), QString());
        QCOMPARE(windowtest::sizeShown(list, "b"), QString());

        QProcess process;
        // The child starts from an empty environment and gets only the search path and the
        // sanitizers' options, not the session's display settings.
        QProcessEnvironment env;
        const QProcessEnvironment mine = QProcessEnvironment::systemEnvironment();
        for (const char* keep : { "PATH", "ASAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS" }) {
            if (mine.contains(QString::fromLatin1(keep)))
                env.insert(QString::fromLatin1(keep), mine.value(QString::fromLatin1(keep)));
        }
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(work.path());
        process.start(program, { QStringLiteral("--analyze"), project });
        QVERIFY(process.waitForFinished(120000));
        QCOMPARE(process.exitCode(), 0);

        // The window may notice the new sizes only after the child has ended, hence the polling.
        // "b" has no file directly inside it: its 20 KiB come from "b/c".
        QTRY_COMPARE_WITH_TIMEOUT(windowtest::sizeShown(list, "b"), sizeText(20 * 1024), 20000);
        QCOMPARE(windowtest::sizeShown(list, "a"), sizeText(10 * 1024));
        // The order follows as well: 20 KiB stands above 10 KiB.
        QCOMPARE(list->rowAt(0)->text(0), QStringLiteral("b"));
        window->close();
    }
};

QTEST_MAIN(TestSharedCacheWindow)
#include "tst_sharedcachewindow.moc"
