/*
 * Lists the largest files that the stored analysis has below a folder, optionally of one kind, and
 * then compares them with the disk in the background. reload does the listing: it cuts the tree's
 * files to the shown basis, filters them, fills the model, sorts by the header and starts the
 * check. The check works on copies through a HandOverChannel, and onCheckEnded brings its results
 * into the model by path. Folder and data signals only mark a hidden view as stale until
 * showEvent, whereas setKind loads at once.
 */
#include "largestfilesview.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "filedb/filedb.h"
#include "filedb/kindtotals.h"
#include "filedb/largestfiles.h"
#include "support/fileutil.h"
#include "support/shell.h"
#include "views/contextmenu.h"
#include "views/handoverchannel.h"
#include "views/largestfilesmodel.h"
#include "views/panecontext.h"
#include "views/uieventbus.h"

namespace {
QString nameOf(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}
} // namespace

struct LargestFilesView::Impl {
    explicit Impl(LargestFilesView* q)
        : owner(q)
    {
    }

    LargestFilesView* owner;
    PaneContext context;
    QLabel* header = nullptr;
    QPushButton* analyse = nullptr;
    QTreeView* list = nullptr;
    LargestFilesModel* model = nullptr;
    // The menu of the row last right-clicked, built from its path.
    std::unique_ptr<ContextMenu> contextMenu;

    QString folder;
    // No value means files of every kind; a value of "" means only files without an extension.
    std::optional<QString> kind;
    // Read by reload when no tree is found; it does not touch the button by itself.
    bool offersAnalysis = true;
    bool stale = true;

    // The disk checks of the rows, and what the latest one looks at and finds.
    std::unique_ptr<HandOverChannel> checks;
    // Entry i here belongs to entry i of checkedStates; both are replaced together when a check
    // starts.
    QVector<LargestFile> checkedFiles;
    // Shared with the running task, which fills it. An older task keeps its own vector alive after
    // a newer check has put another one here.
    std::shared_ptr<QVector<LargestFilesModel::State>> checkedStates;
    bool checking = false;

    void showContextMenu(const QPoint& pos);
    void startCheck();
    void onCheckEnded();
    void openRow(const QModelIndex& index);
};

LargestFilesView::LargestFilesView(QWidget* parent)
    : QWidget(parent)
    , d(std::make_unique<Impl>(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto* top = new QHBoxLayout;
    d->header = new QLabel(this);
    d->header->setObjectName(QStringLiteral("largestHeader"));
    d->header->setTextFormat(Qt::PlainText);
    d->header->setWordWrap(true);
    d->header->setContentsMargins(4, 2, 4, 2);
    top->addWidget(d->header, 1);
    d->analyse = new QPushButton(tr("フォルダ容量を計算"), this);
    d->analyse->setObjectName(QStringLiteral("largestAnalyse"));
    d->analyse->hide();
    top->addWidget(d->analyse);
    layout->addLayout(top);
    d->list = new QTreeView(this);
    d->list->setObjectName(QStringLiteral("largestList"));
    d->list->setRootIsDecorated(false);
    d->list->setUniformRowHeights(true);
    d->list->setAlternatingRowColors(true);
    d->list->setSelectionMode(QAbstractItemView::SingleSelection);
    d->list->setSelectionBehavior(QAbstractItemView::SelectRows);
    d->list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    d->model = new LargestFilesModel(this);
    d->list->setModel(d->model);
    d->list->setSortingEnabled(true);
    // reload sorts by the header indicator, so this is the order of the first list; later it is
    // the column the user clicked.
    d->list->header()->setSortIndicator(LargestFilesModel::AllocatedColumn, Qt::DescendingOrder);
    d->list->header()->setStretchLastSection(true);
    d->list->header()->resizeSection(LargestFilesModel::NameColumn, 220);
    d->list->header()->resizeSection(LargestFilesModel::SizeColumn, 100);
    d->list->header()->resizeSection(LargestFilesModel::AllocatedColumn, 110);
    d->list->header()->resizeSection(LargestFilesModel::ModifiedColumn, 120);
    d->list->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(d->list, 1);
    connect(
        d->list, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) { d->showContextMenu(pos); });
    connect(d->list, &QAbstractItemView::activated, this, [this](const QModelIndex& index) { d->openRow(index); });
    // The callback and the tasks reach back to this view, which is why the destructor waits for
    // them before the members go.
    d->checks = std::make_unique<HandOverChannel>(this);
    d->checks->onFinished([this] { d->onCheckEnded(); });
}

