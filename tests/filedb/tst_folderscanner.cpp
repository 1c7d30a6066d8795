// The folder scanner against real folders: sizes, links, odd names, deep and
// cyclic trees, folders that vanish or cannot be read, the stop flag, and a
// comparison with the plain two-listing walk on generated trees.

#include <atomic>
#include <limits>
#include <set>
#include <functional>
#include <thread>

#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QtTest>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "filedb/folderscanner.h"
#include "filedb/scanengine.h"
#include "support/dirreader.h"
#include "support/fileutil.h"
#include "testutil.h"

using testutil::mkdirs;
using testutil::mkfile;
using testutil::mklink;

namespace {

using Sizes = QPair<qint64, qint64>; // total, files

// One walk's outcome, filled by scanWith for the scanner and by reference for the comparison walk,
// so that both can be held against each other. The reference sets only folders, links, order and
// rootTotal; the other fields keep their defaults there and say nothing when compared.
struct Result {
    // Keyed by full path. The pair's first number covers the folder with everything below it, the
    // second only the entries lying directly in it: a 100-byte file beside a sub-folder with 50
    // bytes gives (150, 100).
    QMap<QString, Sizes> folders;
    QMap<QString, QString> links;
    QStringList order; // folder records in the order they came
    QStringList visited;
    // Rises by one for a folder or link path reported again, and by 1000 when the walk's own
    // folder count differs from the number of folder records. One check for 0 covers both, and the
    // size of the number tells which went wrong.
    int duplicates = 0;
    // Becomes true when a sink callback begins while another has not yet left, which shows that
    // the scanner did not run them one at a time.
    bool overlapped = false;
    qint64 rootTotal = 0;
    bool stopped = false;
    qint64 fileCount = 0;
    qint64 unreadable = 0;
    // Space on the disk: the tree's and the folder's own entries'.
    QMap<QString, Sizes> allocated;
    // The folders reported as not read, with the system's reason.
    QMap<QString, int> notRead;
};

// An independent walk with plain POSIX calls on full paths, counting as du
// does apart from the folders' own entries: every entry its lstat size (a
// link its own bytes, never its target's), a file with several names once,
// under the name whose full path sorts first byte by byte. Links to folders
// are recorded with QFileInfo::symLinkTarget and not entered. Names here are
// valid UTF-8, so Qt's decoding names the folders.
struct LinkedName {
    qint64 size = 0;
    // The smallest full path met so far. Empty stands for "no name met yet", the state of an entry
    // that the hash has just created, so the first name is always taken.
    QByteArray path;
    QString folder;
};

qint64 referenceScan(
    const QByteArray& native, const QString& path, Result& r, QHash<QPair<quint64, quint64>, LinkedName>& linked)
{
    qint64 total = 0;
    qint64 files = 0;
    // A folder that cannot be opened skips the block but still reaches the insert below, so it
    // gets a record of (0, 0) just as the scanner is expected to give it.
    if (DIR* dir = ::opendir(native.constData())) {
        while (const dirent* e = ::readdir(dir)) {
            const QByteArray name(e->d_name);
            if (name == "." || name == "..")
                continue;
            // The root may come with a trailing slash, as in rootPathForms. Adding another would
            // turn "/x/" and "s" into "/x//s", a key that matches no record of the scanner.
            const QByteArray full = native.endsWith('/') ? native + name : native + '/' + name;
            const QString childPath
                = (path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/')) + QFile::decodeName(name);
            struct stat st;
            if (::lstat(full.constData(), &st) != 0)
                continue;
            if (S_ISDIR(st.st_mode)) {
                // Only total takes the child's sum; files stays with the direct entries. The two
                // numbers of a record therefore differ by exactly what lies in sub-folders, before
                // the files with several names are added.
                total += referenceScan(full, childPath, r, linked);
                continue;
            }
            if (S_ISREG(st.st_mode) && st.st_nlink > 1) {
                // Inode numbers are unique only within one file system, so the device belongs in
                // the key. The link count covers names anywhere on the file system: a file whose
                // other names lie outside the tree also lands here and is counted once under its
                // name inside.
                LinkedName& l = linked[qMakePair(quint64(st.st_dev), quint64(st.st_ino))];
                // The comparison is on the native bytes of the whole path, not on decoded text or
                // on the name alone: "b/deep/x" comes before "m/shared.bin" although x sorts after
                // shared.bin.
                if (l.path.isEmpty() || full < l.path)
                    l = LinkedName { qint64(st.st_size), full, path };
                continue;
            }
            files += qint64(st.st_size);
            struct stat target;
            // lstat described the link itself; stat follows it. A broken link or a loop makes stat
            // fail, so it counts with its own bytes but is not recorded as a link to a folder.
            if (S_ISLNK(st.st_mode) && ::stat(full.constData(), &target) == 0 && S_ISDIR(target.st_mode))
                r.links.insert(childPath, QFileInfo(childPath).symLinkTarget());
        }
        ::closedir(dir);
    }
    total += files;
    // Runs for empty and unreadable folders too, so each folder that the walk reaches has a
    // record.
    r.folders.insert(path, Sizes(total, files));
    r.order.append(path);
    return total;
}

// Works in two passes: the recursion first, then the files with several names. The root total is
// read only after the second pass, since the value returned by the recursion does not yet hold
// those files.
Result reference(const QString& root)
{
    Result r;
    QHash<QPair<quint64, quint64>, LinkedName> linked;
    referenceScan(QFile::encodeName(root), root, r, linked);
    for (const LinkedName& l : qAsConst(linked)) {
        // Only the folder holding the chosen name counts the file as its own. With 1000 bytes
        // under root/b/deep/x, b/deep gets (1000, 1000), while b and root get (1000, 0).
        r.folders[l.folder].second += l.size;
        // Climbs from the holding folder to the root by cutting the last path part. The size is
        // added before the test for the end, so that the root gets its share too; the second
        // condition ends the climb once a path no longer lies under the root.
        for (QString f = l.folder;; f = f.left(f.lastIndexOf(QLatin1Char('/')))) {
            r.folders[f].first += l.size;
            if (f == root || !f.startsWith(root))
                break;
        }
    }
    r.rootTotal = r.folders.value(root).first;
    return r;
}

// The settings of one scanWith call. The defaults give two threads, no handle budget of the test's
// own, no stop flag and no hook.
struct Options {
    int threads = 2;
    // Handed on as the scanner's handle budget. The rows that pass 2 or 3 make the walk get by
    // with few open folders at a time, which matters most in deep trees.
    int budget = 0;
    // Reaches only FolderScanner. With inodeOrder set, scanWith drives ScanEngine directly and
    // does not look at this field.
    bool iterator = false;
    // The engine itself, reading each folder in inode order.
    bool inodeOrder = false;
    // Not owned: the flag must outlive the scan. Null means that the scan is given no flag to
    // watch.
    const std::atomic_bool* stop = nullptr;
    // Called from inside the visiting callback with the folder's path, which lets a test remove a
    // folder or raise the stop flag at a known point of the walk.
    std::function<void(const QString&)> onVisit;
};

// Runs one scan and gathers what the sink reports. The callbacks hold references to locals of this
// function, so the sink must not be used once it has returned. Apart from the user's hook they
// only store; judging the result is left to the tests.
Result scanWith(const QString& root, const Options& o = Options())
{
    Result r;
    std::atomic<int> inside { 0 };
    auto enter = [&] {
        // fetch_add gives the value from before the addition, so anything but 0 means that another
        // callback is still between its enter and leave.
        if (inside.fetch_add(1) != 0)
            r.overlapped = true;
        // Giving up the processor while the counter is raised widens the window in which a second
        // thread could come in, so callbacks that are not kept apart are more likely to be
        // noticed.
        std::this_thread::yield();
    };
    auto leave = [&] { inside.fetch_sub(1); };
    ScanSink sink;
    sink.folder = [&](const QString& path, const MeasuredSize& total, const MeasuredSize& files) {
        enter();
        // Asked before the insert, because QMap::insert replaces an existing record without a word
        // and the repetition would be lost.
        if (r.folders.contains(path))
            ++r.duplicates;
        r.folders.insert(path, Sizes(total.length, files.length));
        r.allocated.insert(path, Sizes(total.allocated, files.allocated));
        // The map is sorted by path, so the order of arrival has to be kept apart; isPostOrder
        // works on this list.
        r.order.append(path);
        leave();
    };
    sink.link = [&](const QString& path, const QString& target) {
        enter();
        if (r.links.contains(path))
            ++r.duplicates;
        r.links.insert(path, target);
        leave();
    };
    sink.unreadable = [&](const QString& path, int error) {
        enter();
        r.notRead.insert(path, error);
        leave();
    };
    sink.visiting = [&](const QString& path) {
        enter();
        r.visited.append(path);
        // The hook runs before leave, so it counts as part of the callback: another callback that
        // starts while the hook is busy is marked as an overlap.
        if (o.onVisit)
            o.onVisit(path);
        leave();
    };
    if (o.inodeOrder) {
        // The engine is used directly here, as inode order is switched on by a setter of the
        // engine. Threads, budget and stop flag go to its constructor instead of to the setters
        // used further down.
        ScanEngine engine(sink, o.stop, o.threads, o.budget);
        engine.setInodeOrder(true);
        const ScanFigures f = engine.run(root);
        // A stopped run yields 0 rather than a partial sum, the same value stopFlag expects from
        // FolderScanner, so callers need not know which of the two was run.
        r.rootTotal = f.stopped ? 0 : f.rootTotal;
        r.stopped = f.stopped;
        r.fileCount = f.files;
        r.unreadable = f.unreadable;
        // The engine's own count must equal the records received. The large step keeps this
        // mismatch apart from single repeated paths in the same counter.
        if (f.folders != r.order.size())
            r.duplicates += 1000;
        return r;
    }
    FolderScanner scanner(o.stop);
    scanner.setThreadCount(o.threads);
    scanner.setHandleBudget(o.budget);
    scanner.setIteratorWalk(o.iterator);
    // The figures read below belong to this scan, so they are fetched only after scan() has
    // returned.
    r.rootTotal = scanner.scan(root, sink);
    r.stopped = scanner.wasStopped();
    r.fileCount = scanner.fileCount();
    r.unreadable = scanner.unreadableCount();
    if (scanner.folderCount() != r.order.size())
        r.duplicates += 1000;
    return r;
}

// Meant for comparing two calls, not as an exact number, since the listing itself may hold a
// descriptor open. QDir::System is needed because the entries are links, many of them to pipes,
// sockets or names that are no files, which QDir would otherwise leave out.
int openDescriptors()
{
    return QDir(QStringLiteral("/proc/self/fd"))
        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)
        .size();
}

// Every record comes after the records of all folders below it.
bool isPostOrder(const Result& r)
{
    // The position of each record by path. Looking at direct parents is enough: if each child
    // comes before its parent, the whole chain up to the root is in order.
    QHash<QString, int> index;
    for (int i = 0; i < r.order.size(); ++i)
        index.insert(r.order.at(i), i);
    for (int i = 0; i < r.order.size(); ++i) {
        const QString& path = r.order.at(i);
        const QString parent = path.left(path.lastIndexOf(QLatin1Char('/')));
        // A parent without a record is no failure. That is the case for the scan root, whose
        // parent lies outside, and for folders reported before a stop, whose parents were not
        // finished.
        const auto it = index.constFind(parent);
        if (it != index.constEnd() && it.value() < i) {
            qWarning("record of %s came before its child %s", qPrintable(parent), qPrintable(path));
            return false;
        }
    }
    return true;
}

// Text for failure messages, with a as the first and b as the second result. Folders are compared
// from both sides; a link found only in b shows up just through the differing counts.
QString describe(const Result& a, const Result& b)
{
    QStringList lines;
    for (auto it = a.folders.cbegin(); it != a.folders.cend(); ++it) {
        if (!b.folders.contains(it.key()))
            lines << QStringLiteral("only in first: %1").arg(it.key());
        else if (b.folders.value(it.key()) != it.value())
            lines << QStringLiteral("differs: %1 %2/%3 vs %4/%5")
                         .arg(it.key())
                         .arg(it->first)
                         .arg(it->second)
                         .arg(b.folders.value(it.key()).first)
                         .arg(b.folders.value(it.key()).second);
    }
    for (auto it = b.folders.cbegin(); it != b.folders.cend(); ++it) {
        if (!a.folders.contains(it.key()))
            lines << QStringLiteral("only in second: %1").arg(it.key());
    }
    for (auto it = a.links.cbegin(); it != a.links.cend(); ++it) {
        // The default value keeps a link missing from b apart from one recorded with an empty
        // target; with a plain value() both would read as empty.
        if (b.links.value(it.key(), QStringLiteral("<none>")) != it.value())
            lines << QStringLiteral("link differs: %1 -> %2 vs %3").arg(it.key(), it.value(), b.links.value(it.key()));
    }
    if (a.links.size() != b.links.size())
        lines << QStringLiteral("link counts %1 vs %2").arg(a.links.size()).arg(b.links.size());
    // A wrong size in one deep folder changes all its ancestors as well, so the message is cut to
    // the first 20 lines to stay readable.
    return lines.mid(0, 20).join(QLatin1Char('\n'));
}

// The system resolves a relative link text from the folder that holds the link, not from the
// working directory, so the text has to be built against that folder.
QString relativeLink(const QString& fromFolder, const QString& target)
{
    return QDir(fromFolder).relativeFilePath(target);
}

// A seeded tree with everything the walk must tell apart: hidden entries,
// empty folders, odd names, links to folders (absolute, relative, to an
// ancestor), to files, to devices and pipes, broken links and link loops.
void generateTree(const QString& root, quint32 seed, int folderCount)
{
    // The same seed gives the same draws and so the same tree, which lets a failing row be
    // rebuilt. A draw added or moved anywhere below changes everything generated after it.
    QRandomGenerator rng(seed);
    const QStringList stems = {
        QStringLiteral("plain"),
        QStringLiteral("with blank"),
        QStringLiteral(".hidden"),
        QStringLiteral("new\nline"),
        QStringLiteral("日本語 フォルダ"),
        QStringLiteral("tab\tand ' quote"),
        QStringLiteral("ファイル"),
        QStringLiteral("-dash"),
        QStringLiteral("~tilde"),
    };
    QStringList dirs { root };
    QStringList files;
    for (int i = 0; i < folderCount; ++i) {
        // The parent is drawn from all folders made so far, the root being the first, so there is
        // always one to pick and the tree grows both wide and deep.
        const QString parent = dirs.at(int(rng.bounded(quint32(dirs.size()))));
        // The running number makes each name unique, so mkdir cannot meet an existing folder even
        // when the same stem is drawn again under the same parent.
        const QString path
            = parent + QLatin1Char('/') + stems.at(int(rng.bounded(quint32(stems.size())))) + QString::number(i);
        QVERIFY(QDir().mkdir(path));
        dirs.append(path);
    }
    for (const QString& dir : qAsConst(dirs)) {
        // Between 0 and 3 files, so some folders stay without any, and with no sub-folder either
        // they are the empty folders of the walk.
        const int n = int(rng.bounded(4u));
        for (int i = 0; i < n; ++i) {
            const QString name = stems.at(int(rng.bounded(quint32(stems.size())))) + QStringLiteral(" f%1.bin").arg(i);
            files.append(mkfile(dir, name, qint64(rng.bounded(100000u))));
        }
    }
    // Always at least eight more than a quarter of the folders: 40 folders give 18 links, two
    // rounds through the nine kinds below.
    const int linkCount = folderCount / 4 + 8;
    for (int i = 0; i < linkCount; ++i) {
        const QString dir = dirs.at(int(rng.bounded(quint32(dirs.size()))));
        const QString name = QStringLiteral("link %1").arg(i);
        const QString path = dir + QLatin1Char('/') + name;
        switch (i % 9) {
        case 0: // absolute, to a folder
            QVERIFY(QFile::link(dirs.at(int(rng.bounded(quint32(dirs.size())))), path));
            break;
        case 1: // relative, to a folder
            QVERIFY(QFile::link(relativeLink(dir, dirs.at(int(rng.bounded(quint32(dirs.size()))))), path));
            break;
        case 2: // to a file, absolute and relative
            QVERIFY(QFile::link(files.at(int(rng.bounded(quint32(files.size())))), path));
            // The relative link gets a suffix of its own, since both links of this kind are placed
            // in the same folder.
            QVERIFY(QFile::link(
                relativeLink(dir, files.at(int(rng.bounded(quint32(files.size()))))), path + QStringLiteral(".rel")));
            break;
        case 3: // broken
            // No generated name begins with "missing", so the text leads nowhere and the link
            // stays broken.
            QVERIFY(QFile::link(dir + QStringLiteral("/missing ") + QString::number(i), path));
            break;
        case 4: // a loop of two links, and one to itself
            // The first link is made before its target exists. That works because the system
            // stores the text of a symbolic link without looking at it; the next line closes the
            // loop.
            QVERIFY(QFile::link(path + QStringLiteral(" b"), path));
            QVERIFY(QFile::link(path, path + QStringLiteral(" b")));
            // The text is just the link's own name, so resolving it leads back to the same link
            // until the system gives up.
            QVERIFY(QFile::link(name + QStringLiteral(" self"), path + QStringLiteral(" self")));
            break;
        case 5: // to an ancestor, relative with ".."
            // Read from the link's folder, this names the parent of that folder. When the link
            // lies in the root itself, it points outside the scanned tree, which must be recorded
            // as a link all the same.
            QVERIFY(QFile::link(QStringLiteral(".."), path));
            break;
        case 6: // to a device
            QVERIFY(QFile::link(QStringLiteral("/dev/null"), path));
            break;
        case 7: { // a pipe, and a link to it
            const QByteArray fifo = QFile::encodeName(path + QStringLiteral(" fifo"));
            QCOMPARE(::mkfifo(fifo.constData(), 0644), 0);
            QVERIFY(QFile::link(path + QStringLiteral(" fifo"), path));
            break;
        }
        default: // a link to a folder, hidden, with a trailing slash in its text
            // The slash is part of the stored text and adds a byte to the link's own size, while
            // the target is expected without it.
            QVERIFY(QFile::link(dirs.at(int(rng.bounded(quint32(dirs.size())))) + QLatin1Char('/'),
                dir + QStringLiteral("/.hidden link ") + QString::number(i)));
            break;
        }
    }
    // Files with several names: a second name in another folder or in the same one.
    const int hardCount = folderCount / 10 + 3;
    for (int i = 0; i < hardCount; ++i) {
        // Drawn anew in each round, so one file may end up with three or more names.
        const QString file = files.at(int(rng.bounded(quint32(files.size()))));
        // Every third name is put beside the file itself; the others go to a drawn folder, which
        // may happen to be the same one.
        const QString dir = i % 3 == 0 ? QFileInfo(file).path() : dirs.at(int(rng.bounded(quint32(dirs.size()))));
        const QString name = dir + QStringLiteral("/hard %1").arg(i);
        // link() refuses an existing name. The running number and a stem used nowhere else keep
        // that from happening.
        QCOMPARE(::link(QFile::encodeName(file).constData(), QFile::encodeName(name).constData()), 0);
    }
}

// Builds root/d/d/.../d, `levels` deep, with a 1-byte file in every folder,
// through handles relative to the parent: the full path outgrows PATH_MAX.
bool makeDeepTree(const QString& root, int levels)
{
    // From here on each step works on a handle with a one-letter name. The length of the full path
    // thus plays no part, where a call with the whole path would fail beyond PATH_MAX.
    int fd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; fd >= 0; ++i) {
        const int file = ::openat(fd, "f", O_CREAT | O_WRONLY, 0644);
        // Growing the empty file by ftruncate gives it a length of 1 without writing data; the
        // tests count lengths, so this is enough.
        if (file < 0 || ::ftruncate(file, 1) != 0)
            return false;
        ::close(file);
        // Tested after the file has been made, so the deepest folder has one as well: 5000 levels
        // give 5001 folders and 5001 bytes.
        if (i == levels) {
            ::close(fd);
            return true;
        }
        if (::mkdirat(fd, "d", 0755) != 0)
            return false;
        // The child has to be opened before the parent's handle is closed, as it is named relative
        // to that handle. Between two rounds only one folder is open, however deep the tree is.
        const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
    }
    return false;
}

