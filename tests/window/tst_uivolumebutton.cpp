#include <memory>

#include <QHBoxLayout>
#include <QImage>
#include <QSignalSpy>
#include <QStorageInfo>
#include <QtTest>

#include <sys/statvfs.h>

#include "app/app.h"
#include "app/config.h"
#include "support/drive.h"
#include "support/sizeformat.h"
#include "window/uidrivebutton.h"
#include "window/uimainwindow.h"
#include "window/uivolumebutton.h"
#include "testutil.h"

// The used/total bar of the drive bar's buttons, and the buttons of the
// mounted file systems: their order, texts, tooltips and what a press selects.
class TestUIVolumeButton : public QObject {
    Q_OBJECT

    std::unique_ptr<testutil::WorkDir> work;
    std::unique_ptr<UIMainWindow> window;
    QTemporaryDir tmp;

    UIDriveButton* bar() const { return window->driveBar(); }

    static MountEntry volume(const QString& root, const QString& name, qint64 total, qint64 free, qint64 available)
    {
        MountEntry m;
        m.root = root;
        m.device = "/dev/sdz1";
        m.fsType = "ext4";
        m.name = name;
        m.total = total;
        m.free = free;
        m.available = available;
        return m;
    }

    // The colour of the bar's row at a fraction of its width.
    static QColor barColourAt(QWidget* button, double fraction)
    {
        const QImage image = button->grab().toImage();
        const int y = int((button->height() - 3 - 2 + 1) * button->devicePixelRatioF());
        const int x = int((4 + (button->width() - 8) * fraction) * button->devicePixelRatioF());
        return image.pixelColor(x, y);
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        App::setupEnvironment();
        work = std::make_unique<testutil::WorkDir>();
        Config::instance().reset();
        window = std::make_unique<UIMainWindow>();
        window->start();
        window->resize(900, 600);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }
    void cleanupTestCase()
    {
        window.reset();
        work.reset();
    }

    void rootButtonShowsItsUsage()
    {
        auto* root = dynamic_cast<UIVolumeButton*>(bar()->driveButton(defaultDrive()));
        QVERIFY(root);
        const QStorageInfo storage(driveRoot(defaultDrive()));
        QCOMPARE(root->total(), storage.bytesTotal());
        QVERIFY(root->usedFraction() > 0 && root->usedFraction() <= 1);
        QVERIFY2(root->toolTip().startsWith(QStringLiteral("サイズ: ") + kilobyteSizeText(storage.bytesTotal())),
            qPrintable(root->toolTip()));
    }

    // The figures of `df`, read with statvfs from the temporary folder's file
    // system: size f_blocks, used f_blocks - f_bfree, available f_bavail,
    // all in f_frsize units. Free space moves while other programs write, so
    // those two are compared within a margin; the tooltip is checked against
    // the figures the button holds, in both units.
    void usageAsDfCountsIt()
    {
        const QString folder = tmp.path();
        UIVolumeButton button;
        button.setUsageOf(folder);
        struct statvfs vfs { };
        QCOMPARE(statvfs(QFile::encodeName(folder).constData(), &vfs), 0);
        const qint64 unit = qint64(vfs.f_frsize);
        QCOMPARE(button.total(), qint64(vfs.f_blocks) * unit);
        const qint64 margin = 256LL * 1024 * 1024;
        QVERIFY2(qAbs(button.free() - qint64(vfs.f_bfree) * unit) <= margin,
            qPrintable(QStringLiteral("%1 %2").arg(button.free()).arg(qint64(vfs.f_bfree) * unit)));
        QVERIFY2(qAbs(button.available() - qint64(vfs.f_bavail) * unit) <= margin,
            qPrintable(QStringLiteral("%1 %2").arg(button.available()).arg(qint64(vfs.f_bavail) * unit)));
        QVERIFY(button.available() <= button.free());
        const qint64 used = button.total() - button.free();
        QCOMPARE(button.usedFraction(), double(used) / double(button.total()));
        QCOMPARE(button.toolTip(),
            QStringLiteral("サイズ: %1\n使用済み: %2\n空き (利用可能): %3")
                .arg(kilobyteSizeText(button.total()), kilobyteSizeText(used), kilobyteSizeText(button.available())));
        Config::instance().sizeUnit = SizeUnit::Automatic;
        button.refreshToolTip();
        QCOMPARE(button.toolTip(),
            QStringLiteral("サイズ: %1\n使用済み: %2\n空き (利用可能): %3")
                .arg(
                    automaticSizeText(button.total()), automaticSizeText(used), automaticSizeText(button.available())));
        Config::instance().sizeUnit = SizeUnit::Kilobytes;
    }

    // The toolbar's unit choice rewrites every button's tooltip.
    void tooltipsFollowTheUnit()
    {
        auto* root = dynamic_cast<UIVolumeButton*>(bar()->driveButton(defaultDrive()));
        QVERIFY(root);
        const QString kilobytes = root->toolTip();
        QVERIFY2(kilobytes.contains(QStringLiteral(" KB")), qPrintable(kilobytes));
        window->setSizeUnit(SizeUnit::Automatic);
        const qint64 used = root->total() - root->free();
        QCOMPARE(root->toolTip(),
            QStringLiteral("サイズ: %1\n使用済み: %2\n空き (利用可能): %3")
                .arg(automaticSizeText(root->total()), automaticSizeText(used), automaticSizeText(root->available())));
        window->setSizeUnit(SizeUnit::Kilobytes);
        QCOMPARE(root->toolTip(), kilobytes);
    }

