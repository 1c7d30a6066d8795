/*
 * A toolbar box that picks which earlier calculation sizes are compared with, and loads that
 * baseline in the background. A newly selected folder, a new choice or a database signal leads to
 * a reload, which starts a worker task that fills a shared result. The watcher's finished signal
 * brings the result back to the box's thread, where the time entries are rebuilt and the baseline
 * goes to the change column. One read runs at a time; requests made meanwhile collapse into a
 * single further read.
 */
#include "comparisonbox.h"

#include <QAction>
#include <QCoreApplication>
#include <QDateTime>
#include <QFutureWatcher>
#include <QLabel>
#include <QToolBar>

#include "filedb/filedb.h"
#include "filedb/historyfile.h"
#include "items/changecolumn.h"
#include "support/drive.h"
#include "support/workertask.h"
#include "views/uieventbus.h"
#include "views/vanishedfoldersdialog.h"

namespace {
// The entries before the snapshot times.
constexpr int fixedEntries = 4;
} // namespace

struct ComparisonBox::Impl {
    Impl(ComparisonBox* q, const PaneContext& panes)
        : owner(q)
        , context(panes)
    {
    }
    // Blocks until a running read has ended; with no read started it returns at once.
    ~Impl() { future.waitForFinished(); }

    ComparisonBox* owner;
    PaneContext context;
    QString folder;
    BaselineChoice choice;
    QFuture<void> future;
    QFutureWatcher<void> watcher;
    // Filled by the worker, so its contents must not be touched before onLoaded() has taken the
    // hand-over. Non-null from the start of a read until its result is collected.
    std::shared_ptr<HistoryBaseline> result;
    // Asked for again while a read ran.
    bool pending = false;

    void reload();
    void onLoaded();
    void fillTimes(const QVector<qint64>& times);
    void onIndexChanged(int index);
};

ComparisonBox::ComparisonBox(const PaneContext& context, QWidget* parent)
    : QComboBox(parent)
    , d(std::make_unique<Impl>(this, context))
{
    setObjectName(QStringLiteral("comparisonBox"));
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
    addItem(tr("前回"), int(BaselineChoice::Kind::Previous));
    addItem(tr("1 日前"), int(BaselineChoice::Kind::DayAgo));
    addItem(tr("1 週間前"), int(BaselineChoice::Kind::WeekAgo));
    addItem(tr("1 か月前"), int(BaselineChoice::Kind::MonthAgo));
    setToolTip(tr("「増減」の列と増減の色分けが、いつの計算と比べるか"));
    connect(&d->watcher, &QFutureWatcherBase::finished, this, [this] { d->onLoaded(); });
    connect(this, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
        [this](int index) { d->onIndexChanged(index); });
    if (UIEventBus* window = context.bus) {
        connect(window, &UIEventBus::signal_selectPath, this, [this](const QString& path) {
            if (path == d->folder)
                return;
            d->folder = path;
            d->reload();
        });
    }
    // A new snapshot, or another process's.
    connect(FileDB::instance(), &FileDB::signal_completeAnalize, this, [this] { d->reload(); });
    connect(FileDB::instance(), &FileDB::signal_recordsMerged, this, [this] { d->reload(); });
}

ComparisonBox::~ComparisonBox() = default;

ComparisonBox* ComparisonBox::addTo(QToolBar* bar, const PaneContext& context)
{
    auto* label = new QLabel(tr(" 比較: "), bar);
    auto* box = new ComparisonBox(context, bar);
    bar->addWidget(label)->setText(tr("比較"));
    bar->addWidget(box)->setText(tr("比較の基準"));
    QAction* vanished = bar->addAction(tr("削除されたフォルダを表示"));
    vanished->setObjectName(QStringLiteral("action_showVanished"));
    vanished->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D));
    connect(vanished, &QAction::triggered, box, [box] { box->showVanished(); });
    QAction* growth = bar->addAction(tr("増減で色分け"));
    growth->setObjectName(QStringLiteral("action_treemapByChange"));
    growth->setCheckable(true);
    growth->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
    // Set before toggled is connected, so showing the stored state does not write it back.
    growth->setChecked(ChangeColumn::treemapByChange());
    growth->setToolTip(tr("ツリーマップを、増えたところは赤、減ったところは緑で塗ります"));
    connect(growth, &QAction::toggled, box, [](bool on) { ChangeColumn::setTreemapByChange(on); });
    return box;
}

