/*
 * Shows the totals per kind of an analysed folder and, below them, the largest files of the chosen
 * kind. Folder changes and changes of the stored data lead to reload while the view is visible;
 * otherwise they only set a stale flag that showEvent acts on. reload asks FileDB for the tree of
 * the folder and ends in one of three states: no tree, a tree with another root, or the folder's
 * own tree. Choosing a row passes through kindChosen, which filters the file list and announces
 * the kind on the bus.
 */
#include "kindsview.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSplitter>
#include <QTreeView>
#include <QVBoxLayout>

#include "filedb/filedb.h"
#include "support/fileutil.h"
#include "views/kindsmodel.h"
#include "views/largestfilesview.h"
#include "views/panecontext.h"
#include "views/sharefractiondelegate.h"
#include "views/uieventbus.h"

struct KindsView::Impl {
    explicit Impl(KindsView* q)
        : owner(q)
    {
    }

    KindsView* owner;
    PaneContext context;
    QLabel* header = nullptr;
    QPushButton* analyse = nullptr;
    QPushButton* toRoot = nullptr;
    QSplitter* split = nullptr;
    QTreeView* list = nullptr;
    KindsModel* model = nullptr;
    LargestFilesView* files = nullptr;

    QString folder;
    // The root of the tree found by the last reload, empty when there was none; the toRoot button
    // selects it.
    QString root;
    // Null means no kind is chosen, while "" is the kind of files without an extension, so tests
    // on it use isNull and not isEmpty.
    QString selected;
    // True from the start, so that the first showEvent loads the data.
    bool stale = true;

    void kindChosen(const QModelIndex& current);
    void clearKind();
};