    void barDrawsTheUsedPart()
    {
        UIVolumeButton button;
        button.resize(120, 30);
        const qint64 gb = 1000LL * 1000 * 1000;
        const qint64 gib = 1024LL * 1024 * 1024;
        // Used is the size less the free blocks, not less what a user may
        // still write (the blocks kept for the administrator are not used).
        Config::instance().sizeUnit = SizeUnit::Automatic;
        button.setUsage(252 * gib, 231 * gib, 81 * gib);
        QCOMPARE(button.toolTip(), QStringLiteral("サイズ: 252.0 GB\n使用済み: 21.0 GB\n空き (利用可能): 81.0 GB"));
        Config::instance().sizeUnit = SizeUnit::Kilobytes;
        button.setUsage(500 * gb, 380 * gb);
        QCOMPARE(button.toolTip(),
            QStringLiteral("サイズ: 488,281,250 KB\n使用済み: 117,187,500 KB\n空き (利用可能): 371,093,750 KB"));
        QCOMPARE(button.usedFraction(), 0.24);
        const QColor used = barColourAt(&button, 0.1);
        const QColor rest = barColourAt(&button, 0.6);
        QVERIFY2(used != rest, qPrintable(used.name() + QLatin1Char(' ') + rest.name()));
        QCOMPARE(used, QColor(0x2a, 0x6f, 0xc9));
        // Nearly full: a warning colour.
        button.setUsage(100, 5);
        QCOMPARE(barColourAt(&button, 0.5), QColor(0xd0, 0x40, 0x3c));
        // No total: no bar and no tooltip.
        button.setUsage(0, 0);
        QVERIFY(button.toolTip().isEmpty());
        QCOMPARE(button.usedFraction(), 0.0);
    }

    void volumeButtonsSelectTheirMountPoint()
    {
        const QString usb = testutil::mkdirs(tmp.path(), QStringLiteral("media/USB"));
        const QString data = testutil::mkdirs(tmp.path(), QStringLiteral("mnt/data"));
        const qint64 gib = 1024LL * 1024 * 1024;
        bar()->setVolumes({ volume(usb, QStringLiteral("USB STICK"), 64 * gib, 16 * gib, 12 * gib),
            volume(data, QString(), 2048 * gib, 1536 * gib, 1536 * gib) });
        const QList<UIVolumeButton*> buttons = bar()->volumeButtons();
        QCOMPARE(buttons.size(), 2);
        QCOMPARE(buttons.at(0)->text(), QStringLiteral("USB STICK"));
        // No label: the mount point, shortened in the middle when long.
        const QString text = buttons.at(1)->text();
        QVERIFY2(text == data
                || (text.contains(QChar(0x2026)) && data.startsWith(text.section(QChar(0x2026), 0, 0))
                    && data.endsWith(text.section(QChar(0x2026), 1))),
            qPrintable(text));
        QVERIFY(text.endsWith(QStringLiteral("data")));
        QCOMPARE(buttons.at(0)->toolTip(),
            QStringLiteral("サイズ: 67,108,864 KB\n使用済み: 50,331,648 KB\n空き (利用可能): 12,582,912 KB"));
        window->setSizeUnit(SizeUnit::Automatic);
        QCOMPARE(
            buttons.at(0)->toolTip(), QStringLiteral("サイズ: 64.0 GB\n使用済み: 48.0 GB\n空き (利用可能): 12.0 GB"));
        QCOMPARE(
            buttons.at(1)->toolTip(), QStringLiteral("サイズ: 2.0 TB\n使用済み: 512.0 GB\n空き (利用可能): 1.5 TB"));
        window->setSizeUnit(SizeUnit::Kilobytes);
        QVERIFY(!buttons.at(0)->isCheckable());

        // Right after the drive buttons, before the spacer.
        auto* layout = bar()->findChild<QHBoxLayout*>(QStringLiteral("horizontalLayout"));
        const int drives = drivePaths().size();
        QCOMPARE(layout->itemAt(drives)->widget(), buttons.at(0));
        QCOMPARE(layout->itemAt(drives + 1)->widget(), buttons.at(1));
        QVERIFY(layout->itemAt(drives + 2)->spacerItem());

        QSignalSpy selected(window.get(), &UIMainWindow::signal_selectPath);
        QTest::mouseClick(buttons.at(1), Qt::LeftButton);
        QCOMPARE(selected.count(), 1);
        QCOMPARE(selected.first().at(0).toString(), data);
        // Still the one drive: the drive setting stays.
        QCOMPARE(Config::instance().driveLetter, defaultDrive());

        // A new list replaces the old buttons.
        bar()->setVolumes({});
        QVERIFY(bar()->volumeButtons().isEmpty());
        QVERIFY(layout->itemAt(drives)->spacerItem());
    }
};

QTEST_MAIN(TestUIVolumeButton)
#include "tst_uivolumebutton.moc"
