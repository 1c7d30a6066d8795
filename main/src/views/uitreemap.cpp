#include "uitreemap.h"

#include <algorithm>
#include <memory>

#include <QAction>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QHelpEvent>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QToolTip>

#include "app/config.h"
#include "filedb/filedb.h"
#include "filedb/folderindex.h"
#include "filedb/treemapcontent.h"
#include "items/changecolumn.h"
#include "items/itemfileinfo.h"
#include "support/drive.h"
#include "support/fileutil.h"
#include "support/logging.h"
#include "support/shell.h"
#include "support/sizeformat.h"
#include "support/treemaplayout.h"
#include "support/workertask.h"
#include "views/contextmenu.h"
#include "views/growthpainter.h"
#include "views/handoverchannel.h"
#include "views/listentryselector.h"
#include "views/orvtreewidget.h"
#include "views/panecontext.h"
#include "views/treemaplegend.h"
#include "views/treemappainter.h"
#include "views/treeviewfilebrowse.h"
#include "views/uieventbus.h"

using Kind = TreemapLayout::Kind;

namespace {
QString tr(const char* text)
{
    return QCoreApplication::translate("UITreemap", text);
}

// One finished picture: the layout, and the image drawn from it.
struct Picture {
    QString path;
    QSize size;
    qreal pixelRatio = 1;
    QFont font;
    TreemapLayout layout;
    TreemapLayout::Options options;
    QImage image;
    qint64 total = 0;
    bool recorded = false;
    bool listed = false;
    SizeBasis basis = SizeBasis::Allocated;
    SizeUnit unit = SizeUnit::Kilobytes;
    // Folders drawn with their length for want of their space on the disk.
    int allocatedUnknown = 0;
    // Coloured by growth against this baseline ("増減で色分け"); null: by kind.
    std::shared_ptr<const HistoryBaseline> growth;
    // The kind of file that stands out (null: none).
    QString highlight;
};

bool sameHighlight(const QString& a, const QString& b)
{
    return a.isNull() == b.isNull() && a == b;
}

void renderPicture(Picture& picture)
{
    const QSize pixels = picture.size * picture.pixelRatio;
    picture.image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    picture.image.setDevicePixelRatio(picture.pixelRatio);
    if (picture.growth)
        GrowthPainter::paint(
            picture.image, picture.layout, picture.options, picture.font, *picture.growth, picture.basis);
    else
        TreemapPainter::paint(
            picture.image, picture.layout, picture.options, picture.font, picture.unit, picture.highlight);
    if (!picture.layout.blocks().isEmpty())
        return;
    QPainter painter(&picture.image);
    painter.setFont(picture.font);
    painter.setPen(QColor(0x60, 0x60, 0x60));
    const QString text = !picture.listed          ? tr("フォルダを読めません")
        : (picture.recorded || picture.total > 0) ? tr("空のフォルダ")
                                                  : tr("未計算");
    painter.drawText(QRect(QPoint(0, 0), picture.size), Qt::AlignCenter, text);
}
} // namespace

struct UITreemap::Impl {
    explicit Impl(UITreemap* q)
        : owner(q)
    {
    }
    ~Impl()
    {
        pictures->waitForAll();
        indexFuture.waitForFinished();
    }

    UITreemap* owner;
    QString path;
    Picture shown;
    int hover = -1;
    // A tip of this picture is (or was last) on the screen.
    bool tipShown = false;

    // The records' index of one drive, rebuilt after each load, analysis or deletion.
    std::shared_ptr<const FolderIndex> index;
    QChar indexDrive;
    bool indexStale = true;
    QFuture<void> indexFuture;
    QFutureWatcher<void> indexWatcher;
    std::shared_ptr<FolderIndex> indexResult;

    // The picture tasks; a picture is taken when its task is the latest.
    std::unique_ptr<HandOverChannel> pictures;
    std::shared_ptr<Picture> layoutResult;
    // A newer picture was asked for while one was being made.
    bool pictureStale = true;
    QElapsedTimer requestClock;
    QTimer resizeTimer;
    // The kind the bus asked to stand out (null: none).
    QString highlight;
    TreemapLegend* legend = nullptr;
    TreeViewFileBrowse* fileList = nullptr;

