#include "uipathbar.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QKeyEvent>

#include "support/fileutil.h"

struct UIPathBar::Impl {
    QString shown;
    QFileSystemModel* folders = nullptr;
    // True while the text is the person's own, not the shown folder.
    bool edited = false;
};

UIPathBar::UIPathBar(QWidget* parent)
    : QLineEdit(parent)
    , d(std::make_unique<Impl>())
{
    setObjectName(QStringLiteral("pathBar"));
    // No clear button: Esc puts the shown folder back and Ctrl+A takes the
    // whole text. The button fades in with an animation that has no owner
    // and outlives a window closed within its first 160 ms.
    setClearButtonEnabled(false);
    setPlaceholderText(QCoreApplication::translate("UIMainWindow", "フォルダのパスを入力 (F6)"));
    setToolTip(QCoreApplication::translate("UIMainWindow", "パス (F6 / Ctrl+L): フォルダを入力して Enter で開きます"));
    // Completions list folders only, read by the model's own thread.
    d->folders = new QFileSystemModel(this);
    d->folders->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Hidden);
    d->folders->setRootPath(QString());
    auto* completer = new QCompleter(d->folders, this);
    completer->setCaseSensitivity(Qt::CaseSensitive);
    completer->setCompletionMode(QCompleter::PopupCompletion);
    setCompleter(completer);
    connect(this, &QLineEdit::textEdited, this, [this] { d->edited = true; });
}

UIPathBar::~UIPathBar() = default;

void UIPathBar::showFolder(const QString& path)
{
    d->shown = path;
    if (d->edited && hasFocus())
        return;
    d->edited = false;
    setText(toNativePath(path));
    setCursorPosition(0);
}

QString UIPathBar::shownFolder() const
{
    return d->shown;
}

void UIPathBar::takeFocus()
{
    setFocus(Qt::ShortcutFocusReason);
    selectAll();
}

void UIPathBar::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !(completer() && completer()->popup()->isVisible())) {
        QString typed = text().trimmed();
        if (typed.startsWith(QLatin1Char('~')))
            typed = QDir::homePath() + typed.mid(1);
        const QString path = QDir::cleanPath(QDir::fromNativeSeparators(typed));
        const QFileInfo info(path);
        if (typed.isEmpty() || !QDir::isAbsolutePath(path) || !info.isDir()) {
            // The text stays for mending.
            const QString why = typed.isEmpty()
                ? QCoreApplication::translate("UIMainWindow", "フォルダのパスを入力してください")
                : info.exists()
                ? QCoreApplication::translate("UIMainWindow", "フォルダではありません: %1").arg(printableText(typed))
                : QCoreApplication::translate("UIMainWindow", "フォルダが見つかりません: %1").arg(printableText(typed));
            emit folderRefused(why);
            return;
        }
        d->edited = false;
        emit folderChosen(path);
        return;
    }
    if (key == Qt::Key_Escape && d->edited) {
        d->edited = false;
        setText(toNativePath(d->shown));
        return;
    }
    QLineEdit::keyPressEvent(event);
}
