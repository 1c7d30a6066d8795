/*
 * Lists the folders gone from one folder, with their last size and time. open() shows the dialog
 * at once and starts a task that fills a shared vector; when the watcher reports the end,
 * showFolders() turns the vector into rows on the GUI thread and emits signal_loaded. The task
 * touches that vector and a global counter but not the dialog, so either may end first.
 */
#include "vanishedfoldersdialog.h"

#include <atomic>

#include <QCoreApplication>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFutureWatcher>
#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "filedb/historyfile.h"
#include "support/drive.h"
#include "support/fileutil.h"
#include "support/sizeformat.h"
#include "support/workertask.h"

namespace {
// Atomic because open() raises it on the GUI thread and the task lowers it on a worker.
std::atomic_int runningReads { 0 };
} // namespace

struct VanishedFoldersDialog::Impl {
    QString folder;
    QLabel* label = nullptr;
    bool loading = true;
    // The read's result lives as long as the task or the dialog needs it:
    // a dialog closed early leaves the task nothing to touch but this.
    QFuture<void> future;
    QFutureWatcher<void> watcher;
};

VanishedFoldersDialog::VanishedFoldersDialog(QWidget* parent, const QString& folder)
    : QDialog(parent)
    , d(std::make_unique<Impl>())
{
    d->folder = folder;
    setObjectName(QStringLiteral("vanishedFoldersDialog"));
    setWindowTitle(tr("削除されたフォルダ"));
    auto* layout = new QVBoxLayout(this);
    d->label = new QLabel(tr("読み込み中…"), this);
    d->label->setObjectName(QStringLiteral("vanishedLabel"));
    d->label->setWordWrap(true);
    layout->addWidget(d->label);
    m_list = new QTreeWidget(this);
    m_list->setRootIsDecorated(false);
    m_list->setHeaderLabels({ tr("フォルダ"), tr("最後のサイズ"), tr("最後に計算した日時") });
    m_list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    layout->addWidget(m_list);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(560, 320);
}

VanishedFoldersDialog::VanishedFoldersDialog(
    QWidget* parent, const QString& folder, const QVector<VanishedFolder>& folders)
    : VanishedFoldersDialog(parent, folder)
{
    // This emits signal_loaded before the caller can connect to it; isLoading() is already false
    // when the constructor returns.
    showFolders(folders);
}

// The read goes on without the dialog: nothing here waits for it.
VanishedFoldersDialog::~VanishedFoldersDialog() = default;

void VanishedFoldersDialog::showFolders(const QVector<VanishedFolder>& folders)
{
    d->loading = false;
    d->label->setText(folders.isEmpty()
            ? tr("%1 から削除されたフォルダはありません").arg(visibleName(d->folder))
            : tr("%1 から削除されたフォルダ: %2 個").arg(visibleName(d->folder)).arg(folders.size()));
    // Rows of an earlier call go first, so a repeated call replaces the list.
    m_list->clear();
    for (const VanishedFolder& v : folders) {
        auto* item = new QTreeWidgetItem(m_list);
        item->setText(0, visibleName(v.path));
        item->setText(1, decimalSizeText(v.lastBytes));
        item->setToolTip(1, exactSizeText(v.lastBytes));
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        item->setText(2, QDateTime::fromMSecsSinceEpoch(v.lastMs).toString(QStringLiteral("yyyy/MM/dd HH:mm")));
    }
    emit signal_loaded();
}

bool VanishedFoldersDialog::isLoading() const
{
    return d->loading;
}

QString VanishedFoldersDialog::labelText() const
{
    return d->label->text();
}

int VanishedFoldersDialog::readsRunning()
{
    return runningReads.load();
}

VanishedFoldersDialog* VanishedFoldersDialog::open(
    QWidget* parent, const QString& folder, const BaselineChoice& choice, SizeBasis basis)
{
    auto* dialog = new VanishedFoldersDialog(parent, folder);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    if (folder.isEmpty()) {
        // Without a folder there is nothing to read: the list is shown empty, no task starts and
        // the counter stays as it was.
        dialog->showFolders(QVector<VanishedFolder>());
        return dialog;
    }
    auto read = std::make_shared<QVector<VanishedFolder>>();
    const QString path = HistoryFile::fileName(driveOf(folder));
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Counted before the task starts: counted after, a quick task could bring the counter to -1
    // first, and one still waiting for a thread would go unseen.
    ++runningReads;
    Impl* d = dialog->d.get();
    // The captures are copies and the dialog is not among them, so the task can outlive it.
    d->future = startTask([read, path, folder, choice, now, basis] {
        *read = HistoryBaseline::vanished(path, folder, choice, now, basis);
        --runningReads;
    });
    // Connected before setFuture() so that the end of a quick read is not missed. With the dialog
    // as context the slot runs on its thread, and not at all once it is deleted.
    connect(&d->watcher, &QFutureWatcherBase::finished, dialog, [dialog, read] {
        handOverAcquire(dialog->d->future);
        dialog->showFolders(*read);
    });
    d->watcher.setFuture(d->future);
    return dialog;
}