    // The menu of the block last right-clicked, built from its path.
    std::unique_ptr<ContextMenu> contextMenu;
    PaneContext context;

    void onStart();
    void select(const QString& folder);
    void hideTip();
    void requestIndex();
    void requestPicture();
    void onIndexBuilt();
    void onPictureMade();
    // The picture on screen drawn again with the highlight now asked for,
    // from the same layout (nothing is listed again).
    void requestRepaint();
    void placeLegend();
    // The folder a click on the block selects.
    QString folderOfBlock(int block) const;
};

UITreemap::UITreemap(QWidget* parent)
    : QWidget(parent)
    , d(std::make_unique<Impl>(this))
{
    setMouseTracking(true);
    setMinimumSize(40, 40);
    d->legend = new TreemapLegend(this);
    d->placeLegend();
    d->resizeTimer.setSingleShot(true);
    d->resizeTimer.setInterval(60);
    connect(&d->resizeTimer, &QTimer::timeout, this, [this] { d->requestPicture(); });
    // A watcher given a new task can still deliver the end of the task before
    // it (already posted): only the end of the task it watches now counts,
    // or its result would be taken while that task still writes it.
    connect(&d->indexWatcher, &QFutureWatcherBase::finished, this, [this] {
        if (!d->indexFuture.isRunning())
            d->onIndexBuilt();
    });
    d->pictures = std::make_unique<HandOverChannel>(this);
    d->pictures->onFinished([this] { d->onPictureMade(); });
}

void UITreemap::attach(const PaneContext& context)
{
    d->context = context;
    if (context.bus)
        connect(
            context.bus, &UIEventBus::signal_start, this, [this] { d->onStart(); }, Qt::DirectConnection);
}

UITreemap::~UITreemap() = default;

void UITreemap::setFileList(TreeViewFileBrowse* list)
{
    d->fileList = list;
}

QString UITreemap::highlight() const
{
    return d->shown.highlight;
}

TreemapLegend* UITreemap::legend() const
{
    return d->legend;
}

QSize UITreemap::pictureSize() const
{
    const int strip = d->legend->isHidden() ? 0 : d->legend->height();
    return QSize(width(), std::max(1, height() - strip));
}

void UITreemap::Impl::placeLegend()
{
    // Kinds mean nothing in the picture coloured by growth.
    legend->setHidden(ChangeColumn::treemapByChange());
    const int strip = legend->heightForWidth(owner->width());
    legend->setGeometry(0, owner->height() - strip, owner->width(), strip);
}

QString UITreemap::currentPath() const
{
    return d->path;
}

const TreemapLayout& UITreemap::layout() const
{
    return d->shown.layout;
}

qint64 UITreemap::shownTotal() const
{
    return d->shown.total;
}

bool UITreemap::isBusy() const
{
    // A task's result waits here until its watcher hands it over: a task
    // that has finished but whose result is not taken yet still counts.
    return d->layoutResult || d->indexResult || d->pictures->isRunning() || d->indexFuture.isRunning()
        || (isVisible() && d->pictureStale);
}