KindsView::KindsView(QWidget* parent)
    : QWidget(parent)
    , d(std::make_unique<Impl>(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    d->header = new QLabel(this);
    d->header->setObjectName(QStringLiteral("kindsHeader"));
    d->header->setTextFormat(Qt::PlainText);
    d->header->setWordWrap(true);
    d->header->setContentsMargins(4, 2, 4, 2);
    layout->addWidget(d->header);
    auto* buttons = new QHBoxLayout;
    d->analyse = new QPushButton(tr("フォルダ容量を計算"), this);
    d->analyse->setObjectName(QStringLiteral("kindsAnalyse"));
    d->toRoot = new QPushButton(this);
    d->toRoot->setObjectName(QStringLiteral("kindsToRoot"));
    buttons->addWidget(d->analyse);
    buttons->addWidget(d->toRoot);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    d->analyse->hide();
    d->toRoot->hide();
    d->split = new QSplitter(Qt::Vertical, this);
    // A widget created with the splitter as parent becomes its next pane: the list is pane 0 and
    // the files are pane 1, which the stretch factors below rely on.
    d->list = new QTreeView(d->split);
    d->list->setObjectName(QStringLiteral("kindsList"));
    d->list->setRootIsDecorated(false);
    d->list->setUniformRowHeights(true);
    d->list->setAlternatingRowColors(true);
    d->list->setSelectionMode(QAbstractItemView::SingleSelection);
    d->list->setSelectionBehavior(QAbstractItemView::SelectRows);
    d->list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    d->list->setTextElideMode(Qt::ElideMiddle);
    d->model = new KindsModel(this);
    d->list->setModel(d->model);
    d->list->setItemDelegateForColumn(
        KindsModel::ShareColumn, new ShareFractionDelegate(KindsModel::ShareRole, d->list));
    d->list->setSortingEnabled(true);
    // reload sorts by whatever the header indicator says, so this sets the first order: largest on
    // top until the user clicks another column.
    d->list->header()->setSortIndicator(KindsModel::SizeColumn, Qt::DescendingOrder);
    d->list->header()->setStretchLastSection(false);
    d->list->header()->setSectionResizeMode(KindsModel::ShareColumn, QHeaderView::Stretch);
    d->list->header()->resizeSection(KindsModel::KindColumn, 200);
    d->list->header()->resizeSection(KindsModel::ExtensionColumn, 90);
    d->list->header()->resizeSection(KindsModel::SizeColumn, 110);
    d->list->header()->resizeSection(KindsModel::FilesColumn, 80);
    d->list->header()->setMinimumSectionSize(40);
    d->files = new LargestFilesView(d->split);
    d->files->setObjectName(QStringLiteral("kindFiles"));
    // This view has its own button for the analysis, so the inner list must not show a second one.
    d->files->setOffersAnalysis(false);
    d->split->setStretchFactor(0, 3);
    d->split->setStretchFactor(1, 2);
    layout->addWidget(d->split, 1);
    // Connected after setModel, because setting a model gives the list a new selection model.
    connect(d->list->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
        [this](const QModelIndex& current) { d->kindChosen(current); });
}

KindsView::~KindsView() = default;

void KindsView::attach(const PaneContext& context)
{
    // Stored before the test for a bus, since reload takes the basis and unit from the context
    // even without one.
    d->context = context;
    d->files->attach(context);
    if (!context.bus)
        return;
    connect(context.bus, &UIEventBus::signal_selectPath, this, [this](const QString& path) { showFolder(path); });
    connect(d->analyse, &QPushButton::clicked, this, [this] { emit d->context.bus->signal_calcFolder(); });
    connect(d->toRoot, &QPushButton::clicked, this, [this] { d->context.selectPath(d->root); });
    // A hidden view does no work: several signals in a row cost one reload at the next show.
    const auto later = [this] {
        if (isVisible())
            reload();
        else
            d->stale = true;
    };
    connect(context.bus, &UIEventBus::signal_sizeBasisChanged, this, later);
    connect(context.bus, &UIEventBus::deleteItem, this, later);
    connect(FileDB::instance(), &FileDB::signal_completeAnalize, this, later);
    connect(FileDB::instance(), &FileDB::signal_completeFileLoad, this, later);
    connect(FileDB::instance(), &FileDB::signal_recordsMerged, this, later);
}

void KindsView::showFolder(const QString& folder)
{
    // Another folder drops the chosen kind and its highlight; the same folder announced again
    // keeps them.
    if (folder != d->folder)
        d->clearKind();
    d->folder = folder;
    if (isVisible())
        reload();
    else
        d->stale = true;
}

QString KindsView::folder() const
{
    return d->folder;
}

QString KindsView::headerText() const
{
    return d->header->text();
}

bool KindsView::offersAnalysis() const
{
    // isHidden looks at the button's own flag, so the answer holds even while the whole view is
    // not on screen; isVisible would then be false.
    return !d->analyse->isHidden();
}

QTreeView* KindsView::list() const
{
    return d->list;
}

KindsModel* KindsView::model() const
{
    return d->model;
}

LargestFilesView* KindsView::files() const
{
    return d->files;
}

bool KindsView::selectKind(const QString& extension)
{
    const int row = d->model->rowOf(extension);
    if (row < 0)
        return false;
    // Changing the current row fires currentRowChanged, and kindChosen does the rest, just as for
    // a click.
    d->list->setCurrentIndex(d->model->index(row, 0));
    return true;
}

QString KindsView::selectedKind() const
{
    return d->selected;
}

void KindsView::reload()
{
    d->stale = false;
    const SizeBasis basis = d->context.sizeBasis();
    const std::optional<AnalysedTree> tree = d->folder.isEmpty() ? std::nullopt : FileDB::analysedTreeFor(d->folder);
    // Only the root of a tree shows kinds. With /data analysed and /data/photos as the folder, the
    // root /data differs, so own is false and the model gets no rows.
    const bool own = tree && tree->root == d->folder;
    // The model reset below loses the current row, so the choice is kept by extension and looked
    // up again at the end.
    const QString keep = d->selected;
    d->model->setKinds(own ? tree->kinds : QVector<KindTotal>(), basis, d->context.sizeUnit());
    d->split->setVisible(own);
    d->analyse->setVisible(!own && !d->folder.isEmpty());
    d->toRoot->setVisible(tree && !own);
    if (!tree) {
        d->header->setText(d->folder.isEmpty()
                ? QString()
                : tr("「%1」はまだ解析されていません。フォルダ容量を計算すると、種類別の集計ができます。")
                      .arg(visibleName(d->folder)));
        d->root.clear();
        return;
    }
    d->root = tree->root;
    if (!own) {
        d->header->setText(
            tr("このフォルダの種類別の集計はまだありません (種類別の集計があるのは解析したフォルダ「%1」です)。"
               "このフォルダでフォルダ容量を計算すると集計ができます。")
                .arg(visibleName(tree->root)));
        // When fileName gives nothing for the root, the full path labels the button.
        const QString name = fileName(tree->root).isEmpty() ? tree->root : fileName(tree->root);
        d->toRoot->setText(tr("「%1」の集計を表示").arg(visibleName(name)));
        return;
    }
    qint64 files = 0;
    for (const KindTotal& k : tree->kinds)
        files += k.size.files;
    const QLocale locale(QLocale::Japanese);
    d->header->setText(tr("解析 %1 の種類別: %2 種類、%3 ファイル")
                           .arg(QDateTime::fromMSecsSinceEpoch(tree->analysed).toString(QStringLiteral("yyyy/MM/dd")),
                               locale.toString(tree->kinds.size()), locale.toString(files)));
    QHeaderView* header = d->list->header();
    // setKinds has just ordered the rows by basis; this brings back the column and direction the
    // header shows.
    d->list->sortByColumn(header->sortIndicatorSection(), header->sortIndicatorOrder());
    // Has to come before selectKind, which makes the file list reload for the folder it holds.
    d->files->showFolder(d->folder);
    // A kind that the new totals no longer contain is dropped along with its highlight, and the
    // file list is hidden until a row is chosen.
    if (keep.isNull() || !selectKind(keep)) {
        d->clearKind();
        d->files->hide();
    }
}

void KindsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (d->stale)
        reload();
}

void KindsView::Impl::kindChosen(const QModelIndex& current)
{
    // Losing the current row does not count as a choice; clearing is left to clearKind.
    if (!current.isValid())
        return;
    selected = model->kindAt(current.row()).extension;
    // Not null, also for names without an extension ("").
    if (selected.isNull())
        selected = QLatin1String("");
    // setKind reloads at once, even when hidden, and clears the stale flag of the list, so the
    // show that follows does not load a second time.
    files->setKind(selected);
    files->show();
    if (context.bus)
        emit context.bus->signal_highlightKind(selected);
}

void KindsView::Impl::clearKind()
{
    // Read before the reset, so that the bus hears of it only when a kind was really chosen. The
    // null string it sends stands for no kind, unlike "".
    const bool had = !selected.isNull();
    selected = QString();
    if (had && context.bus)
        emit context.bus->signal_highlightKind(QString());
}
