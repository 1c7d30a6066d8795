#pragma once

#include <QChar>
#include <QObject>
#include <QPoint>
#include <QSize>
#include <QString>

#include "app/iconfigchanged.h"

class QJsonValue;

// The values that survive a run, kept in "<application name>.json" in the
// working directory. Loaded once by App's constructor, saved once by its
// destructor; the owning widgets read and write the fields directly.
class Config final : public QObject, public IConfigChanged {
    Q_OBJECT
    Q_INTERFACES(IConfigChanged)
    Q_DISABLE_COPY(Config)

public:
    Config();

    static Config& instance();

    QPoint pos { 0, 0 };
    QSize size { -1, -1 };
    QPoint transPos { 0, 0 };
    QSize transSize { -1, -1 };
    QChar driveLetter;
    QString treeWidgetHeaderSize;
    QString treeWidget2_HeaderSize;
    QString splitterSize;
    int tabIndex = 0;
    // The folder selected last, started on next time when it still exists.
    QString lastFolder;

    void load();
    void save();
    void configChanged() override;

    // The settings file's name: application name + ".json".
    static QString filePath();
    // Back to the values before any load (used by tests).
    void reset();

    static QPoint jsonToPoint(const QJsonValue& value);
    static QSize jsonToSize(const QJsonValue& value);
};