void UITreemap::Impl::onStart()
{
    UIEventBus* window = context.bus;
    connect(window, &UIEventBus::signal_selectPath, owner, [this](const QString& folder) { select(folder); });
    // Records change after a deletion, a load and an analysis: index them again.
    const auto recount = [this] {
        indexStale = true;
        // A hidden treemap indexes when it is shown next.
        if (owner->isVisible())
            requestIndex();
    };
    connect(window, &UIEventBus::deleteItem, owner, recount);
    // The same records in another basis: only the picture is made again.
    connect(window, &UIEventBus::signal_sizeBasisChanged, owner, [this] { requestPicture(); });
    connect(ChangeColumn::instance(), &ChangeColumn::signal_treemapModeChanged, owner, [this] {
        placeLegend();
        requestPicture();
    });
    connect(window, &UIEventBus::signal_highlightKind, owner, [this](const QString& extension) {
        highlight = extension;
        requestRepaint();
    });
    connect(ChangeColumn::instance(), &ChangeColumn::signal_baselineChanged, owner, [this] {
        if (ChangeColumn::treemapByChange())
            requestPicture();
    });
    // "最新の情報に更新" lists the shown folder again.
    if (QAction* refresh = window->findChild<QAction*>(QStringLiteral("action")))
        connect(refresh, &QAction::triggered, owner, recount);
    connect(FileDB::instance(), &FileDB::signal_completeFileLoad, owner, recount);
    connect(FileDB::instance(), &FileDB::signal_completeAnalize, owner, recount);
    connect(FileDB::instance(), &FileDB::signal_sizesChanged, owner, recount);
    connect(FileDB::instance(), &FileDB::signal_recordsMerged, owner, recount);
}

void UITreemap::Impl::select(const QString& folder)
{
    if (folder == path)
        return;
    path = folder;
    hover = -1;
    // The tip names a block of the picture that is going away.
    hideTip();
    requestClock.start();
    if (driveOf(folder) != indexDrive)
        indexStale = true;
    requestPicture();
}

void UITreemap::Impl::hideTip()
{
    // Only a tip of ours: another widget's may be showing.
    if (tipShown && QToolTip::isVisible())
        QToolTip::hideText();
    tipShown = false;
}

void UITreemap::Impl::requestIndex()
{
    if (path.isEmpty() || indexFuture.isRunning())
        return; // the finished build looks again
    const QChar drive = driveOf(path);
    auto result = std::make_shared<FolderIndex>();
    indexResult = result;
    indexDrive = drive;
    indexStale = false;
    indexFuture = startTask([result, drive] { *result = FolderIndex(*FileDB::driveRecords(drive)); });
    indexWatcher.setFuture(indexFuture);
}

void UITreemap::Impl::onIndexBuilt()
{
    index = indexResult;
    indexResult.reset();
    if (indexStale) {
        requestIndex();
        return;
    }
    pictureStale = true;
    if (!requestClock.isValid())
        requestClock.start();
    requestPicture();
}

void UITreemap::Impl::requestPicture()
{
    pictureStale = true;
    // Made only while shown: a hidden picture would be redrawn on every selection for nothing.
    if (path.isEmpty() || !owner->isVisible())
        return;
    if (indexStale || !index) {
        requestIndex();
        return;
    }
    if (pictures->isRunning() || indexFuture.isRunning())
        return; // the finished task asks again
    pictureStale = false;
    auto picture = std::make_shared<Picture>();
    picture->path = path;
    picture->size = owner->pictureSize();
    picture->highlight = highlight;
    picture->pixelRatio = owner->devicePixelRatioF();
    picture->font = owner->font();
    // The name strip of a folder holds one line of the widget's font.
    picture->options.header = owner->fontMetrics().height() + 2;
    picture->options.headerMinHeight = std::max(picture->options.headerMinHeight, 3 * picture->options.header);
    layoutResult = picture;
    picture->basis = context.sizeBasis();
    picture->unit = context.sizeUnit();
    if (ChangeColumn::treemapByChange())
        picture->growth = ChangeColumn::baseline();
    std::shared_ptr<const FolderIndex> records = index;
    QElapsedTimer asked;
    asked.start();
    pictures->start([picture, records, asked](const HandOverChannel::Task&) {
        const double started = asked.nsecsElapsed() / 1e6;
        const SizeBasis basis = picture->basis;
        const int minSide = picture->options.minSide;
        // No more files are listed than the picture has room for.
        const QRect area(QPoint(0, 0), picture->size);
        const TreemapContent::Top top = TreemapContent::top(
            picture->path, *records, basis, TreemapContent::fileSlots(area, 1, 1, minSide), area, minSide);
        picture->listed = isDir(picture->path);
        picture->total = top.total;
        picture->recorded = top.recorded;
        picture->allocatedUnknown = top.allocatedUnknown;
        const double topListed = asked.nsecsElapsed() / 1e6;
        const FolderIndex& recordsRef = *records;
        int listed = 0;
        picture->layout.build(top.entries, area,
            TreemapLayout::AreaChildSource(
                [&recordsRef, basis, minSide, &listed](const TreemapLayout::Entry& folder, const QRect& inner) {
                    int room = TreemapContent::fileSlots(inner, folder.size, folder.files, minSide);
                    if (room > 0 && ++listed > TreemapContent::maxListedFolders)
                        room = 0;
                    return TreemapContent::inside(recordsRef, folder, basis, room, inner, minSide);
                }),
            picture->options);
        const double laidOut = asked.nsecsElapsed() / 1e6;
        // Drawn here too: painting on an image, text included, is safe off the GUI thread.
        renderPicture(*picture);
        qCDebug(lcViews,
            "treemap of %s: task started after %.1f ms, folder listed %.1f ms, laid out %.1f ms "
            "(%d folders listed), drawn %.1f ms, done at %.1f ms",
            qUtf8Printable(picture->path), started, topListed - started, laidOut - topListed, listed,
            asked.nsecsElapsed() / 1e6 - laidOut, asked.nsecsElapsed() / 1e6);
    });
}