LargestFilesView::~LargestFilesView()
{
    // The check holds copies only; it is short (a look at each kept file).
    d->checks->waitForAll();
}

void LargestFilesView::attach(const PaneContext& context)
{
    // Kept even without a bus, because reload and the context menu read it.
    d->context = context;
    if (!context.bus)
        return;
    connect(context.bus, &UIEventBus::signal_selectPath, this, [this](const QString& path) { showFolder(path); });
    // removeFile runs first, so a listed row disappears even from a hidden view. If it was listed,
    // or the view is visible, the reload then fills the list from the store; otherwise that waits
    // for the next show.
    connect(context.bus, &UIEventBus::deleteItem, this, [this](const QString& path) {
        // The stored lists lost it already (FileDB::removeEntry).
        if (d->model->removeFile(path) || isVisible())
            reload();
        else
            d->stale = true;
    });
    connect(d->analyse, &QPushButton::clicked, this, [this] { emit d->context.bus->signal_calcFolder(); });
    // While hidden, any number of these signals leads to a single reload at the next show.
    const auto later = [this] {
        if (isVisible())
            reload();
        else
            d->stale = true;
    };
    connect(context.bus, &UIEventBus::signal_sizeBasisChanged, this, later);
    connect(FileDB::instance(), &FileDB::signal_completeAnalize, this, later);
    connect(FileDB::instance(), &FileDB::signal_completeFileLoad, this, later);
    connect(FileDB::instance(), &FileDB::signal_recordsMerged, this, later);
    connect(FileDB::instance(), &FileDB::signal_sizesChanged, this, later);
}

void LargestFilesView::showFolder(const QString& folder)
{
    d->folder = folder;
    if (isVisible())
        reload();
    else
        d->stale = true;
}

QString LargestFilesView::folder() const
{
    return d->folder;
}

// Loads at once, even when hidden, unlike showFolder. KindsView relies on this: it sets the kind
// first and shows the list afterwards.
void LargestFilesView::setKind(const std::optional<QString>& extension)
{
    d->kind = extension;
    reload();
}

// Takes effect with the next reload, so it belongs before the first one, as KindsView does in its
// constructor.
void LargestFilesView::setOffersAnalysis(bool offers)
{
    d->offersAnalysis = offers;
}

QString LargestFilesView::headerText() const
{
    return d->header->text();
}

QTreeView* LargestFilesView::list() const
{
    return d->list;
}

LargestFilesModel* LargestFilesView::model() const
{
    return d->model;
}

bool LargestFilesView::isChecking() const
{
    // True from the start of a check until onCheckEnded has been called for the latest one.
    return d->checking;
}

void LargestFilesView::reload()
{
    d->stale = false;
    const SizeBasis basis = d->context.sizeBasis();
    const SizeUnit unit = d->context.sizeUnit();
    const std::optional<AnalysedTree> tree = d->folder.isEmpty() ? std::nullopt : FileDB::analysedTreeFor(d->folder);
    if (!tree) {
        // Emptying the model also settles a check still running for the old rows: setState ignores
        // paths that are not listed.
        d->model->setFiles({}, basis, unit);
        d->header->setText(d->folder.isEmpty()
                ? QString()
                : tr("「%1」はまだ解析されていません。フォルダ容量を計算すると、大きいファイルの一覧ができます。")
                      .arg(visibleName(d->folder)));
        d->analyse->setVisible(d->offersAnalysis && !d->folder.isEmpty());
        return;
    }
    d->analyse->hide();
    // The store keeps the largest by either measure; the list shows the
    // largest by the shown one, so that it never holds more than the limit.
    AnalysedTree shown = *tree;
    // The cut is made over the whole tree, before the folder and kind filters. With a limit of
    // 100, a folder that holds 7 of the tree's top 100 lists 7 rows and not a top 100 of its own.
    shown.files = LargestFiles::top(shown.files, basis, shown.limit);
    QVector<LargestFile> files = shown.filesBelow(d->folder);
    if (d->kind) {
        QVector<LargestFile> ofKind;
        for (const LargestFile& f : qAsConst(files)) {
            // Only the bare name is passed on, so a dot in a folder name, as in /a.d/readme,
            // cannot be taken for an extension.
            if (KindTotals::extensionOf(nameOf(f.path)) == *d->kind)
                ofKind.append(f);
        }
        files = ofKind;
    }
    const QLocale locale(QLocale::Japanese);
    // The second figure is the limit of the tree, the third what is left after the folder and kind
    // filters, so the third can be far smaller.
    d->header->setText(tr("解析 %1 の上位 %2 件から %3 件")
                           .arg(QDateTime::fromMSecsSinceEpoch(tree->analysed).toString(QStringLiteral("yyyy/MM/dd")),
                               locale.toString(tree->limit), locale.toString(files.size())));
    // Must come before the sort and the check, since startCheck takes its files from the model.
    d->model->setFiles(files, basis, unit);
    // The column the user sorted by, else the shown basis.
    QHeaderView* header = d->list->header();
    d->list->sortByColumn(header->sortIndicatorSection(), header->sortIndicatorOrder());
    d->startCheck();
}

