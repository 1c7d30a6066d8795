/*
 * Asks the user through modal boxes before a removal and opens the properties dialog, each
 * parented to whichever window is active. The calls block until the user answers, and the removal
 * itself is left to the caller.
 */
#include "uishellprompt.h"

#include <QAbstractButton>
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

bool UIShellPrompt::confirmDelete(const QString& path)
{
    // Built by hand so that the Yes button can carry its own label; changing the text leaves its
    // role and the result of exec() as they were.
    QMessageBox box(QMessageBox::Warning, QCoreApplication::translate("Shell", "完全に削除"),
        QCoreApplication::translate("Shell", "「%1」を完全に削除しますか？\nごみ箱には移動されず、元に戻せません。")
            .arg(toNativePath(path)),
        QMessageBox::Yes | QMessageBox::No, QApplication::activeWindow());
    box.setDefaultButton(QMessageBox::No);
    box.button(QMessageBox::Yes)->setText(QCoreApplication::translate("Shell", "完全に削除"));
    return box.exec() == QMessageBox::Yes;
}

void UIShellPrompt::showProperties(const QString& path)
{
    // Calling an empty std::function would throw, so without a lookup -1 stands for no total.
    const qint64 total = m_analysedTotal ? m_analysedTotal(path) : -1;
    UIPropertiesDialog dialog(path, QApplication::activeWindow(), total);
    dialog.exec();
}

void UIShellPrompt::install(TotalLookup analysedTotal)
{
    // Static, so the pointer handed over stays valid after return; a second install only replaces
    // the lookup.
    static UIShellPrompt prompt;
    prompt.m_analysedTotal = std::move(analysedTotal);
    setShellPrompt(&prompt);
}