void UITreemap::Impl::onPictureMade()
{
    std::shared_ptr<Picture> picture = std::move(layoutResult);
    if (!picture)
        return;
    if (picture->image.isNull())
        renderPicture(*picture);
    const bool current = picture->path == path && picture->size == owner->pictureSize();
    shown = std::move(*picture);
    hover = -1;
    hideTip();
    owner->update();
    if (current) {
        const double ms = requestClock.isValid() ? requestClock.nsecsElapsed() / 1e6 : 0;
        requestClock.invalidate();
        emit owner->signal_drawn(shown.layout.blocks().size(), ms);
    }
    if (pictureStale || !current)
        requestPicture();
    else if (!sameHighlight(shown.highlight, highlight))
        requestRepaint();
}

void UITreemap::Impl::requestRepaint()
{
    // A picture on its way takes the highlight when it is drawn, or looks again.
    if (!owner->isVisible() || shown.image.isNull() || pictures->isRunning() || layoutResult)
        return;
    if (sameHighlight(shown.highlight, highlight))
        return;
    auto picture = std::make_shared<Picture>(shown);
    picture->highlight = highlight;
    picture->image = QImage();
    layoutResult = picture;
    pictures->start([picture](const HandOverChannel::Task&) { renderPicture(*picture); });
}

QString UITreemap::Impl::folderOfBlock(int block) const
{
    const QVector<TreemapLayout::Block>& blocks = shown.layout.blocks();
    if (block < 0 || block >= blocks.size())
        return QString();
    const TreemapLayout::Block& b = blocks.at(block);
    if (b.kind == Kind::File || b.kind == Kind::Other)
        return b.parent >= 0 ? blocks.at(b.parent).path : shown.path;
    return b.path; // a folder, its files block, or an unmeasured folder
}

QString UITreemap::toolTipAt(const QPoint& pos) const
{
    const int index = d->shown.layout.blockAt(pos);
    if (index < 0)
        return QString();
    const TreemapLayout::Block& b = d->shown.layout.blocks().at(index);
    if (b.kind == Kind::Unmeasured)
        return b.path + QLatin1Char('\n') + tr("未計算");
    if (b.kind == Kind::File) {
        // The file's name with both of its measures, as the file list's tip gives them.
        const QString unknown = tr("不明");
        QString text = fileName(b.path);
        text += QLatin1Char('\n')
            + tr("ファイルサイズ: %1 / ディスク上: %2")
                  .arg(b.length >= 0 ? exactSizeTextIn(b.length, d->shown.unit) : unknown,
                      b.allocated >= 0 ? exactSizeTextIn(b.allocated, d->shown.unit) : unknown);
        if (d->shown.total > 0)
            text += QLatin1Char('\n') + tr("割合 %1").arg(shareText(double(b.size) / double(d->shown.total)));
        return text;
    }
    QString text = b.kind == Kind::Files ? tr("%1 のファイル").arg(b.path)
        : b.kind == Kind::Other          ? TreemapPainter::otherText(b.count)
                                         : b.path;
    // A total that misses sub-folders never measured is only a lower bound.
    text += QLatin1Char('\n') + (b.lowerBound ? QStringLiteral("≥ ") : QString())
        + exactSizeTextIn(b.size, d->shown.unit);
    if (d->shown.basis == SizeBasis::Allocated && d->shown.allocatedUnknown > 0)
        text += QLatin1Char('\n')
            + tr("* ディスク上のサイズが分からないフォルダはファイルサイズで描いています "
                 "(もう一度計算すると分かります)");
    if (d->shown.total > 0)
        text += QLatin1Char('\n') + tr("割合 %1").arg(shareText(double(b.size) / double(d->shown.total)));
    return text;
}