// Runs a program with extra environment entries and waits for it: its exit
// code, or -1. Spawned directly, so no helper thread outlives the test.
int runProgram(const QStringList& args, const QStringList& extraEnv = QStringList())
{
    // Keeps the bytes alive that argv points into. The pointers are taken only after the list is
    // complete, and the list is not touched again until the program has been spawned; the
    // environment below is handled the same way.
    std::vector<QByteArray> strings;
    for (const QString& a : args)
        strings.push_back(QFile::encodeName(a));
    std::vector<char*> argv;
    for (QByteArray& s : strings)
        argv.push_back(s.data());
    // posix_spawnp finds the end of both arrays by a null pointer, as it is given no counts.
    argv.push_back(nullptr);
    std::vector<QByteArray> envStrings;
    for (char** e = environ; *e; ++e)
        envStrings.emplace_back(*e);
    // Entries are appended, not merged with inherited ones. A name already set in this process
    // would appear twice, so callers should pass only names that are new.
    for (const QString& e : extraEnv)
        envStrings.push_back(e.toUtf8());
    std::vector<char*> envp;
    for (QByteArray& s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    // The variant with "p" searches PATH, which lets callers give bare names such as "rm". It
    // reports failure through its return value.
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0)
        return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return -1;
    // A program ended by a signal has no exit code and gives -1 too, the same value as one that
    // could not be started.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Takes the place of Qt's own removal where a tree is too deep or has names Qt cannot produce. The
// exit code is dropped, so a failed removal does not fail the test. The "--" keeps a path with a
// leading dash from being read as an option.
void removeTree(const QString& path)
{
    // rm walks relative to handles, so trees deeper than PATH_MAX go too.
    runProgram({ QStringLiteral("rm"), QStringLiteral("-rf"), QStringLiteral("--"), path });
}

} // namespace

