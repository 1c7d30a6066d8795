#pragma once

#include <QObject>
#include <QString>

// Carries an analysis's reports from its walking threads to the GUI thread
// as queued signals. Qt copies a signal's arguments while it posts them, so
// the receiver reads nothing the walk wrote after handing the report over.
class ProgressRelay final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(ProgressRelay)

public:
    ProgressRelay();
    ~ProgressRelay() override;

signals:
    // folders of expected walked so far; current: the folder being read.
    void signal_progress(qint64 folders, qint64 expected, const QString& current);
    // The walk of a stopped analysis is over.
    void signal_stopped();
};
