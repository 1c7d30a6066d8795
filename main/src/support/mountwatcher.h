#pragma once

#include <memory>

#include <QObject>

// Tells when file systems are mounted or unmounted, without polling: the
// kernel marks /proc/self/mountinfo when the mount table changes, and the
// event loop waits for that mark. Where the system offers no such mark
// (Windows), it never signals.
class MountWatcher final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(MountWatcher)

public:
    explicit MountWatcher(QObject* parent = nullptr);
    ~MountWatcher() override;

    // True when changes can be noticed here.
    bool isWatching() const;

signals:
    // Something was mounted or unmounted; a burst of changes may give one or several.
    void signal_changed();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
