#include "uishellprompt.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>

#include "support/fileutil.h"
#include "support/shell.h"
#include "support/uipropertiesdialog.h"

bool UIShellPrompt::confirmTrash(const QString& path)
{
    const QMessageBox::StandardButton answer
        = QMessageBox::question(QApplication::activeWindow(), QCoreApplication::translate("Shell", "確認"),
            QCoreApplication::translate("Shell", "「%1」をごみ箱に移動しますか？").arg(toNativePath(path)),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    return answer == QMessageBox::Yes;
}

void UIShellPrompt::showProperties(const QString& path)
{
    const qint64 total = m_analysedTotal ? m_analysedTotal(path) : -1;
    UIPropertiesDialog dialog(path, QApplication::activeWindow(), total);
    dialog.exec();
}

void UIShellPrompt::install(TotalLookup analysedTotal)
{
    static UIShellPrompt prompt;
    prompt.m_analysedTotal = std::move(analysedTotal);
    setShellPrompt(&prompt);
}
