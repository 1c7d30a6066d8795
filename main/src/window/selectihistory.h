#pragma once

#include <memory>

#include <QObject>
#include <QStringList>

// The record of every folder path the folder tree selected during this run,
// oldest first. One instance of static storage duration.
class SelectiHistory final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(SelectiHistory)

public:
    SelectiHistory();
    ~SelectiHistory() override;

    static SelectiHistory* instance();
    // Records one selection. Called from the folder tree's select task only,
    // one call at a time, so the list needs no lock of its own.
    static void add(const QString& path);

    // A copy of the record, oldest first. Read it while no select task runs.
    QStringList paths() const;

signals:
    void historyUpdated();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
