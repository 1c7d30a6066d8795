/*
 * Runs the real main window under QtTest and checks the row of drive and volume buttons against
 * the stored drive, the folder tree and the dialogs opened from that row. Every test calls
 * startWindow before it touches the window, so none depends on buttons or a selection left by
 * another. Requests go in as mouse clicks or as signal_selectPath; results are read back from
 * Config, the button's checked state and the tree's current item. The tree gets there through the
 * event loop, so its path is polled with the QTRY macros instead of being compared at once.
 */
#include <memory>

#include <QApplication>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QProcess>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include "app/app.h"
#include "app/config.h"
#include "items/itemfileinfo.h"
#include "items/orvflatpushbutton.h"
#include "support/drive.h"
#include "views/orvtreewidget.h"
#include "views/uiviewl.h"
#include "window/uidrivebutton.h"
#include "window/uimainwindow.h"
#include "window/uipanelinfo.h"
#include "window/uivolumebutton.h"
#include "testutil.h"

// The drive bar in the running main window: its buttons, the stored drive
// and its fallback, the mark following the folder tree, the quirk of
// clicking the current drive, and the two About buttons.
class TestUIDriveButton : public QObject {
    Q_OBJECT

    std::unique_ptr<testutil::WorkDir> work;
    // Null until the first startWindow, so the helpers below may be used only after it. Members
    // are destroyed in reverse order, which puts the window's end before that of the working
    // directory.
    std::unique_ptr<UIMainWindow> window;
    // One directory for the whole run. Tests that need a folder in it pick different names, so
    // they do not meet.
    QTemporaryDir tmp;

    // The bar goes away with its window: a pointer taken here must not be kept across a call to
    // startWindow.
    UIDriveButton* bar() const { return window->driveBar(); }
    OrvFlatPushButton* rootButton() const { return bar()->driveButton(defaultDrive()); }

    // Replaces the window by a new one that starts with the given stored drive. The old window is
    // destroyed first, because assigning a new one directly would build it while the old one still
    // lived, and the settings are reset only when nobody shows them any more.
    void startWindow(QChar storedDrive)
    {
        window.reset();
        Config::instance().reset();
        // Set after reset() and before the window is built, so that the window finds this drive
        // from the start.
        Config::instance().driveLetter = storedDrive;
        window = std::make_unique<UIMainWindow>();
        window->start();
        window->resize(900, 600);
        window->show();
    }

    // The folder tree's current folder, once it has focused it.
    QString treePath() const
    {
        // dynamic_cast turns both a missing current item and an item of another type into null,
        // which gives an empty path. A polling comparison then simply goes on until a real folder
        // is current.
        auto* current = dynamic_cast<ItemFileInfo*>(window->uiViewL()->treeWidget()->currentItem());
        return current ? current->fullPath : QString();
    }

private slots:
    void initTestCase()
    {
        // Test mode comes first, so that standard paths asked for by later steps lead to Qt's test
        // locations and not to the user's own settings.
        QStandardPaths::setTestModeEnabled(true);
        App::setupEnvironment();
        work = std::make_unique<testutil::WorkDir>();
    }
    void cleanupTestCase()
    {
        // The window ends while its working directory still exists.
        window.reset();
        work.reset();
    }

    // A file system mounted while the program runs gets its button without
    // a restart, and loses it when unmounted; a folder of it bound to
    // another place is no volume of its own. Mounting needs root's right to
    // mount and loop devices.
    void volumesFollowTheMountTable()
    {
        startWindow(defaultDrive());
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString image = dir.path() + QStringLiteral("/disk.img");
        // The bound folder's mount point is the shorter path: the rule that
        // keeps a device's shortest mount point alone would take it.
        const QString point = testutil::mkdirs(dir.path(), "a-volume-mounted-here");
        const QString bound = testutil::mkdirs(dir.path(), "b");
        // True only if the command ended by itself within 30 seconds with exit code 0. A shell
        // that does not start counts as a failure too, since waitForFinished then returns false.
        const auto sh = [](const QString& command) {
            QProcess p;
            p.start(QStringLiteral("/bin/sh"), { QStringLiteral("-c"), command });
            return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        };
        if (!sh(QStringLiteral("truncate -s 4M '%1' && mkfs.ext2 -q -F '%1' && mount -o loop '%1' '%2'")
                    .arg(image, point)))
            QSKIP("no right to mount a disk image here (needs root, mkfs.ext2 and loop devices)");
        QSignalSpy changed(bar(), &UIDriveButton::signal_volumesChanged);
        QVERIFY(sh(QStringLiteral("mkdir '%1/sub' && mount --bind '%1/sub' '%2'").arg(point, bound)));
        // The buttons show their mount point, shortened in the middle.
        const auto texts = [this] {
            QStringList list;
            for (UIVolumeButton* b : bar()->volumeButtons())
                list << b->text();
            return list;
        };
        // Shortens a path as the buttons do, to 160 pixels in the bar's font. Comparing with the
        // full path would miss a button whose path is too long to show.
        const auto shown
            = [this](const QString& path) { return bar()->fontMetrics().elidedText(path, Qt::ElideMiddle, 160); };
        QTRY_VERIFY_WITH_TIMEOUT(texts().contains(shown(point)), 10000);
        // Checked only after the volume's button has appeared; before that, the missing second
        // path would prove nothing.
        QVERIFY(!texts().contains(shown(bound)));
        QVERIFY(changed.count() > 0);
        // The semicolon runs the second umount even if the first fails. Both mounts have to be
        // gone before dir removes its folder at the end of the test.
        sh(QStringLiteral("umount '%1'; umount '%2'").arg(bound, point));
        QTRY_VERIFY_WITH_TIMEOUT(!texts().contains(shown(point)), 10000);
    }

