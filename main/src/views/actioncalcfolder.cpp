#include "actioncalcfolder.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>

#include "filedb/filedb.h"
#include "items/itemfileinfo.h"
#include "views/contextactions.h"
#include "views/panecontext.h"

ActionCalcFolder::ActionCalcFolder(QWidget* view, const PaneContext& context)
    : QAction(QCoreApplication::translate("QAction", "フォルダ容量を計算"))
{
    connect(this, &QAction::triggered, view, [view, context] {
        const MenuEntry entry = selectedEntry(view);
        if (!entry.isValid()) {
            context.error(QCoreApplication::translate("QAction", "選択アイテムエラー"), 10000);
            return;
        }
        askAndAnalyse(view, context, entry.path, entry.info);
    });
}

void ActionCalcFolder::askAndAnalyse(
    QWidget* parent, const PaneContext& context, const QString& path, const QFileInfo& info)
{
    if (info.isSymLink() || info.isJunction()) {
        context.warning(QCoreApplication::translate("UIViewL", "選択されたアイテムはシンボリックリンクです"), 10000);
        return;
    }
    // Said before the question: a "yes" that is then refused wastes the answer.
    if (FileDB::isAnalysing()) {
        context.warning(
            QCoreApplication::translate("UIViewL", "フォルダ容量を計算中です。終わってからもう一度実行してください"),
            10000);
        return;
    }
    const QString text
        = QCoreApplication::translate("UIViewL", "%1以下のフォルダ容量を計算します。\nよろしいですか？").arg(path);
    const auto answer = QMessageBox::question(parent, QCoreApplication::translate("UIViewL", "確認"), text,
        QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
    if (answer == QMessageBox::No)
        return;
    // The analysis that ran while the box was open may still be going: the
    // folder database refuses it then.
    FileDB::analize(path);
}
