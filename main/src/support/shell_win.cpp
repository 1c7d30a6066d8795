#include "shell.h"

#include <cwchar>
#include <vector>

#include <QFileInfo>
#include <QPixmap>

#include <windows.h>
#include <shellapi.h>
#include <shlwapi.h>
#include <winioctl.h>

#include "support/fileutil.h"
#include "support/reparsedata.h"
#include "support/shellplatform.h"

// Qt 5's conversion of an icon handle into a pixmap, exported by Qt GUI.
Q_GUI_EXPORT QPixmap qt_pixmapFromWinHICON(HICON icon);

// The values the shell calls below are made with.
static_assert(FO_DELETE == 3, "FO_DELETE");
static_assert(FOF_ALLOWUNDO == 0x0040 && (FOF_ALLOWUNDO | FOF_SILENT) == 0x0044, "FOF flags");
static_assert(ASSOCF_NOTRUNCATE == 0x20 && ASSOCSTR_FRIENDLYDOCNAME == 3, "AssocQueryStringW values");
static_assert(FILE_ATTRIBUTE_DIRECTORY == 0x10, "FILE_ATTRIBUTE_DIRECTORY");
static_assert((SHGFI_ICON | SHGFI_USEFILEATTRIBUTES | SHGFI_SMALLICON) == 0x111, "SHGetFileInfoW flags");
static_assert(sizeof(void*) != 8 || sizeof(SHFILEINFOW) == 696, "SHFILEINFOW size");
static_assert(FILE_READ_EA == 0x8, "FILE_READ_EA");
static_assert((FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE) == 0x7, "share mode");
static_assert(OPEN_EXISTING == 3, "OPEN_EXISTING");
static_assert((FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT) == 0x02200000, "CreateFileW flags");
static_assert(FSCTL_GET_REPARSE_POINT == 0x000900A8, "FSCTL_GET_REPARSE_POINT");
static_assert(MAXIMUM_REPARSE_DATA_BUFFER_SIZE == kMaxReparseDataSize, "reparse block size");
static_assert(IO_REPARSE_TAG_MOUNT_POINT == kReparseTagMountPoint, "mount point tag");
static_assert(IO_REPARSE_TAG_SYMLINK == kReparseTagSymlink, "symbolic link tag");
static_assert(SW_SHOWNORMAL == 1, "SW_SHOWNORMAL");
static_assert((SEE_MASK_NOCLOSEPROCESS | SEE_MASK_INVOKEIDLIST) == 0x4C, "ShellExecuteExW mask");
static_assert(sizeof(void*) != 8 || sizeof(SHELLEXECUTEINFOW) == 112, "SHELLEXECUTEINFOW size");

namespace {

// The UTF-16 text of a QString, valid while the string lives.
LPCWSTR wide(const QString& text)
{
    return reinterpret_cast<LPCWSTR>(text.utf16());
}

// The characters of a buffer up to its first zero (or its end).
QString textOf(const wchar_t* buffer, size_t capacity)
{
    return QString::fromWCharArray(buffer, static_cast<int>(wcsnlen(buffer, capacity)));
}

// A native path in double quotes when it names an existing entry; anything
// else (an option text, for example) is passed as it is.
QString quotedWhenExisting(const QString& text)
{
    if (isDir(text) || isFile(text))
        return QStringLiteral("\"%1\"").arg(toNativePath(text));
    return text;
}

} // namespace

QString platformOpenerMissing()
{
    return QString();
}

int moveToTrash(const QString& path, bool silent, QString*)
{
    if (!isDir(path) && !isFile(path))
        return -1;
    // A list of one name, ended by an empty name: two zero characters.
    const QString native = toNativePath(path);
    std::vector<wchar_t> from(static_cast<size_t>(native.size()) + 2, L'\0');
    native.toWCharArray(from.data());

    SHFILEOPSTRUCTW operation;
    ZeroMemory(&operation, sizeof(operation));
    operation.wFunc = FO_DELETE;
    operation.pFrom = from.data();
    // Without FOF_NOCONFIRMATION the shell asks its own question; undo makes
    // the deletion a move to the recycle bin.
    operation.fFlags = static_cast<FILEOP_FLAGS>(silent ? (FOF_ALLOWUNDO | FOF_SILENT) : FOF_ALLOWUNDO);
    return SHFileOperationW(&operation);
}