    void buttonsInOrder()
    {
        startWindow(defaultDrive());
        QCOMPARE(bar()->objectName(), QStringLiteral("widget"));
        auto* layout = bar()->findChild<QHBoxLayout*>(QStringLiteral("horizontalLayout"));
        QVERIFY(layout);
        QCOMPARE(layout->spacing(), 4);
        QCOMPARE(layout->contentsMargins(), QMargins(4, 0, 4, 0));

        const QStringList drives = drivePaths();
        QVERIFY(!drives.isEmpty());
        // drive buttons first, in the platform's order
        for (int i = 0; i < drives.size(); ++i) {
            auto* button = qobject_cast<OrvFlatPushButton*>(layout->itemAt(i)->widget());
            QVERIFY(button);
            QCOMPARE(button, bar()->driveButton(driveOf(drives.at(i))));
            QCOMPARE(button->text(), QString(driveOf(drives.at(i))));
            QVERIFY(button->isCheckable());
            QCOMPARE(button->minimumWidth(), 40);
            QCOMPARE(button->maximumWidth(), 40);
            QCOMPARE(button->width(), 40);
            QVERIFY(!button->icon().isNull());
        }
        // then one button per further mounted file system
        const int n = drives.size() + bar()->volumeButtons().size();
        for (int i = drives.size(); i < n; ++i)
            QCOMPARE(layout->itemAt(i)->widget(), bar()->volumeButtons().at(i - drives.size()));
        // spacerItem() is null for an item that holds a widget, so this accepts only a spacer.
        // With two drives and one further volume n is 3: the spacer is item 3, the size bar 4, the
        // three push buttons 5 to 7, and the count is 8.
        QVERIFY(layout->itemAt(n)->spacerItem());
        // the window's size basis and unit, then the buttons at the right end
        QCOMPARE(layout->itemAt(n + 1)->widget()->objectName(), QStringLiteral("sizeBar"));
        QCOMPARE(layout->itemAt(n + 2)->widget()->objectName(), QStringLiteral("pushButton_2"));
        QCOMPARE(layout->itemAt(n + 3)->widget()->objectName(), QStringLiteral("pushButton_3"));
        QCOMPARE(layout->itemAt(n + 4)->widget()->objectName(), QStringLiteral("pushButton"));
        QCOMPARE(layout->count(), n + 5);

        auto* environment = bar()->findChild<QPushButton*>(QStringLiteral("pushButton_2"));
        QCOMPARE(environment->text(), QStringLiteral("環境変数"));
        // The window is already shown, so a false here comes from the button being hidden itself
        // and not from a hidden parent.
        QVERIFY(!environment->isVisible());
        auto* about = bar()->findChild<QPushButton*>(QStringLiteral("pushButton_3"));
        QCOMPARE(about->text(), QStringLiteral("Dirkeepについて"));
        QVERIFY(!about->icon().isNull());
        auto* aboutQt = bar()->findChild<QPushButton*>(QStringLiteral("pushButton"));
        QCOMPARE(aboutQt->text(), QStringLiteral("Qtについて"));
        QVERIFY(!aboutQt->icon().isNull());
        QVERIFY(about->isVisible() && aboutQt->isVisible());
        QVERIFY(about->x() > rootButton()->x());
        QVERIFY(aboutQt->x() > about->x());
    }

    void storedDrive_data()
    {
        QTest::addColumn<QChar>("stored");
        QTest::newRow("present") << defaultDrive();
        QTest::newRow("absent") << QChar(QLatin1Char('Z'));
        QTest::newRow("empty") << QChar();
    }
    // Whatever was stored, the window ends on the default drive. The corrected letter and the mark
    // are there as soon as startWindow returns, while the tree needs the event loop to reach the
    // root.
    void storedDrive()
    {
        QFETCH(QChar, stored);
        startWindow(stored);
        QCOMPARE(Config::instance().driveLetter, defaultDrive());
        QVERIFY(rootButton()->isChecked());
        QTRY_COMPARE(treePath(), driveRoot(defaultDrive()));
    }

