// Makes a deterministic folder tree for the analysis benchmarks.
//
//   bench_gentree TINY|SMALL|LARGE <empty or missing folder> [seed]
//
// TINY: 1,000 folders, 10,000 files (to try a benchmark out); SMALL: 20,000
// folders, 200,000 files; LARGE: 100,000 folders, 1,000,000 files; all 8
// levels deep. File sizes are set with truncate, so the files
// are sparse and the disk is not filled. The same seed gives the same tree.
// A few names are hidden, hold blanks or Japanese; a few symbolic links to
// folders and broken links are mixed in (they add no bytes). Prints the
// figures the analysis of the folder must report.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QString>
#include <QTextStream>

namespace {

constexpr int Levels = 8;

QString folderName(QRandomGenerator& rng, int index)
{
    const quint32 kind = rng.bounded(100u);
    if (kind < 4)
        return QStringLiteral(".cache%1").arg(index);
    if (kind < 8)
        return QStringLiteral("資料 %1").arg(index);
    if (kind < 12)
        return QStringLiteral("My Folder %1").arg(index);
    return QStringLiteral("d%1").arg(index);
}

QString fileName(QRandomGenerator& rng, int index)
{
    static const char* const suffixes[] = { ".txt", ".jpg", ".o", ".so", ".json", ".png", "", ".tar.gz" };
    const quint32 kind = rng.bounded(100u);
    const QString suffix = QString::fromLatin1(suffixes[rng.bounded(8u)]);
    if (kind < 3)
        return QStringLiteral(".f%1%2").arg(index).arg(suffix);
    if (kind < 6)
        return QStringLiteral("写真 %1%2").arg(index).arg(suffix);
    return QStringLiteral("f%1%2").arg(index).arg(suffix);
}

// Mostly small files, a few large ones: log-uniform up to 16 MiB, 2% empty.
qint64 fileSize(QRandomGenerator& rng)
{
    if (rng.bounded(100u) < 2)
        return 0;
    return qint64(std::exp(rng.generateDouble() * std::log(16.0 * 1024 * 1024)));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3
        || (args.at(1) != QLatin1String("TINY") && args.at(1) != QLatin1String("SMALL")
            && args.at(1) != QLatin1String("LARGE"))) {
        std::fprintf(stderr, "usage: bench_gentree TINY|SMALL|LARGE <folder> [seed]\n");
        return 2;
    }
    const bool large = args.at(1) == QLatin1String("LARGE");
    const bool tiny = args.at(1) == QLatin1String("TINY");
    const int folderCount = large ? 100000 : tiny ? 1000 : 20000;
    const int fileCount = large ? 1000000 : tiny ? 10000 : 200000;
    const quint32 seed = args.size() > 3 ? args.at(3).toUInt() : 20240601u;
    const QString root = QDir(args.at(2)).absolutePath();
    if (QDir(root).exists() && !QDir(root).isEmpty()) {
        std::fprintf(stderr, "bench_gentree: %s is not empty\n", qPrintable(root));
        return 1;
    }
    QDir().mkpath(root);
    QRandomGenerator rng(seed);
    QElapsedTimer timer;
    timer.start();

    // Folders per level grow by a factor of four; each picks its parent at
    // random among the folders one level up, so the tree is uneven.
    double weights[Levels];
    double sum = 0;
    for (int k = 0; k < Levels; ++k)
        sum += weights[k] = std::pow(4.0, k + 1);
    std::vector<QString> folders { root };
    std::vector<int> levelStart { 0, 1 };
    int made = 0;
    for (int k = 0; k < Levels; ++k) {
        // At least one per level, so a small tree is 8 levels deep too.
        const int count
            = k == Levels - 1 ? folderCount - made : std::max(1, int(std::lround(folderCount * weights[k] / sum)));
        const int parentsBegin = levelStart[size_t(k)];
        const int parentsEnd = levelStart[size_t(k) + 1];
        for (int i = 0; i < count; ++i) {
            const int parent = parentsBegin + int(rng.bounded(quint32(parentsEnd - parentsBegin)));
            const QString path = folders[size_t(parent)] + QLatin1Char('/') + folderName(rng, made + i);
            if (!QDir().mkdir(path)) {
                std::fprintf(stderr, "bench_gentree: cannot make %s\n", qPrintable(path));
                return 1;
            }
            folders.push_back(path);
        }
        made += count;
        levelStart.push_back(int(folders.size()));
    }

    qint64 bytes = 0;
    for (int i = 0; i < fileCount; ++i) {
        const QString& folder = folders[rng.bounded(quint32(folders.size()))];
        const qint64 size = fileSize(rng);
        QFile file(folder + QLatin1Char('/') + fileName(rng, i));
        if (!file.open(QIODevice::WriteOnly) || !file.resize(size)) {
            std::fprintf(stderr, "bench_gentree: cannot make %s\n", qPrintable(file.fileName()));
            return 1;
        }
        bytes += size;
    }

    // One link in a thousand folders: half to another folder, half broken.
    int links = 0;
    for (int i = 0; i < folderCount / 1000; ++i) {
        const QString& at = folders[rng.bounded(quint32(folders.size()))];
        const QString target
            = i % 2 == 0 ? folders[rng.bounded(quint32(folders.size()))] : at + QStringLiteral("/gone");
        if (QFile::link(target, at + QStringLiteral("/link %1").arg(i)) && i % 2 == 0)
            ++links;
    }

    QTextStream out(stdout);
    out << "tree " << args.at(1) << " seed " << seed << " at " << root << '\n'
        << "folders " << folders.size() << " (root included)\n"
        << "files " << fileCount << '\n'
        << "bytes " << bytes << '\n'
        << "links to folders " << links << '\n'
        << "made in " << timer.elapsed() << " ms\n";
    return 0;
}