BaselineChoice ComparisonBox::choice() const
{
    return d->choice;
}

QString ComparisonBox::folder() const
{
    return d->folder;
}

bool ComparisonBox::isLoading() const
{
    // The worker can be done while the finished signal still waits in the event loop; the
    // uncollected result keeps this true during that gap.
    return d->future.isRunning() || d->result != nullptr;
}

void ComparisonBox::showVanished()
{
    VanishedFoldersDialog::open(this, d->folder, d->choice, d->context.sizeBasis());
}

void ComparisonBox::Impl::onIndexChanged(int index)
{
    BaselineChoice next;
    // The first four entries carry a kind as their data, the later ones a time in milliseconds.
    if (index >= fixedEntries) {
        next.kind = BaselineChoice::Kind::At;
        next.atMs = owner->itemData(index).toLongLong();
    } else {
        next.kind = BaselineChoice::Kind(owner->itemData(index).toInt());
    }
    if (next == choice)
        return;
    choice = next;
    reload();
}

void ComparisonBox::Impl::reload()
{
    if (folder.isEmpty())
        return;
    // A read cannot be replaced midway, so the request is only noted and onLoaded() starts it with
    // the folder and choice valid by then.
    if (future.isRunning()) {
        pending = true;
        return;
    }
    pending = false;
    auto read = std::make_shared<HistoryBaseline>();
    result = read;
    const QString path = HistoryFile::fileName(driveOf(folder));
    const QString shown = folder;
    const BaselineChoice chosen = choice;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Everything is captured by value: folder and choice may change on this side during the read,
    // and the shared pointer keeps the target alive.
    future = startTask([read, path, shown, chosen, now] { *read = HistoryBaseline::load(path, shown, chosen, now); });
    watcher.setFuture(future);
}

void ComparisonBox::Impl::onLoaded()
{
    handOverAcquire(future);
    std::shared_ptr<HistoryBaseline> read = std::move(result);
    result.reset();
    // The folder, choice or history changed during the read, so this result is dropped unseen and
    // a new read begins.
    if (pending || !read) {
        reload();
        return;
    }
    // Must come before setBaseline(), which is given the pointer.
    fillTimes(read->snapshotTimes());
    ChangeColumn::setBaseline(std::move(read));
    emit owner->signal_loaded();
}

void ComparisonBox::Impl::fillTimes(const QVector<qint64>& times)
{
    // Removing or selecting rows would otherwise reach onIndexChanged(), change the choice and
    // start another read.
    const QSignalBlocker quiet(owner);
    while (owner->count() > fixedEntries)
        owner->removeItem(owner->count() - 1);
    QVector<qint64> shown(times.crbegin(), times.crend());
    // A chosen time missing from the history still gets a row, so the box goes on showing the
    // choice in force.
    if (choice.kind == BaselineChoice::Kind::At && !shown.contains(choice.atMs))
        shown.prepend(choice.atMs);
    // With two times the separator lands at index 4 and the times at 5 and 6; the loop above
    // removes all three on the next fill.
    if (!shown.isEmpty())
        owner->insertSeparator(owner->count());
    for (qint64 ms : qAsConst(shown)) {
        owner->addItem(QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy/MM/dd HH:mm")), ms);
        if (choice.kind == BaselineChoice::Kind::At && ms == choice.atMs)
            owner->setCurrentIndex(owner->count() - 1);
    }
}
