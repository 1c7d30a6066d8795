#include "selectihistory.h"

#include <mutex>

namespace {
SelectiHistory theHistory;
}

struct SelectiHistory::Impl {
    explicit Impl(SelectiHistory* q)
        : owner(q)
    {
    }

    SelectiHistory* owner;
    // add() runs on the select task's thread, the rest on the GUI thread.
    mutable std::mutex mutex;
    QStringList paths;
    int cursor = -1;
    // Paths that back() or forward() sent to the folder tree, in order; their
    // add() moves nothing, the cursor is already there.
    QStringList travelling;

    QString moveTo(int index);
};

SelectiHistory::SelectiHistory()
    : d(std::make_unique<Impl>(this))
{
}

SelectiHistory::~SelectiHistory() = default;

SelectiHistory* SelectiHistory::instance()
{
    return &theHistory;
}

void SelectiHistory::add(const QString& path)
{
    SelectiHistory* history = instance();
    Impl* d = history->d.get();
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        if (!d->travelling.isEmpty() && d->travelling.first() == path) {
            d->travelling.removeFirst();
        } else {
            // A trip the folder tree did not make (it was already there)
            // leaves nothing to wait for.
            d->travelling.clear();
            while (d->paths.size() > d->cursor + 1)
                d->paths.removeLast();
            d->paths.append(path);
            while (d->paths.size() > maximumEntries)
                d->paths.removeFirst();
            d->cursor = d->paths.size() - 1;
        }
    }
    emit history->historyUpdated();
}

QStringList SelectiHistory::paths() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->paths;
}

QString SelectiHistory::current() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->paths.value(d->cursor);
}

int SelectiHistory::cursor() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->cursor;
}

bool SelectiHistory::canGoBack() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->cursor > 0;
}

bool SelectiHistory::canGoForward() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->cursor + 1 < d->paths.size();
}

QString SelectiHistory::Impl::moveTo(int index)
{
    QString path;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (index < 0 || index >= paths.size() || index == cursor)
            return QString();
        cursor = index;
        path = paths.at(index);
        travelling.append(path);
    }
    emit owner->historyUpdated();
    return path;
}

QString SelectiHistory::back()
{
    return d->moveTo(cursor() - 1);
}

QString SelectiHistory::forward()
{
    return d->moveTo(cursor() + 1);
}

void SelectiHistory::clear()
{
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->paths.clear();
        d->travelling.clear();
        d->cursor = -1;
    }
    emit historyUpdated();
}
