#pragma once

#include <memory>

#include <QIconEngine>
#include <QString>
#include <QVector>

// An icon made of the files a freedesktop theme holds for one name. It can be
// made on any thread because it only keeps the file names: the pictures are
// read the first time the icon is drawn, which happens on the GUI thread.
class ThemeIconEngine final : public QIconEngine {
public:
    // One picture file of the icon: its nominal size, or scalable (SVG).
    struct File {
        QString path;
        int size = 0;
        bool scalable = false;
    };

    ThemeIconEngine(const QString& iconName, const QVector<File>& files);
    ~ThemeIconEngine() override;

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) const override;
    QString key() const override;
    QIconEngine* clone() const override;
    void virtual_hook(int id, void* data) override;

    const QVector<File>& files() const;

    // How many icons have read their pictures, and how many of those did it
    // on a thread other than the GUI thread (which should never happen).
    static int pictureLoads();
    static int pictureLoadsOffGuiThread();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
