/*
 * Checks which entries of a mount table are offered as volumes, what a volume's button says and
 * how the table's root column is read. The filter cases are lists of hand-made entries paired with
 * the mount points that must come out, and one slot runs the same comparison for each pair. Order
 * counts in it, so results must arrive sorted by path however the input is ordered. The last slot
 * filters the machine's own mounts and can check only general rules.
 */
#include <QtTest>

#include "support/volumes.h"

// addColumn and QFETCH need this type known to the meta-type system, so the declaration stands at
// global scope, ahead of the first column that uses it.
Q_DECLARE_METATYPE(QVector<MountEntry>)

namespace {
// The defaults describe an ordinary writable disk, so a row spells out only what its case is
// about. mountRoot and isFolder keep MountEntry's own initial values unless bound() sets them.
MountEntry mount(const char* root, const char* device, const char* type, qint64 total = 1000, bool readOnly = false,
    const char* subvolume = "", const char* name = "")
{
    MountEntry m;
    m.root = QString::fromUtf8(root);
    m.device = device;
    m.fsType = type;
    m.subvolume = subvolume;
    m.name = QString::fromUtf8(name);
    m.readOnly = readOnly;
    m.total = total;
    m.free = total / 4;
    return m;
}
MountEntry bound(MountEntry m, const char* mountRoot, bool isFolder = true)
{
    // A mount shows a whole volume when this is "/" or equals the subvolume: /@home on subvolume
    // /@home is kept, /@data/user/x on /@data is not. A bound file is left out even with "/".
    m.mountRoot = mountRoot;
    m.isFolder = isFolder;
    return m;
}
} // namespace

// Which mounted file systems the drive bar offers as volumes.
class TestVolumes : public QObject {
    Q_OBJECT

private slots:
    void filter_data()
    {
        QTest::addColumn<QVector<MountEntry>>("mounts");
        QTest::addColumn<QStringList>("roots");

        QTest::newRow("a desktop") << QVector<MountEntry> {
            mount("/", "/dev/nvme0n1p2", "ext4"),
            mount("/proc", "proc", "proc"),
            mount("/sys", "sysfs", "sysfs"),
            mount("/dev", "udev", "devtmpfs"),
            mount("/run", "tmpfs", "tmpfs"),
            mount("/sys/fs/cgroup", "cgroup2", "cgroup2"),
            mount("/boot/efi", "/dev/nvme0n1p1", "vfat"),
            mount("/home", "/dev/nvme0n1p3", "ext4"),
            mount("/media/user/USB STICK", "/dev/sdb1", "exfat", 1000, false, "", "USB STICK"),
            mount("/run/user/1000/gvfs", "gvfsd-fuse", "fuse.gvfsd-fuse"),
        } << QStringList { "/boot/efi", "/home", "/media/user/USB STICK" };

        QTest::newRow("snaps are read-only squashfs images") << QVector<MountEntry> {
            mount("/", "/dev/sda1", "ext4"),
            mount("/snap/core22/864", "/dev/loop0", "squashfs", 1000, true),
            mount("/snap/firefox/3358", "/dev/loop1", "squashfs", 1000, true),
            mount("/mnt/image", "/dev/loop2", "squashfs", 1000, false),
        } << QStringList { "/mnt/image" };

        // Entries of one device collapse into one: /srv/data wins over /srv/data/www although it
        // is listed later. /var/lib/docker/x goes because its device belongs to the root, which is
        // itself not offered.
        QTest::newRow("bind mounts keep the shortest mount point") << QVector<MountEntry> {
            mount("/srv/data/www", "/dev/sdc1", "xfs"), mount("/", "/dev/sda1", "ext4"),
            mount("/srv/data", "/dev/sdc1", "xfs"),
            mount("/var/lib/docker/x", "/dev/sda1", "ext4"), // the root's device again
            mount("/mnt/ext/", "/dev/sdd1", "ext4"), // trailing slash
        } << QStringList { "/mnt/ext", "/srv/data" };

        // Device and subvolume together identify a volume: /home survives beside the root because
        // /@home differs from /@, while the second mount of /@home is a duplicate.
        QTest::newRow("subvolumes of one device are separate") << QVector<MountEntry> {
            mount("/", "/dev/sda2", "btrfs", 1000, false, "/@"),
            mount("/home", "/dev/sda2", "btrfs", 1000, false, "/@home"),
            mount("/home/user/snap", "/dev/sda2", "btrfs", 1000, false, "/@home"),
        } << QStringList { "/home" };

        // Both nfs4 entries stay although they share server:/export, unlike two mounts of one
        // disk. The ext4 entry drops out for its total of 0.
        QTest::newRow("network shares by mount point, no size left out") << QVector<MountEntry> {
            mount("/mnt/nas", "server:/export", "nfs4"),
            mount("/mnt/other", "server:/export", "nfs4"),
            mount("/mnt/gone", "/dev/sde1", "ext4", 0),
            mount("/dev/shm", "tmpfs", "tmpfs"),
            mount("/", "overlay", "overlay"),
        } << QStringList { "/mnt/nas", "/mnt/other" };

        QTest::newRow("windows drive roots are drive buttons") << QVector<MountEntry> {
            mount("C:/", "\\\\?\\Volume{1}\\", "NTFS"),
            mount("D:/", "\\\\?\\Volume{2}\\", "NTFS"),
            mount("C:/mnt/vol", "\\\\?\\Volume{3}\\", "NTFS"),
        } << QStringList { "C:/mnt/vol" };

        // Containers bind folders and files of the host's disks into their tree.
        QTest::newRow("bind mounts of folders and files are no volumes") << QVector<MountEntry> {
            bound(mount("/", "overlay", "overlay"), "/"),
            bound(mount("/work", "/dev/vdb", "ext4"), "/projects/work"),
            bound(mount("/etc/hosts", "/dev/vda1", "ext4"), "/var/lib/docker/containers/x/hosts", false),
            bound(mount("/etc/resolv.conf", "/dev/vda1", "ext4"), "/", false),
            bound(mount("/mnt/usb", "/dev/sdc1", "vfat"), "/"),
            bound(mount("/home", "/dev/sda2", "btrfs", 1000, false, "/@home"), "/@home"),
            bound(mount("/srv/x", "/dev/sda3", "btrfs", 1000, false, "/@data"), "/@data/user/x"),
        } << QStringList { "/home", "/mnt/usb" };

        QTest::newRow("nothing") << QVector<MountEntry> {} << QStringList {};
    }

