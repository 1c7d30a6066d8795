#include <memory>

#include <QHBoxLayout>
#include <QImage>
#include <QSignalSpy>
#include <QStorageInfo>
#include <QtTest>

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

    static MountEntry volume(const QString& root, const QString& name, qint64 total, qint64 free)
    {
        MountEntry m;
        m.root = root;
        m.device = "/dev/sdz1";
        m.fsType = "ext4";
        m.name = name;
        m.total = total;
        m.free = free;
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
        QVERIFY2(root->toolTip().startsWith(QStringLiteral("使用済み ")), qPrintable(root->toolTip()));
        QVERIFY(root->toolTip().contains(QStringLiteral(" / ") + decimalSizeText(storage.bytesTotal())));
    }

    void barDrawsTheUsedPart()
    {
        UIVolumeButton button;
        button.resize(120, 30);
        const qint64 gb = 1000LL * 1000 * 1000;
        button.setUsage(500 * gb, 380 * gb);
        QCOMPARE(button.toolTip(), QStringLiteral("使用済み 120 GB / 500 GB (空き 380 GB)"));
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
        const qint64 gb = 1000LL * 1000 * 1000;
        bar()->setVolumes({ volume(usb, QStringLiteral("USB STICK"), 64 * gb, 16 * gb),
            volume(data, QString(), 2000 * gb, 1500 * gb) });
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
        QCOMPARE(buttons.at(0)->toolTip(), QStringLiteral("使用済み 48 GB / 64 GB (空き 16 GB)"));
        QCOMPARE(buttons.at(1)->toolTip(), QStringLiteral("使用済み 500 GB / 2.0 TB (空き 1.5 TB)"));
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
