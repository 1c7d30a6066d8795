/*
 * Lists one folder by streaming its entries into collectors, each holding a bounded heap of the
 * largest files and adding the others to a count and a sum. Where DirReader is available, several
 * parts are read with a collector each, then absorbed into one; otherwise a QDirIterator walk
 * feeds that one directly. Files with several names are skipped while reading and offered from the
 * parts' lists afterwards. finish comes last, as it sorts the heap and fills the listing.
 */
#include "folderfiles.h"

#include <algorithm>
#include <vector>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QThread>

#include "support/dirreader.h"
#include "support/fileutil.h"

namespace {
// Threads that measure one large folder at most.
constexpr int maxThreads = 4;

struct Kept {
    QByteArray name;
    MeasuredSize size;
    // The size in the basis listed by, worked out once so that heap comparisons need not choose
    // the measure again.
    qint64 bytes = 0;
};

// Smallest on top of the heap, so the next larger file pushes it out;
// among equal sizes the later name goes first.
bool keptAbove(const Kept& a, const Kept& b)
{
    if (a.bytes != b.bytes)
        return a.bytes > b.bytes;
    return a.name < b.name;
}

// The largest `keep` files met, the rest added up.
class Collector final : public EntryObserver {
public:
    Collector(SizeBasis basis, int keep, qint64 least)
        : m_basis(basis)
        , m_keep(keep)
        , m_least(least)
    {
    }

    void entry(const char* name, size_t length, const MeasuredSize& size, qint64, bool nameOnly) override
    {
        // Gone since the folder was read, or a file with several names
        // (taken with its bytes from the listing's linked files).
        if (nameOnly)
            return;
        // Most entries of a large folder go to the rest: no copy of their name.
        if (m_keep == 0) {
            addRest(size);
            return;
        }
        if (size.bytes(m_basis) < m_least) {
            underBound(size);
            return;
        }
        if (m_keep > 0 && int(m_heap.size()) >= m_keep) {
            const qint64 bytes = size.bytes(m_basis);
            const Kept& smallest = m_heap.front();
            // The same order as keptAbove, tested on the raw name so that a file that would lose
            // costs no copy. With 500 bytes as the smallest kept under "b", a 500-byte "c" goes to
            // the rest, while "a" goes on to offer.
            if (bytes < smallest.bytes
                || (bytes == smallest.bytes && smallest.name < QByteArray::fromRawData(name, int(length)))) {
                addRest(size);
                return;
            }
        }
        offer(QByteArray(name, int(length)), size);
    }

    void offer(const QByteArray& name, const MeasuredSize& size)
    {
        Kept kept { name, size, size.bytes(m_basis) };
        if (kept.bytes < m_least) {
            underBound(size);
            return;
        }
        if (m_keep < 0 || int(m_heap.size()) < m_keep) {
            m_heap.push_back(std::move(kept));
            std::push_heap(m_heap.begin(), m_heap.end(), keptAbove);
            return;
        }
        // The test for 0 comes first because the heap is then empty and has no front to compare
        // with.
        if (m_keep == 0 || !keptAbove(kept, m_heap.front())) {
            addRest(size);
            return;
        }
        // pop_heap moves the smallest kept file to the back, where it joins the rest before being
        // overwritten. Keeping 2 with 9 and 5 held, an offered 7 sends 5 to the rest and leaves 9
        // and 7.
        std::pop_heap(m_heap.begin(), m_heap.end(), keptAbove);
        addRest(m_heap.back().size);
        m_heap.back() = std::move(kept);
        std::push_heap(m_heap.begin(), m_heap.end(), keptAbove);
    }

    // Takes in what another collector of the same folder kept and counted.
    void absorb(Collector& other)
    {
        m_restCount += other.m_restCount;
        m_rest += other.m_rest;
        m_largestUnderBound = std::max(m_largestUnderBound, other.m_largestUnderBound);
        // Each collector kept its own largest, so none of the overall largest can be missing here.
        // Keeping 2, parts holding 9, 5 and 8, 7 end as 9 and 8, with 5 and 7 added to the rest.
        for (Kept& kept : other.m_heap)
            offer(kept.name, kept.size);
        other.m_heap.clear();
    }

