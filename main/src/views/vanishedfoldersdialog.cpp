#include "vanishedfoldersdialog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "filedb/historyfile.h"
#include "support/drive.h"
#include "support/fileutil.h"
#include "support/sizeformat.h"

VanishedFoldersDialog::VanishedFoldersDialog(
    QWidget* parent, const QString& folder, const QVector<VanishedFolder>& folders)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("vanishedFoldersDialog"));
    setWindowTitle(tr("削除されたフォルダ"));
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(folders.isEmpty()
            ? tr("%1 から削除されたフォルダはありません").arg(visibleName(folder))
            : tr("%1 から削除されたフォルダ: %2 個").arg(visibleName(folder)).arg(folders.size()),
        this);
    label->setWordWrap(true);
    layout->addWidget(label);
    m_list = new QTreeWidget(this);
    m_list->setRootIsDecorated(false);
    m_list->setHeaderLabels({ tr("フォルダ"), tr("最後のサイズ"), tr("最後に計算した日時") });
    for (const VanishedFolder& v : folders) {
        auto* item = new QTreeWidgetItem(m_list);
        item->setText(0, visibleName(v.path));
        item->setText(1, decimalSizeText(v.lastBytes));
        item->setToolTip(1, exactSizeText(v.lastBytes));
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        item->setText(2, QDateTime::fromMSecsSinceEpoch(v.lastMs).toString(QStringLiteral("yyyy/MM/dd HH:mm")));
    }
    m_list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    layout->addWidget(m_list);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(560, 320);
}

VanishedFoldersDialog* VanishedFoldersDialog::open(
    QWidget* parent, const QString& folder, const BaselineChoice& choice, SizeBasis basis)
{
    const QVector<VanishedFolder> folders = folder.isEmpty()
        ? QVector<VanishedFolder>()
        : HistoryBaseline::vanished(
            HistoryFile::fileName(driveOf(folder)), folder, choice, QDateTime::currentMSecsSinceEpoch(), basis);
    auto* dialog = new VanishedFoldersDialog(parent, folder, folders);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    return dialog;
}
