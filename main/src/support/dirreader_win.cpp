#include "dirreader.h"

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