    void filter()
    {
        QFETCH(QVector<MountEntry>, mounts);
        QFETCH(QStringList, roots);
        QStringList got;
        for (const MountEntry& m : realVolumes(mounts))
            got << m.root;
        QCOMPARE(got, roots);
    }

    void mountRootsOfTheTable()
    {
        // The fourth field is the root inside the file system, the fifth the mount point. Blanks
        // arrive as the octal escape \040 and must be decoded in both, and the slash after /home/
        // must not reach the key.
        const QByteArray table = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                                 "40 22 8:17 /projects/work /work rw - ext4 /dev/sdb1 rw\n"
                                 "41 22 8:33 /a\\040b /mnt/with\\040blank rw - ext4 /dev/sdc1 rw\n"
                                 "42 22 0:30 /@home /home/ rw - btrfs /dev/sda2 rw,subvol=/@home\n"
                                 "broken line\n";
        const QHash<QString, QByteArray> roots = parseMountRoots(table);
        // Four of the five lines count; the one lacking the fields is skipped without spoiling the
        // rest.
        QCOMPARE(roots.size(), 4);
        QCOMPARE(roots.value(QStringLiteral("/")), QByteArray("/"));
        QCOMPARE(roots.value(QStringLiteral("/work")), QByteArray("/projects/work"));
        QCOMPARE(roots.value(QStringLiteral("/mnt/with blank")), QByteArray("/a b"));
        QCOMPARE(roots.value(QStringLiteral("/home")), QByteArray("/@home"));
    }

    void buttonText()
    {
        // A name wins over the mount point, which serves only when the name is empty.
        QCOMPARE(
            volumeButtonText(mount("/media/a", "/dev/sdb1", "vfat", 1, false, "", "DATA")), QStringLiteral("DATA"));
        QCOMPARE(volumeButtonText(mount("/media/a", "/dev/sdb1", "vfat")), QStringLiteral("/media/a"));
    }

    void systemListHasTheRoot()
    {
        // The live table: whatever it holds, the filter never offers "/" or a
        // virtual file system.
        const QVector<MountEntry> live = mountedVolumes();
        // This guards the raw table only. The loop below may run zero times, for instance where no
        // mount is a whole disk.
        QVERIFY(!live.isEmpty());
        for (const MountEntry& m : realVolumes(live)) {
            QVERIFY(m.root != QLatin1String("/"));
            QVERIFY(m.fsType != "proc" && m.fsType != "tmpfs" && m.fsType != "sysfs");
            QVERIFY(m.total > 0);
        }
    }
};

QTEST_APPLESS_MAIN(TestVolumes)
#include "tst_volumes.moc"
