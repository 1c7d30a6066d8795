#pragma once

#include <functional>

#include <QByteArray>
#include <QString>

// The text work behind reading the target of a junction or a symbolic link on
// Windows: the reparse data block, the long-path prefix, the UNC form and the
// volume names. Plain data processing, so it is built and tested everywhere;
// the Windows shell source feeds it the bytes the kernel returns.

constexpr quint32 kReparseTagMountPoint = 0xA0000003u;
constexpr quint32 kReparseTagSymlink = 0xA000000Cu;
// The largest reparse data block the kernel hands out.
constexpr int kMaxReparseDataSize = 0x4000;

// The 32-bit little-endian tag at byte 0; 0 when the block is shorter.
quint32 reparseTag(const QByteArray& block);
// The substitute name of a junction (path area at byte 16) or a symbolic link
// (path area at byte 20, after the flags); offset and length are the 16-bit
// values at bytes 8 and 10, in bytes, relative to the path area. "" for any
// other tag, and for a block too short for what its fields claim.
QString reparseSubstituteName(const QByteArray& block);
// Drops a leading "\\?\" or "\??\" (or the same with '/'); what remains as
// "UNC\server\share" then becomes "\\server\share" with that same separator.
QString removeLongPathPrefix(const QString& text);
// The length of a leading "Volume{...}\" (case-insensitive), 0 when none.
int volumeNameLength(const QString& text);
// "\\?\" followed by a volume name: the form the volume's path query takes.
QString volumeGuidPath(const QString& volumeName);

// Asks the system for the first mount path of a volume ("\\?\Volume{...}\"),
// such as "D:\"; "" when it has none.
using VolumeRootLookup = std::function<QString(const QString& volumeGuidPath)>;

// The whole way from a reparse data block to a target path with '/'
// separators: substitute name, prefix removal, UNC form, the volume name
// replaced by its mount path when lookup finds one. "" when nothing is read.
QString reparseTargetPath(const QByteArray& block, const VolumeRootLookup& lookup);
