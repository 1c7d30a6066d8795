#include "dirreader.h"

#include <QDir>
#include <QFileInfo>

#include <windows.h>

// Windows walks folders with Qt's directory iterator (junctions, shortcuts and
// long paths are handled there); these calls are not offered.

struct DirReader::Impl {
    std::vector<QByteArray> mountPoints;
};

DirReader::DirReader()
    : d(new Impl)
{
}

DirReader::~DirReader() = default;

DirReader::FolderCheck DirReader::checkFolder(const QString& path, QString* realPath)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists())
        return FolderCheck::Missing;
    if (!info.isDir())
        return FolderCheck::NotFolder;
    if (!info.isReadable() || !QDir(path).isReadable())
        return FolderCheck::Unreadable;
    const QString clean = info.canonicalFilePath();
    if (clean.isEmpty())
        return FolderCheck::Missing;
    if (realPath)
        *realPath = QDir::cleanPath(clean);
    return FolderCheck::Ok;
}

bool DirReader::isAvailable()
{
    return false;
}

int DirReader::handleBudget()
{
    return 0;
}

int DirReader::openPath(const QByteArray&, Identity*)
{
    return -1;
}

bool DirReader::identify(int, const QByteArray&, Identity*)
{
    return false;
}

bool DirReader::identifyHandle(int, Identity*)
{
    return false;
}

bool DirReader::identifyPath(const QByteArray&, Identity*)
{
    return false;
}

int DirReader::openAt(int, const QByteArray&)
{
    return -1;
}

void DirReader::close(int) { }

bool DirReader::read(int, DirListing* listing, std::vector<char>*, bool)
{
    listing->clear();
    return false;
}

bool DirReader::isVirtual(int, quint64) const
{
    return false;
}

int DirReader::subFolderCount(const QByteArray&)
{
    return -1;
}

MeasuredSize DirListing::uniqueLinked() const
{
    return MeasuredSize();
}

bool DirReader::readInParts(int, std::vector<DirListing>* parts, std::vector<char>*)
{
    for (DirListing& part : *parts)
        part.clear();
    return false;
}

const std::vector<QByteArray>& DirReader::mountPoints() const
{
    return d->mountPoints;
}

namespace {
// The one rule for what an entry weighs: its length and the space the file
// system allocated to it, from the file's standard information.
MeasuredSize measureEntry(const FILE_STANDARD_INFO& standard)
{
    return MeasuredSize::ofEntry(qint64(standard.EndOfFile.QuadPart), qint64(standard.AllocationSize.QuadPart));
}
} // namespace

DirReader::EntryInfo DirReader::entryInfo(const QString& path)
{
    EntryInfo info;
    const QFileInfo file(path);
    if (!file.exists() && !file.isSymLink())
        return info;
    // A symbolic link or junction holds no data of its own.
    if (file.isSymLink() || file.isJunction()) {
        info.size = MeasuredSize::ofEntry(0, 0);
        return info;
    }
    const QString native = QDir::toNativeSeparators(path);
    const HANDLE handle = CreateFileW(reinterpret_cast<const wchar_t*>(native.utf16()), FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // Not to be opened: its length is all that is known.
        info.size = MeasuredSize::ofEntry(file.size(), file.size());
        return info;
    }
    FILE_STANDARD_INFO standard;
    if (GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof(standard)))
        info.size = measureEntry(standard);
    else
        info.size = MeasuredSize::ofEntry(file.size(), file.size());
    // The volume and file index name a file whatever name it is reached by.
    BY_HANDLE_FILE_INFORMATION data;
    if (file.isFile() && GetFileInformationByHandle(handle, &data)) {
        info.device = quint64(data.dwVolumeSerialNumber);
        info.inode = (quint64(data.nFileIndexHigh) << 32) | quint64(data.nFileIndexLow);
        info.links = quint32(data.nNumberOfLinks);
    }
    CloseHandle(handle);
    return info;
}