void LargestFilesView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (d->stale)
        reload();
}

// Returns null for a row that does not exist. The view owns the menu and destroys it when the next
// one is built, so callers must not keep the pointer. The reload after a chosen action is queued,
// so the rows are not replaced while the handlers of that action are still running.
ContextMenu* LargestFilesView::menuFor(int row)
{
    if (row < 0 || row >= d->model->rowCount())
        return nullptr;
    // Makes the row current, so the highlighted row is the one the menu acts on.
    d->list->setCurrentIndex(d->model->index(row, 0));
    d->contextMenu = std::make_unique<ContextMenu>(d->context);
    d->contextMenu->fillFor(d->model->fileAt(row).path, d->list);
    // A rename or a move to the trash has changed the stored list.
    connect(
        d->contextMenu.get(), &QMenu::triggered, this, [this] { reload(); }, Qt::QueuedConnection);
    return d->contextMenu.get();
}

void LargestFilesView::Impl::showContextMenu(const QPoint& pos)
{
    // The position is in viewport coordinates, which indexAt expects; for the same reason it is
    // mapped to the screen from the viewport and not from the list.
    const QModelIndex index = list->indexAt(pos);
    if (!index.isValid())
        return;
    if (ContextMenu* menu = owner->menuFor(index.row()))
        menu->exec(list->viewport()->mapToGlobal(pos));
}

void LargestFilesView::Impl::openRow(const QModelIndex& index)
{
    if (!index.isValid())
        return;
    const QString path = model->fileAt(index.row()).path;
    // Looks at the disk again at this moment, because the file may have gone since the background
    // check. A missing one is marked in the list straight away, without waiting for another check.
    if (!isFile(path)) {
        model->setState(path, LargestFilesModel::State::Gone);
        context.error(tr("見つからないため、開けませんでした: ") + visibleName(path));
        return;
    }
    openLocalFile(path);
}

void LargestFilesView::Impl::startCheck()
{
    // A copy, so the model can be sorted, refilled or emptied while the task reads its own list.
    const QVector<LargestFile> files = model->files();
    if (files.isEmpty())
        return;
    auto states = std::make_shared<QVector<LargestFilesModel::State>>();
    // Both are set before the task starts, so onCheckEnded finds the pair that belongs to the
    // latest check.
    checkedFiles = files;
    checkedStates = states;
    // Captures by value only: the task touches neither the model nor the view, and the GUI thread
    // reads the states once the check has ended.
    checks->start([files, states](const HandOverChannel::Task&) {
        states->reserve(files.size());
        for (const LargestFile& f : files)
            states->append(LargestFilesModel::stateOnDisk(f));
    });
    checking = true;
}

// The latest check has ended (one overtaken since is not told).
void LargestFilesView::Impl::onCheckEnded()
{
    checking = false;
    // Stops at the shorter of the two, so files without a result keep their state. Results go in
    // by path, as the rows may have been sorted or removed in the meantime.
    for (int i = 0; i < checkedFiles.size() && i < checkedStates->size(); ++i)
        model->setState(checkedFiles.at(i).path, checkedStates->at(i));
}