QString volumeLabel(const QString& rootPath)
{
    wchar_t volumeName[256] = {};
    wchar_t fileSystemName[256] = {};
    DWORD serialNumber = 0;
    DWORD maximumComponentLength = 0;
    DWORD fileSystemFlags = 0;
    GetVolumeInformationW(
        wide(rootPath), volumeName, 256, &serialNumber, &maximumComponentLength, &fileSystemFlags, fileSystemName, 256);
    return textOf(volumeName, 256);
}

QString platformTypeName(const QString& query)
{
    DWORD length = 0;
    AssocQueryStringW(ASSOCF_NOTRUNCATE, ASSOCSTR_FRIENDLYDOCNAME, wide(query), nullptr, nullptr, &length);
    if (length == 0)
        return QString();
    std::vector<wchar_t> buffer(length, L'\0');
    AssocQueryStringW(ASSOCF_NOTRUNCATE, ASSOCSTR_FRIENDLYDOCNAME, wide(query), nullptr, buffer.data(), &length);
    return textOf(buffer.data(), buffer.size());
}

QString platformNoProgramReason(const QString&)
{
    // The shell offers its own "open with" choice.
    return QString();
}

bool platformSuffixIsAmbiguous(const QString&)
{
    // The shell's associations go by the suffix alone.
    return false;
}

QString platformFileTypeName(const QString& nativePath)
{
    const QString suffix = QFileInfo(nativePath).suffix();
    return platformTypeName(suffix.isEmpty() ? QStringLiteral(".") : QStringLiteral(".") + suffix);
}

QIcon platformFileIcon(const QString& nativePath, EShellIconKind, bool directory)
{
    SHFILEINFOW info;
    ZeroMemory(&info, sizeof(info));
    // By name and attributes alone: the shell does not open the entry.
    SHGetFileInfoW(wide(nativePath), directory ? FILE_ATTRIBUTE_DIRECTORY : 0, &info, sizeof(info),
        SHGFI_ICON | SHGFI_USEFILEATTRIBUTES | SHGFI_SMALLICON);
    if (!info.hIcon)
        return QIcon();
    const QIcon icon(qt_pixmapFromWinHICON(info.hIcon));
    DestroyIcon(info.hIcon);
    return icon;
}

void platformSetIconTheme(const QString&, const QStringList&, const QStringList&)
{
    // The shell draws the icons here; there is no theme to choose.
}

QString readJunctionTarget(const QString& path)
{
    HANDLE handle = CreateFileW(wide(path), FILE_READ_EA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return QString();

    QByteArray block(kMaxReparseDataSize, '\0');
    DWORD returned = 0;
    const BOOL read = DeviceIoControl(handle, FSCTL_GET_REPARSE_POINT, nullptr, 0, block.data(),
        static_cast<DWORD>(block.size()), &returned, nullptr);
    CloseHandle(handle);
    if (!read)
        return QString();
    // Only the bytes the kernel filled in belong to the block.
    block.truncate(static_cast<int>(returned));

    return reparseTargetPath(block, [](const QString& volumeGuidPath) {
        wchar_t names[MAX_PATH] = {};
        DWORD length = 0;
        if (!GetVolumePathNamesForVolumeNameW(wide(volumeGuidPath), names, MAX_PATH, &length))
            return QString();
        // The first name of the list, a drive root such as D:\.
        return textOf(names, MAX_PATH);
    });
}

void shellOpen(const QString& file, const QString& parameters, const QString& workingDir)
{
    const QString program = quotedWhenExisting(file);
    const QString argument = quotedWhenExisting(parameters);
    const QString directory = toNativePath(workingDir);
    // The directory goes with the call, so the process's own current
    // directory is never changed for it.
    ShellExecuteW(nullptr, L"open", wide(program), wide(argument), directory.isEmpty() ? nullptr : wide(directory),
        SW_SHOWNORMAL);
}

void showProperties(const QString& path)
{
    SHELLEXECUTEINFOW info;
    ZeroMemory(&info, sizeof(info));
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_INVOKEIDLIST;
    info.lpVerb = L"properties";
    info.lpFile = wide(path);
    info.nShow = 0;
    ShellExecuteExW(&info);
    // The process handle that SEE_MASK_NOCLOSEPROCESS hands back is ours to
    // close; it is not needed.
    if (info.hProcess)
        CloseHandle(info.hProcess);
}