// An independent walk of a tree with plain system calls: for every folder
// the sum of its own and its sub-folders' folder entries (their length or
// their blocks), and the names of files with several names.
struct FolderWalk {
    // Length adds st_size, to go with du -b; Blocks adds the space taken on the disk, to go with
    // du -B1. The kind must match the du call that the sums are subtracted from.
    enum class Measure { Length, Blocks };
    // Keyed by the native full path, as du prints it. Files are not in these sums, so taking them
    // from du's numbers leaves just the files' share.
    QHash<QByteArray, qint64> folders;
    // Holds only names met inside the walked tree. Names of the same file beyond its root are
    // unknown here, so "outside" below means elsewhere in the same tree.
    QHash<QPair<quint64, quint64>, QList<QByteArray>> names;

    // The whole walk happens in the constructor, after the measure has been set, so a finished
    // object can be used as a constant.
    FolderWalk(const QString& root, Measure measure)
        : m_measure(measure)
    {
        walk(QFile::encodeName(root));
    }

    // True when the folder holds a name of a file whose other names lie outside it.
    bool sharesWithOutside(const QByteArray& dir) const
    {
        for (const QList<QByteArray>& list : names) {
            int inside = 0;
            // The slash matters: without it the folder "/t/a" would also claim the names in
            // "/t/ab".
            for (const QByteArray& n : list)
                inside += n.startsWith(dir + '/') ? 1 : 0;
            // None inside means that the file does not concern this folder; all inside means that
            // du and the scanner give the folder the same bytes wherever each of them counts the
            // file.
            if (inside > 0 && inside < list.size())
                return true;
        }
        return false;
    }

private:
    // Returns the sum for the folder and everything below it and records it after the sub-folders,
    // once per folder.
    qint64 walk(const QByteArray& dir)
    {
        struct stat st;
        if (::lstat(dir.constData(), &st) != 0)
            return 0;
        // st_blocks is in units of 512 bytes whatever the block size of the file system: a folder
        // of 8 units takes 4096 bytes.
        qint64 sum = m_measure == Measure::Length ? qint64(st.st_size) : qint64(st.st_blocks) * 512;
        DIR* d = ::opendir(dir.constData());
        // If the folder cannot be listed, the null handle ends the loop at once, and the folder
        // still counts with its own entry.
        while (const dirent* e = d ? ::readdir(d) : nullptr) {
            const QByteArray name(e->d_name);
            if (name == "." || name == "..")
                continue;
            const QByteArray full = dir + '/' + name;
            struct stat child;
            if (::lstat(full.constData(), &child) != 0)
                continue;
            if (S_ISDIR(child.st_mode))
                sum += walk(full);
            else if (S_ISREG(child.st_mode) && child.st_nlink > 1)
                names[qMakePair(quint64(child.st_dev), quint64(child.st_ino))].append(full);
        }
        if (d)
            ::closedir(d);
        folders.insert(dir, sum);
        return sum;
    }

    Measure m_measure;
};

// QtTest runs each slot without parameters as a test; one with a partner ending in _data runs once
// for each row that the partner adds. Trees are built anew in each run, so rows do not influence
// one another. The one thing tests share is whether mounting is allowed.
class TestFolderScanner : public QObject {
    Q_OBJECT

private:
    // Set once by initTestCase. While it is false, mount() refuses at once, so the tests that need
    // mounts skip instead of changing the mounts of the whole system.
    bool m_ownMounts = false;

    // Mounts below a temporary folder stay in this process's own namespace.
    bool mount(const QString& source, const QString& target, const char* type, unsigned long flags)
    {
        if (!m_ownMounts)
            return false;
        return ::mount(
                   QFile::encodeName(source).constData(), QFile::encodeName(target).constData(), type, flags, nullptr)
            == 0;
    }
    // MNT_DETACH takes the mount away from the tree at once even if something still uses it. This
    // has to happen before the temporary folder is cleaned up, or the removal would reach through
    // the mount into what it shows.
    void unmount(const QString& target) { ::umount2(QFile::encodeName(target).constData(), MNT_DETACH); }

private Q_SLOTS:
    // Runs before the first test. The steps depend on each other: leaving the shared namespace
    // needs root, and the new one must then be made private, because it starts with the old
    // sharing settings and could pass mounts back.
    void initTestCase()
    {
        // Sends Qt's standard paths to separate test locations, so code that stores settings or
        // data does not touch the user's own.
        QStandardPaths::setTestModeEnabled(true);
        // A private mount namespace lets the cycle tests bind-mount freely
        // without anything leaking out of this process.
        m_ownMounts = ::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0
            && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    }

    void emptyFolder()
    {
        QTemporaryDir tmp;
        const Result r = scanWith(tmp.path());
        QCOMPARE(r.folders.size(), 1);
        // The folder's own entry often has a size such as 4096 bytes; the expected 0 shows that it
        // is not counted.
        QCOMPARE(r.folders.value(tmp.path()), Sizes(0, 0));
        QVERIFY(r.links.isEmpty());
        QCOMPARE(r.rootTotal, qint64(0));
    }

    void fileAndSubfolder_data()
    {
        QTest::addColumn<int>("threads");
        QTest::addColumn<bool>("iterator");
        QTest::newRow("one thread") << 1 << false;
        QTest::newRow("two threads") << 2 << false;
        QTest::newRow("iterator walk") << 1 << true;
    }
    void fileAndSubfolder()
    {
        QFETCH(int, threads);
        QFETCH(bool, iterator);
        QTemporaryDir tmp;
        mkfile(tmp.path(), QStringLiteral("a.bin"), 100);
        mkfile(tmp.path(), QStringLiteral("sub/b.bin"), 50);
        Options o;
        o.threads = threads;
        o.iterator = iterator;
        const Result r = scanWith(tmp.path(), o);
        QCOMPARE(r.folders.size(), 2);
        // 150 is the 100-byte file beside the sub-folder plus the 50 bytes inside it; only the
        // first is the folder's own.
        QCOMPARE(r.folders.value(tmp.path()), Sizes(150, 100));
        QCOMPARE(r.folders.value(tmp.path() + QStringLiteral("/sub")), Sizes(50, 50));
        QCOMPARE(r.order.last(), tmp.path());
        QCOMPARE(r.rootTotal, qint64(150));
        QCOMPARE(r.fileCount, qint64(2));
    }

    void onlyLinkToFolder()
    {
        QTemporaryDir tmp;
        const QString target = mkdirs(tmp.path(), QStringLiteral("elsewhere/target"));
        mkfile(target, QStringLiteral("big.bin"), 5000);
        const QString folder = mkdirs(tmp.path(), QStringLiteral("holder"));
        // The "./" and the closing slash are there on purpose: they count among the 22 bytes of
        // the link text, but must be gone from the target that is reported.
        const QString link = mklink(QStringLiteral("../elsewhere/./target/"), folder, QStringLiteral("to target"));
        // Only the folder with the link is scanned. The 5000-byte file lies outside, so if the
        // link were followed its bytes would show up in the sums.
        const Result r = scanWith(folder);
        QCOMPARE(r.folders.size(), 1);
        // The link's own bytes, the length of its text; not the target's.
        const qint64 own = QByteArray("../elsewhere/./target/").size();
        QCOMPARE(testutil::lstatSize(link), own);
        QCOMPARE(r.folders.value(folder), Sizes(own, own));
        QCOMPARE(r.links.size(), 1);
        QCOMPARE(r.links.value(link), target);
        QCOMPARE(r.links.value(link), QFileInfo(link).symLinkTarget());
        QVERIFY(!r.folders.contains(link));
    }

    void linksCountTheirOwnBytes_data()
    {
        QTest::addColumn<int>("threads");
        QTest::addColumn<bool>("iterator");
        QTest::newRow("one thread") << 1 << false;
        QTest::newRow("two threads") << 2 << false;
        QTest::newRow("iterator walk") << 1 << true;
    }
    void linksCountTheirOwnBytes()
    {
        QFETCH(int, threads);
        QFETCH(bool, iterator);
        QTemporaryDir tmp;
        mkfile(tmp.path(), QStringLiteral("data/real.bin"), 70000);
        const QString abs
            = mklink(tmp.path() + QStringLiteral("/data/real.bin"), tmp.path(), QStringLiteral("abs.lnk"));
        mklink(QStringLiteral("data/real.bin"), tmp.path(), QStringLiteral("rel.lnk"));
        mklink(QStringLiteral("data/gone.bin"), tmp.path(), QStringLiteral("broken.lnk"));
        mklink(QStringLiteral("/dev/null"), tmp.path(), QStringLiteral("device.lnk"));
        const QByteArray fifo = QFile::encodeName(tmp.path() + QStringLiteral("/pipe"));
        QCOMPARE(::mkfifo(fifo.constData(), 0644), 0);
        mklink(QStringLiteral("pipe"), tmp.path(), QStringLiteral("pipe.lnk"));
        Options o;
        o.threads = threads;
        o.iterator = iterator;
        const Result r = scanWith(tmp.path(), o);
        // The absolute link's text contains the temporary path, so its length is asked of the
        // system. The others are known: 13 + 13 + 9 + 4 = 39 bytes.
        const qint64 links = testutil::lstatSize(abs) + QByteArray("data/real.bin").size()
            + QByteArray("data/gone.bin").size() + QByteArray("/dev/null").size() + QByteArray("pipe").size();
        // The 70000 bytes lie in the sub-folder "data" and so appear only in the total, while the
        // links lie directly in the root and appear in both numbers.
        QCOMPARE(r.folders.value(tmp.path()), Sizes(70000 + links, links));
        // Only links to folders are folder links; a pipe counts its lstat size (0).
        QVERIFY(r.links.isEmpty());
        QCOMPARE(r.folders, reference(tmp.path()).folders);
    }

