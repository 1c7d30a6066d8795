#include "dirreader.h"

#include <QFileInfo>

// Windows walks folders with Qt's directory iterator (junctions, shortcuts and
// long paths are handled there); these calls are not offered.

struct DirReader::Impl { };

DirReader::DirReader()
    : d(new Impl)
{
}

DirReader::~DirReader() = default;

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

int DirReader::openAt(int, const QByteArray&)
{
    return -1;
}

void DirReader::close(int) { }

bool DirReader::read(int, DirListing* listing, std::vector<char>*)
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

qint64 DirReader::ownSize(const QString& path)
{
    // A symbolic link or junction holds no data of its own.
    const QFileInfo info(path);
    return info.isSymLink() || info.isJunction() ? 0 : info.size();
}

qint64 DirListing::uniqueLinkedBytes() const
{
    return 0;
}
