#include "report.h"

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QtDebug>

#include "support/logging.h"
#include "support/workertask.h"

namespace {
QMutex handlerMutex;
ReportHandler handler;
} // namespace

void setReportHandler(ReportHandler h)
{
    QMutexLocker lock(&handlerMutex);
    handler = std::move(h);
}

void runOnGuiThread(std::function<void()> fn)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        fn();
        return;
    }
    // The call is made here and run, then destroyed, on the GUI thread:
    // marked as a hand-over for the thread sanitizer.
    static const char token = 0;
    handOverEmit(&token, [&] {
        QMetaObject::invokeMethod(
            app,
            [work = std::move(fn)] {
                handOverAcquire(&token);
                work();
            },
            Qt::QueuedConnection);
    });
}

void report(EReportKind kind, const QString& text, int milliseconds)
{
    runOnGuiThread([kind, text, milliseconds] {
        ReportHandler h;
        {
            QMutexLocker lock(&handlerMutex);
            h = handler;
        }
        if (h)
            h(kind, text, milliseconds);
        else
            qCInfo(lcSupport).noquote() << text;
    });
}
