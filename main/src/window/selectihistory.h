#pragma once

#include <memory>

#include <QObject>
#include <QStringList>

// The folders the folder tree selected during this run, oldest first, with a
// cursor for going back and forward as a browser does: a new selection made
// after going back drops the entries after the cursor. One instance of static
// storage duration.
class SelectiHistory final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(SelectiHistory)

public:
    SelectiHistory();
    ~SelectiHistory() override;

    static SelectiHistory* instance();
    // Records one selection (any thread; the folder tree's select task calls
    // it). A selection that back() or forward() asked for only moves the
    // cursor there, it adds nothing.
    static void add(const QString& path);

    // The entries, oldest first.
    QStringList paths() const;
    // The entry at the cursor: the folder selected last (empty at first).
    QString current() const;
    int cursor() const;
    bool canGoBack() const;
    bool canGoForward() const;
    // Move the cursor one entry and give that entry's path, which the caller
    // then selects; empty when there is nowhere to go (GUI thread).
    QString back();
    QString forward();
    // Forgets everything (used by tests).
    void clear();

    // Entries kept at most; the oldest go first.
    static constexpr int maximumEntries = 1000;

signals:
    // After every change of the entries or the cursor, from the thread that
    // made it: connect with a context object in the GUI thread.
    void historyUpdated();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