void UITreemap::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (d->shown.image.isNull()) {
        painter.fillRect(rect(), QColor(0xf4, 0xf4, 0xf4));
        return;
    }
    painter.drawImage(QPoint(0, 0), d->shown.image);
    const QVector<TreemapLayout::Block>& blocks = d->shown.layout.blocks();
    if (d->hover >= 0 && d->hover < blocks.size()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(blocks.at(d->hover).rect.adjusted(1, 1, -1, -1));
    }
}

void UITreemap::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    d->placeLegend();
    d->pictureStale = true;
    d->resizeTimer.start();
}

void UITreemap::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (d->pictureStale || d->shown.path != d->path || d->shown.size != pictureSize()) {
        d->requestClock.start();
        d->requestPicture();
    } else {
        d->requestRepaint();
    }
}

void UITreemap::mouseMoveEvent(QMouseEvent* event)
{
    const int hover = d->shown.layout.blockAt(event->pos());
    if (hover != d->hover) {
        d->hover = hover;
        update();
    }
}

void UITreemap::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    if (d->hover != -1) {
        d->hover = -1;
        update();
    }
}

void UITreemap::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const int index = d->shown.layout.blockAt(event->pos());
    const QString folder = d->folderOfBlock(index);
    if (folder.isEmpty())
        return;
    // The file list shows the file's folder first, then the file's row.
    if (folder != d->path)
        d->context.selectPath(folder);
    const QVector<TreemapLayout::Block>& blocks = d->shown.layout.blocks();
    if (d->fileList && index >= 0 && index < blocks.size() && blocks.at(index).kind == Kind::File)
        ListEntrySelector::select(d->fileList, blocks.at(index).path);
}

void UITreemap::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const int index = d->shown.layout.blockAt(event->pos());
    if (index < 0)
        return;
    const TreemapLayout::Block& b = d->shown.layout.blocks().at(index);
    if (b.kind == Kind::File && isFile(b.path))
        openLocalFile(b.path);
}

ContextMenu* UITreemap::menuAt(const QPoint& pos)
{
    const int index = d->shown.layout.blockAt(pos);
    if (index < 0)
        return nullptr;
    const TreemapLayout::Block& b = d->shown.layout.blocks().at(index);
    const QString target = b.kind == Kind::File ? b.path : d->folderOfBlock(index);
    d->contextMenu = std::make_unique<ContextMenu>(d->context);
    d->contextMenu->fillFor(target, this);
    return d->contextMenu.get();
}

void UITreemap::contextMenuEvent(QContextMenuEvent* event)
{
    if (ContextMenu* menu = menuAt(event->pos()))
        menu->exec(event->globalPos());
}

bool UITreemap::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QString text = toolTipAt(help->pos());
        if (text.isEmpty()) {
            QToolTip::hideText();
            event->ignore();
        } else {
            const int index = d->shown.layout.blockAt(help->pos());
            QToolTip::showText(help->globalPos(), text, this, d->shown.layout.blocks().at(index).rect);
            d->tipShown = true;
        }
        return true;
    }
    return QWidget::event(event);
}
