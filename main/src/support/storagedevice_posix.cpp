#include "storagedevice.h"

#include <cstdlib>

#include <sys/stat.h>
#include <sys/types.h>

#if defined(__linux__)
#include <sys/sysmacros.h>
#endif

#include <QFile>

namespace {

QByteArray readSmallFile(const QByteArray& path)
{
    QFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.read(256).trimmed();
}

// Disks of a virtual machine: what reads them first is the host, whatever
// the guest is told about rotation (virtio disks say "rotational" unless the
// host says otherwise). Device mapper, RAID and loop devices take the flag of
// what they stand on, so theirs is trusted.
bool isVirtualDisk(const QByteArray& devicePath)
{
    if (devicePath.contains("/virtio") || devicePath.contains("/vbd-"))
        return true;
    const QByteArray vendor = readSmallFile(devicePath + "/device/vendor");
    for (const char* name : { "QEMU", "VBOX", "VMware", "Msft", "Xen" }) {
        if (vendor.startsWith(name))
            return true;
    }
    return false;
}

} // namespace

StorageDevice::Kind StorageDevice::kindOf(const QByteArray& nativePath, const QByteArray& sysRoot)
{
    struct stat st;
    if (nativePath.isEmpty() || ::stat(nativePath.constData(), &st) != 0)
        return Kind::Unknown;
    return kindOfDevice(quint64(st.st_dev), sysRoot);
}

StorageDevice::Kind StorageDevice::kindOfDevice(quint64 device, const QByteArray& sysRoot)
{
#if defined(__linux__)
    const dev_t dev = dev_t(device);
    // /sys/dev/block/MAJOR:MINOR leads to the disk, or to a partition
    // folder inside the disk's folder.
    const QByteArray link
        = sysRoot + "/dev/block/" + QByteArray::number(major(dev)) + ':' + QByteArray::number(minor(dev));
    char* real = ::realpath(link.constData(), nullptr);
    if (!real)
        return Kind::Unknown;
    QByteArray folder(real);
    std::free(real);
    QByteArray flag = readSmallFile(folder + "/queue/rotational");
    if (flag.isEmpty() && QFile::exists(QFile::decodeName(folder + "/partition"))) {
        folder.truncate(folder.lastIndexOf('/'));
        flag = readSmallFile(folder + "/queue/rotational");
    }
    if (flag.isEmpty())
        return Kind::Unknown;
    if (flag == "1" && !isVirtualDisk(folder))
        return Kind::Rotational;
    return Kind::Solid;
#else
    Q_UNUSED(device);
    Q_UNUSED(sysRoot);
    return Kind::Unknown;
#endif
}