    void hiddenEntriesCount()
    {
        QTemporaryDir tmp;
        mkfile(tmp.path(), QStringLiteral(".hidden file"), 7);
        mkfile(tmp.path(), QStringLiteral(".hidden dir/inner.bin"), 30);
        mkfile(tmp.path(), QStringLiteral("shown/.dot"), 3);
        const Result r = scanWith(tmp.path());
        // 7 + 30 + 3 = 40 in all, of which only the 7-byte hidden file lies directly in the root.
        QCOMPARE(r.folders.value(tmp.path()), Sizes(40, 7));
        QCOMPARE(r.folders.value(tmp.path() + QStringLiteral("/.hidden dir")), Sizes(30, 30));
        QCOMPARE(r.folders.value(tmp.path() + QStringLiteral("/shown")), Sizes(3, 3));
    }

    void oddNames()
    {
        QTemporaryDir tmp;
        const QString jp = QStringLiteral("日本語 フォルダ");
        const QString nl = QStringLiteral("new\nline dir");
        const QString bs = QStringLiteral("back\\slash");
        mkfile(tmp.path(), jp + QStringLiteral("/ファイル 1.txt"), 12);
        mkfile(tmp.path(), nl + QStringLiteral("/x\ny"), 3);
        mkfile(tmp.path(), QStringLiteral("  leading and trailing  /z"), 4);
        // A backslash is a name character like any other: no "/" in its place.
        mkfile(tmp.path(), bs + QStringLiteral("/in\\side/w"), 20);
        const Result r = scanWith(tmp.path());
        QCOMPARE(r.folders.value(tmp.path() + QLatin1Char('/') + jp), Sizes(12, 12));
        QCOMPARE(r.folders.value(tmp.path() + QLatin1Char('/') + nl), Sizes(3, 3));
        QCOMPARE(r.folders.value(tmp.path() + QStringLiteral("/  leading and trailing  ")), Sizes(4, 4));
        // The folder holds nothing but the folder "in\side", so its 20 bytes are all from below
        // and its own share is 0.
        QCOMPARE(r.folders.value(tmp.path() + QLatin1Char('/') + bs), Sizes(20, 0));
        QCOMPARE(r.folders.value(tmp.path() + QLatin1Char('/') + bs + QStringLiteral("/in\\side")), Sizes(20, 20));
        QVERIFY(!r.folders.contains(tmp.path() + QStringLiteral("/back/slash")));
        // 12 + 3 + 4 + 20 = 39, with no file directly in the root.
        QCOMPARE(r.folders.value(tmp.path()), Sizes(39, 0));
        const Result ref = reference(tmp.path());
        QCOMPARE(r.folders, ref.folders);
    }