    void finish(const QString& folder, FolderFiles::Listing* listing)
    {
        // Under this order a sort puts the largest first, and equal sizes by name.
        std::sort(m_heap.begin(), m_heap.end(), keptAbove);
        listing->largest.reserve(int(m_heap.size()));
        for (const Kept& kept : m_heap)
            listing->largest.append({ FolderFiles::join(folder, fromNativeBytes(kept.name)), kept.size });
        listing->restCount = m_restCount;
        listing->rest = m_rest;
        listing->largestUnderBound = m_largestUnderBound;
    }

private:
    void addRest(const MeasuredSize& size)
    {
        ++m_restCount;
        m_rest += size;
    }

    void underBound(const MeasuredSize& size)
    {
        m_largestUnderBound = std::max(m_largestUnderBound, size.bytes(m_basis));
        addRest(size);
    }

    SizeBasis m_basis;
    int m_keep;
    qint64 m_least;
    std::vector<Kept> m_heap;
    qint64 m_restCount = 0;
    MeasuredSize m_rest;
    qint64 m_largestUnderBound = 0;
};
} // namespace

QString FolderFiles::join(const QString& folder, const QString& name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

FolderFiles::Listing FolderFiles::list(const QString& folder, SizeBasis basis, int keep, qint64 leastKept)
{
    Listing result;
    Collector collector(basis, keep, leastKept);
    if (DirReader::isAvailable()) {
        DirReader::Identity identity;
        const int handle = DirReader::openPath(toNativeBytes(folder), &identity);
        if (handle < 0)
            return result;
        // A large folder is measured on a few threads, each keeping its own
        // largest files; they are put together after.
        const int threads = std::max(1, std::min(maxThreads, QThread::idealThreadCount()));
        // Copies of the still empty collector, so they share its basis, count and bound.
        std::vector<Collector> collectors(static_cast<size_t>(threads), collector);
        std::vector<DirListing> parts(static_cast<size_t>(threads));
        // The parts point into collectors, which must not be resized while the read runs.
        for (size_t i = 0; i < parts.size(); ++i)
            parts[i].observer = &collectors[i];
        std::vector<char> buffer;
        bool read = DirReader::readInParts(handle, &parts, &buffer);
        DirReader::close(handle);
        size_t subDirs = 0;
        for (size_t i = 0; i < parts.size(); ++i) {
            // A read that failed part way still counts as listed if some part found a sub-folder
            // or counted a file.
            read = read || !parts[i].subDirs.empty() || parts[i].files.files > 0;
            subDirs += parts[i].subDirs.size();
            collector.absorb(collectors[i]);
        }
        result.listed = read;
        result.subFolders.reserve(int(subDirs));
        for (const DirListing& part : parts) {
            for (const LinkedFile& linked : part.linkedFiles) {
                MeasuredSize size = linked.size;
                // Set to one so that the file counts once in the sum if it lands in the rest.
                size.files = 1;
                collector.offer(linked.name, size);
            }
            for (const QByteArray& name : part.subDirs)
                result.subFolders.append(join(folder, fromNativeBytes(name)));
        }
    } else {
        // Checked up front because the iterator reports no error: an unreadable path would look
        // like an empty folder.
        if (!QFileInfo(folder).isDir())
            return result;
        result.listed = true;
        QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        while (it.hasNext()) {
            const QString path = it.next();
            const QFileInfo info = it.fileInfo();
            // isDir follows links, so a link to a folder needs the second test to be taken as a
            // file.
            if (info.isDir() && !info.isSymLink())
                result.subFolders.append(path);
            else
                collector.offer(toNativeBytes(info.fileName()), DirReader::entryInfo(path).size);
        }
    }
    collector.finish(folder, &result);
    return result;
}
