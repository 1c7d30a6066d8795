// Which kind of disk a folder lies on, read from a stand-in for the kernel's
// device folders: spinning disks, their partitions, solid-state and virtual
// disks, and what a walk makes of each.

#include <QtTest>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "support/fileutil.h"
#include "support/storagedevice.h"

namespace {

// Lays out what /sys shows of one block device: the device folder (its
// queue/rotational, its device/vendor) and /sys/dev/block/MAJOR:MINOR
// leading to it, or to a partition folder inside it.
void addDevice(const QString& sysRoot, const QString& deviceFolder, const QString& rotational, const QString& vendor,
    quint64 device, bool partition)
{
    // deviceFolder is relative to sysRoot. A failed QVERIFY returns from this function only, so
    // callers have to ask QTest::currentTestFailed() before they go on.
    const QString disk = sysRoot + QLatin1Char('/') + deviceFolder;
    QVERIFY(QDir().mkpath(disk + QStringLiteral("/queue")));
    QFile flag(disk + QStringLiteral("/queue/rotational"));
    QVERIFY(flag.open(QIODevice::WriteOnly));
    flag.write(rotational.toLatin1() + '\n');
    flag.close();
    if (!vendor.isEmpty()) {
        QVERIFY(QDir().mkpath(disk + QStringLiteral("/device")));
        QFile v(disk + QStringLiteral("/device/vendor"));
        QVERIFY(v.open(QIODevice::WriteOnly));
        v.write(vendor.toLatin1() + '\n');
    }
    QString target = disk;
    if (partition) {
        // The partition folder is named after the disk with a 1 added, sda/sda1, and gets no queue
        // folder of its own: rotational can only be found by going up to the disk.
        target = disk + QLatin1Char('/') + QFileInfo(disk).fileName() + QLatin1Char('1');
        QVERIFY(QDir().mkpath(target));
        QFile p(target + QStringLiteral("/partition"));
        QVERIFY(p.open(QIODevice::WriteOnly));
        p.write("1\n");
    }
    QVERIFY(QDir().mkpath(sysRoot + QStringLiteral("/dev/block")));
    // The name holds the device number in decimal, so 8:1 for makedev(8, 1). QFile::link() fails
    // on a name that exists, so a number can be added only once per sysRoot.
    const QString link
        = sysRoot + QStringLiteral("/dev/block/%1:%2").arg(major(dev_t(device))).arg(minor(dev_t(device)));
    QVERIFY(QFile::link(target, link));
}

} // namespace

