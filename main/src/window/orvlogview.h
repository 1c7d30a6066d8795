#pragma once

#include <QTreeWidget>

enum ELogType { ELogType_Info = 0 };
Q_DECLARE_METATYPE(ELogType)

// The log view that receives log lines. The program creates none, so the
// lines sent with logText are dropped.
class OrvLogView final : public QTreeWidget {
    Q_OBJECT
    Q_DISABLE_COPY(OrvLogView)

public:
    explicit OrvLogView(QWidget* parent = nullptr);

    // The view that logText sends to; null when none is registered.
    static OrvLogView* registered();
    static void setRegistered(OrvLogView* view);

signals:
    void signal_addLog(const QString& text, ELogType logType);
    void signal_clearLog();
};

// Sends a line to the registered log view; nothing when there is none.
void logText(const QString& text);