    // Clears the mark by hand before the tree moves, so the mark seen at the end can only come
    // from the move to the new folder.
    void markFollowsTheFolderTree()
    {
        startWindow(defaultDrive());
        QTRY_COMPARE(treePath(), driveRoot(defaultDrive()));
        bar()->setCurrentDrive(QLatin1Char('Q')); // a drive without a button: nothing marked
        QVERIFY(!rootButton()->isChecked());
        const QString folder = testutil::mkdirs(tmp.path(), "marked");
        emit window->signal_selectPath(folder);
        QTRY_COMPARE(treePath(), folder);
        QTRY_VERIFY(rootButton()->isChecked());
    }

    // Leaves the drive root first, because the tree ignores a request for the path it already
    // shows.
    void clickRequestsTheDriveRoot()
    {
        startWindow(defaultDrive());
        const QString folder = testutil::mkdirs(tmp.path(), "away");
        emit window->signal_selectPath(folder);
        QTRY_COMPARE(treePath(), folder);
        // A letter other than the default, so that the comparison after the click proves the click
        // stored the drive.
        Config::instance().driveLetter = QLatin1Char('Q');
        QSignalSpy selected(window.get(), &UIMainWindow::signal_selectPath);
        QTest::mouseClick(rootButton(), Qt::LeftButton);
        QCOMPARE(Config::instance().driveLetter, defaultDrive());
        // Further requests may follow the click; only the first one has to be the drive root.
        QVERIFY(selected.count() >= 1);
        QCOMPARE(selected.first().first().toString(), driveRoot(defaultDrive()));
        QTRY_COMPARE(treePath(), driveRoot(defaultDrive()));
        QTRY_VERIFY(rootButton()->isChecked());
    }

    void clickOnTheCurrentDriveUnchecksIt()
    {
        startWindow(defaultDrive());
        QTRY_COMPARE(treePath(), driveRoot(defaultDrive()));
        QTRY_VERIFY(rootButton()->isChecked());
        // Created after the tree has settled on the root, so focusing during the start is not
        // counted.
        QSignalSpy focused(window->uiViewL(), &UIViewL::signal_focusItem);
        // The button is checkable, so the click itself takes the mark off, and without a new focus
        // in the tree nothing puts it back.
        QTest::mouseClick(rootButton(), Qt::LeftButton);
        // The tree ignores a request for its current path: no focus, no mark.
        QCoreApplication::processEvents();
        QCOMPARE(focused.count(), 0);
        QVERIFY(!rootButton()->isChecked());
    }

    void aboutQtBox()
    {
        startWindow(defaultDrive());
        QString title;
        bool wasMessageBox = false;
        // Queued before the click because the click does not return while the box is open. The
        // timer fires in the box's own event loop, notes what is showing and closes it, which lets
        // mouseClick return.
        QTimer::singleShot(0, this, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            wasMessageBox = qobject_cast<QMessageBox*>(modal) != nullptr;
            if (modal) {
                title = modal->windowTitle();
                modal->close();
            }
        });
        QTest::mouseClick(bar()->findChild<QPushButton*>(QStringLiteral("pushButton")), Qt::LeftButton);
        QVERIFY(wasMessageBox);
        QCOMPARE(title, QStringLiteral("Qtについて"));
    }

    void aboutPanelIsModalAndFresh()
    {
        startWindow(defaultDrive());
        QList<UIPanelInfo*> seen;
        bool windowBlocked = false;
        const auto inspect = [&] {
            auto* panel = qobject_cast<UIPanelInfo*>(QApplication::activeModalWidget());
            if (!panel)
                return;
            // The pointers are only counted, never followed, since each panel is deleted by the
            // time its click returns.
            seen.append(panel);
            windowBlocked = panel->isModal() && panel->parentWidget() == bar()
                && QApplication::activeModalWidget() != window.get();
            // Ends the panel's event loop; without it mouseClick would not return.
            panel->reject();
        };
        auto* button = bar()->findChild<QPushButton*>(QStringLiteral("pushButton_3"));
        QTimer::singleShot(0, this, inspect);
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(seen.size(), 1);
        QVERIFY(windowBlocked);
        // closed panels are gone; the next click builds a new one
        QVERIFY(bar()->findChildren<UIPanelInfo*>().isEmpty());
        QTimer::singleShot(0, this, inspect);
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(seen.size(), 2);
        QVERIFY(bar()->findChildren<UIPanelInfo*>().isEmpty());
    }
};

// The Q_OBJECT class is defined in this source file, so moc's output has to be included after it.
QTEST_MAIN(TestUIDriveButton)
#include "tst_uidrivebutton.moc"
