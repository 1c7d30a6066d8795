#include "selectihistory.h"

namespace {
SelectiHistory theHistory;
}

struct SelectiHistory::Impl {
    explicit Impl(SelectiHistory* q)
        : owner(q)
    {
    }

    SelectiHistory* owner;
    QStringList paths;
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
    history->d->paths.append(path);
    emit history->historyUpdated();
}

QStringList SelectiHistory::paths() const
{
    return d->paths;
}