// The lookup tests build their own device tree in a temporary folder and pass it to StorageDevice
// as the root, so the results don't depend on the disks of the machine. walkThreads() needs no
// tree: it is checked with a kind and a core count.
class TestStorageDevice : public QObject {
    Q_OBJECT

private slots:
    void kindOfDevice_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("rotational");
        QTest::addColumn<QString>("vendor");
        QTest::addColumn<bool>("partition");
        QTest::addColumn<int>("expected");
        const int rotational = int(StorageDevice::Kind::Rotational);
        const int solid = int(StorageDevice::Kind::Solid);
        const QString sata = QStringLiteral("devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0/block/sda");
        QTest::newRow("spinning disk") << sata << "1"
                                       << "ATA" << false << rotational;
        QTest::newRow("partition of a spinning disk") << sata << "1"
                                                      << "ATA" << true << rotational;
        QTest::newRow("solid-state disk") << "devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1"
                                          << "0"
                                          << "" << true << solid;
        // The flag says 1 and there is no vendor, yet Solid is expected: only the path, with its
        // virtio part, tells this disk from a spinning one.
        QTest::newRow("virtio disk that says it spins") << "devices/pci0000:00/0000:00:02.0/virtio1/block/vda"
                                                        << "1"
                                                        << "" << true << solid;
        // Here the path has no virtio part and the flag says 1, so the vendor decides. It is
        // padded with blanks and ends in a newline, so it can't be compared whole with QEMU.
        QTest::newRow("disk of an emulated controller")
            << "devices/pci0000:00/0000:00:05.0/host2/target2:0:0/2:0:0:0/block/sdb"
            << "1"
            << "QEMU    " << false << solid;
        // Lying under devices/virtual must not by itself count as a virtual disk: with the flag at
        // 1 the answer stays Rotational.
        QTest::newRow("device mapper on a spinning disk") << "devices/virtual/block/dm-0"
                                                          << "1"
                                                          << "" << false << rotational;
    }
    void kindOfDevice()
    {
        QFETCH(QString, folder);
        QFETCH(QString, rotational);
        QFETCH(QString, vendor);
        QFETCH(bool, partition);
        QFETCH(int, expected);
        QTemporaryDir sys;
        // 8:0 for the whole disk, 8:1 for its partition; addDevice() makes the link under the same
        // number.
        const quint64 device = quint64(makedev(8, partition ? 1 : 0));
        addDevice(sys.path(), folder, rotational, vendor, device, partition);
        // Stops when addDevice() failed, since a half-made tree would give misleading results
        // below.
        if (QTest::currentTestFailed())
            return;
        const QByteArray root = toNativeBytes(sys.path());
        QCOMPARE(int(StorageDevice::kindOfDevice(device, root)), expected);
        // Another device number leads nowhere.
        QCOMPARE(StorageDevice::kindOfDevice(quint64(makedev(8, 16)), root), StorageDevice::Kind::Unknown);
    }

    // A folder is looked up by the device its own entry names.
    void kindOfFolder_data()
    {
        QTest::addColumn<QString>("rotational");
        QTest::addColumn<int>("expected");
        QTest::newRow("spinning") << "1" << int(StorageDevice::Kind::Rotational);
        QTest::newRow("solid") << "0" << int(StorageDevice::Kind::Solid);
    }
    void kindOfFolder()
    {
        QFETCH(QString, rotational);
        QFETCH(int, expected);
        QTemporaryDir sys;
        QTemporaryDir data;
        struct stat st;
        // The made-up tree gets an entry for the device number the data folder really has, so
        // kindOf() finds it under sys whatever disk the temporary folder is on.
        QCOMPARE(::stat(toNativeBytes(data.path()).constData(), &st), 0);
        addDevice(sys.path(), QStringLiteral("devices/pci0000:00/0000:00:1f.2/ata1/host0/block/sdz"), rotational,
            QStringLiteral("ATA"), quint64(st.st_dev), false);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(int(StorageDevice::kindOf(toNativeBytes(data.path()), toNativeBytes(sys.path()))), expected);
        // A path that doesn't exist has no device number to look up.
        QCOMPARE(
            StorageDevice::kindOf(toNativeBytes(data.path() + QStringLiteral("/missing")), toNativeBytes(sys.path())),
            StorageDevice::Kind::Unknown);
        // With no device folders at all nothing is known.
        QCOMPARE(StorageDevice::kindOf(toNativeBytes(data.path()), toNativeBytes(data.path())),
            StorageDevice::Kind::Unknown);
    }

    void walkThreads_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("cores");
        QTest::addColumn<int>("threads");
        QTest::newRow("spinning, 2 cores") << int(StorageDevice::Kind::Rotational) << 2 << 1;
        QTest::newRow("spinning, 16 cores") << int(StorageDevice::Kind::Rotational) << 16 << 1;
        // For solid disks the rows give the core count held between 4 and 8: 2 becomes 4, 6 stays,
        // 32 becomes 8.
        QTest::newRow("solid, 2 cores") << int(StorageDevice::Kind::Solid) << 2 << 4;
        QTest::newRow("solid, 6 cores") << int(StorageDevice::Kind::Solid) << 6 << 6;
        QTest::newRow("solid, 32 cores") << int(StorageDevice::Kind::Solid) << 32 << 8;
        // An unknown disk gets 4 threads even on one core, not the single thread of a spinning
        // disk.
        QTest::newRow("unknown, 1 core") << int(StorageDevice::Kind::Unknown) << 1 << 4;
    }
    void walkThreads()
    {
        QFETCH(int, kind);
        QFETCH(int, cores);
        QFETCH(int, threads);
        QCOMPARE(StorageDevice::walkThreads(StorageDevice::Kind(kind), cores), threads);
    }
};

QTEST_GUILESS_MAIN(TestStorageDevice)
#include "tst_storagedevice.moc"
