#include <memory>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QProgressBar>
#include <QSignalSpy>
#include <QSplitter>
#include <QTimer>
#include <QtTest>

#include "app/app.h"
#include "app/config.h"
#include "filedb/drivecache.h"
#include "filedb/filedb.h"
#include "items/itemfileinfo.h"
#include "items/itemr.h"
#include "support/drive.h"
#include "support/fileutil.h"
#include "support/shell.h"
#include "views/orvtreewidget.h"
#include "views/treeviewfilebrowse.h"
#include "views/uiviewl.h"
#include "views/uiviewr.h"
#include "window/uimainwindow.h"
#include "window/uistatusbar.h"
#include "testutil.h"
#include "windowfixture.h"

// The whole program on a temporary working folder: brought up like the entry
// function does, a folder selected, the folder-size command run and
// confirmed, the sizes in the file list, the drive's cache file, and the
// settings file written at the end, read back by a second start.
class TestEndToEnd : public QObject {
    Q_OBJECT

    // Like the entry function: window, refresh key, start, style sheet, show.
    static std::unique_ptr<UIMainWindow> bringUp()
    {
        auto window = std::make_unique<UIMainWindow>();
        UIMainWindow::addRefreshShortcut(window.get());
        window->start();
        qApp->setStyleSheet(readText(QStringLiteral(":/res/style.qss"), 1));
        window->show();
        return window;
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        App::setupEnvironment();
    }

    void folderSizeCommandFromStartToRestart()
    {
        testutil::WorkDir work;
        QTemporaryDir data;
        const QString project = testutil::mkdirs(data.path(), "project");
        testutil::mkfile(project, "a/one.bin", 10 * 1024);
        testutil::mkfile(project, "a/two.bin", 20 * 1024);
        testutil::mkfile(project, "b/five.bin", 5 * 1024);
        testutil::mkfile(project, "b/c/thirty.bin", 30 * 1024);
        testutil::mkfile(project, "top.txt", 3 * 1024);

        Config::instance().reset();
        Config::instance().load(); // no settings file yet: the defaults
        QCOMPARE(Config::instance().sizeBasis.load(), SizeBasis::Allocated);
        // The files here are sparse (made by length): their rows are read in length.
        Config::instance().sizeBasis = SizeBasis::Length;
        QSignalSpy loaded(FileDB::instance(), &FileDB::signal_completeFileLoad);
        std::unique_ptr<UIMainWindow> window = bringUp();
        QVERIFY(loaded.count() > 0 || loaded.wait(10000));
        QCOMPARE(Config::instance().driveLetter, defaultDrive());
        QTRY_COMPARE(windowtest::treePath(*window), driveRoot(defaultDrive()));

        TreeViewFileBrowse* list = window->uiViewR()->fileList();
        emit window->signal_selectPath(project);
        QTRY_COMPARE(windowtest::treePath(*window), project);
        QTRY_VERIFY(!list->isReceivingRows());
        // Never measured yet: no number, not a "0 KB" that looks measured.
        QCOMPARE(windowtest::sizeShown(list, "a"), QString());
        QCOMPARE(windowtest::sizeShown(list, "b"), QString());
        QCOMPARE(windowtest::sizeShown(list, "top.txt"), QStringLiteral("3 KB"));

        // The toolbar command, answered "Yes" in its confirmation box.
        QString question;
        QTimer answer;
        answer.setInterval(10);
        connect(&answer, &QTimer::timeout, this, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            answer.stop();
            question = box->windowTitle();
            box->button(QMessageBox::Yes)->click();
        });
        answer.start();
        QSignalSpy analysed(FileDB::instance(), &FileDB::signal_completeAnalize);
        window->actionByName(QStringLiteral("action_calcFolder"))->trigger();
        QCOMPARE(question, QStringLiteral("確認"));
        QVERIFY(analysed.count() > 0 || analysed.wait(20000));

        QCOMPARE(windowtest::sizeShown(list, "a"), sizeText(30 * 1024));
        QCOMPARE(windowtest::sizeShown(list, "b"), sizeText(35 * 1024));
        QCOMPARE(windowtest::sizeShown(list, "top.txt"), QStringLiteral("3 KB"));
        // largest first
        QCOMPARE(list->rowAt(0)->text(0), QStringLiteral("b"));
        QCOMPARE(UIStatusBar::instance()->text(), QStringLiteral("フォルダ容量を計算が完了しました"));
        QVERIFY(window->progressBar()->isHidden());

        // The drive's cache file in the working folder, read back.
        const QString cacheFile = work.path() + QLatin1Char('/') + cacheFileName(driveOf(project));
        QVERIFY2(isFile(cacheFile), qPrintable(cacheFile));
        DriveCache cache;
        loadCache(cache, cacheFile);
        QCOMPARE(cache.sizeOf(project).total, qint64(68 * 1024));
        QCOMPARE(cache.sizeOf(project + "/a").total, qint64(30 * 1024));
        QCOMPARE(cache.sizeOf(project + "/b/c").total, qint64(30 * 1024));

        // Shut-down: the lists store their headers, the window its geometry,
        // and the application object writes the settings.
        list->header()->resizeSection(0, 277);
        window->resize(760, 530); // within the offscreen screen of 800 x 600
        window->close();
        Config::instance().save();
        const QString settingsFile = work.path() + QLatin1Char('/') + Config::filePath();
        QVERIFY2(isFile(settingsFile), qPrintable(settingsFile));
        const QJsonObject settings = QJsonDocument::fromJson(testutil::readBytes(settingsFile)).object();
        QCOMPARE(settings.size(), 17);
        QCOMPARE(settings.value("sizeUnit").toString(), QStringLiteral("KB"));
        QCOMPARE(settings.value("largestFiles").toInt(), 1000);
        QCOMPARE(settings.value("lastFolder").toString(), project);
        QCOMPARE(settings.value("sizeBasis").toString(), QStringLiteral("length"));
        QCOMPARE(settings.value("size").toString(), QStringLiteral("760 530"));
        QCOMPARE(settings.value("driveLetter").toInt(), int(defaultDrive().unicode()));
        QVERIFY(!settings.value("treeWidgetHeaderSize").toString().isEmpty());
        QVERIFY(!settings.value("treeWidget2_HeaderSize").toString().isEmpty());
        QVERIFY(!settings.value("splitterSize").toString().isEmpty());
        window.reset();

        // A second start reads them back and finds the sizes in the cache file.
        Config::instance().reset();
        Config::instance().load();
        // The basis chosen comes back with the other settings.
        QCOMPARE(Config::instance().sizeBasis.load(), SizeBasis::Length);
        QSignalSpy reloaded(FileDB::instance(), &FileDB::signal_completeFileLoad);
        window = bringUp();
        QVERIFY(reloaded.count() > 0 || reloaded.wait(10000));
        QCOMPARE(window->size(), QSize(760, 530));
        list = window->uiViewR()->fileList();
        QCOMPARE(list->header()->sectionSize(0), 277);
        emit window->signal_selectPath(project);
        QTRY_COMPARE(windowtest::treePath(*window), project);
        QTRY_VERIFY(!list->isReceivingRows());
        QCOMPARE(windowtest::sizeShown(list, "b"), sizeText(35 * 1024));
        window->close();
    }
};

QTEST_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