    // Names that are no valid text still hold real bytes: each keeps its own
    // record, under a name that gives the same bytes back.
    void namesInAnotherEncoding()
    {
        QTemporaryDir tmp;
        // The names are made with raw bytes relative to this handle, since a QString passed
        // through Qt's file calls could not be relied on to give these bytes.
        const int fd = ::open(QFile::encodeName(tmp.path()).constData(), O_RDONLY | O_DIRECTORY);
        QVERIFY(fd >= 0);
        // The third name is valid UTF-8 for the replacement character, which a lossy decoding
        // would also put in place of the first two odd bytes; all three folders would then share
        // one key. The blank after each escape is needed as well, for the "d" would be read as
        // another hex digit.
        const QByteArray names[] = { "bad\xff dir", "bad\xfe dir", "bad\xef\xbf\xbd dir" };
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(::mkdirat(fd, names[i].constData(), 0755), 0);
            const int file = ::openat(fd, (names[i] + "/f\xfe.bin").constData(), O_CREAT | O_WRONLY, 0644);
            // The sizes are 10, 20 and 40, so a record with the wrong folder's bytes, or with two
            // folders merged, gives a sum that cannot be mistaken for the right one.
            QVERIFY(file >= 0 && ::ftruncate(file, 10 << i) == 0);
            ::close(file);
        }
        const int file = ::openat(fd, "top\xff.bin", O_CREAT | O_WRONLY, 0644);
        QVERIFY(file >= 0 && ::ftruncate(file, 4) == 0);
        ::close(file);
        ::close(fd);
        const Result r = scanWith(tmp.path());
        // Done before the first check, because a failing check leaves the function at once and the
        // tree would stay behind.
        removeTree(tmp.path()); // Qt cannot name these entries to delete them
        QCOMPARE(r.folders.value(tmp.path()), Sizes(4 + 10 + 20 + 40, 4));
        QCOMPARE(r.folders.size(), 4);
        for (int i = 0; i < 3; ++i) {
            const QString key = tmp.path() + QLatin1Char('/') + fromNativeBytes(names[i]);
            QCOMPARE(r.folders.value(key), Sizes(10 << i, 10 << i));
            // The key must lead back to the very bytes on the disk, or a folder shown under it
            // could not be opened again.
            QCOMPARE(toNativeBytes(key), QFile::encodeName(tmp.path()) + '/' + names[i]);
        }
    }

    void symlinkLoopsEnd()
    {
        QTemporaryDir tmp;
        mkfile(tmp.path(), QStringLiteral("a/b/f.bin"), 9);
        // Seen from a/b, "../.." is the scanned root itself: a real folder, so this link is
        // recorded, and its five bytes of text explain the 5 in the sums below.
        const QString up = mklink(QStringLiteral("../.."), tmp.path(), QStringLiteral("a/b/up"));
        const QString self = mklink(QStringLiteral("self"), tmp.path(), QStringLiteral("a/self"));
        const QString ping = mklink(tmp.path() + QStringLiteral("/a/pong"), tmp.path(), QStringLiteral("a/ping"));
        const QString pong = mklink(tmp.path() + QStringLiteral("/a/ping"), tmp.path(), QStringLiteral("a/pong"));
        const Result r = scanWith(tmp.path());
        QCOMPARE(r.folders.size(), 3);
        const qint64 inA = testutil::lstatSize(self) + testutil::lstatSize(ping) + testutil::lstatSize(pong);
        // The 9-byte file and the 5-byte link are in a/b, the three looping links in a. Nothing
        // lies directly in the root, so its second number is 0.
        QCOMPARE(r.folders.value(tmp.path()), Sizes(9 + 5 + inA, 0));
        QCOMPARE(r.folders.value(tmp.path() + QStringLiteral("/a/b")), Sizes(9 + 5, 9 + 5));
        QCOMPARE(r.links.size(), 1);
        QCOMPARE(r.links.value(up), tmp.path());
        QVERIFY(!r.links.contains(self));
        QVERIFY(!r.links.contains(ping));
    }

    // A bind mount of an ancestor below itself is a cycle that no link check
    // sees; a second mount of a folder would count it twice.
    void bindMountCycle()
    {
        QTemporaryDir tmp;
        const QString root = tmp.path();
        mkfile(root, QStringLiteral("a/f.bin"), 10);
        mkfile(root, QStringLiteral("a/b/g.bin"), 5);
        const QString cycle = mkdirs(root, QStringLiteral("a/b/cycle"));
        if (!mount(root, cycle, nullptr, MS_BIND))
            QSKIP("bind mounts are not possible here");
        // The mount shows the root once more under its own tree, with the same device and inode
        // numbers. Entered without a check for that, the walk would count the files again.
        const Result r = scanWith(root);
        // Taken down before the checks, since a failing one returns from the test and would leave
        // the mount for the cleanup to run into.
        unmount(cycle);
        QCOMPARE(r.rootTotal, qint64(15));
        QCOMPARE(r.folders.value(cycle), Sizes(0, 0));
        QCOMPARE(r.folders.value(root + QStringLiteral("/a")), Sizes(15, 10));
        // The root, a, a/b and the mount point. The mount point keeps a record of its own with 0,
        // but nothing below it is reported.
        QCOMPARE(r.folders.size(), 4);
    }

    // One folder reached along two paths counts under the shortest path,
    // then the one that sorts first, whatever the threads do.
    void metTwicePicksTheSameFolder_data()
    {
        // The rows cross the two rules: with equally long paths the name decides, otherwise the
        // shorter path. Each is tried with the source and with the mount point as winner, so being
        // the mount gives neither an advantage.
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("mountPoint");
        QTest::addColumn<QString>("winner");
        QTest::newRow("source sorts first") << QStringLiteral("x") << QStringLiteral("y") << QStringLiteral("x");
        QTest::newRow("mount point sorts first") << QStringLiteral("y") << QStringLiteral("x") << QStringLiteral("x");
        QTest::newRow("mount point is shorter")
            << QStringLiteral("deep/er/source") << QStringLiteral("m") << QStringLiteral("m");
        QTest::newRow("source is shorter") << QStringLiteral("s") << QStringLiteral("deep/er/m") << QStringLiteral("s");
    }
    void metTwicePicksTheSameFolder()
    {
        QFETCH(QString, source);
        QFETCH(QString, mountPoint);
        QFETCH(QString, winner);
        QTemporaryDir tmp;
        const QString root = tmp.path();
        const QString src = mkdirs(root, source);
        mkfile(src, QStringLiteral("h.bin"), 7);
        mkfile(src, QStringLiteral("in/i.bin"), 100);
        const QString point = mkdirs(root, mountPoint);
        // Busy siblings, so the threads meet the two paths in varying order.
        for (int i = 0; i < 40; ++i)
            mkfile(root, QStringLiteral("noise%1/n%2/f").arg(i).arg(i), 1);
        if (!mount(src, point, nullptr, MS_BIND))
            QSKIP("bind mounts are not possible here");
        // The winner is one of the two paths, so the loser is whichever remains; it must be
        // recorded with 0 and without sub-folders.
        const QString loser = winner == source ? point : src;
        const QString won = root + QLatin1Char('/') + winner;
        for (int round = 0; round < 12; ++round) {
            Options o;
            // Goes through 1, 2, 3 and 4 threads, three times each in the twelve rounds.
            o.threads = 1 + round % 4;
            const Result r = scanWith(root, o);
            // The winner has 7 + 100 = 107 bytes, and the 40 noise files of one byte bring the
            // root to 147. The comparison is written out by hand so that the mount can be taken
            // down before the test fails.
            if (r.folders.value(won) != Sizes(107, 7) || r.folders.value(loser) != Sizes(0, 0)
                || r.folders.value(won + QStringLiteral("/in")) != Sizes(100, 100)
                || r.folders.contains(loser + QStringLiteral("/in")) || r.rootTotal != 147) {
                unmount(point);
                QFAIL(qPrintable(QStringLiteral("round %1: %2 has %3, %4 has %5")
                                     .arg(round)
                                     .arg(won)
                                     .arg(r.folders.value(won).first)
                                     .arg(loser)
                                     .arg(r.folders.value(loser).first)));
            }
            QCOMPARE(r.duplicates, 0);
            QVERIFY(isPostOrder(r));
        }
        unmount(point);
    }

    void virtualFileSystemsAreNotEntered()
    {
        const Result proc = scanWith(QStringLiteral("/proc"));
        // A folder that is not entered is still recorded, with 0, so the result always contains
        // the folder that was asked for.
        QCOMPARE(proc.folders.size(), 1);
        QCOMPARE(proc.folders.value(QStringLiteral("/proc")), Sizes(0, 0));
        // Checked first because /dev is not the same kind of file system everywhere, and only this
        // kind is expected to be left unread.
        if (QStorageInfo(QStringLiteral("/dev")).fileSystemType() == "devtmpfs") {
            // devtmpfs looks like tmpfs to statfs; the mount table names it.
            const Result dev = scanWith(QStringLiteral("/dev"));
            QCOMPARE(dev.folders.size(), 1);
        }

        QTemporaryDir tmp;
        const QString root = tmp.path();
        mkfile(root, QStringLiteral("f.bin"), 1);
        const QString sys = mkdirs(root, QStringLiteral("sys"));
        const QString disk = mkdirs(root, QStringLiteral("ram"));
        if (!mount(QStringLiteral("sysfs"), sys, "sysfs", 0) || !mount(QStringLiteral("tmpfs"), disk, "tmpfs", 0))
            QSKIP("mounting is not possible here");
        mkfile(disk, QStringLiteral("on tmpfs/x.bin"), 3);
        // The root holds one file of its own and two mounts, of which only the one with real
        // contents may add to the sum.
        const Result r = scanWith(root);
        unmount(sys);
        unmount(disk);
        QCOMPARE(r.folders.value(sys), Sizes(0, 0));
        for (const QString& path : r.folders.keys())
            QVERIFY2(!path.startsWith(sys + QLatin1Char('/')), qPrintable(path));
        // A real file system mounted inside is entered like any folder.
        QCOMPARE(r.folders.value(disk), Sizes(3, 0));
        // One byte from f.bin and three from the tmpfs. Anything more would have come from the
        // virtual file system.
        QCOMPARE(r.rootTotal, qint64(4));
    }

    void deepTree_data()
    {
        QTest::addColumn<int>("threads");
        QTest::addColumn<int>("budget");
        QTest::newRow("two threads") << 2 << 0;
        // With 5001 nested folders and two handles, the walk cannot keep its ancestors open, so it
        // has to manage without a handle for every level.
        QTest::newRow("one thread, two handles") << 1 << 2;
    }
    void deepTree()
    {
        QFETCH(int, threads);
        QFETCH(int, budget);
        // Each level adds two characters to the path, so 5000 levels make about 10000, well beyond
        // the 4096 of PATH_MAX.
        const int levels = 5000;
        QTemporaryDir tmp;
        const QString root = tmp.path() + QStringLiteral("/deep");
        QVERIFY(QDir().mkdir(root));
        QVERIFY(makeDeepTree(root, levels));
        Options o;
        o.threads = threads;
        o.budget = budget;
        // Counted right before the scan and again right after it, so a handle left open on any of
        // the levels shows as a difference.
        const int descriptors = openDescriptors();
        const Result r = scanWith(root, o);
        QCOMPARE(openDescriptors(), descriptors);
        // The temporary folder's own cleanup uses full paths, so the deep part is removed by other
        // means first, and before a check can end the test.
        removeTree(root);
        QCOMPARE(r.folders.size(), levels + 1);
        QCOMPARE(r.rootTotal, qint64(levels + 1));
        QString path = root;
        for (int k = 0; k <= levels; ++k) {
            // The folder at level k holds its own byte and one for each level beneath: 5001 at the
            // root, 1 at the deepest level 5000.
            if (r.folders.value(path) != Sizes(levels + 1 - k, 1))
                QFAIL(qPrintable(QStringLiteral("level %1 is wrong").arg(k)));
            // Not extended after the last level, so that path still names the deepest folder when
            // its length is checked.
            if (k < levels)
                path += QStringLiteral("/d");
        }
        QVERIFY(path.size() > 4096);
        QVERIFY(isPostOrder(r));
    }

    void folderVanishesDuringRun_data()
    {
        QTest::addColumn<int>("threads");
        QTest::newRow("one thread") << 1;
        QTest::newRow("two threads") << 2;
    }
    void folderVanishesDuringRun()
    {
        QFETCH(int, threads);
        QTemporaryDir tmp;
        const QString root = tmp.path();
        mkfile(root, QStringLiteral("keep/k.bin"), 11);
        mkfile(root, QStringLiteral("gone/g.bin"), 100);
        mkfile(root, QStringLiteral("gone/inner/i.bin"), 1000);
        const QString gone = root + QStringLiteral("/gone");
        Options o;
        o.threads = threads;
        // Just before the scanner enters it, the folder disappears.
        o.onVisit = [&](const QString& path) {
            // The folder was already found when its parent was listed, so the scan comes back to a
            // name that no longer exists.
            if (path == gone)
                QDir(gone).removeRecursively();
        };
        const Result r = scanWith(root, o);
        QVERIFY(!QFileInfo::exists(gone));
        // The vanished folder keeps a record of 0, as its name had been found, while "inner" was
        // never listed and so must not appear. Only the 11 bytes under "keep" remain.
        QCOMPARE(r.folders.value(gone), Sizes(0, 0));
        QVERIFY(!r.folders.contains(gone + QStringLiteral("/inner")));
        QCOMPARE(r.folders.value(root), Sizes(11, 0));
    }

    // A folder without read permission is recorded with 0 and the rest is
    // measured. Root reads everything, so as root the scan runs in a child
    // switched to an unprivileged user; any other user scans in-process.
    void folderCannotBeListed()
    {
        // The same test function serves both halves; this variable tells them apart. It is set
        // only in the environment of the child that is spawned further down.
        const QByteArray childOut = qgetenv("DIRKEEP_SCAN_CHILD_OUT");
        if (!childOut.isEmpty()) {
            // The child half: scan and write the records for the parent half.
            const Result r = scanWith(QString::fromUtf8(qgetenv("DIRKEEP_SCAN_CHILD_ROOT")));
            QFile out(QString::fromUtf8(childOut));
            QVERIFY(out.open(QIODevice::WriteOnly));
            QDataStream stream(&out);
            // The parent reads these four values back in the same order and types, so both ends
            // must be changed together.
            stream << r.folders << r.links << r.unreadable << r.notRead;
            return;
        }
        QTemporaryDir tmp;
        // The scanned tree is one level below the temporary folder, which leaves room for the
        // output file beside it without adding to the sums.
        const QString root = tmp.path() + QStringLiteral("/tree");
        mkfile(root, QStringLiteral("open/o.bin"), 5);
        mkfile(root, QStringLiteral("locked/l.bin"), 500);
        mkfile(root, QStringLiteral("locked/inner/i.bin"), 5000);
        mkfile(root, QStringLiteral("noexec/n.bin"), 50);
        // Each hex digit holds read, write and execute for one of owner, user, group and other. A
        // temporary folder is closed to other users at first, so the unprivileged child could not
        // get through to the tree without this.
        QVERIFY(QFile::setPermissions(tmp.path(), QFileDevice::Permissions(0x7777)));
        ::chmod(QFile::encodeName(root + QStringLiteral("/locked")).constData(), 0);
        ::chmod(QFile::encodeName(root + QStringLiteral("/noexec")).constData(), 0444);
        QMap<QString, Sizes> folders;
        if (::geteuid() != 0) {
            const Result r = scanWith(root);
            ::chmod(QFile::encodeName(root + QStringLiteral("/locked")).constData(), 0755);
            ::chmod(QFile::encodeName(root + QStringLiteral("/noexec")).constData(), 0755);
            // The permissions were put back first: a failing check must not leave folders that the
            // temporary folder's cleanup cannot empty.
            checkUnreadable(root, r.folders, r.unreadable, r.notRead);
            return;
        }
        const QString outPath = tmp.path() + QStringLiteral("/out.bin");
        QFile(outPath).open(QIODevice::WriteOnly);
        ::chmod(QFile::encodeName(outPath).constData(), 0666);

        // The program starts itself again under the unprivileged ids. The last argument names this
        // test, so the child runs it alone instead of the whole suite.
        const int exitCode = runProgram(
            { QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                QStringLiteral("--clear-groups"), QCoreApplication::applicationFilePath(),
                QStringLiteral("folderCannotBeListed") },
            { QStringLiteral("DIRKEEP_SCAN_CHILD_OUT=") + outPath, QStringLiteral("DIRKEEP_SCAN_CHILD_ROOT=") + root });
        ::chmod(QFile::encodeName(root + QStringLiteral("/locked")).constData(), 0755);
        ::chmod(QFile::encodeName(root + QStringLiteral("/noexec")).constData(), 0755);
        if (exitCode < 0)
            QSKIP("setpriv is not usable here");
        // A check that fails in the child ends it with a code other than 0, so its failures arrive
        // here.
        QCOMPARE(exitCode, 0);

        QMap<QString, QString> links;
        QFile in(outPath);
        QVERIFY(in.open(QIODevice::ReadOnly));
        QDataStream stream(&in);
        qint64 unreadable = -1;
        QMap<QString, int> notRead;
        stream >> folders >> links >> unreadable >> notRead;
        checkUnreadable(root, folders, unreadable, notRead);
    }

    // Shared by the in-process and the child route. QtTest does not run it as a test of its own,
    // since it takes parameters. A failing check returns only from here, which is why it is the
    // last call in both routes.
    void checkUnreadable(
        const QString& root, const QMap<QString, Sizes>& folders, qint64 unreadable, const QMap<QString, int>& notRead)
    {
        // The locked folder could not be opened; the other one was listed,
        // but its entries could not be measured: read in part. Both are
        // reported with why.
        QCOMPARE(unreadable, qint64(2));
        QMap<QString, int> expected;
        expected.insert(root + QStringLiteral("/locked"), EACCES);
        expected.insert(root + QStringLiteral("/noexec"), EACCES);
        QCOMPARE(notRead, expected);
        QCOMPARE(folders.value(root + QStringLiteral("/locked")), Sizes(0, 0));
        QVERIFY(!folders.contains(root + QStringLiteral("/locked/inner")));
        // Listed but not searchable: the file's size cannot be read, so 0.
        QCOMPARE(folders.value(root + QStringLiteral("/noexec")), Sizes(0, 0));
        QCOMPARE(folders.value(root + QStringLiteral("/open")), Sizes(5, 5));
        QCOMPARE(folders.value(root), Sizes(5, 0));
        // The root, open, locked and noexec; the folder inside the locked one is not known at all.
        QCOMPARE(folders.size(), 4);
    }

    void stopFlag_data()
    {
        QTest::addColumn<int>("threads");
        QTest::addColumn<bool>("iterator");
        QTest::newRow("one thread") << 1 << false;
        QTest::newRow("two threads") << 2 << false;
        QTest::newRow("iterator walk") << 1 << true;
    }
    void stopFlag()
    {
        QFETCH(int, threads);
        QFETCH(bool, iterator);
        QTemporaryDir tmp;
        generateTree(tmp.path(), 7, 300);
        std::atomic_bool stop { false };
        // Plain integers will do as long as the scanner runs its callbacks one at a time, a
        // promise that matchesReferenceOnGeneratedTrees checks.
        int visitsAfterStop = 0;
        Options o;
        o.threads = threads;
        o.iterator = iterator;
        o.stop = &stop;
        int visits = 0;
        o.onVisit = [&](const QString&) {
            if (stop)
                ++visitsAfterStop;
            // Raised from within the tenth visit, in the middle of a walk over 301 folders, so
            // part of the work is done and much is left.
            if (++visits == 10)
                stop = true;
        };
        const int descriptors = openDescriptors();
        const Result r = scanWith(tmp.path(), o);
        QCOMPARE(openDescriptors(), descriptors);
        QVERIFY(r.stopped);
        QCOMPARE(r.rootTotal, qint64(0));
        // The root is recorded last, after everything below it, so a walk that was cut short
        // cannot have reported it.
        QVERIFY(!r.folders.contains(tmp.path()));
        // Each thread may still finish the visit it was about to make when the flag went up: at
        // most one visit with one thread, two with two.
        QVERIFY2(visitsAfterStop < threads + 1, qPrintable(QString::number(visitsAfterStop)));
        QVERIFY(r.visited.size() < 60);
        QVERIFY(isPostOrder(r));

        // Folders reported before the stop were measured completely.
        const Result full = reference(tmp.path());
        // A record must hold the full sums or be absent; a folder whose walk was interrupted may
        // not turn up with a partial size.
        for (auto it = r.folders.cbegin(); it != r.folders.cend(); ++it)
            QCOMPARE(it.value(), full.folders.value(it.key()));

        // With the flag up from the start, the scan must report nothing, not even an empty record
        // for the root.
        stop = true;
        const Result none = scanWith(tmp.path(), o);
        QVERIFY(none.folders.isEmpty());
        QVERIFY(none.stopped);
    }

    void matchesReferenceOnGeneratedTrees_data()
    {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<int>("folders");
        QTest::addColumn<int>("threads");
        QTest::addColumn<int>("budget");
        QTest::addColumn<bool>("iterator");
        QTest::addColumn<bool>("inodeOrder");
        // The "u" is needed: a value in a row must have the exact type of its column, here
        // quint32, and a plain 1 would be an int.
        QTest::newRow("small, one thread") << 1u << 40 << 1 << 0 << false << false;
        QTest::newRow("small, two threads") << 2u << 60 << 2 << 0 << false << false;
        QTest::newRow("medium, two threads") << 3u << 600 << 2 << 0 << false << false;
        QTest::newRow("medium, four threads") << 4u << 600 << 4 << 0 << false << false;
        QTest::newRow("medium, two threads, three handles") << 5u << 600 << 2 << 3 << false << false;
        QTest::newRow("medium, iterator walk") << 6u << 600 << 1 << 0 << true << false;
        // How a spinning disk is walked.
        QTest::newRow("medium, one thread, inode order") << 7u << 600 << 1 << 0 << false << true;
        QTest::newRow("medium, two threads, inode order, three handles") << 8u << 600 << 2 << 3 << false << true;
    }
    void matchesReferenceOnGeneratedTrees()
    {
        QFETCH(quint32, seed);
        QFETCH(int, folders);
        QFETCH(int, threads);
        QFETCH(int, budget);
        QFETCH(bool, iterator);
        QFETCH(bool, inodeOrder);
        QTemporaryDir tmp;
        generateTree(tmp.path(), seed, folders);
        // A failing QVERIFY inside generateTree returns only from that function, so the caller has
        // to ask before using a tree that was left half built.
        if (QTest::currentTestFailed())
            return;
        const Result ref = reference(tmp.path());
        QVERIFY(ref.folders.size() > folders);
        // Makes sure that the tree has something to test. Four of the nine link kinds lead to
        // folders: 600 folders get 158 links, 70 of them to folders, against the 50 asked for
        // here.
        QVERIFY(ref.links.size() > folders / 12);
        Options o;
        o.threads = threads;
        o.budget = budget;
        o.iterator = iterator;
        o.inodeOrder = inodeOrder;
        const int descriptors = openDescriptors();
        // Repeated on an unchanged tree because threads share the work differently each time,
        // while the result has to stay the same.
        for (int round = 0; round < 3; ++round) {
            const Result r = scanWith(tmp.path(), o);
            QCOMPARE(openDescriptors(), descriptors);
            QVERIFY2(r.folders == ref.folders && r.links == ref.links, qPrintable(describe(r, ref)));
            QCOMPARE(r.rootTotal, ref.rootTotal);
            QCOMPARE(r.duplicates, 0);
            QVERIFY(!r.overlapped);
            QVERIFY(isPostOrder(r));
            QCOMPARE(r.order.last(), tmp.path());
        }
    }

    // Read in inode order, a folder gives the same measure and the same
    // sub-folders, and those come by their inode numbers.
    void inodeOrderListing()
    {
        QTemporaryDir tmp;
        QRandomGenerator rng(11);
        for (int i = 0; i < 300; ++i) {
            // The drawn number comes first, so the order of names has nothing to do with the order
            // of creation; the running number at the end keeps the names distinct.
            const QString name = QStringLiteral("e%1-%2").arg(rng.bounded(1000000)).arg(i);
            if (i % 4 == 0)
                mkdirs(tmp.path(), name);
            else
                mkfile(tmp.path(), name, rng.bounded(5000));
        }
        const QByteArray native = toNativeBytes(tmp.path());
        DirListing plain;
        DirListing sorted;
        std::vector<char> buffer;
        DirReader::Identity id;
        // Both listings read the same folder through a handle of their own, which the caller
        // closes. Only the last argument differs, true for the sorted one.
        for (DirListing* listing : { &plain, &sorted }) {
            const int handle = DirReader::openPath(native, &id);
            QVERIFY(handle >= 0);
            QVERIFY(DirReader::read(handle, listing, &buffer, listing == &sorted));
            DirReader::close(handle);
        }
        QCOMPARE(sorted.files, plain.files);
        QVERIFY(plain.files.files > 150);
        // Every fourth of the 300 entries is a folder, so 75 folders and 225 files; the two limits
        // show that the listing is not nearly empty.
        QVERIFY(plain.subDirs.size() > 50);
        auto names = [](std::vector<QByteArray> v) {
            std::sort(v.begin(), v.end());
            return v;
        };
        // Compared as sorted copies, because here only the set of names must agree; their order is
        // the subject of the loop below.
        QCOMPARE(names(sorted.subDirs), names(plain.subDirs));
        quint64 last = 0;
        for (const QByteArray& name : sorted.subDirs) {
            struct stat st;
            QCOMPARE(::lstat((native + '/' + name).constData(), &st), 0);
            // Strictly greater, as two folders of one file system cannot share an inode number; a
            // repeated name would fail here too.
            QVERIFY2(quint64(st.st_ino) > last, name.constData());
            last = quint64(st.st_ino);
        }
    }

    // On a seeded tree the walk's total of a folder is what du -b gives for
    // it less the sizes of the folders' own entries, for the root and for
    // every sub-folder that shares no file with the rest of the tree.
    void duIdentity_data()
    {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<int>("threads");
        QTest::newRow("one thread") << 11u << 1;
        QTest::newRow("four threads") << 12u << 4;
    }
    void duIdentity()
    {
        QFETCH(quint32, seed);
        QFETCH(int, threads);
        QTemporaryDir tmp;
        const QString root = tmp.path() + QStringLiteral("/tree");
        QVERIFY(QDir().mkdir(root));
        generateTree(root, seed, 300);
        if (QTest::currentTestFailed())
            return;

        // du -b, one NUL-ended record per folder: "bytes<TAB>path".
        QProcess du;
        // Records end with NUL because the generated names contain line breaks, which would split
        // a record in du's usual output.
        du.start(QStringLiteral("du"), { QStringLiteral("-b"), QStringLiteral("-0"), root });
        QVERIFY(du.waitForFinished(60000));
        QCOMPARE(du.exitCode(), 0);
        QHash<QByteArray, qint64> duBytes;
        for (const QByteArray& record : du.readAllStandardOutput().split('\0')) {
            // The first tab ends the number, so tabs in folder names do no harm. The empty piece
            // after the last NUL has no tab and is dropped.
            const int tab = record.indexOf('\t');
            if (tab > 0)
                duBytes.insert(record.mid(tab + 1), record.left(tab).toLongLong());
        }

        // The folders' own entry sizes, and which folders hold a name of a
        // file whose other names lie outside them.
        const FolderWalk walked(root, FolderWalk::Measure::Length);
        const QHash<QByteArray, qint64>& dirEntries = walked.folders;
        const auto sharesWithOutside = [&walked](const QByteArray& dir) { return walked.sharesWithOutside(dir); };

        Options o;
        o.threads = threads;
        const Result r = scanWith(root, o);
        int checked = 0;
        for (auto it = dirEntries.cbegin(); it != dirEntries.cend(); ++it) {
            // du gives a file with several names to the folder where it meets it first, the
            // scanner to the name that sorts first. Only where all names lie in one folder's tree
            // must both agree.
            if (it.key() != QFile::encodeName(root) && sharesWithOutside(it.key()))
                continue;
            const QString path = QFile::decodeName(it.key());
            QVERIFY2(duBytes.contains(it.key()), it.key().constData());
            QVERIFY2(r.folders.contains(path), it.key().constData());
            // With folder entries of 4096 bytes and 150 bytes of files, du says 4246; less 4096
            // that leaves the 150 the scanner must report.
            if (r.folders.value(path).first != duBytes.value(it.key()) - it.value())
                QFAIL(qPrintable(QStringLiteral("%1: %2, du %3 less folders %4")
                                     .arg(path)
                                     .arg(r.folders.value(path).first)
                                     .arg(duBytes.value(it.key()))
                                     .arg(it.value())));
            ++checked;
        }
        // Guards against a comparison that skips nearly everything: of the 301 folders more than
        // 100 must really have been compared.
        QVERIFY(checked > 100);
        QVERIFY(!walked.names.isEmpty());
    }

    // The space on the disk, counted by the rules of the length: each
    // folder's allocated total is what `du -s -B1` gives for it less the
    // blocks of the folders themselves (du counts the folder entries; the
    // analysis does not). Folders holding one name of a file whose other
    // names lie outside them are left out: du counts such a file where it
    // meets it first, the analysis under the name that sorts first.
    void allocatedDuIdentity_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<int>("threads");
        QTest::addColumn<bool>("iterator");
        const QStringList shapes = { QStringLiteral("sparse"), QStringLiteral("preallocated"),
            QStringLiteral("hard links"), QStringLiteral("symbolic links"), QStringLiteral("generated") };
        for (const QString& shape : shapes) {
            // Each of the five shapes is scanned in three ways, so the table has fifteen rows, and
            // each row builds its own tree.
            QTest::newRow(qPrintable(shape + QStringLiteral(", one thread"))) << shape << 1 << false;
            QTest::newRow(qPrintable(shape + QStringLiteral(", four threads"))) << shape << 4 << false;
            QTest::newRow(qPrintable(shape + QStringLiteral(", iterator walk"))) << shape << 1 << true;
        }
    }
    void allocatedDuIdentity()
    {
        QFETCH(QString, shape);
        QFETCH(int, threads);
        QFETCH(bool, iterator);
        QTemporaryDir tmp;
        const QString root = tmp.path() + QStringLiteral("/tree");
        QVERIFY(QDir().mkdir(root));
        auto link = [](const QString& from, const QString& to) {
            return ::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
        };
        if (shape == QLatin1String("sparse")) {
            // A terabyte long, next to nothing on the disk.
            QFile huge(mkfile(root, QStringLiteral("img/disk.img")));
            QVERIFY(huge.open(QIODevice::ReadWrite));
            // Growing the file leaves a hole that takes no blocks. The write that follows puts
            // 8192 bytes at 1 GiB, so there is some data in the middle of the hole.
            QVERIFY(huge.resize(qint64(1) << 40));
            QVERIFY(huge.seek(qint64(1) << 30) && huge.write(QByteArray(8192, 'x')) == 8192);
            huge.close();
            testutil::mkfilled(root, QStringLiteral("img/small"), 10);
            testutil::mkfilled(root, QStringLiteral("other/o"), 5000);
        } else if (shape == QLatin1String("preallocated")) {
            // Space reserved beyond the length (fallocate -l, and -n).
            const QString held = mkfile(root, QStringLiteral("pre/held"), 100);
            const int fd = ::open(QFile::encodeName(held).constData(), O_RDWR);
            QVERIFY(fd >= 0);
            // FALLOC_FL_KEEP_SIZE reserves 4 MiB but leaves the length at 100, so length and space
            // differ in the direction opposite to the sparse file.
            const int rc = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, 4 << 20);
            ::close(fd);
            if (rc != 0)
                QSKIP("the file system here cannot reserve space");
            const QString full = mkfile(root, QStringLiteral("pre/deep/full"));
            const int fd2 = ::open(QFile::encodeName(full).constData(), O_RDWR);
            // Unlike the call above, this one also sets the length, here to 1 MiB.
            QVERIFY(fd2 >= 0 && ::posix_fallocate(fd2, 0, 1 << 20) == 0);
            ::close(fd2);
            QCOMPARE(QFileInfo(held).size(), qint64(100));
        } else if (shape == QLatin1String("hard links")) {
            const QString shared = testutil::mkfilled(root, QStringLiteral("m/shared.bin"), 100000);
            const QString same = testutil::mkfilled(root, QStringLiteral("s/one.bin"), 30000);
            QVERIFY(link(shared, mkdirs(root, QStringLiteral("b/deep")) + QStringLiteral("/x")));
            QVERIFY(link(shared, mkdirs(root, QStringLiteral("z")) + QStringLiteral("/y")));
            // Both names are in the same folder, so "s" is not left out below, and its sum shows
            // whether the file was counted once.
            QVERIFY(link(same, root + QStringLiteral("/s/two.bin")));
            testutil::mkfilled(root, QStringLiteral("s/plain"), 7000);
        } else if (shape == QLatin1String("symbolic links")) {
            // Short link texts live in the inode, long ones take a block.
            const QString target = testutil::mkfilled(root, QStringLiteral("t/target.bin"), 50000);
            mkdirs(root, QStringLiteral("l"));
            mklink(target, root, QStringLiteral("l/short"));
            // No such target exists; what matters is the length of the text, which is too long to
            // be kept as a short one.
            mklink(root + QLatin1Char('/') + QString(200, QLatin1Char('n')), root, QStringLiteral("l/long-dangling"));
            mklink(root + QStringLiteral("/t"), root, QStringLiteral("l/to-folder"));
            mkdirs(root, QStringLiteral("l/") + QString(120, QLatin1Char('d')));
            mklink(root + QStringLiteral("/t/") + QString(150, QLatin1Char('q')), root,
                QStringLiteral("l/") + QString(120, QLatin1Char('d')) + QStringLiteral("/long-to-file"));
        } else {
            generateTree(root, 23, 200);
            if (QTest::currentTestFailed())
                return;
            // Some files with data among the sparse ones.
            const QStringList folders = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
            // Only the folders directly in the root get data, beginning with a single byte and
            // growing by 1000 for each further one, so the files take differing numbers of blocks.
            for (int i = 0; i < folders.size(); ++i)
                testutil::mkfilled(root, folders.at(i) + QStringLiteral("/data%1").arg(i), 1000 * i + 1);
        }
        ::sync();

        // du -B1, one NUL-ended record per folder: "bytes<TAB>path".
        auto runDu = [](const QStringList& args) {
            QProcess du;
            du.start(QStringLiteral("du"), args);
            // The outcome is not looked at here: if du yields nothing the map is empty, and the
            // check of duRoot's size fails.
            du.waitForFinished(60000);
            QHash<QByteArray, qint64> bytes;
            for (const QByteArray& record : du.readAllStandardOutput().split('\0')) {
                const int tab = record.indexOf('\t');
                if (tab > 0)
                    bytes.insert(record.mid(tab + 1), record.left(tab).toLongLong());
            }
            return bytes;
        };
        // Run after the sync, since a file system may assign blocks only when data is written out,
        // and the counts could otherwise change between du and the scan.
        const QHash<QByteArray, qint64> duAll = runDu({ QStringLiteral("-B1"), QStringLiteral("-0"), root });
        const QHash<QByteArray, qint64> duRoot
            = runDu({ QStringLiteral("-s"), QStringLiteral("-B1"), QStringLiteral("-0"), root });
        QCOMPARE(duRoot.size(), 1);

        // The blocks of the folders themselves in each tree, and the names of
        // files with several names.
        const FolderWalk walked(root, FolderWalk::Measure::Blocks);
        const QHash<QByteArray, qint64>& dirBlocks = walked.folders;
        const auto sharesWithOutside = [&walked](const QByteArray& dir) { return walked.sharesWithOutside(dir); };

        Options o;
        o.threads = threads;
        o.iterator = iterator;
        const Result r = scanWith(root, o);
        const QByteArray rootNative = QFile::encodeName(root);
        // The root is compared with a separate du -s as well, where du reports just this one
        // folder.
        QCOMPARE(r.allocated.value(root).first, duRoot.value(rootNative) - dirBlocks.value(rootNative));
        int checked = 0;
        for (auto it = dirBlocks.cbegin(); it != dirBlocks.cend(); ++it) {
            if (it.key() != rootNative && sharesWithOutside(it.key()))
                continue;
            const QString path = QFile::decodeName(it.key());
            QVERIFY2(duAll.contains(it.key()), it.key().constData());
            QVERIFY2(r.allocated.contains(path), it.key().constData());
            if (r.allocated.value(path).first != duAll.value(it.key()) - it.value())
                QFAIL(qPrintable(QStringLiteral("%1: %2, du %3 less folders %4")
                                     .arg(path)
                                     .arg(r.allocated.value(path).first)
                                     .arg(duAll.value(it.key()))
                                     .arg(it.value())));
            ++checked;
        }
        // The hard-link shape leaves just two folders to compare, the root and "s"; m, z, b and
        // b/deep each hold a name of the shared file.
        QVERIFY(checked >= 2);
        // The length is still the length: the sparse terabyte counts whole.
        if (shape == QLatin1String("sparse")) {
            // The 10 is the small file beside the image: the length counts the hole in full, while
            // the space on the disk stays below 1 MiB.
            QCOMPARE(r.folders.value(root + QStringLiteral("/img")).first, (qint64(1) << 40) + 10);
            QVERIFY(r.allocated.value(root + QStringLiteral("/img")).first < (qint64(1) << 20));
        }
        // 4 MiB reserved beyond the length of one file and 1 MiB in the other must both appear, 5
        // MiB at least.
        if (shape == QLatin1String("preallocated"))
            QVERIFY(r.allocated.value(root + QStringLiteral("/pre")).first >= (5 << 20));
    }

    // A file with several names counts once, under its first full path, and
    // the same folders get its bytes however many threads meet its names.
    void hardLinksCountOnce_data()
    {
        QTest::addColumn<int>("threads");
        QTest::addColumn<bool>("iterator");
        QTest::newRow("one thread") << 1 << false;
        QTest::newRow("four threads") << 4 << false;
        QTest::newRow("iterator walk") << 1 << true;
    }
    void hardLinksCountOnce()
    {
        QFETCH(int, threads);
        QFETCH(bool, iterator);
        QTemporaryDir tmp;
        const QString root = tmp.path();
        const QString shared = mkfile(root, QStringLiteral("m/shared.bin"), 1000);
        const QString same = mkfile(root, QStringLiteral("s/one.bin"), 300);
        mkdirs(root, QStringLiteral("b/deep"));
        auto link = [](const QString& from, const QString& to) {
            return ::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
        };
        // Across folders: "b/deep/x" sorts before "m/shared.bin" and "z/y".
        QVERIFY(link(shared, root + QStringLiteral("/b/deep/x")));
        QVERIFY(link(shared, mkdirs(root, QStringLiteral("z")) + QStringLiteral("/y")));
        // Within one folder: counted once there.
        QVERIFY(link(same, root + QStringLiteral("/s/two.bin")));
        // Thirty more folders give the threads other work, so the three names of the shared file
        // are met in varying order from round to round.
        for (int i = 0; i < 30; ++i)
            mkfile(root, QStringLiteral("noise%1/f").arg(i), 1);
        Options o;
        o.threads = threads;
        o.iterator = iterator;
        for (int round = 0; round < 5; ++round) {
            const Result r = scanWith(root, o);
            // The file was created as m/shared.bin, yet its bytes belong to b/deep, because "b"
            // sorts first; m and z must come out as 0.
            QCOMPARE(r.folders.value(root + QStringLiteral("/b/deep")), Sizes(1000, 1000));
            QCOMPARE(r.folders.value(root + QStringLiteral("/b")), Sizes(1000, 0));
            QCOMPARE(r.folders.value(root + QStringLiteral("/m")), Sizes(0, 0));
            QCOMPARE(r.folders.value(root + QStringLiteral("/z")), Sizes(0, 0));
            QCOMPARE(r.folders.value(root + QStringLiteral("/s")), Sizes(300, 300));
            // 1000 for the shared file, 300 for the one in "s" and 30 for the noise, each counted
            // once.
            QCOMPARE(r.rootTotal, qint64(1330));
            QCOMPARE(r.folders.value(root), Sizes(1330, 0));
            QVERIFY(isPostOrder(r));
            QCOMPARE(r.duplicates, 0);
        }
        // Measured from inside m alone, the file's only name there is in m.
        QCOMPARE(
            scanWith(root + QStringLiteral("/m"), o).folders.value(root + QStringLiteral("/m")), Sizes(1000, 1000));
    }

    // Sums past the largest count stay there instead of wrapping negative.
    void totalsSaturate()
    {
        QTemporaryDir tmp(QStringLiteral("/dev/shm/dirkeep-XXXXXX"));
        if (!tmp.isValid() || QStorageInfo(tmp.path()).fileSystemType() != "tmpfs")
            QSKIP("needs a tmpfs at /dev/shm for files of exabytes");
        // Two such files make 2 to the power 63, one more than a qint64 can hold, so the smallest
        // possible overflow is tested in folder "a".
        const qint64 fourEiB = qint64(1) << 62;
        for (const QString& name : { QStringLiteral("a/1"), QStringLiteral("a/2"), QStringLiteral("b/3") }) {
            const QString path = tmp.path() + QLatin1Char('/') + name;
            QDir().mkpath(QFileInfo(path).path());
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // Only the length is set, so files of this size take no memory for their contents.
            QVERIFY(f.resize(fourEiB));
        }
        const qint64 most = std::numeric_limits<qint64>::max();
        for (int threads : { 1, 2 }) {
            Options o;
            o.threads = threads;
            const Result r = scanWith(tmp.path(), o);
            QCOMPARE(r.folders.value(tmp.path() + QStringLiteral("/a")), Sizes(most, most));
            // A single file stays below the limit, which shows that sums are held at the limit
            // only when they would pass it.
            QCOMPARE(r.folders.value(tmp.path() + QStringLiteral("/b")), Sizes(fourEiB, fourEiB));
            QCOMPARE(r.rootTotal, most);
        }
    }

    // A spinning disk is walked by one thread, one folder at a time: the
    // sub-folders of each folder in the order of their inode numbers, depth
    // first, and each folder's entries measured in that order too. Forced
    // here by DIRKEEP_DISK_KIND, as no spinning disk is at hand.
    void rotationalWalkGoesByInode()
    {
        QTemporaryDir tmp;
        const QString root = tmp.path();
        QRandomGenerator rng(23);
        for (int i = 0; i < 24; ++i) {
            const QString top = mkdirs(root, QStringLiteral("d%1-%2").arg(rng.bounded(100000)).arg(i));
            for (int j = 0; j < 4; ++j)
                mkdirs(top, QStringLiteral("s%1-%2").arg(rng.bounded(100000)).arg(j));
            for (int j = 0; j < 6; ++j)
                mkfile(top, QStringLiteral("f%1-%2").arg(rng.bounded(100000)).arg(j), rng.bounded(3000));
        }
        const auto inodeOf = [](const QString& path) {
            struct stat st;
            return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? quint64(st.st_ino) : 0;
        };
        // Depth first, each folder's sub-folders by inode: the walk's order.
        QStringList expected;
        // A std::function, because the lambda has to call itself by name.
        std::function<void(const QString&)> walk = [&](const QString& folder) {
            QVector<QPair<quint64, QString>> subs;
            for (const QString& name : QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden))
                subs.append({ inodeOf(folder + QLatin1Char('/') + name), folder + QLatin1Char('/') + name });
            // Pairs are ordered by their first part, the inode number; the path would decide only
            // between equal numbers.
            std::sort(subs.begin(), subs.end());
            for (const auto& sub : subs) {
                // Added before going deeper, as folders are visited on the way down, whereas their
                // records come on the way up.
                expected.append(sub.second);
                walk(sub.second);
            }
        };
        // The root is not put on the list, so the comparison also states that the visiting
        // callback is not called for it.
        walk(root);

        qputenv("DIRKEEP_DISK_KIND", "rotational");
        QStringList visited;
        std::set<std::thread::id> threads;
        ScanSink sink;
        // Both callbacks note their thread, so a helper that only reported records would be found
        // as well as one that read folders.
        sink.visiting = [&](const QString& path) {
            visited.append(path);
            threads.insert(std::this_thread::get_id());
        };
        sink.folder = [&](const QString&, const MeasuredSize&, const MeasuredSize&) {
            threads.insert(std::this_thread::get_id());
        };
        // No thread count is set here: the scanner itself has to settle on one thread from the
        // kind of disk.
        FolderScanner scanner;
        scanner.scan(root, sink);
        // Taken back right after the scan and before the first check, so that a failure here does
        // not change how later tests scan.
        qunsetenv("DIRKEEP_DISK_KIND");
        QCOMPARE(visited, expected);
        QCOMPARE(int(threads.size()), 1);
        QCOMPARE(scanner.folderCount(), qint64(expected.size() + 1));

        // Within a folder, the entries are measured by inode as well.
        struct Order final : EntryObserver {
            std::vector<QByteArray> names;
            void entry(const char* name, size_t length, const MeasuredSize&, qint64, bool) override
            {
                // Builds the name from pointer and length, copying the bytes, so it stays valid
                // after the callback has returned.
                names.emplace_back(name, int(length));
            }
        };
        const QString folder = expected.first(); // a top folder: six files, four sub-folders
        for (const bool inodeOrder : { true, false }) {
            Order order;
            DirListing listing;
            // The listing only points to the observer, which therefore has to live until the read
            // is finished.
            listing.observer = &order;
            std::vector<char> buffer;
            DirReader::Identity id;
            const int handle = DirReader::openPath(toNativeBytes(folder), &id);
            QVERIFY(handle >= 0);
            QVERIFY(DirReader::read(handle, &listing, &buffer, inodeOrder));
            DirReader::close(handle);
            // Six, not ten: the four sub-folders are not passed to the observer.
            QCOMPARE(int(order.names.size()), 6);
            std::vector<quint64> inodes;
            for (const QByteArray& name : order.names)
                inodes.push_back(inodeOf(folder + QLatin1Char('/') + fromNativeBytes(name)));
            // Nothing is asked of the plain order, since the system promises none; that read only
            // has to deliver the same number of entries.
            if (inodeOrder)
                QVERIFY(std::is_sorted(inodes.begin(), inodes.end()));
        }
    }

    void rootPathForms()
    {
        QTemporaryDir tmp;
        mkfile(tmp.path(), QStringLiteral("s/f.bin"), 4);
        const Result slash = scanWith(tmp.path() + QLatin1Char('/'));
        QCOMPARE(slash.folders.value(tmp.path() + QStringLiteral("/s")), Sizes(4, 4));
        // The root is recorded under the path exactly as it was given, with its slash, while the
        // sub-folder above has no doubled slash in its key.
        QCOMPARE(slash.folders.value(tmp.path() + QLatin1Char('/')), Sizes(4, 0));
        QCOMPARE(slash.folders, reference(tmp.path() + QLatin1Char('/')).folders);
        const Result missing = scanWith(tmp.path() + QStringLiteral("/none"));
        // A root that does not exist gives one record of 0, like any folder that cannot be opened,
        // rather than an empty result.
        QCOMPARE(missing.folders.size(), 1);
        QCOMPARE(missing.folders.value(tmp.path() + QStringLiteral("/none")), Sizes(0, 0));
    }
};

// Supplies main() with an application object, which the test of unreadable folders needs to find
// its own program path. The include after it brings in moc's output, necessary because a class
// with Q_OBJECT is defined in a source file here.
QTEST_MAIN(TestFolderScanner)
#include "tst_folderscanner.moc"
