// Icon lookups by name: the program's own theme finder (which reads the
// theme's folders itself, so worker threads may use it) against Qt's icon
// loader (GUI thread only), both cold. Qt keeps its lookups for the whole
// process, so every run is a fresh process; the two take turns going first.
#include <algorithm>
#include <cstdio>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QIcon>
#include <QMimeDatabase>
#include <QProcess>

#include "app/app.h"
#include "support/themeiconfinder.h"

namespace {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One cold run: prints names, finder ms, Qt ms, finder ms again (warm),
// and how many names each found.
int runOnce(bool qtFirst)
{
    App::setupEnvironment();
    QStringList names;
    const QList<QMimeType> types = QMimeDatabase().allMimeTypes();
    for (const QMimeType& type : types)
        names << type.iconName() << type.genericIconName();
    names.removeDuplicates();
    std::sort(names.begin(), names.end());

    double finderMs = 0, qtMs = 0, warmMs = 0;
    int finderFound = 0, qtFound = 0;
    auto runFinder = [&] {
        const ThemeIconFinder finder(QIcon::themeName(), QIcon::themeSearchPaths(), QIcon::fallbackSearchPaths());
        QElapsedTimer timer;
        timer.start();
        for (const QString& name : qAsConst(names))
            finderFound += finder.findFiles(name).isEmpty() ? 0 : 1;
        finderMs = timer.nsecsElapsed() / 1e6;
        timer.restart();
        for (const QString& name : qAsConst(names))
            finder.findFiles(name);
        warmMs = timer.nsecsElapsed() / 1e6;
    };
    auto runQt = [&] {
        QElapsedTimer timer;
        timer.start();
        for (const QString& name : qAsConst(names))
            qtFound += QIcon::hasThemeIcon(name) ? 1 : 0;
        qtMs = timer.nsecsElapsed() / 1e6;
    };
    if (qtFirst) {
        runQt();
        runFinder();
    } else {
        runFinder();
        runQt();
    }
    std::printf("%d %.3f %.3f %.4f %d %d\n", int(names.size()), finderMs, qtMs, warmMs, finderFound, qtFound);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() > 1 && args.at(1) == QLatin1String("--once"))
        return runOnce(args.size() > 2);

    const int runs = args.size() > 1 ? args.at(1).toInt() : 11;
    std::vector<double> finder, qt, warm;
    for (int i = 0; i < runs; ++i) {
        QProcess child;
        QStringList childArgs { QStringLiteral("--once") };
        if (i % 2)
            childArgs << QStringLiteral("qt-first");
        child.start(app.applicationFilePath(), childArgs);
        child.waitForFinished(-1);
        const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
        if (fields.size() != 6) {
            std::fprintf(stderr, "run %d failed\n", i);
            return 1;
        }
        finder.push_back(fields[1].toDouble());
        qt.push_back(fields[2].toDouble());
        warm.push_back(fields[3].toDouble());
        std::printf("run %2d: names %s, finder %s ms (found %s), Qt %s ms (found %s), finder warm %s ms\n", i,
            fields[0].constData(), fields[1].constData(), fields[4].constData(), fields[2].constData(),
            fields[5].constData(), fields[3].constData());
    }
    std::printf("median of %d: finder cold %.1f ms, Qt loader cold %.1f ms, ratio %.2f; finder warm %.3f ms\n", runs,
        median(finder), median(qt), median(finder) / median(qt), median(warm));
    return 0;
}
