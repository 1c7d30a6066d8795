// How long a stop of a running folder-size analysis takes.
//
//   bench_stop <folder> [runs] [delay-ms,...]
//
// Loads the cache files of the current directory and runs one whole analysis
// of the folder first (through HeadlessAnalysis, the code of `Dirkeep
// --analyze`), which warms the system's caches and gives the full time. Then,
// `runs` times for every delay (default 7 runs, delays 300,1000,2000 ms):
// starts FileDB::analize(folder), calls FileDB::stopAnalysis() after the
// delay, and measures
//   stop    from stopAnalysis() to signal_stopAnalize (the walk has ended and
//           the window says so),
//   end     from stopAnalysis() to the end of the task (the completely
//           measured folders written to the cache file),
// with the folders recorded before the stop. The peer, in the same run and
// alternating with the analysis: `du -b <folder>` started the same way and
// sent SIGTERM after the same delay; its figure is the time until it has
// exited. Prints every run, then the medians and the load average.

#include <algorithm>
#include <cstdio>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QStringList>
#include <QTimer>

#include "filedb/filedb.h"
#include "filedb/headlessanalysis.h"
#include "support/report.h"

namespace {

struct StopRun {
    double stopMs = -1;
    double endMs = -1;
    qint64 folders = 0;
    bool finishedFirst = false;
};

double median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

QString loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2);
}

StopRun stopAnalysisAfter(const QString& folder, int delayMs)
{
    StopRun run;
    QEventLoop loop;
    QElapsedTimer sinceStop;
    FileDB* db = FileDB::instance();
    QObject::connect(db, &FileDB::signal_stopAnalize, &loop, [&] { run.stopMs = sinceStop.nsecsElapsed() / 1e6; });
    QObject::connect(db, &FileDB::signal_completeAnalize, &loop, [&] { run.finishedFirst = true; });
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!FileDB::isAnalysing()) {
            if (sinceStop.isValid())
                run.endMs = sinceStop.nsecsElapsed() / 1e6;
            loop.quit();
        }
    });
    QTimer::singleShot(delayMs, &loop, [&] {
        if (!FileDB::isAnalysing())
            return;
        run.folders = FileDB::analysisFigures().folders;
        sinceStop.start();
        FileDB::stopAnalysis();
    });
    FileDB::analize(folder);
    poll.start();
    loop.exec();
    return run;
}

double stopDuAfter(const QString& folder, int delayMs)
{
    QProcess du;
    du.setStandardOutputFile(QProcess::nullDevice());
    du.start(QStringLiteral("du"), { QStringLiteral("-b"), folder });
    du.waitForStarted();
    QEventLoop wait;
    QTimer::singleShot(delayMs, &wait, &QEventLoop::quit);
    wait.exec();
    if (du.state() != QProcess::Running)
        return -1;
    QElapsedTimer timer;
    timer.start();
    du.terminate();
    du.waitForFinished(10000);
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: bench_stop <folder> [runs] [delay-ms,...]\n");
        return 2;
    }
    const int runs = args.size() > 2 ? args.at(2).toInt() : 7;
    QList<int> delays = { 300, 1000, 2000 };
    if (args.size() > 3) {
        delays.clear();
        for (const QString& d : args.at(3).split(QLatin1Char(',')))
            delays.append(d.toInt());
    }
    setReportHandler([](EReportKind, const QString&, int) {});
    // Only the figures: no diagnostic output of the program's parts.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));

    std::printf("load average before: %s\n", qPrintable(loadAverage()));
    const HeadlessAnalysis::Outcome whole = HeadlessAnalysis::analyse(args.at(1));
    if (!whole.error.isEmpty()) {
        std::fprintf(stderr, "%s\n", whole.error.toUtf8().constData());
        return 2;
    }
    const QString folder = whole.folder;
    std::printf("whole analysis: %lld folders, %.2f s\n", static_cast<long long>(whole.figures.folders),
        double(whole.figures.milliseconds) / 1000.0);

    for (int delay : qAsConst(delays)) {
        std::vector<double> stops, ends, peers;
        for (int i = 0; i < runs; ++i) {
            // Alternate which goes first.
            double peer = -1;
            if (i % 2)
                peer = stopDuAfter(folder, delay);
            const StopRun run = stopAnalysisAfter(folder, delay);
            if (!(i % 2))
                peer = stopDuAfter(folder, delay);
            if (run.finishedFirst || run.stopMs < 0) {
                std::printf("delay %5d ms run %d: the analysis ended before the stop\n", delay, i + 1);
                continue;
            }
            stops.push_back(run.stopMs);
            ends.push_back(run.endMs);
            if (peer >= 0)
                peers.push_back(peer);
            std::printf("delay %5d ms run %d: %8lld folders done, stop %7.1f ms, end %7.1f ms, du %7.1f ms\n", delay,
                i + 1, static_cast<long long>(run.folders), run.stopMs, run.endMs, peer);
        }
        const double m = median(stops);
        const double p = median(peers);
        std::printf("delay %5d ms median of %zu: stop %.1f ms, end %.1f ms, du %.1f ms, stop/du %.2f\n", delay,
            stops.size(), m, median(ends), p, p > 0 ? m / p : -1.0);
    }
    std::printf("load average after: %s\n", qPrintable(loadAverage()));
    return 0;
}
