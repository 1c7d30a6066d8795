#include "uiviewl.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QVBoxLayout>

#include "views/orvtreewidget.h"

struct UIViewL::Impl {
    OrvTreeWidget* treeWidget = nullptr;
    QHash<QString, ItemL*> itemsByPath;
    mutable QMutex itemsMutex;
};

UIViewL::UIViewL(QWidget* parent)
    : QWidget(parent)
    , d(std::make_unique<Impl>())
{
    auto* layout = new QVBoxLayout(this);
    d->treeWidget = new OrvTreeWidget(this);
    layout->addWidget(d->treeWidget);
}

UIViewL::~UIViewL() = default;

void UIViewL::registerItem(const QString& path, ItemL* item)
{
    QMutexLocker lock(&d->itemsMutex);
    d->itemsByPath.insert(path, item);
}

ItemL* UIViewL::findItem(const QString& path) const
{
    QMutexLocker lock(&d->itemsMutex);
    return d->itemsByPath.value(path);
}

OrvTreeWidget* UIViewL::treeWidget() const
{
    return d->treeWidget;
}
