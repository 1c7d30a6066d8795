#include "uiunreadabledialog.h"

#include <QClipboard>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "support/fileutil.h"

struct UIUnreadableDialog::Impl {
    QPlainTextEdit* list = nullptr;
    QPushButton* copy = nullptr;
};

UIUnreadableDialog::UIUnreadableDialog(const QVector<UnreadableFolder>& folders, QWidget* parent)
    : QDialog(parent)
    , d(std::make_unique<Impl>())
{
    setWindowTitle(tr("読み取れないフォルダ"));
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(tr("前回の計算で読み取れなかったフォルダ: %1 個\n"
                                "これらのフォルダとその上のフォルダの合計は下限 (≥) です。")
                                 .arg(folders.size()),
        this);
    intro->setObjectName(QStringLiteral("intro"));
    layout->addWidget(intro);
    d->list = new QPlainTextEdit(this);
    d->list->setObjectName(QStringLiteral("unreadableList"));
    d->list->setReadOnly(true);
    d->list->setLineWrapMode(QPlainTextEdit::NoWrap);
    d->list->setPlainText(listText(folders));
    layout->addWidget(d->list, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    d->copy = buttons->addButton(tr("クリップボードにコピー"), QDialogButtonBox::ActionRole);
    d->copy->setObjectName(QStringLiteral("copyButton"));
    buttons->button(QDialogButtonBox::Close)->setText(tr("閉じる"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(d->copy, &QPushButton::clicked, this,
        [this] { QGuiApplication::clipboard()->setText(d->list->toPlainText()); });
    resize(640, 320);
}

UIUnreadableDialog::~UIUnreadableDialog() = default;

QString UIUnreadableDialog::listText(const QVector<UnreadableFolder>& folders)
{
    QString text;
    for (const UnreadableFolder& folder : folders)
        text += printableText(folder.path) + QLatin1Char('\t') + folder.reason + QLatin1Char('\n');
    return text;
}

QPlainTextEdit* UIUnreadableDialog::listView() const
{
    return d->list;
}

QPushButton* UIUnreadableDialog::copyButton() const
{
    return d->copy;
}
