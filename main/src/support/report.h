#pragma once

#include <functional>

#include <QString>

// The one way code without widgets tells the user something. The status bar
// installs the handler; a report made on a worker thread is handed to the GUI
// thread with a queued call, so no widget is touched off that thread.

enum class EReportKind { Info, Warning, Error };

using ReportHandler = std::function<void(EReportKind, const QString&, int)>;

void setReportHandler(ReportHandler handler);
void report(EReportKind kind, const QString& text, int milliseconds);
inline void reportInfo(const QString& text, int ms = 5000)
{
    report(EReportKind::Info, text, ms);
}
inline void reportWarning(const QString& text, int ms = 10000)
{
    report(EReportKind::Warning, text, ms);
}
inline void reportError(const QString& text, int ms = 10000)
{
    report(EReportKind::Error, text, ms);
}
// Runs fn on the GUI thread: at once when called there, queued otherwise.
void runOnGuiThread(std::function<void()> fn);
