/*
 * Hands user messages to one installed handler on the GUI thread, or to the log when none is set.
 * The handler is looked up when the message is delivered, not when report() is called.
 */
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
    handOverPost(app, std::move(fn));
}

void report(EReportKind kind, const QString& text, int milliseconds)
{
    runOnGuiThread([kind, text, milliseconds] {
        ReportHandler h;
        {
            // Copied under the lock but called outside it, so a handler may call
            // setReportHandler() without a deadlock.
            QMutexLocker lock(&handlerMutex);
            h = handler;
        }
        if (h)
            h(kind, text, milliseconds);
        else
            qCInfo(lcSupport).noquote() << text;
    });
}
